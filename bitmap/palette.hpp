// The byte-level core: decides what to do with a BMP held in memory and, when
// it is to be converted, cuts its colour table to 4 bits per channel in place.
// It knows nothing of files, streams or messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace palcrush {

enum class Verdict {
    convert,        // the colour table was reduced; write `write_size` bytes
    not_bmp,        // no "BM" signature, or too short for its headers
    depth_refused,  // neither 1 nor 8 bits per pixel
};

struct Reduction {
    Verdict verdict;
    std::size_t write_size;  // min(bfSize, image length) on convert, 0 otherwise
};

// A channel byte with its low four bits dropped: 0xAB -> 0xA0, no rounding.
constexpr std::uint8_t mask_channel(std::uint8_t value) {
    return value & 0xF0;
}

// The depths whose colour table the tool reduces: 1 and 8 bits per pixel.
constexpr bool depth_test(std::uint16_t biBitCount) {
    return biBitCount == 1 || biBitCount == 8;
}

// Checks `image` (a whole BMP file) and, on Verdict::convert, masks the blue,
// green and red bytes of every colour-table entry that lies inside the file.
// On a refusal `image` is left untouched. No byte outside `image` is read.
Reduction reduce_image(std::span<std::uint8_t> image);

}  // namespace palcrush
