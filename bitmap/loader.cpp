#include "bitmap/loader.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/messages.hpp"
#include "common/platform.hpp"
#include "common/run_state.hpp"

namespace palcrush {

namespace {

// Reads the open stream whole into memory of the tool's own; false when any
// step fails, with nothing left allocated.
bool read_whole(std::FILE* stream, ImageBlock& image) {
    const std::int64_t length = platform::file_length(stream);
    if (length < 0 || static_cast<std::uint64_t>(length) > SIZE_MAX) {
        return false;
    }
    const auto size = static_cast<std::size_t>(length);
    if (size == 0) {
        image = {};
        return true;
    }
    std::uint8_t* block = platform::allocate_memory(size);
    if (block == nullptr) {
        return false;
    }
    if (std::fread(block, 1, size, stream) != size) {
        platform::release_memory(block, size);
        return false;
    }
    image = {block, size, false};
    return true;
}

}  // namespace

void open_input() {
    run_state.input_stream = platform::open_for_reading(run_state.input_path);
    if (run_state.input_stream != nullptr) {
        // The file is read in one block; a stream buffer would only add a
        // copy. Should this fail, the buffered stream works just as well.
        std::setvbuf(run_state.input_stream, nullptr, _IONBF, 0);
    }
}

int load_image() {
    if (run_state.input_stream == nullptr) {
        messages::print(messages::not_found, run_state.input_path);
        return -1;
    }
    // A regular file is mapped rather than copied where the system allows
    // it; anything else, or a file the system will not map, is read.
    bool loaded = platform::map_input(run_state.input_stream, run_state.image) ||
                  read_whole(run_state.input_stream, run_state.image);
    // A mapping stays valid once the stream that made it is closed.
    if (std::fclose(run_state.input_stream) != 0) {
        loaded = false;
    }
    run_state.input_stream = nullptr;
    if (!loaded) {
        platform::release_block(run_state.image);
        messages::print(messages::cannot_read, run_state.input_path);
        return -1;
    }
    return 0;
}

}  // namespace palcrush
