#include "bitmap/loader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/messages.hpp"
#include "common/run_state.hpp"
#include "platform/platform.hpp"

namespace palcrush {

int open_input() {
    run_state.input_stream = platform::open_for_reading(run_state.input_file());
    if (run_state.input_stream == nullptr) {
        messages::print(messages::not_found, run_state.input_path);
        return -1;
    }
    // Reads go straight to the file, at their offsets; a stream buffer
    // would only add a copy. Should this fail, the buffered stream works
    // just as well.
    std::setvbuf(run_state.input_stream, nullptr, _IONBF, 0);
    return 0;
}

int load_image() {
    if (run_state.input_stream == nullptr) {
        return -1;  // reported when it could not be opened
    }
    if (run_state.input_is_folder) {
        messages::print(messages::cannot_read, run_state.input_path);
        return -1;
    }
    const std::int64_t length = platform::file_length(run_state.input_stream);
    if (length >= 0 && static_cast<std::uint64_t>(length) < run_state.input_size_at_open) {
        // Shorter than when it was opened. Emptied together with the output,
        // it was most likely the output itself, under a name the system
        // showed as another file.
        const bool was_the_output = length == 0 && run_state.output_emptied;
        if (was_the_output) {
            messages::print(messages::same_file);
        } else {
            messages::print(messages::cannot_read, run_state.input_path);
        }
        return -1;
    }
    bool loaded = length >= 0;
    if (loaded) {
        const auto size = static_cast<std::size_t>(
            std::min(static_cast<std::uint64_t>(length), std::uint64_t{head_size}));
        // A file that holds less than it claims (it shrank, or a special
        // file that reports a length it does not have) cannot be read whole.
        const std::int64_t read =
            platform::read_at(run_state.input_stream, 0, std::span(run_state.image.data(), size));
        loaded = read == static_cast<std::int64_t>(size);
        run_state.input_length = static_cast<std::uint64_t>(length);
        run_state.image_size = loaded ? size : 0;
    }
    if (!loaded) {
        messages::print(messages::cannot_read, run_state.input_path);
        return -1;
    }
    return 0;
}

bool close_input() {
    if (run_state.input_stream == nullptr) {
        return true;
    }
    const bool closed = platform::close(run_state.input_stream);
    run_state.input_stream = nullptr;
    return closed;
}

}  // namespace palcrush
