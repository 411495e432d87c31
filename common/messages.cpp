#include "common/messages.hpp"

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// Whether a line naming `path` (none: no file) can be put together without
// memory: one that leaves as it is, on a pipe or in a file, with a name that
// needs no converting.
bool needs_no_memory(const Path* path) {
    return !run_state.messages_unseen && !platform::output_is_for_a_person() &&
           (path == nullptr ||
            (!platform::output_is_a_terminal() && platform::path_bytes_for_pipe(*path)));
}

// The Shift_JIS line put together without memory, for when there is none:
// `before`, the path's own bytes, `after` and `last`, copied into a buffer
// of its own and written at once, as every line is. Only where the line
// leaves as it is, on a pipe or in a file: a terminal's path needs its
// control characters made visible, and a name that must be converted
// (Windows) needs memory, so those lines are lost, and so is one too long
// for the buffer.
bool emit_without_memory(std::string_view before, const Path* path, std::string_view after,
                         std::string_view last = {}) {
    if (!needs_no_memory(path)) {
        return false;
    }
    const std::optional<std::string_view> shown =
        path != nullptr ? platform::path_bytes_for_pipe(*path) : std::string_view();
    static char line[16 * 1024];
    std::size_t length = 0;
    for (const std::string_view part : {before, *shown, after, last}) {
        if (part.size() > sizeof line - length) {
            return false;
        }
        part.copy(line + length, part.size());
        length += part.size();
    }
    return platform::write_standard_output(std::string_view(line, length));
}

// `text` split where its "%s" is; all of it before when it has none.
std::pair<std::string_view, std::string_view> around_path(std::string_view text) {
    const auto at = text.find("%s");
    if (at == std::string_view::npos) {
        return {text, {}};
    }
    return {text.substr(0, at), text.substr(at + 2)};
}

// The line put together whole and written; false when it cannot be written.
bool emit_whole(const char* sjis, const char* utf8, const Path* path) {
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
    return written;
}

void emit(const char* sjis, const char* utf8, const Path* path) {
    bool written = false;
    try {
        written = emit_whole(sjis, utf8, path);
    } catch (const std::bad_alloc&) {
        if (needs_no_memory(path)) {
            const auto [before, after] = around_path(sjis);
            written = emit_without_memory(before, path, after);
        } else {
            // A line that needs memory is put together once more: what the
            // allocation that failed asked for may be there now.
            try {
                written = emit_whole(sjis, utf8, path);
            } catch (const std::bad_alloc&) {
                written = false;
            }
        }
    }
    if (!written) {
        run_state.message_lost = true;
    }
}

}  // namespace

void print(const Message& message) {
    if (run_state.prefix_lines) {
        // "PATH: " before the fixed text, which itself never changes.
        std::string sjis;
        std::string utf8;
        try {
            sjis = std::string("%s: ") + message.sjis;
            utf8 = std::string("%s: ") + message.utf8;
        } catch (const std::bad_alloc&) {
            if (needs_no_memory(&run_state.input_path)) {
                if (!emit_without_memory({}, &run_state.input_path, ": ", message.sjis)) {
                    run_state.message_lost = true;
                }
                return;
            }
            // Put together once more, as a line that needs memory is.
            try {
                sjis = std::string("%s: ") + message.sjis;
                utf8 = std::string("%s: ") + message.utf8;
            } catch (const std::bad_alloc&) {
                run_state.message_lost = true;
                return;
            }
        }
        emit(sjis.c_str(), utf8.c_str(), &run_state.input_path);
        return;
    }
    emit(message.sjis, message.utf8, nullptr);
}

void print(const FileMessage& message, const Path& path) {
    emit(message.sjis, message.utf8, &path);
}

}  // namespace palcrush::messages
