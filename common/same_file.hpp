// Whether a run's output is one of its inputs, decided here alone from what
// the asking step has seen of the files. Taking two files for one costs a
// refused conversion; the opposite could empty an input. A file whose
// identity the system cannot give may be any file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/platform.hpp"

namespace palcrush {

// Files by identity (platform::file_identity), found by key; an input keeps
// the name it was taken by, to be asked again.
struct Member {
    platform::FileIdentity identity;
    const Path* name = nullptr;  // an input's own, which outlives the run's files
};

struct FileSet {
    // Each key is a view of its member's own identity key, held once.
    std::unordered_multimap<std::string_view, Member> by_key;
};

// Where a member stands in its set.
using Record = std::unordered_multimap<std::string_view, Member>::iterator;

Record insert(FileSet& files, platform::FileIdentity file, const Path* name = nullptr);

// Whether `file` is one of `files`. With `as_named`, a member counts only
// while its name still names that file (a file deleted since it was taken
// may have given its number to a new one), or while the system cannot say
// which file its name names.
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
    // The inputs whose identity the system could not give when the run
    // began, each asked again where an output could be it, and taken from
    // the open file when its own turn comes.
    std::vector<const Path*> unknown;
    // The resolved names of the inputs that lie in the outputs' folder, in
    // any case: no other input can have an output's name.
    NameSet input_names;
    FileSet converted;
    NameSet converted_names;
    // Converted outputs whose identity went out of date with their write and
    // could not be had again: compared by path, one by one.
    std::vector<Member> unkeyed;
    // The real paths of the folder parts met so far, each resolved once.
    std::unordered_map<Path::string_type, Path> real_folders;
};

// Adds an input by its name, resolved (kept only when `output`, the name its
// output is opened by, is that name, in any case), and by the identity the
// system gives of it, or, where the system cannot give one, as unknown.
// `name` must outlive `run`.
void add_input(RunFiles& run, const Path& name, const Path& output);

// At an input's turn, with the input open as `file`: an input of the run
// whose identity was unknown takes this one.
void opened_input(RunFiles& run, const Path& name, const platform::FileIdentity& file);

// What the first step has seen of one input's two files before anything is
// written, besides their names: the input as open, or as named when it
// cannot be read, and the output as open, each none where unknown (an output
// that could not be opened is asked by its name).
struct Seen {
    const platform::FileIdentity* input = nullptr;
    const platform::FileIdentity* output = nullptr;
    bool input_unanswered = false;  // no input, as the system could not say which file it is
    bool output_created = false;    // the output did not exist before this run opened it
};

// Whether the output, opened by `output_name`, is the input, opened by
// `input_name`, or in a run over several inputs (`run`; none for a run over
// one) any of them.
bool output_is_an_input(const Path& input_name, const Path& output_name, const Seen& seen,
                        RunFiles* run = nullptr);

// Whether an input found shorter than when it was opened was the output
// itself, under a name the system showed as another file: the output held
// bytes that this run emptied, and the input's length was measured afresh
// (by the file system itself, not from a cache) or is now 0.
bool shrink_shows_same_file(bool output_emptied, bool measured_afresh, bool input_now_empty);

// Whether the output opened by `name`, `output` as open, is one the run has
// converted already: by identity, or by a name that is its path.
bool converted_already(RunFiles& run, const Path& name, const platform::FileIdentity& output);

// The output's record among the run's converted ones, by identity and by its
// last component: made before anything is written, so that no memory is
// needed once the output is whole, and taken back when the conversion fails.
struct Converted {
    Record identity;
    NameSet::iterator name;
    bool new_name = false;  // recorded by this record, to be taken back with it
};
Converted record_converted(RunFiles& run, const Path& name, platform::FileIdentity output);
void forget_converted(RunFiles& run, const Converted& record);

// The identity of a recorded output as described again after its write,
// where the seam's identity holds what the write changes (its size and
// time; a seam that tells files by path): the record takes `now`, or
// without it is kept apart and compared by path. Needs no memory but what
// make_room_for_unkeyed set aside.
void described_again(RunFiles& run, Record record, platform::FileIdentity* now);
void make_room_for_unkeyed(RunFiles& run);

}  // namespace palcrush
