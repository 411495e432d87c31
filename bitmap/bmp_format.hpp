// The byte-level core: decides what to do with a BMP and, when it is to be
// converted, which bytes of its colour table change and how long the output
// is. It works on bytes in memory and knows nothing of files, streams or
// messages.
//
// The core never needs the whole file. It decides from the file's first bytes
// (its head) and its length; the colour table is at most 1024 bytes, and an
// RLE8 image's end is found by walking its codes through any window of the
// file, one window after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace palcrush {

enum class Verdict {
    convert,        // the colour table is reduced; write `write_size` bytes
    not_bmp,        // no "BM" signature, or too short for its headers
    depth_refused,  // neither 1 nor 8 bits per pixel
};

// The most of the file's start that the header fields the core reads reach:
// biClrUsed, the last of them, ends at offset 50. A head shorter than this
// must be the whole file.
inline constexpr std::size_t header_reach = 50;

// What the core makes of a file.
struct Plan {
    Verdict verdict = Verdict::not_bmp;
    // The colour table: channel bytes lie in [table_start, table_end), the
    // first three of every `entry_size` from table_start. Empty on a refusal.
    std::uint64_t table_start = 0;
    std::uint64_t table_end = 0;
    std::uint64_t entry_size = 4;
    // Bytes of the output: min(file length, max(bfSize, end of the pixel
    // data)), or the whole file where that end is unknown and bfSize does
    // not reach past bfOffBits; 0 on a refusal. While `rle_walk` is set the
    // end is not known yet and this is min(file length, bfSize) so far;
    // walk_rle settles it.
    std::uint64_t write_size = 0;
    bool rle_walk = false;
    std::uint64_t rle_position = 0;  // the next RLE8 code to read, while walking
    std::uint64_t file_length = 0;   // of the file the plan was made for
};

// A channel byte with its low four bits dropped: 0xAB -> 0xA0, no rounding.
constexpr std::uint8_t mask_channel(std::uint8_t value) {
    return value & 0xF0;
}

// The depths whose colour table the tool reduces: 1 and 8 bits per pixel.
constexpr bool depth_test(std::uint16_t biBitCount) {
    return biBitCount == 1 || biBitCount == 8;
}

// How long the file whose first bytes are `head` says it is (bfSize), so
// that a reader told a shorter length by its file system knows to read on.
// 0 where the head is no BMP's; where it is too short to say, more than it
// holds (`head_limit`, the most a head can take).
std::uint64_t declared_length(std::span<const std::uint8_t> head, std::uint64_t head_limit);

// Decides from `head`, the first bytes of a file of `file_length` bytes.
// `head` holds at least min(file_length, header_reach) bytes.
Plan plan_image(std::span<const std::uint8_t> head, std::uint64_t file_length);

// Goes on with the RLE8 walk of `plan` over `window`, the file's bytes from
// offset `window_start`. Walks while the next code's first two bytes lie
// inside the window; when the end-of-bitmap marker is met, or the file ends
// first, the walk is over and plan.write_size is final. Otherwise
// plan.rle_position is the next code, for a window that starts there. Does
// nothing once the walk is over.
void walk_rle(Plan& plan, std::span<const std::uint8_t> window, std::uint64_t window_start);

// The next window of the file the RLE8 walk of `plan` needs: `size` bytes
// from `offset`, the next code, for walk_rle. `size` is `window_size`, or what
// is left of the file when less, and never below 2 (the walk ends before
// fewer than 2 bytes are left), so that every window holds a code's first
// two bytes and moves the walk on; 0 once the walk is over.
struct WalkStep {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};
WalkStep next_read(const Plan& plan, std::uint64_t window_size);

// The most bytes a colour table takes: 256 entries of 4 bytes.
inline constexpr std::size_t table_limit = std::size_t{256} * 4;

// The file's bytes [from, to); empty when to <= from.
struct ByteRange {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

// How a conversion's output is put together from a head of `head_size`
// bytes held in memory and the rest of the file. The four parts follow one
// another and together make the output, [0, plan.write_size):
//   [0, head_part)          the head's first bytes, its table part masked;
//   copy_before             copied from the file as it is;
//   table                   what of the table lies past the head and inside
//                           the output (at most table_limit bytes), read on
//                           its own and masked; empty when there is none;
//   copy_after              copied from the file, up to plan.write_size.
// Without a table part, copy_before and table are empty at head_part.
struct OutputLayout {
    std::uint64_t head_part = 0;
    ByteRange copy_before;
    ByteRange table;
    ByteRange copy_after;
};
OutputLayout output_layout(const Plan& plan, std::uint64_t head_size);

// Masks the channel bytes of the plan's table that fall inside `bytes`, the
// file's bytes from offset `bytes_start`. Nothing else is changed.
void mask_table(const Plan& plan, std::span<std::uint8_t> bytes, std::uint64_t bytes_start);

}  // namespace palcrush
