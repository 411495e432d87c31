#include "bitmap/loader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "bitmap/bmp_format.hpp"
#include "common/messages.hpp"
#include "common/run_state.hpp"
#include "common/same_file.hpp"
#include "platform/platform.hpp"

namespace palcrush {

int open_input() {
    run_state.input_stream = platform::open_for_reading(run_state.input_file());
    if (run_state.input_stream == nullptr) {
        messages::print(messages::not_found, run_state.input_path);
        return -1;
    }
    return 0;
}

namespace {

// Reads the input on from `from`, where its length as measured ends, up to
// `to` or to where reading ends, whichever comes first: the bytes that fall
// inside the head go into it, the rest are only counted. Returns the offset
// reading reached, or -1 when a read fails.
std::int64_t read_on(std::uint64_t from, std::uint64_t to) {
    static std::array<std::uint8_t, head_size> past_head;
    std::uint64_t at = from;
    while (at < to) {
        const bool in_head = at < head_size;
        const auto room = in_head ? head_size - static_cast<std::size_t>(at) : past_head.size();
        const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(room, to - at));
        std::uint8_t* const into =
            in_head ? run_state.image.data() + static_cast<std::size_t>(at) : past_head.data();
        const std::int64_t got =
            platform::read_at(run_state.input_stream, at, std::span(into, ask));
        if (got < 0) {
            return -1;
        }
        at += static_cast<std::uint64_t>(got);
        if (in_head) {
            run_state.image_size = static_cast<std::size_t>(at);
        }
        if (static_cast<std::size_t>(got) < ask) {
            break;  // the end of the file
        }
    }
    return static_cast<std::int64_t>(at);
}

}  // namespace

int load_image(const platform::FileFacts& input, bool output_emptied) {
    if (input.folder) {
        messages::print(messages::cannot_read, run_state.input_path);
        return -1;
    }
    std::int64_t length = -1;
    bool afresh = false;
    if (output_emptied && input.regular) {
        // A file system that numbers its files anew, or shows a folder under
        // two names, may answer from what it cached: the input is measured
        // afresh.
        if (const auto now = platform::size_now(run_state.input_stream)) {
            length = static_cast<std::int64_t>(*now);
            afresh = length >= 0;
        }
    }
    if (length < 0) {
        length = platform::file_length(run_state.input_stream);
    }
    if (length >= 0 && static_cast<std::uint64_t>(length) < input.size) {
        if (shrink_shows_same_file(output_emptied, afresh, length == 0)) {
            messages::print(messages::same_file);
        } else {
            messages::print(messages::cannot_read, run_state.input_path);
        }
        return -1;
    }
    bool loaded = length >= 0;
    if (loaded) {
        const auto size = static_cast<std::size_t>(
            std::min(static_cast<std::uint64_t>(length), std::uint64_t{head_size}));
        // A file that holds less than it claims (it shrank, or a special
        // file that reports a length it does not have) cannot be read whole.
        const std::int64_t read =
            platform::read_at(run_state.input_stream, 0, std::span(run_state.image.data(), size));
        loaded = read == static_cast<std::int64_t>(size);
        run_state.image_size = loaded ? size : 0;
    }
    auto measured = static_cast<std::uint64_t>(length);
    // A file system may report a plain file shorter than reading gives (a
    // size it has not caught up with, 0 for a file it streams): where the
    // header asks for more than was measured, the file is read on to where
    // reading ends, as a copy would, and it is as long as that. A file whose
    // header agrees with its length, as nearly all do, is read no further.
    while (loaded && input.regular) {
        const std::uint64_t asked = declared_length(run_state.head(), head_size);
        if (asked <= measured) {
            break;
        }
        const std::int64_t reached = read_on(measured, asked);
        loaded = reached >= 0;
        if (!loaded || static_cast<std::uint64_t>(reached) == measured) {
            break;
        }
        measured = static_cast<std::uint64_t>(reached);
    }
    if (!loaded) {
        run_state.image_size = 0;
        messages::print(messages::cannot_read, run_state.input_path);
        return -1;
    }
    run_state.input_length = measured;
    return 0;
}

bool close_input() {
    if (run_state.input_stream == nullptr) {
        return true;
    }
    const bool closed = platform::close(run_state.input_stream);
    run_state.input_stream = nullptr;
    return closed;
}

}  // namespace palcrush
