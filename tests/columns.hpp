// How many columns a terminal gives a line of text: one for each narrow
// character, two for each wide one (the CJK ideographs, kana, full-width
// forms and the ideographic space), as a terminal that shows Japanese sets
// them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace palcrush::testing {

// Whether a code point is wide: the East Asian Wide and Full-width blocks
// that a Japanese text uses.
inline bool is_wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0x303e) ||
           (c >= 0x3041 && c <= 0x33ff) || (c >= 0x3400 && c <= 0x4dbf) ||
           (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xa000 && c <= 0xa4cf) ||
           (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
           (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
           (c >= 0xffe0 && c <= 0xffe6);
}

// The columns of one line of UTF-8 text. A byte that starts no character
// counts as one column, so that text which is not UTF-8 is never counted as
// narrower than it is.
inline std::size_t utf8_columns(std::string_view line) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < line.size();) {
        const auto lead = static_cast<unsigned char>(line[i]);
        const std::size_t length = lead < 0x80    ? 1
                                   : lead >= 0xf0 ? 4
                                   : lead >= 0xe0 ? 3
                                   : lead >= 0xc0 ? 2
                                                  : 0;
        if (length == 0 || i + length > line.size()) {
            ++columns;
            ++i;
            continue;
        }
        char32_t c = length == 1 ? lead : lead & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3f);
        }
        columns += is_wide(c) ? 2 : 1;
        i += length;
    }
    return columns;
}

// The lines of a text, each without its line end (LF, or CR LF).
inline std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

}  // namespace palcrush::testing
