#include "bitmap/loader.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/messages.hpp"
#include "common/platform.hpp"
#include "common/run_state.hpp"

namespace palcrush {

namespace {

// Reads the open input stream whole into run_state.image; false when any
// step fails, with nothing left allocated.
bool read_whole(std::FILE* stream) {
    const std::int64_t length = platform::file_length(stream);
    if (length < 0 || static_cast<std::uint64_t>(length) > SIZE_MAX) {
        return false;
    }
    const auto size = static_cast<std::size_t>(length);
    if (size == 0) {
        run_state.image = {};
        return true;
    }
    std::uint8_t* block = platform::allocate_block(size);
    if (block == nullptr) {
        return false;
    }
    if (std::fread(block, 1, size, stream) != size) {
        platform::release_block(block, size);
        return false;
    }
    run_state.image = {block, size};
    return true;
}

}  // namespace

int load_image() {
    run_state.input_stream = std::fopen(run_state.input_path.c_str(), "rb");
    if (run_state.input_stream == nullptr) {
        messages::print(messages::not_found, run_state.input_path);
        return -1;
    }
    // The file is read in one block; a stream buffer would only add a copy.
    // Should this fail, the buffered stream works just as well.
    std::setvbuf(run_state.input_stream, nullptr, _IONBF, 0);
    bool loaded = read_whole(run_state.input_stream);
    if (std::fclose(run_state.input_stream) != 0) {
        loaded = false;
    }
    run_state.input_stream = nullptr;
    if (!loaded) {
        platform::release_block(run_state.image.data, run_state.image.size);
        run_state.image = {};
        messages::print(messages::cannot_read, run_state.input_path);
        return -1;
    }
    return 0;
}

}  // namespace palcrush
