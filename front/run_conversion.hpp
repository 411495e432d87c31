// One conversion, in its fixed order of effects.
#pragma once

#include <string>
#include <unordered_map>

#include "platform/platform.hpp"

namespace palcrush {

// A set of files, by their identities (platform::file_identity), found by
// their keys.
struct Identities {
    std::unordered_multimap<std::string, platform::FileIdentity> by_key;
};
void add(Identities& files, platform::FileIdentity identity);
bool holds(const Identities& files, const platform::FileIdentity& identity);

// What a run into a folder checks before it empties each output, and keeps
// up to date: every input of the run, taken at its start, and every output
// it has converted so far. An output this run only created empty (for a
// missing or refused input) may still take a later input of its name.
struct OutputGuard {
    const Identities* inputs;
    Identities* converted;
};

// Opens run_state.output_path for writing, without emptying it yet, and
// stores the stream; -1 when it cannot be opened. A new output takes
// `permissions`, the input's, less the umask.
int open_output(unsigned permissions = 0666);

// Runs one conversion with the paths already in run_state and returns the
// exit status: 0 when converted or refused, -1 on any file failure. The
// input is opened first and the output opened, locked and compared with it
// before the output is emptied: an output that is the input is refused as
// the same file, and so, with a guard, is one that is any input of the run;
// one that this run has already converted into is refused as not writable.
// None of these is touched. An input that cannot be opened is named first,
// whatever the output step then says.
int run_conversion(OutputGuard* guard = nullptr);

}  // namespace palcrush
