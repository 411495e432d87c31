#include "bitmap/bmp_format.hpp"

#include <algorithm>
#include <cstdlib>

namespace palcrush {
namespace {

// File header (14 bytes), little-endian:
//   0 bfType "BM" | 2 bfSize u32 | 6 reserved u32 | 10 bfOffBits u32
// then the information header, whose first field is its own size, biSize.
constexpr std::size_t bfSize_offset = 2;
constexpr std::size_t bfOffBits_offset = 10;
constexpr std::size_t info_header_offset = 14;
constexpr std::size_t biSize_offset = 14;
constexpr std::size_t width_offset = 18;

// The two layouts of information header that differ in what the tool reads.
// The 12-byte core header has 16-bit unsigned width and height (offsets 18
// and 20), so its bit count sits at offset 24, and its colour-table entries
// are 3 bytes (blue, green, red); it never has a compression field. Every
// other header has 32-bit signed width and height (18 and 22), keeps the bit
// count at offset 28 and has 4-byte entries (blue, green, red, reserved);
// from 20 bytes on it carries biCompression (offset 30), from 40 bytes on
// biClrUsed (offset 46).
struct HeaderKind {
    std::size_t biBitCount_offset;
    std::size_t entry_size;
};
constexpr HeaderKind core_header{24, 3};
constexpr HeaderKind info_header{28, 4};
constexpr std::uint32_t core_header_size = 12;
constexpr std::size_t core_height_offset = 20;
constexpr std::size_t height_offset = 22;
constexpr std::uint32_t biCompression_min_header = 20;
constexpr std::size_t biCompression_offset = 30;
constexpr std::uint32_t biClrUsed_min_header = 40;
constexpr std::size_t biClrUsed_offset = 46;
constexpr std::size_t channels_per_entry = 3;
constexpr std::uint32_t compression_none = 0;
constexpr std::uint32_t compression_rle8 = 1;

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

Plan refuse(Verdict verdict) {
    Plan plan;
    plan.verdict = verdict;
    return plan;
}

// Where the pixel data ends, as far as the header alone tells it.
enum class PixelEnd { known, rle8, unknown };

struct PixelExtent {
    PixelEnd kind;
    std::uint64_t end;  // for PixelEnd::known
};

// The fields read here (bytes 18 to 33) lie inside the head. A head that is
// not the whole file holds header_reach bytes. A whole file holds the width
// and the height, which come before the bit count plan_image has read, and
// biCompression where biSize is 20 or more, since the table then starts
// after it and inside the file. (With biSize below 12 the table starts at
// 14 + biSize, before offset 26: the height and the bit count may lie inside
// it.)
PixelExtent pixel_extent(std::span<const std::uint8_t> head, std::uint32_t biSize,
                         std::uint16_t bits, std::uint64_t bfOffBits) {
    std::int64_t width = 0;
    std::uint64_t rows = 0;
    std::uint32_t compression = compression_none;
    if (biSize == core_header_size) {
        width = read_u16(head, width_offset);
        rows = read_u16(head, core_height_offset);
    } else {
        width = static_cast<std::int32_t>(read_u32(head, width_offset));
        // A negative height is a top-down image; |INT32_MIN| fits in 64 bits.
        rows = static_cast<std::uint64_t>(
            std::llabs(static_cast<std::int32_t>(read_u32(head, height_offset))));
        if (biSize >= biCompression_min_header) {
            compression = read_u32(head, biCompression_offset);
        }
    }
    // Without a width there are no rows to count, whatever the compression:
    // an RLE8 image's end-of-bitmap marker is not trusted either.
    if (width <= 0) {
        return {PixelEnd::unknown, 0};
    }
    if (compression == compression_rle8 && bits == 8) {
        return {PixelEnd::rle8, 0};
    }
    if (compression != compression_none) {
        return {PixelEnd::unknown, 0};
    }
    // Rows are padded to whole 32-bit words. Width < 2^31 and bits <= 8, so
    // the stride is below 2^32 and stride x rows below 2^63.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    return {PixelEnd::known, bfOffBits + stride * rows};
}

}  // namespace

std::uint64_t declared_length(std::span<const std::uint8_t> head, std::uint64_t head_limit) {
    if ((!head.empty() && head[0] != 'B') || (head.size() >= 2 && head[1] != 'M')) {
        return 0;
    }
    if (head.size() < bfSize_offset + 4) {
        return std::max<std::uint64_t>(head_limit, head.size() + 1);
    }
    return read_u32(head, bfSize_offset);
}

Plan plan_image(std::span<const std::uint8_t> head, std::uint64_t file_length) {
    // Only the bytes that are both in the head and in the file count.
    head = head.first(static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), file_length)));
    const std::uint64_t length = file_length;
    if (head.size() < 2 || head[0] != 'B' || head[1] != 'M') {
        return refuse(Verdict::not_bmp);
    }
    if (head.size() < biSize_offset + 4) {
        return refuse(Verdict::not_bmp);
    }
    const std::uint32_t biSize = read_u32(head, biSize_offset);
    const HeaderKind kind = biSize == core_header_size ? core_header : info_header;
    if (head.size() < kind.biBitCount_offset + 2) {
        return refuse(Verdict::not_bmp);
    }
    const std::uint16_t biBitCount = read_u16(head, kind.biBitCount_offset);
    if (!depth_test(biBitCount)) {
        return refuse(Verdict::depth_refused);
    }

    // All positions below are 64-bit: 14 + biSize cannot overflow, nor can the
    // end of a table of at most 256 entries after it.
    const std::uint64_t table_start = info_header_offset + std::uint64_t{biSize};
    if (table_start >= length) {
        return refuse(Verdict::not_bmp);
    }
    // Every field read below lies inside the head: bfSize and bfOffBits
    // before the bit count, biClrUsed (read where biSize is 40 or more) before
    // the table, which starts inside the file, and those of pixel_extent as
    // it says.

    std::uint64_t entries = biBitCount == 8 ? 256 : 2;
    if (kind.entry_size == info_header.entry_size && biSize >= biClrUsed_min_header) {
        const std::uint32_t biClrUsed = read_u32(head, biClrUsed_offset);
        if (biClrUsed != 0 && biClrUsed < entries) {
            entries = biClrUsed;
        }
    }
    std::uint64_t table_end = table_start + entries * kind.entry_size;
    // The pixel data starts at bfOffBits; an offset inside the table cuts
    // the table short, while an offset at or before the table's start is ignored.
    const std::uint32_t bfOffBits = read_u32(head, bfOffBits_offset);
    if (bfOffBits > table_start) {
        table_end = std::min<std::uint64_t>(table_end, bfOffBits);
    }
    table_end = std::min(table_end, length);

    Plan plan;
    plan.verdict = Verdict::convert;
    plan.table_start = table_start;
    plan.table_end = table_end;
    plan.entry_size = kind.entry_size;
    plan.file_length = length;

    // The output holds min(length, max(bfSize, end of the pixel data)): a
    // bfSize that understates the file never cuts the picture, while bytes
    // after the pixel data (a second image, say) are left out when bfSize
    // leaves them out. Where the header cannot tell the end (another
    // compression, a width of 0 or less), bfSize stands when it reaches past
    // bfOffBits, and the whole file is kept when it does not.
    const std::uint64_t bfSize = read_u32(head, bfSize_offset);
    plan.write_size = std::min(bfSize, length);
    if (plan.write_size < length) {
        const PixelExtent extent = pixel_extent(head, biSize, biBitCount, bfOffBits);
        if (extent.kind == PixelEnd::known) {
            plan.write_size = std::min(length, std::max(bfSize, extent.end));
        } else if (extent.kind == PixelEnd::rle8) {
            plan.rle_walk = true;
            plan.rle_position = bfOffBits;
            walk_rle(plan, head, 0);
        } else if (bfSize <= bfOffBits) {
            // Nothing tells where the pixels end, and a bfSize that does not
            // reach past their start would keep none of them: the whole file.
            plan.write_size = length;
        }
    }
    return plan;
}

