/*
 * Turns file names into text that can be shown without control characters taking effect, and reads
 * locale settings for their codeset and language. Both forms of visible share one test for control
 * characters and one escape format, but the narrow form first finds where each UTF-8 character
 * ends, so that a continuation byte such as the 0x81 in E3 81 82 is not taken for a control. The
 * locale functions let the first non-empty setting alone decide. Nothing here keeps state or asks
 * the system.
 */
#include "platform/text.hpp"

#include <cctype>
#include <cstddef>
#include <initializer_list>
#include <type_traits>

namespace palcrush::platform {

namespace {

// Writes the low eight bits of `code` as four characters, 0x1B as \x1b; that is enough because
// is_control accepts nothing above 0x9F.
template <typename Char>
void append_escape(std::basic_string<Char>& shown, unsigned code) {
    constexpr char digits[] = "0123456789abcdef";
    for (const char c : {'\\', 'x', digits[code >> 4 & 0xF], digits[code & 0xF]}) {
        shown += static_cast<Char>(c);
    }
}

bool is_control(unsigned code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// The length of the UTF-8 character that starts at `at`, or 0 where no
// well-formed one does.
std::size_t utf8_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    std::size_t length = 0;
    // The smallest code that needs this length: a longer encoding than necessary is refused, as E0
    // 80 80, which decodes to 0, below 0x800.
    unsigned lowest = 0;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // A character cut off by the end of the text is refused before its missing bytes are read.
    if (at + length > text.size()) {
        return 0;
    }
    // Keeps the lead byte's payload bits: for length 3 the mask is 0x0F, so 0xE3 gives 3.
    unsigned code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code >= lowest && code <= 0x10FFFF && !surrogate ? length : 0;
}

// The first of a locale's settings, in their order of precedence, that is
// set and not empty; nullptr when none is.
const char* chosen_locale(std::initializer_list<const char*> settings) {
    for (const char* value : settings) {
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return nullptr;
}

}  // namespace

std::string visible(std::string_view name) {
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const auto byte = static_cast<unsigned char>(name[at]);
        const std::size_t length = utf8_length(name, at);
        if (length == 0) {
            // No character: a byte 0x80 to 0x9F reads as a C1 control.
            if (byte >= 0x80 && byte <= 0x9F) {
                append_escape(shown, byte);
            } else {
                shown += name[at];
            }
            // Moves on by one byte only, so a well-formed character right after a stray byte is
            // still recognised.
            ++at;
            continue;
        }
        // C2 9B gives 2 << 6 | 0x1B = 0x9B, a C1 control, shown as \x9b.
        const unsigned code =
            length == 1   ? byte
            : length == 2 ? (byte & 0x1Fu) << 6 | (static_cast<unsigned char>(name[at + 1]) & 0x3Fu)
                          : 0x800;  // three bytes or more: no control
        if (is_control(code)) {
            append_escape(shown, code);
        } else {
            shown.append(name.substr(at, length));
        }
        at += length;
    }
    return shown;
}

std::wstring visible(std::wstring_view name) {
    std::wstring shown;
    shown.reserve(name.size());
    for (const wchar_t c : name) {
        // A UTF-16 unit on Windows, a code point elsewhere: never negative.
        const auto code = static_cast<unsigned>(static_cast<std::make_unsigned_t<wchar_t>>(c));
        if (is_control(code)) {
            append_escape(shown, code);
        } else {
            shown += c;
        }
    }
    return shown;
}

bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
    // LC_ALL=C therefore gives false even where LANG is ja_JP.UTF-8.
    const char* chosen = chosen_locale({lc_all, lc_ctype, lang});
    if (chosen == nullptr) {
        return false;
    }
    // language[_territory][.codeset][@modifier]; a bare codeset ("UTF-8")
    // is taken as one too.
    std::string_view name(chosen);
    if (const auto dot = name.find('.'); dot != name.npos) {
        name.remove_prefix(dot + 1);
    }
    name = name.substr(0, name.find('@'));
    // Case, hyphens and underscores are dropped, so "UTF-8" and "utf8" compare equal.
    std::string codeset;
    for (const char c : name) {
        if (c != '-' && c != '_') {
            codeset += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return codeset == "utf8";
}

bool locale_is_japanese(const char* lc_all, const char* lc_messages, const char* lang) {
    const char* chosen = chosen_locale({lc_all, lc_messages, lang});
    if (chosen == nullptr) {
        return false;
    }
    // language[_territory][.codeset][@modifier]
    std::string_view name(chosen);
    // "ja_JP.UTF-8" is cut to "ja"; the exact length check then refuses longer names such as
    // "japanese".
    name = name.substr(0, name.find_first_of("_.@"));
    return name.size() == 2 && std::tolower(static_cast<unsigned char>(name[0])) == 'j' &&
           std::tolower(static_cast<unsigned char>(name[1])) == 'a';
}

}  // namespace palcrush::platform
