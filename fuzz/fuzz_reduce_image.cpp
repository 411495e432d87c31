// Fuzz target for the byte-level core and the conversion's own walk and
// write-out. Beyond "no crash, no sanitizer report", it checks on every input
// what makes the tool trustworthy:
//   - the verdict is one of the three, and the same input gives the same result;
//   - on a refusal nothing is written;
//   - on convert exactly min(length, max(bfSize, end of the pixel data)) bytes
//     are to be written (the whole file where that end is unknown and bfSize
//     does not reach past bfOffBits), and each byte is either a colour-table
//     channel byte with its low four bits cleared or exactly what it was;
//   - the tool's own walk and write-out (bitmap/write_out.hpp), run over the
//     file in memory with heads and windows of many sizes, give the same
//     verdict and output bytes: heads that end before, inside and after the
//     table, windows of 1, 2 and odd sizes that cut codes.
// Which bytes are channel bytes comes from the small reference reading of the
// format below, written independently of the core.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bitmap/bmp_format.hpp"
#include "bitmap/write_out.hpp"

namespace {

using palcrush::Verdict;

[[noreturn]] void fail(const char* what, std::size_t at = 0) {
    std::fprintf(stderr, "property broken: %s (offset %zu)\n", what, at);
    std::abort();
}

void check(bool holds, const char* what, std::size_t at = 0) {
    if (!holds) {
        fail(what, at);
    }
}

// The reference reading: what the core must decide, and where the colour
// table's channel bytes are.
struct Expected {
    Verdict verdict = Verdict::not_bmp;
    std::uint64_t write_size = 0;
    std::uint64_t first = 0;   // first byte of the table
    std::uint64_t limit = 0;   // one past the last byte of the table
    std::uint64_t stride = 4;  // bytes per entry; the first three are channels

    bool is_channel(std::uint64_t at) const {
        return at >= first && at < limit && (at - first) % stride < 3;
    }
};

Expected expected_for(const std::uint8_t* data, std::size_t size) {
    auto field = [&](std::size_t at, int width) -> std::uint64_t {
        std::uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i) {
            value = value << 8 | data[at + static_cast<std::size_t>(i)];
        }
        return value;
    };
    Expected e;
    if (size < 18 || data[0] != 'B' || data[1] != 'M') {
        return e;
    }
    const std::uint64_t header = field(14, 4);
    const bool core = header == 12;
    const std::size_t depth_at = core ? 24 : 28;
    if (size < depth_at + 2) {
        return e;
    }
    const std::uint64_t depth = field(depth_at, 2);
    if (depth != 1 && depth != 8) {
        e.verdict = Verdict::depth_refused;
        return e;
    }
    e.first = 14 + header;
    if (e.first >= size) {
        return e;
    }
    std::uint64_t count = depth == 8 ? 256 : 2;
    if (!core && header >= 40 && field(46, 4) != 0 && field(46, 4) < count) {
        count = field(46, 4);
    }
    e.stride = core ? 3 : 4;
    e.limit = e.first + count * e.stride;
    if (field(10, 4) > e.first && field(10, 4) < e.limit) {
        e.limit = field(10, 4);
    }
    if (e.limit > size) {
        e.limit = size;
    }
    e.verdict = Verdict::convert;
    // How far the pixel data reaches, from the header alone. When it cannot
    // be told, bfSize stands if it reaches past bfOffBits; otherwise the
    // whole file is kept.
    const std::uint64_t off_bits = field(10, 4);
    std::uint64_t pixel_end = 0;
    bool end_known = true;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint64_t compression = 0;
    if (core) {
        width = static_cast<std::int64_t>(field(18, 2));
        height = static_cast<std::int64_t>(field(20, 2));
    } else {
        width = static_cast<std::int32_t>(static_cast<std::uint32_t>(field(18, 4)));
        height = static_cast<std::int32_t>(static_cast<std::uint32_t>(field(22, 4)));
        if (header >= 20) {
            compression = field(30, 4);
        }
    }
    // The end is known only for a positive width: rows counted for no
    // compression, the end-of-bitmap marker for RLE8 at 8 bits; any other
    // compression, or a width of 0 or less, and it is unknown.
    if (width <= 0) {
        end_known = false;
    } else if (compression == 0) {
        const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
        pixel_end = off_bits + (static_cast<std::uint64_t>(width) * depth + 31) / 32 * 4 * rows;
    } else if (compression == 1 && depth == 8) {
        // Walk the codes to the end-of-bitmap marker or the file's end.
        std::uint64_t at = off_bits;
        pixel_end = size;
        while (at + 2 <= size) {
            const std::uint8_t n = data[at];
            const std::uint8_t c = data[at + 1];
            if (n == 0 && c == 1) {
                pixel_end = at + 2;
                break;
            }
            at += n != 0 || c == 0 ? 2 : c == 2 ? 4 : 2 + c + c % 2;
        }
    } else {
        end_known = false;
    }
    std::uint64_t length = field(2, 4);
    if (!end_known && length <= off_bits) {
        length = size;
    }
    if (pixel_end > length) {
        length = pixel_end;
    }
    e.write_size = length < size ? length : size;
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that the sanitizers see any access past the end.
    const std::vector<std::uint8_t> file(data, data + size);
    const palcrush::InMemory result = palcrush::convert_in_memory(file);
    const palcrush::InMemory repeat = palcrush::convert_in_memory(file);

