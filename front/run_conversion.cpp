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

int open_output(unsigned permissions, bool* created) {
    run_state.output_stream =
        platform::open_for_writing(run_state.output_file(), permissions, created);
    if (run_state.output_stream == nullptr) {
        return -1;
    }
    return 0;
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
        messages::print(messages::cannot_write, run_state.output_path);
        return -1;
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
    bool unanswered = false;      // which file the input's name names, nobody can say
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
        if (run != nullptr && !run->unknown.empty()) {
            opened_input(*run, run_state.input_file(), files.input.identity);
        }
    } else {
        // Unreadable is not missing (mode 0200): it may still be the output.
        named = platform::file_identity(run_state.input_file(), &unanswered);
    }
    const platform::FileIdentity* const input =
        opened ? &files.input.identity : (named ? &*named : nullptr);

    bool created = false;
    if (platform::names_closed_standard_stream(run_state.output_file()) ||
        open_output(permissions, &created) != 0) {
        if (output_is_an_input(run_state.input_file(), run_state.output_file(), {.input = input},
                               run)) {
            messages::print(messages::same_file);
        } else {
            messages::print(messages::cannot_write, run_state.output_path);
        }
        return -1;
    }
    auto output = platform::describe(run_state.output_stream, run_state.output_file());
    if (!output) {
        // Which file it is, nobody can say.
        messages::print(messages::cannot_write, run_state.output_path);
        return -1;
    }
    files.output = std::move(*output);
    if (output_is_an_input(run_state.input_file(), run_state.output_file(),
                           {.input = input,
                            .output = &files.output.identity,
                            .input_unanswered = unanswered,
                            .output_created = created},
                           run)) {
        messages::print(messages::same_file);
        return -1;
    }
    if (run != nullptr && converted_already(*run, run_state.output_file(), files.output.identity)) {
        // Two inputs of one name: the first one's conversion stays.
        messages::print(messages::cannot_write, run_state.output_path);
        return -1;
    }
    if (!opened) {
        // Named already; its output is emptied all the same, and a failure
        // to empty it adds its own line.
        static_cast<void>(empty_output(files));
        return -1;
    }
    return 0;
}

namespace {

// Empties the output, converts the input into it and closes both: 0 when
// converted or refused as an image, with `converted` set when the output is
// whole; with `now`, the output's identity as it stands once written (none
// when it cannot be had).
int convert_and_close(const OpenedFiles& files, bool& converted,
                      std::optional<platform::FileIdentity>* now) {
    if (empty_output(files) != 0) {
        return -1;
    }
    const bool output_emptied = to_be_emptied(files.output);
    if (load_image(files.input, output_emptied) != 0) {
        return -1;
    }
    const int reduced =
        reduce_palette(files.input, files.input.sparse && files.output.regular, &converted);
    if (now != nullptr && converted) {
        // A failure here, or no memory for the answer, fails nothing: the
        // output is whole, and its record is then compared by path.
        try {
            if (auto described =
                    platform::describe(run_state.output_stream, run_state.output_file())) {
                *now = std::move(described->identity);
            }
        } catch (const std::bad_alloc&) {
            now->reset();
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
    return 0;
}

}  // namespace

int write_output(const OpenedFiles& files, RunFiles* run) {
    bool converted = false;
    if (run == nullptr) {
        return convert_and_close(files, converted, nullptr);
    }
    // Where the identity holds what the write changes (its size and time;
    // the standard library alone tells files so, with their paths), the
    // output is asked again once written.
    const bool ask_again = !files.output.identity.path.empty();
    if (ask_again) {
        make_room_for_unkeyed(*run);
    }
    // Recorded before anything is written, so that running out of memory
    // cannot fail a finished output, and taken back unless the output is
    // whole, so that a failed one is not taken for converted.
    const Converted record = record_converted(*run, run_state.output_file(), files.output.identity);
    std::optional<platform::FileIdentity> now;
    int status = -1;
    try {
        status = convert_and_close(files, converted, ask_again ? &now : nullptr);
    } catch (...) {
        forget_converted(*run, record);
        throw;
    }
    if (status != 0 || !converted) {
        forget_converted(*run, record);
        return status;
    }
    if (ask_again) {
        described_again(*run, record.identity, now ? &*now : nullptr);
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
    int status = open_files(files, run);
    if (status == 0) {
        status = write_output(files, run);
    }
    close_files();  // what a failure or a refusal left open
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

Path output_to_open(const Input& input, const Path& folder) {
    Path output = output_in(folder, input.path);
    return input.open_path.empty() ? output : platform::verbatim(output);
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
            // is its output (output_to_open).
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
        messages::print(messages::cannot_read, input.path);
        return -1;
    }
}

}  // namespace palcrush
