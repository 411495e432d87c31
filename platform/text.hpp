// Text that the platform seam puts together: a message line with its path
// in place, and what a locale's settings say (whether it reads UTF-8,
// whether its language is Japanese). Plain functions over strings, the same
// on every system.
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

// A name as a person's terminal or console is shown it: each control
// character, which a terminal would obey rather than show (the C0 controls
// U+0000 to U+001F, DEL, and the C1 controls U+0080 to U+009F), becomes
// \xHH, the two hex digits of its code; everything else stays as it is.
// Names given as bytes are read as UTF-8, where a C1 control is two bytes
// (C2 80 to C2 9F); a byte 0x80 to 0x9F that belongs to no UTF-8 character
// is taken for a C1 control too, as an 8-bit terminal would take it.
std::string visible(std::string_view name);
std::wstring visible(std::wstring_view name);

// True when the locale that LC_ALL, LC_CTYPE and LANG select, in that order
// of precedence (the first one set and not empty wins), names the UTF-8
// character set: "C.UTF-8", "ja_JP.utf8", "en_US.UTF-8@euro" and so on. An
// unset variable is nullptr. "C", "POSIX" and any other character set are not.
bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang);

// True when the locale that LC_ALL, LC_MESSAGES and LANG select, in that
// order of precedence (the first one set and not empty wins, as for the
// language of a program's messages), names the Japanese language: "ja",
// "ja_JP", "ja_JP.UTF-8", "ja_JP.eucJP@cjknarrow" and so on, in either case.
// "C", "POSIX", "C.UTF-8" and every other language are not.
bool locale_is_japanese(const char* lc_all, const char* lc_messages, const char* lang);

}  // namespace palcrush::platform
