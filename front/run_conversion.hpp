// One conversion, in its fixed order of effects.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.hpp"

namespace palcrush {

// A set of files, by their identities (platform::file_identity), found by
// their keys; apart, the identities that keys alone cannot tell (a file with
// hard links, where the system gives no file numbers), which are few.
struct Identities {
    std::unordered_multimap<std::string, platform::FileIdentity> by_key;
    std::vector<platform::FileIdentity> linked;
};
void add(Identities& files, platform::FileIdentity identity);
bool holds(const Identities& files, const platform::FileIdentity& identity);

// What a run into a folder checks before it creates each output, and keeps
// up to date: every input of the run, taken at its start, and every output
// it has created so far.
struct OutputGuard {
    const Identities* inputs;
    Identities* created;
};

// Creates (or empties) run_state.output_path and stores the stream; returns
// -1, after printing the reason, when it cannot be created.
int open_output();

// Runs one conversion with the paths already in run_state and returns the
// exit status: 0 when converted or refused, -1 on any file failure. With a
// guard, an output that is the same file as any input of the run is refused
// as the same file, and one that this run has already created is refused as
// not writable; neither is touched.
int run_conversion(OutputGuard* guard = nullptr);

}  // namespace palcrush