// RLE8 codes, each starting on an even offset from the start of the data:
//   n c        n > 0: a run of n pixels of colour c (2 bytes)
//   00 00      end of line (2 bytes)
//   00 01      end of bitmap (2 bytes): the pixel data ends after it
//   00 02 x y  delta: move right x and down y (4 bytes)
//   00 n       n >= 3: n literal pixels follow, padded to an even count
void walk_rle(Plan& plan, std::span<const std::uint8_t> window, std::uint64_t window_start) {
    const std::uint64_t window_end = window_start + window.size();
    std::uint64_t& at = plan.rle_position;
    while (plan.rle_walk) {
        if (at + 2 > plan.file_length) {
            // The file ends before any marker: the data runs to its end.
            plan.write_size = plan.file_length;
            plan.rle_walk = false;
            return;
        }
        if (at < window_start || at + 2 > window_end) {
            return;  // the next code lies outside this window
        }
        const std::uint8_t count = window[static_cast<std::size_t>(at - window_start)];
        const std::uint8_t code = window[static_cast<std::size_t>(at - window_start + 1)];
        if (count != 0 || code == 0) {
            at += 2;  // a run, or the end of a line
        } else if (code == 1) {
            at += 2;
            plan.write_size = std::min(plan.file_length, std::max(plan.write_size, at));
            plan.rle_walk = false;
        } else if (code == 2) {
            at += 4;
        } else {
            at += 2 + std::uint64_t{code} + (code & 1u);
        }
    }
}

WalkStep next_read(const Plan& plan, std::uint64_t window_size) {
    if (!plan.rle_walk) {
        return {};
    }
    // While the walk goes on, its next code's two bytes lie inside the file.
    const std::uint64_t at = plan.rle_position;
    return {at, std::min(std::max<std::uint64_t>(window_size, 2), plan.file_length - at)};
}

OutputLayout output_layout(const Plan& plan, std::uint64_t head_size) {
    const std::uint64_t end = plan.write_size;
    OutputLayout layout;
    layout.head_part = std::min(head_size, end);
    const std::uint64_t table_from = std::max(plan.table_start, head_size);
    const std::uint64_t table_to = std::min(plan.table_end, end);
    if (table_from < table_to) {
        // The table starts at or past the head's end, which is then inside
        // the output: head_part is the whole head.
        layout.copy_before = {layout.head_part, table_from};
        layout.table = {table_from, table_to};
    } else {
        layout.copy_before = {layout.head_part, layout.head_part};
        layout.table = layout.copy_before;
    }
    layout.copy_after = {layout.table.to, end};
    return layout;
}

void mask_table(const Plan& plan, std::span<std::uint8_t> bytes, std::uint64_t bytes_start) {
    if (plan.verdict != Verdict::convert) {
        return;
    }
    const std::uint64_t bytes_end = bytes_start + bytes.size();
    const std::uint64_t first = std::max(plan.table_start, bytes_start);
    const std::uint64_t last = std::min(plan.table_end, bytes_end);
    for (std::uint64_t at = first; at < last; ++at) {
        if ((at - plan.table_start) % plan.entry_size < channels_per_entry) {
            auto& byte = bytes[static_cast<std::size_t>(at - bytes_start)];
            byte = mask_channel(byte);
        }
    }
}

}  // namespace palcrush