    switch (result.conversion.verdict) {
        case Verdict::convert:
        case Verdict::not_bmp:
        case Verdict::depth_refused:
            break;
        default:
            fail("verdict outside the three");
    }
    check(result.conversion.outcome == palcrush::platform::Outcome::done,
          "a file in memory not read or written whole");
    check(result.conversion.verdict == repeat.conversion.verdict && result.output == repeat.output,
          "same input, different result");

    const Expected expected = expected_for(data, size);
    check(result.conversion.verdict == expected.verdict, "verdict");
    check(result.output.size() == expected.write_size, "write size");
    check(result.conversion.verdict == Verdict::convert || result.output.empty(),
          "output written for a refused image");
    for (std::size_t at = 0; at < result.output.size(); ++at) {
        if (expected.is_channel(at)) {
            check(result.output[at] == (data[at] & 0xF0), "channel byte not masked", at);
        } else {
            check(result.output[at] == data[at], "byte outside the table's channels changed", at);
        }
    }

    // The same steps with heads and windows cut at the edges that matter:
    // around the table (as the reference places it) and where the input says.
    if (size >= 2) {
        const std::size_t reach = palcrush::header_reach;
        const auto first = static_cast<std::size_t>(expected.first);
        const auto limit = static_cast<std::size_t>(expected.limit);
        const std::size_t heads[] = {
            reach, reach + 1, first,        first + 1, first + (limit - first) / 2 + 1, limit - 1,
            limit, limit + 1, size / 2 + 1, size - 1,  reach + data[size - 1] * 16u};
        const std::size_t windows[] = {1, 2, 3, 5, 2 + data[size - 2] % 64u};
        for (const std::size_t head_size : heads) {
            const std::size_t head = head_size < reach ? reach : head_size;
            for (const std::size_t window : windows) {
                const palcrush::InMemory stepped = palcrush::convert_in_memory(file, head, window);
                check(stepped.conversion.outcome == palcrush::platform::Outcome::done,
                      "the steps read past the file's end", head);
                check(stepped.conversion.verdict == result.conversion.verdict,
                      "the steps decide otherwise than the whole file", head);
                check(stepped.output.size() == result.output.size(), "output of another size",
                      head);
                for (std::size_t at = 0; at < stepped.output.size(); ++at) {
                    check(stepped.output[at] == result.output[at], "output byte differs by steps",
                          at);
                }
            }
        }
    }
    return 0;
}
