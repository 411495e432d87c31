#include "front/run_folder.hpp"

#include <utility>

#include "common/run_state.hpp"
#include "common/same_file.hpp"
#include "platform/platform.hpp"

namespace palcrush {

Path output_in(const Path& folder, const Path& input) {
    Path::string_type path = folder.native();
    // '/' separates on every system, the system's own separator ('\' on
    // Windows) too. A bare drive ("D:", the current folder of drive D) takes
    // the name as it is: "D:a.bmp".
    const bool bare_drive =
        folder.has_root_name() && !folder.has_root_directory() && !folder.has_relative_path();
    if (!bare_drive &&
        (path.empty() || (path.back() != '/' && path.back() != Path::preferred_separator))) {
        path += Path::preferred_separator;
    }
    path += input.filename().native();
    return Path(std::move(path));
}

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
