#include "common/messages.hpp"

#include <cctype>

#include "common/run_state.hpp"
#include "platform/platform.hpp"

namespace palcrush::messages {
namespace {

void emit(const char* sjis, const char* utf8, const Path* path) {
    bool written = false;
    if (run_state.messages_unseen) {
        // Standard output was closed and now goes nowhere.
    } else if (platform::output_is_for_a_person()) {
        written = platform::write_for_person(platform::line_for_person(utf8, path));
    } else {
        // The Shift_JIS line leaves as bytes; standard output is in text
        // mode, so on Windows its line feed leaves as CR LF.
        const std::string shown = path != nullptr ? platform::path_for_pipe(*path) : std::string();
        written = platform::write_standard_output(fill<char>(sjis, shown));
    }
    if (!written) {
        run_state.message_lost = true;
    }
}

}  // namespace

void print(const Message& message) {
    if (run_state.line_prefix != nullptr) {
        // "PATH: " before the fixed text, which itself never changes.
        const std::string sjis = std::string("%s: ") + message.sjis;
        const std::string utf8 = std::string("%s: ") + message.utf8;
        emit(sjis.c_str(), utf8.c_str(), run_state.line_prefix);
        return;
    }
    emit(message.sjis, message.utf8, nullptr);
}

void print(const Message& message, const Path& path) {
    emit(message.sjis, message.utf8, &path);
}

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

}  // namespace palcrush::messages
