#include "front/run_directory.hpp"

#include <string>

#include "common/messages.hpp"
#include "front/run_conversion.hpp"
#include "platform/platform.hpp"

namespace palcrush {

Path output_in(const Path& directory, const Path& input) {
    Path::string_type path = directory.native();
    // '/' separates on every system, the system's own separator ('\' on
    // Windows) too. A bare drive ("D:", the current folder of drive D) takes
    // the name as it is: "D:a.bmp".
    const bool bare_drive = directory.has_root_name() && !directory.has_root_directory() &&
                            !directory.has_relative_path();
    if (!bare_drive &&
        (path.empty() || (path.back() != '/' && path.back() != Path::preferred_separator))) {
        path += Path::preferred_separator;
    }
    path += input.filename().native();
    return Path(std::move(path));
}

int run_into_directory(const std::vector<Input>& inputs, const Path& directory) {
    // The inputs' identities are taken before anything is written, so that
    // no output of the run can be any of them.
    Identities input_ids;
    for (const Input& input : inputs) {
        if (!input.unmatched_pattern) {
            if (auto id = platform::file_identity(input.path)) {
                add(input_ids, std::move(*id));
            }
        }
    }
    Identities created;
    OutputGuard guard{&input_ids, &created};
    const bool prefixed = inputs.size() >= 2;
    int status = 0;
    for (const Input& input : inputs) {
        start_input(input.path, output_in(directory, input.path), prefixed);
        int result = 0;
        if (input.unmatched_pattern) {
            messages::print(messages::not_found, input.path);
            result = -1;
        } else if (input.path.filename().empty() || platform::is_folder(input.path)) {
            // A folder (or a name ending in a separator, whose output would
            // be the folder itself) is no image: nothing is created for it.
            messages::print(messages::cannot_read, input.path);
            result = -1;
        } else {
            result = run_conversion(&guard);
        }
        if (result != 0) {
            status = -1;
        }
    }
    run_state.prefix_lines = false;
    return status;
}

}  // namespace palcrush
