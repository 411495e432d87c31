#include "front/run_folder.hpp"

#include <utility>

#include "common/run_state.hpp"
#include "common/same_file.hpp"
#include "platform/platform.hpp"

namespace palcrush {

int run_into_folder(const std::vector<Input>& inputs, const Path& folder) {
    // The outputs go into the folder as the system resolves its name.
    const Path resolved = platform::folder_as_resolved(folder);
    // The inputs' identities are taken before anything is written, so that
    // no output of the run can be any of them.
    RunFiles run;
    for (const Input& input : inputs) {
        if (!input.unmatched_pattern) {
            if (auto id = platform::file_identity(input.file())) {
                add_input(run, std::move(*id), input.file());
            }
        }
    }
    int status = 0;
    for (const Input& input : inputs) {
        if (run_input(input, resolved, &run) != 0) {
            status = -1;
        }
    }
    run_state.prefix_lines = false;
    return status;
}

}  // namespace palcrush
