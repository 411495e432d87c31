#include "front/run_conversion.hpp"

#include <cstdio>
#include <new>
#include <utility>

#include "bitmap/loader.hpp"
#include "bitmap/reduce_palette.hpp"
#include "common/messages.hpp"
#include "common/run_state.hpp"
#include "platform/platform.hpp"

namespace palcrush {

int open_output(unsigned permissions) {
    run_state.output_stream = platform::open_for_writing(run_state.output_file(), permissions);
    if (run_state.output_stream == nullptr) {
        return -1;
    }
    return 0;
}

int report_refusal(Refusal refusal) {
    if (refusal == Refusal::same_file) {
        messages::print(messages::same_file);
    } else {
        messages::print(messages::cannot_write, run_state.output_path);
    }
    return -1;
}

namespace {

// Whether the output is cut to length 0 before it is written: a regular file
// that holds anything. Anything else (an empty file, a pipe, a terminal, a
// device) is written as it is.
bool to_be_emptied(const platform::FileFacts& output) {
    return output.regular && output.size > 0;
}

// Empties the output, compared by now with every file it could be.
int empty_output(const OpenedFiles& files) {
    if (to_be_emptied(files.output) &&
        !platform::truncate_to_empty(run_state.output_stream, run_state.output_file())) {
        return report_refusal(Refusal::cannot_write);
    }
    return 0;
}

}  // namespace

int open_files(OpenedFiles& files, RunFiles* run) {
    if (platform::names_closed_standard_stream(run_state.input_file())) {
        messages::print(messages::cannot_read, run_state.input_path);
        return -1;
    }
    const bool opened = open_input() == 0;
    std::optional<platform::FileIdentity> named;
    unsigned permissions = 0666;  // a missing input has none to give
    if (opened) {
        auto file = platform::describe(run_state.input_stream, run_state.input_file());
        if (!file) {
            messages::print(messages::cannot_read, run_state.input_path);
            return -1;
        }
        if (!file->regular) {
            platform::let_reads_wait(run_state.input_stream);
        }
        permissions = file->permissions;
        files.input = std::move(*file);
    } else {
        // Unreadable is not missing (mode 0200): it may still be the output.
        named = platform::file_identity(run_state.input_file());
    }
    const platform::FileIdentity* const input =
        opened ? &files.input.identity : (named ? &*named : nullptr);

    if (platform::names_closed_standard_stream(run_state.output_file()) ||
        open_output(permissions) != 0) {
        return report_refusal(same_file({.input = input}, run) ? Refusal::same_file
                                                               : Refusal::cannot_write);
    }
    auto output = platform::describe(run_state.output_stream, run_state.output_file());
    if (!output) {
        return report_refusal(Refusal::cannot_write);  // which file it is, nobody can say
    }
    files.output = std::move(*output);
    if (same_file({.input = input, .output = &files.output.identity}, run)) {
        return report_refusal(Refusal::same_file);
    }
    if (run != nullptr && converted_before(*run, files.output.identity)) {
        // Two inputs of one name: the first one's conversion stays.
        return report_refusal(Refusal::cannot_write);
    }
    if (!opened) {
        // Named already; its output is emptied all the same, and a failure
        // to empty it adds its own line.
        static_cast<void>(empty_output(files));
        return -1;
    }
    return 0;
}

int write_output(const OpenedFiles& files, std::optional<platform::FileIdentity>* written) {
    if (empty_output(files) != 0) {
        return -1;
    }
    // A folder run's copy of the output's identity is made before anything
    // is written: running out of memory then cannot fail a finished output.
    std::optional<platform::FileIdentity> output;
    if (written != nullptr) {
        output = files.output.identity;
    }
    const bool output_emptied = to_be_emptied(files.output);
    if (load_image(files.input, output_emptied) != 0) {
        return -1;
    }
    const int reduced = reduce_palette(files.input, files.input.sparse && files.output.regular);
    const bool converted = reduced > 0;
    if (output && converted && !output->path.empty()) {
        // Asked again now that it is written: where the identity is only
        // what is cheap to compare and a path (the standard library alone),
        // its size and time have just changed.
        if (auto now = platform::describe(run_state.output_stream, run_state.output_file())) {
            output = std::move(now->identity);
        }
    }
    // Read to the end the output needed: a close that fails now can no
    // longer change a byte of it, but it is still reported.
    const bool input_closed = close_input();
    // Anything still buffered leaves at the flush, which can fail on its own;
    // flushing first also catches C runtimes whose close ignores that failure.
    const bool flushed = platform::flush(run_state.output_stream);
    const bool closed = platform::close(run_state.output_stream) && flushed;
    run_state.output_stream = nullptr;
    if (reduced < 0) {
        return -1;  // a close that fails after the failure adds no line
    }
    if (!input_closed) {
        messages::print(messages::cannot_read, run_state.input_path);
        return -1;
    }
    if (!closed) {
        messages::print(messages::cannot_write, run_state.output_path);
        return -1;
    }
    if (output && converted) {
        *written = std::move(*output);
    }
    return 0;
}

void close_files() {
    close_input();
    if (run_state.output_stream != nullptr) {
        platform::close(run_state.output_stream);
        run_state.output_stream = nullptr;
    }
}

int run_conversion(RunFiles* run) {
    OpenedFiles files;
    std::optional<platform::FileIdentity> written;
    int status = open_files(files, run);
    if (status == 0) {
        status = write_output(files, run != nullptr ? &written : nullptr);
    }
    close_files();  // what a failure or a refusal left open
    if (written) {
        add_converted(*run, std::move(*written));
    }
    return status;
}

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

namespace {

// Whether the input names no file to convert but a folder: a name that ends
// in a separator, or in "." or "..", whose output would be the folder itself.
bool names_a_folder(const Input& input) {
    const Path last = input.path.filename();
    return last.empty() || last == "." || last == ".." || platform::is_folder(input.file());
}

}  // namespace

int run_input(const Input& input, const Path& target, RunFiles* run) {
    try {
        if (run == nullptr) {
            start_input(input.path, target, Inputs::one, input.open_path);
        } else {
            // What a pattern matched is opened by its verbatim name, and so
            // is its output, which takes the same last component.
            Path output = output_in(target, input.path);
            Path output_open = input.open_path.empty() ? Path() : platform::verbatim(output);
            start_input(input.path, std::move(output), Inputs::several, input.open_path,
                        std::move(output_open));
        }
        if (input.unmatched_pattern) {
            // Nothing matched: there is no input, so no output is created.
            messages::print(messages::not_found, input.path);
            return -1;
        }
        if (run != nullptr && names_a_folder(input)) {
            // No image: nothing is created for it.
            messages::print(messages::cannot_read, input.path);
            return -1;
        }
        return run_conversion(run);
    } catch (const std::bad_alloc&) {
        close_files();
        try {
            messages::print(messages::cannot_read, input.path);
        } catch (const std::bad_alloc&) {
            run_state.message_lost = true;
        }
        return -1;
    }
}

}  // namespace palcrush
