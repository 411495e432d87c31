// Fuzz target for the byte-level core. Beyond "no crash, no sanitizer report",
// it checks on every input what makes the tool trustworthy:
//   - the verdict is one of the three, and the same input gives the same result;
//   - on a refusal nothing is to be written and the bytes are untouched;
//   - on convert exactly min(bfSize, length) bytes are to be written, and each
//     byte is either a colour-table channel byte with its low four bits cleared
//     or exactly what it was.
// Which bytes are channel bytes comes from the small reference reading of the
// format below, written independently of the core.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bitmap/palette.hpp"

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
    e.write_size = field(2, 4) < size ? field(2, 4) : size;
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exact-size copies, so that the sanitizers see any access past the end.
    std::vector<std::uint8_t> image(data, data + size);
    std::vector<std::uint8_t> again(data, data + size);
    const palcrush::Reduction result = palcrush::reduce_image(image);
    const palcrush::Reduction repeat = palcrush::reduce_image(again);

    switch (result.verdict) {
        case Verdict::convert:
        case Verdict::not_bmp:
        case Verdict::depth_refused:
            break;
        default:
            fail("verdict outside the three");
    }
    check(result.verdict == repeat.verdict && result.write_size == repeat.write_size &&
              image == again,
          "same input, different result");

    const Expected expected = expected_for(data, size);
    check(result.verdict == expected.verdict, "verdict");
    check(result.write_size == expected.write_size, "write size");
    for (std::size_t at = 0; at < size; ++at) {
        if (result.verdict == Verdict::convert && expected.is_channel(at)) {
            check(image[at] == (data[at] & 0xF0), "channel byte not masked", at);
        } else {
            check(image[at] == data[at], "byte outside the table's channels changed", at);
        }
    }
    return 0;
}
