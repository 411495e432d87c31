#include "common/messages.hpp"

#include "common/run_state.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"

namespace palcrush::messages {

Path::string_type line_for_person(const char* utf8_text, const Path* path) {
    return platform::fill<Path::value_type>(
        platform::text_for_person(utf8_text),
        path != nullptr ? platform::visible(path->native()) : Path::string_type());
}

namespace {

void emit(const char* sjis, const char* utf8, const Path* path) {
    bool written = false;
    if (run_state.messages_unseen) {
        // Standard output was closed and now goes nowhere.
    } else if (platform::output_is_for_a_person()) {
        written = platform::write_for_person(line_for_person(utf8, path));
    } else {
        // The Shift_JIS line leaves as bytes; standard output is in text
        // mode, so on Windows its line feed leaves as CR LF. A pipe or a file
        // gets the path's exact bytes; a terminal in another character set
        // is still read by a person, and gets its control characters made
        // visible.
        std::string shown = path != nullptr ? platform::path_for_pipe(*path) : std::string();
        if (path != nullptr && platform::output_is_a_terminal()) {
            shown = platform::visible(shown);
        }
        written = platform::write_standard_output(platform::fill<char>(sjis, shown));
    }
    if (!written) {
        run_state.message_lost = true;
    }
}

}  // namespace

void print(const Message& message) {
    if (run_state.prefix_lines) {
        // "PATH: " before the fixed text, which itself never changes.
        const std::string sjis = std::string("%s: ") + message.sjis;
        const std::string utf8 = std::string("%s: ") + message.utf8;
        emit(sjis.c_str(), utf8.c_str(), &run_state.input_path);
        return;
    }
    emit(message.sjis, message.utf8, nullptr);
}

void print(const FileMessage& message, const Path& path) {
    emit(message.sjis, message.utf8, &path);
}

}  // namespace palcrush::messages
