// Small helpers over the BMP builder for shaping test fixtures.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "tools/bmp_writer.hpp"

namespace palcrush::testing {

using Bytes = std::vector<std::uint8_t>;
using tools::BmpShape;

inline Bytes bmp(const BmpShape& shape = {}) {
    return tools::make_bmp(shape);
}

inline Bytes with_u16(Bytes bytes, std::size_t at, std::uint32_t value) {
    tools::put_u16(bytes, at, value);
    return bytes;
}

inline Bytes with_u32(Bytes bytes, std::size_t at, std::uint32_t value) {
    tools::put_u32(bytes, at, value);
    return bytes;
}

// The fixture's image at a depth the tool refuses: 4 bits per pixel
// (biBitCount, offset 28), all else as bmp() makes it.
inline Bytes four_bit_bmp() {
    return with_u16(bmp(), 28, 4);
}

// An 8-bit RLE8 image of `width` x `height` pixels: the headers and the
// 256-entry table of bmp(), compression 1, then `codes` as the pixel data;
// bfSize and biSizeImage count exactly that.
inline Bytes rle8(const Bytes& codes, std::int32_t width = 4, std::int32_t height = 2) {
    Bytes out = bmp({.width = width, .height = 0});
    out.insert(out.end(), codes.begin(), codes.end());
    tools::put_u32(out, 2, static_cast<std::uint32_t>(out.size()));
    tools::put_u32(out, 22, static_cast<std::uint32_t>(height));
    tools::put_u32(out, 30, 1);
    tools::put_u32(out, 34, static_cast<std::uint32_t>(codes.size()));
    return out;
}

// An RLE8 image of `rows` rows of 100 pixels whose codes run far past the
// head: each row 96 literal pixels, a run of 4 and the end of the line (102
// bytes), then the end-of-bitmap marker.
inline Bytes long_rle8(int rows) {
    Bytes codes;
    for (int i = 0; i < rows; ++i) {
        codes.insert(codes.end(), {0x00, 0x60});
        codes.insert(codes.end(), 0x60, static_cast<std::uint8_t>(i));
        codes.insert(codes.end(), {0x04, 0x03, 0x00, 0x00});
    }
    codes.insert(codes.end(), {0x00, 0x01});
    return rle8(codes, 100, rows);
}

inline Bytes append(Bytes bytes, std::size_t count, std::uint8_t value) {
    bytes.insert(bytes.end(), count, value);
    return bytes;
}

// `bytes` with [from, to) zeros, as a file with a hole there reads.
inline Bytes zeroed(Bytes bytes, std::size_t from, std::size_t to) {
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from),
              bytes.begin() + static_cast<std::ptrdiff_t>(to), std::uint8_t{0});
    return bytes;
}

inline Bytes cut(Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

// What a converted file must hold: `original` with the blue, green and red
// bytes of the entries in [table_start, table_end) masked, cut to `length`.
inline Bytes masked(Bytes original, std::size_t table_start, std::size_t table_end,
                    std::size_t entry_size, std::size_t length) {
    for (std::size_t at = table_start; at < table_end; ++at) {
        if ((at - table_start) % entry_size < 3) {
            original[at] &= 0xF0;
        }
    }
    original.resize(length);
    return original;
}

// The whole file `image` converted: its table of `entries` 4-byte entries
// from `table_start` masked (by default the 256 entries after a 54-byte head).
inline Bytes conversion_of(const Bytes& image, std::size_t table_start = 54,
                           std::size_t entries = 256) {
    return masked(image, table_start, table_start + entries * 4, 4, image.size());
}

// The bytes of the file at `path`; throws when it cannot be opened, which
// ends the test that asked (an empty file reads as no bytes, a missing one
// never does).
inline Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `bytes` to `path`; throws when it cannot, which ends the test that
// asked.
inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// Writes `bytes` to `path` with [hole_from, hole_to), zeros in `bytes`,
// skipped over, so that the stretch is a hole where the file system keeps
// them: the part before it, the file made longer over it, then the rest.
// Throws when it cannot, which ends the test that asked.
inline void write_file_with_hole(const std::filesystem::path& path, const Bytes& bytes,
                                 std::size_t hole_from, std::size_t hole_to) {
    write_file(path, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(hole_from)));
    std::filesystem::resize_file(path, hole_to);
    std::ofstream rest(path, std::ios::binary | std::ios::app);
    rest.write(reinterpret_cast<const char*>(bytes.data() + hole_to),
               static_cast<std::streamsize>(bytes.size() - hole_to));
    if (!rest.good()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace palcrush::testing
