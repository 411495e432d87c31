#include "front/run_folder.hpp"

#include <new>
#include <optional>

#include "common/messages.hpp"
#include "common/run_state.hpp"
#include "common/same_file.hpp"
#include "platform/platform.hpp"

namespace palcrush {

namespace {

// Names each input with its read line: the run could not begin, and none
// is converted.
int name_every_input(const std::vector<Input>& inputs) {
    for (const Input& input : inputs) {
        messages::print(input.unmatched_pattern ? messages::not_found : messages::cannot_read,
                        input.path);
    }
    return -1;
}

}  // namespace

int run_into_folder(const std::vector<Input>& inputs, const Path& folder) {
    // The inputs' identities are taken before anything is written, so that
    // no output of the run can be any of them. Out of memory for them, the
    // run cannot begin; what they held is given back before any line.
    std::optional<RunFiles> run;
    std::optional<Path> resolved;
    try {
        // The outputs go into the folder as the system resolves its name.
        resolved = platform::folder_as_resolved(folder);
        run.emplace();
        for (const Input& input : inputs) {
            if (!input.unmatched_pattern) {
                add_input(*run, input.file(), output_to_open(input, *resolved));
            }
        }
    } catch (const std::bad_alloc&) {
        run.reset();
        resolved.reset();
        return name_every_input(inputs);
    }
    int status = 0;
    for (const Input& input : inputs) {
        if (run_input(input, *resolved, &*run) != 0) {
            status = -1;
        }
    }
    run_state.prefix_lines = false;
    return status;
}

}  // namespace palcrush
