#include "front/run_conversion.hpp"

#include <cstdio>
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
    // The output is written in a few large pieces; a stream buffer would
    // only split them. Should this fail, the buffered stream works just as
    // well: the copy of the rest flushes it before the kernel writes.
    std::setvbuf(run_state.output_stream, nullptr, _IONBF, 0);
    return 0;
}

bool one_path(const Path& a, const Path& b) {
    const platform::NameParts first = platform::split_name(a);
    const platform::NameParts second = platform::split_name(b);
    // Names whose last components differ are two paths: nothing to resolve.
    if (platform::name_key(Path(), first.name) != platform::name_key(Path(), second.name)) {
        return false;
    }
    return platform::name_key(platform::real_folder(first.folder), first.name) ==
           platform::name_key(platform::real_folder(second.folder), second.name);
}

int refuse(Refusal refusal) {
    if (refusal == Refusal::same_file) {
        messages::print(messages::same_file);
    } else {
        // An output that cannot be written: the input is never read.
        messages::print(messages::cannot_write, run_state.output_path);
    }
    return -1;
}

int open_files(OpenedFiles& files) {
    if (platform::names_closed_standard_stream(run_state.input_file())) {
        messages::print(messages::cannot_read, run_state.input_path);
        return -1;
    }
    const bool opened = open_input() == 0;
    std::optional<platform::FileIdentity> input;
    unsigned permissions = 0666;  // a missing input has none to give
    if (opened) {
        const auto file = platform::describe(run_state.input_stream, run_state.input_file());
        if (!file) {
            messages::print(messages::cannot_read, run_state.input_path);
            return -1;
        }
        if (!file->regular) {
            platform::let_reads_wait(run_state.input_stream);
        }
        input = file->identity;
        permissions = file->permissions;
        run_state.input_is_folder = file->folder;
        run_state.input_regular = file->regular;
        run_state.input_size_at_open = file->size;
        files.input_sparse = file->sparse;
    } else {
        // Unreadable is not missing (mode 0200): it may still be the output.
        input = platform::file_identity(run_state.input_file());
    }

    if (platform::names_closed_standard_stream(run_state.output_file()) ||
        open_output(permissions) != 0) {
        // Not writable, and perhaps the input itself: say which.
        const auto named = input ? platform::file_identity(run_state.output_file()) : std::nullopt;
        return refuse(named && platform::one_file(*input, *named) ? Refusal::same_file
                                                                  : Refusal::cannot_write);
    }
    auto output = platform::describe(run_state.output_stream, run_state.output_file());
    if (!output) {
        return refuse(Refusal::cannot_write);  // which file it is, nobody can say
    }
    if (input && platform::one_file(*input, output->identity)) {
        return refuse(Refusal::same_file);
    }
    files.output = std::move(*output);
    files.input_exists = input.has_value();
    return 0;
}

int write_output(const OpenedFiles& files, std::optional<platform::FileIdentity>* written) {
    // Only now, compared with every file it could be, is the output emptied:
    // a regular file that holds anything. Anything else (an empty file, a
    // pipe, a terminal, a device) is written as it is.
    const bool emptied = files.output.regular && files.output.size > 0;
    if (emptied && !platform::truncate_to_empty(run_state.output_stream, run_state.output_file())) {
        return refuse(Refusal::cannot_write);
    }
    run_state.output_emptied = emptied;
    run_state.keep_holes = files.input_sparse && files.output.regular;
    if (load_image() != 0) {
        return -1;  // nothing was written
    }
    const bool written_whole = reduce_palette() == 0;
    platform::FileIdentity output = files.output.identity;
    if (written != nullptr && run_state.converted && !output.path.empty()) {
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
    if (!written_whole) {
        return -1;  // reported by the write-out
    }
    if (!input_closed) {
        messages::print(messages::cannot_read, run_state.input_path);
        return -1;
    }
    if (!closed) {
        messages::print(messages::cannot_write, run_state.output_path);
        return -1;
    }
    if (written != nullptr && run_state.converted) {
        *written = std::move(output);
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

int run_conversion() {
    OpenedFiles files;
    int status = open_files(files);
    if (status == 0) {
        // Two names that are one path are one file, whatever the system said
        // of their identities: a file system may number a file anew at every
        // call.
        const bool same_path =
            files.input_exists && one_path(run_state.input_file(), run_state.output_file());
        status = same_path ? refuse(Refusal::same_file) : write_output(files);
    }
    close_files();  // what a failure or a refusal left open
    return status;
}

}  // namespace palcrush
