#include "bitmap/palette.hpp"

#include <algorithm>

namespace palcrush {
namespace {

// File header (14 bytes), little-endian:
//   0 bfType "BM" | 2 bfSize u32 | 6 reserved u32 | 10 bfOffBits u32
// then the information header, whose first field is its own size, biSize.
constexpr std::size_t bfSize_offset = 2;
constexpr std::size_t bfOffBits_offset = 10;
constexpr std::size_t info_header_offset = 14;
constexpr std::size_t biSize_offset = 14;

// The two layouts of information header that differ in what the tool reads.
// The 12-byte core header has 16-bit width and height, so its bit count sits
// at offset 24, and its colour-table entries are 3 bytes (blue, green, red).
// Every larger header keeps the bit count at offset 28 and has 4-byte entries
// (blue, green, red, reserved); from 40 bytes on it also carries biClrUsed.
struct HeaderKind {
    std::size_t biBitCount_offset;
    std::size_t entry_size;
};
constexpr HeaderKind core_header{24, 3};
constexpr HeaderKind info_header{28, 4};
constexpr std::uint32_t core_header_size = 12;
constexpr std::uint32_t biClrUsed_min_header = 40;
constexpr std::size_t biClrUsed_offset = 46;
constexpr std::size_t channels_per_entry = 3;

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

constexpr Reduction refuse(Verdict verdict) {
    return {verdict, 0};
}

}  // namespace

Reduction reduce_image(std::span<std::uint8_t> image) {
    const std::uint64_t length = image.size();
    if (length < 2 || image[0] != 'B' || image[1] != 'M') {
        return refuse(Verdict::not_bmp);
    }
    if (length < biSize_offset + 4) {
        return refuse(Verdict::not_bmp);
    }
    const std::uint32_t biSize = read_u32(image, biSize_offset);
    const HeaderKind kind = biSize == core_header_size ? core_header : info_header;
    if (length < kind.biBitCount_offset + 2) {
        return refuse(Verdict::not_bmp);
    }
    const std::uint16_t biBitCount = read_u16(image, kind.biBitCount_offset);
    if (!depth_test(biBitCount)) {
        return refuse(Verdict::depth_refused);
    }

    // All positions below are 64-bit: 14 + biSize cannot overflow, nor can the
    // end of a table of at most 256 entries after it.
    const std::uint64_t table_start = info_header_offset + std::uint64_t{biSize};
    if (table_start >= length) {
        return refuse(Verdict::not_bmp);
    }

    std::uint64_t entries = biBitCount == 8 ? 256 : 2;
    if (kind.entry_size == info_header.entry_size && biSize >= biClrUsed_min_header) {
        // table_start < length, so the header, biClrUsed included, is in the file.
        const std::uint32_t biClrUsed = read_u32(image, biClrUsed_offset);
        if (biClrUsed != 0 && biClrUsed < entries) {
            entries = biClrUsed;
        }
    }
    std::uint64_t table_end = table_start + entries * kind.entry_size;
    // The pixel data starts at bfOffBits; an offset inside the table cuts it
    // short, while an offset at or before the table's start is ignored.
    const std::uint32_t bfOffBits = read_u32(image, bfOffBits_offset);
    if (bfOffBits > table_start) {
        table_end = std::min<std::uint64_t>(table_end, bfOffBits);
    }
    table_end = std::min(table_end, length);

    for (std::uint64_t entry = table_start; entry < table_end; entry += kind.entry_size) {
        const std::uint64_t channels_end = std::min(entry + channels_per_entry, table_end);
        for (std::uint64_t at = entry; at < channels_end; ++at) {
            image[at] = mask_channel(image[at]);
        }
    }

    const std::uint64_t bfSize = read_u32(image, bfSize_offset);
    return {Verdict::convert, static_cast<std::size_t>(std::min(bfSize, length))};
}

}  // namespace palcrush
