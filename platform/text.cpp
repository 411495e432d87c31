#include "platform/text.hpp"

#include <cctype>

namespace palcrush::platform {

bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
    const char* chosen = nullptr;
    for (const char* value : {lc_all, lc_ctype, lang}) {
        if (value != nullptr && *value != '\0') {
            chosen = value;
            break;
        }
    }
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
    std::string codeset;
    for (const char c : name) {
        if (c != '-' && c != '_') {
            codeset += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return codeset == "utf8";
}

}  // namespace palcrush::platform
