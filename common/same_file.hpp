// Whether a run's output is one of its inputs, decided here alone from what
// the asking step has seen of the files. Taking two files for one costs a
// refused conversion; the opposite could empty an input.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/platform.hpp"

namespace palcrush {

// Files by identity (platform::file_identity), found by key; each keeps the
// name it was taken by, to be asked again.
struct Member {
    platform::FileIdentity identity;
    Path name;
};

struct FileSet {
    std::unordered_multimap<std::string, Member> by_key;
};

void insert(FileSet& files, platform::FileIdentity file, Path name = {});

// Whether `file` is one of `files`. With `as_named`, a member counts only
// while its name still names that file: a file deleted since it was taken
// may have given its number to a new one.
bool contains(const FileSet& files, const platform::FileIdentity& file, bool as_named = false);

// A name's hash in ASCII lower case, so that names which differ only in
// case share a bucket of a NameSet, where they can be found without a
// lookup for every spelling.
struct FoldedHash {
    std::size_t operator()(const Path::string_type& name) const noexcept;
};
using NameSet = std::unordered_set<Path::string_type, FoldedHash>;

// The files of a run over several inputs, held against each output before
// it is emptied: every input, taken at the run's start by identity and by
// its name resolved, and every output converted so far, by identity and by
// its last component (every output of the run is in its one folder).
struct RunFiles {
    FileSet inputs;
    NameSet input_names;
    FileSet converted;
    NameSet converted_names;
    // The real paths of the folder parts met so far, each resolved once.
    std::unordered_map<Path::string_type, Path> real_folders;
};

// Adds an input, by its identity and its name resolved.
void add_input(RunFiles& run, platform::FileIdentity file, const Path& name);

// Records the output (run_state.output_file()), `file` as written, as
// converted.
void add_converted(RunFiles& run, platform::FileIdentity file);

// Whether the output, `file` as open, is one that the run has converted
// already: by identity, or by a name that is its path.
bool converted_before(RunFiles& run, const platform::FileIdentity& file);

// What the asking step has seen. Before anything is written: the input (as
// open, or as named when it cannot be read) and the output as open, each
// none where unknown; an output that could not be opened is asked by its
// name. After the output was emptied: that the input, measured again, is
// shorter than when it was opened.
struct Seen {
    const platform::FileIdentity* input = nullptr;
    const platform::FileIdentity* output = nullptr;
    bool input_shrank = false;
    bool output_emptied = false;   // the output held bytes that this run emptied
    bool measured_afresh = false;  // by the file system itself, not from a cache
    bool input_now_empty = false;
};

// Whether the output (run_state.output_file()) is the input, or in a run
// over several inputs (`run`; none for a run over one) any of them.
bool same_file(const Seen& seen, RunFiles* run = nullptr);

}  // namespace palcrush
