// The image block on systems whose seam does not map files (Windows, and the
// standard-library-only seam): memory of the tool's own, from malloc, filled
// by one read. Nothing here can fault under the tool, so a step over the
// block simply runs.
#include <cstdlib>

#include "common/platform.hpp"

namespace palcrush::platform {

std::uint8_t* allocate_memory(std::size_t size) {
    return size == 0 ? nullptr : static_cast<std::uint8_t*>(std::malloc(size));
}

void release_memory(std::uint8_t* memory, std::size_t /*size*/) {
    std::free(memory);
}

bool map_input(std::FILE* /*stream*/, ImageBlock& /*block*/) {
    return false;
}

void trim_to_source(const ImageBlock& /*block*/, std::FILE* /*output*/, std::size_t /*written*/) {}

void release_block(ImageBlock& block) {
    release_memory(block.data, block.size);
    block = {};
}

bool run_over_block(const ImageBlock& /*block*/, void (*step)(void*), void* context) {
    step(context);
    return true;
}

}  // namespace palcrush::platform
