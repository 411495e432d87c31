// make_bmp: writes a palette BMP of the given size for samples and benchmarks.
//
//   make_bmp WIDTH HEIGHT OUTPUT [BITS [HEADER_SIZE [PATTERN]]]
//
// BITS is 8 (default) or 1; HEADER_SIZE is 40 (default) or 12 for the core
// header; PATTERN is "test" (default: the diagonal test pattern) or
// "gradient" (a smooth picture through a 256-colour ramp, 8 bits only).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/bmp_writer.hpp"

namespace {

// A decimal number from 1 to `most` that fills the whole argument; 0 when it
// is anything else, which every caller below refuses.
int number(const char* text, long most = INT_MAX) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value <= 0 || value > most) {
        return 0;
    }
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 7) {
        (void)std::fputs("usage: make_bmp WIDTH HEIGHT OUTPUT [BITS [HEADER_SIZE [PATTERN]]]\n",
                         stderr);
        return 2;
    }
    palcrush::tools::BmpShape shape;
    shape.width = number(argv[1]);
    shape.height = number(argv[2]);
    if (argc > 4) {
        // Bounded before it is narrowed, so that 65537 is no 1.
        shape.bits = static_cast<std::uint16_t>(number(argv[4], 8));
    }
    if (argc > 5) {
        shape.header_size = static_cast<std::uint32_t>(number(argv[5]));
    }
    if (argc > 6) {
        const std::string pattern = argv[6];
        if (pattern != "test" && pattern != "gradient") {
            (void)std::fputs("make_bmp: PATTERN is test or gradient\n", stderr);
            return 2;
        }
        shape.gradient = pattern == "gradient";
    }
    if (shape.width <= 0 || shape.height <= 0 || (shape.bits != 1 && shape.bits != 8) ||
        (shape.header_size != 12 && shape.header_size < 40)) {
        (void)std::fputs("make_bmp: bad size, depth or header size\n", stderr);
        return 2;
    }
    const auto bytes = palcrush::tools::make_bmp(shape);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) {
        std::perror(argv[3]);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
