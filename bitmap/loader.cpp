#include "bitmap/loader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/messages.hpp"
#include "common/run_state.hpp"
#include "platform/platform.hpp"

namespace palcrush {

void open_input() {
    run_state.input_stream = platform::open_for_reading(run_state.input_path);
    if (run_state.input_stream != nullptr) {
        // Reads go straight to the file, at their offsets; a stream buffer
        // would only add a copy. Should this fail, the buffered stream works
        // just as well.
        std::setvbuf(run_state.input_stream, nullptr, _IONBF, 0);
    }
}

int load_image() {
    if (run_state.input_stream == nullptr) {
        messages::print(messages::not_found, run_state.input_path);
        return -1;
    }
    const std::int64_t length = platform::file_length(run_state.input_stream);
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
