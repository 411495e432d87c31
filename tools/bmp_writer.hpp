// Builds small, valid palette BMP files in memory: the sample image, the
// benchmark's inputs and the test fixtures all come from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace palcrush::tools {

struct BmpShape {
    std::uint16_t bits = 8;          // 1 or 8 for a palette image
    std::uint32_t header_size = 40;  // 12 (core), 40, 52, 56, 64, 108 or 124
    std::int32_t width = 4;
    std::int32_t height = 4;
    std::uint32_t entries = 0;       // entries in the table; 0 means 2^bits
    std::uint32_t colours_used = 0;  // biClrUsed, headers of 40 bytes or more
    bool gradient = false;           // a smooth picture instead of the test pattern
};

// The smooth picture's palette: 256 colours along a ramp from deep blue
// through teal and yellow to red, so that cutting each channel to 16 levels
// shows as steps.
inline void gradient_entry(std::uint32_t i, std::uint8_t& blue, std::uint8_t& green,
                           std::uint8_t& red) {
    struct Stop {
        std::uint32_t at, r, g, b;
    };
    constexpr Stop stops[] = {
        {0, 20, 24, 96}, {85, 24, 160, 168}, {170, 240, 216, 80}, {255, 208, 40, 32}};
    std::size_t k = 0;
    while (stops[k + 1].at < i) {
        ++k;
    }
    const Stop& a = stops[k];
    const Stop& b = stops[k + 1];
    const auto mix = [&](std::uint32_t from, std::uint32_t to) {
        const std::uint32_t span = b.at - a.at;
        return static_cast<std::uint8_t>((from * (b.at - i) + to * (i - a.at) + span / 2) / span);
    };
    red = mix(a.r, b.r);
    green = mix(a.g, b.g);
    blue = mix(a.b, b.b);
}

// Colour-table entry `i`: blue, green and red vary with i and the reserved
// byte is never zero, so a pass that strays onto it shows.
inline std::uint8_t entry_blue(std::uint32_t i) {
    return static_cast<std::uint8_t>(i);
}
inline std::uint8_t entry_green(std::uint32_t i) {
    return static_cast<std::uint8_t>(255 - i);
}
inline std::uint8_t entry_red(std::uint32_t i) {
    return static_cast<std::uint8_t>(i * 7 + 3);
}
inline std::uint8_t entry_reserved(std::uint32_t i) {
    return static_cast<std::uint8_t>(i ^ 0x5A);
}

inline std::size_t row_bytes(const BmpShape& shape) {
    const std::uint64_t bits = std::uint64_t{static_cast<std::uint32_t>(shape.width)} * shape.bits;
    return static_cast<std::size_t>((bits + 31) / 32 * 4);
}

inline void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    put_u16(out, at, value & 0xFFFF);
    put_u16(out, at + 2, value >> 16);
}

// The whole file: file header, information header, colour table, then rows of
// pixels in a diagonal pattern (bottom-up, each row padded to 4 bytes).
inline std::vector<std::uint8_t> make_bmp(const BmpShape& shape) {
    const bool core = shape.header_size == 12;
    const std::uint32_t entries = shape.entries != 0 ? shape.entries : 1u << shape.bits;
    const std::size_t entry_size = core ? 3 : 4;
    const std::size_t table_start = 14 + shape.header_size;
    const std::size_t pixels_start = table_start + entries * entry_size;
    const std::size_t row = row_bytes(shape);
    const std::size_t height = static_cast<std::size_t>(shape.height);
    const std::size_t total = pixels_start + row * height;

    std::vector<std::uint8_t> out(total, 0);
    out[0] = 'B';
    out[1] = 'M';
    put_u32(out, 2, static_cast<std::uint32_t>(total));
    put_u32(out, 10, static_cast<std::uint32_t>(pixels_start));
    put_u32(out, 14, shape.header_size);
    if (core) {
        put_u16(out, 18, static_cast<std::uint32_t>(shape.width));
        put_u16(out, 20, static_cast<std::uint32_t>(shape.height));
        put_u16(out, 22, 1);
        put_u16(out, 24, shape.bits);
    } else {
        put_u32(out, 18, static_cast<std::uint32_t>(shape.width));
        put_u32(out, 22, static_cast<std::uint32_t>(shape.height));
        put_u16(out, 26, 1);
        put_u16(out, 28, shape.bits);
        put_u32(out, 34, static_cast<std::uint32_t>(row * height));  // biSizeImage
        put_u32(out, 38, 2835);                                      // 72 dpi
        put_u32(out, 42, 2835);
        if (shape.header_size >= 40) {
            put_u32(out, 46, shape.colours_used);
        }
    }
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = table_start + i * entry_size;
        out[at] = entry_blue(i);
        out[at + 1] = entry_green(i);
        out[at + 2] = entry_red(i);
        if (shape.gradient) {
            gradient_entry(i * 255 / (entries > 1 ? entries - 1 : 1), out[at], out[at + 1],
                           out[at + 2]);
        }
        if (!core) {
            out[at + 3] = entry_reserved(i);
        }
    }
    const std::uint32_t pixel_mask = (1u << shape.bits) - 1;
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* line = out.data() + pixels_start + y * row;
        for (std::size_t b = 0; b < row; ++b) {
            line[b] = static_cast<std::uint8_t>(((b + y) * 0x9Du) & 0xFF);
        }
        if (shape.bits == 8 && shape.gradient) {
            // A diagonal ramp through all 256 colours; rows are stored
            // bottom-up, so the top of the picture is the last row.
            const std::size_t w = static_cast<std::size_t>(shape.width);
            const std::size_t span = w + height > 2 ? w + height - 2 : 1;
            for (std::size_t x = 0; x < w; ++x) {
                line[x] = static_cast<std::uint8_t>((x + (height - 1 - y)) * 255 / span);
            }
        } else if (shape.bits == 8) {
            for (std::size_t x = 0; x < static_cast<std::size_t>(shape.width); ++x) {
                line[x] = static_cast<std::uint8_t>((x + y) & pixel_mask);
            }
        }
    }
    return out;
}

}  // namespace palcrush::tools
