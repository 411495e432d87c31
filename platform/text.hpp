// Text that the platform seam puts together: a message line with its path
// in place, and whether a locale reads UTF-8. Plain functions over strings,
// the same on every system.
#pragma once

#include <string>
#include <string_view>

namespace palcrush::platform {

// `text` with its "%s", if it has one, replaced by `path`.
template <typename Char>
std::basic_string<Char> fill(std::basic_string_view<Char> text, std::basic_string_view<Char> path) {
    const Char placeholder[] = {Char('%'), Char('s')};
    const auto at = text.find(placeholder, 0, 2);
    if (at == text.npos) {
        return std::basic_string<Char>(text);
    }
    std::basic_string<Char> line(text.substr(0, at));
    line.append(path);
    line.append(text.substr(at + 2));
    return line;
}

// True when the locale that LC_ALL, LC_CTYPE and LANG select, in that order
// of precedence (the first one set and not empty wins), names the UTF-8
// character set: "C.UTF-8", "ja_JP.utf8", "en_US.UTF-8@euro" and so on. An
// unset variable is nullptr. "C", "POSIX" and any other character set are not.
bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang);

}  // namespace palcrush::platform
