#include "front/run_directory.hpp"

#include <new>
#include <string>

#include "bitmap/loader.hpp"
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

namespace {

// Whether the input names no file to convert but a folder: a name that ends
// in a separator, or in "." or "..", whose output would be the folder itself.
bool names_a_folder(const Input& input) {
    const Path last = input.path.filename();
    return last.empty() || last == "." || last == ".." || platform::is_folder(input.file());
}

// One input's run. Out of memory, it gets the read line (if even that can be
// printed) and the run goes on with the next.
int run_one(const Input& input, OutputGuard& guard) {
    try {
        if (input.unmatched_pattern) {
            messages::print(messages::not_found, input.path);
            return -1;
        }
        if (names_a_folder(input)) {
            // No image: nothing is created for it.
            messages::print(messages::cannot_read, input.path);
            return -1;
        }
        return run_conversion(&guard);
    } catch (const std::bad_alloc&) {
        close_input();
        if (run_state.output_stream != nullptr) {
            platform::close(run_state.output_stream);
            run_state.output_stream = nullptr;
        }
        try {
            messages::print(messages::cannot_read, input.path);
        } catch (const std::bad_alloc&) {
            run_state.message_lost = true;
        }
        return -1;
    }
}

}  // namespace

int run_into_directory(const std::vector<Input>& inputs, const Path& given) {
    // The outputs go into the folder as the system resolves its name.
    const Path directory = platform::folder_as_resolved(given);
    // The inputs' identities are taken before anything is written, so that
    // no output of the run can be any of them.
    Identities input_ids;
    for (const Input& input : inputs) {
        if (!input.unmatched_pattern) {
            if (auto id = platform::file_identity(input.file())) {
                add(input_ids, std::move(*id));
            }
        }
    }
    Identities converted;
    OutputGuard guard{&input_ids, &converted};
    int status = 0;
    for (const Input& input : inputs) {
        int result = -1;
        try {
            // What a pattern matched is opened by its verbatim name, and so is
            // its output, which takes the same last component.
            Path output = output_in(directory, input.path);
            Path output_open = input.open_path.empty() ? Path() : platform::verbatim(output);
            start_input(input.path, std::move(output), true, input.open_path,
                        std::move(output_open));
            result = run_one(input, guard);
        } catch (const std::bad_alloc&) {
            // Not even its paths could be held: nothing was opened for it.
            try {
                messages::print(messages::cannot_read, input.path);
            } catch (const std::bad_alloc&) {
                run_state.message_lost = true;
            }
        }
        if (result != 0) {
            status = -1;
        }
    }
    run_state.prefix_lines = false;
    return status;
}

}  // namespace palcrush
