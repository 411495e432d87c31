#include "bitmap/reduce_palette.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "bitmap/bmp_format.hpp"
#include "common/messages.hpp"
#include "common/run_state.hpp"
#include "platform/platform.hpp"

namespace palcrush {

namespace {

// Walks an RLE8 image's codes past the head, one window at a time, until the
// end of its pixel data is known. Each window starts at the next code: a
// code that a window's end cuts is read again at the start of the next, and
// literal pixels that run past a window's end are never read. False when the
// input cannot be read.
bool finish_walk(Plan& plan) {
    static std::array<std::uint8_t, head_size> window;
    while (plan.rle_walk) {
        const std::uint64_t at = plan.rle_position;
        const auto size = static_cast<std::size_t>(
            std::min<std::uint64_t>(window.size(), run_state.input_length - at));
        const std::int64_t read =
            platform::read_at(run_state.input_stream, at, std::span(window.data(), size));
        if (read != static_cast<std::int64_t>(size)) {
            return false;
        }
        walk_rle(plan, std::span(window.data(), size), at);
    }
    return true;
}

using platform::Outcome;

bool write_bytes(std::span<const std::uint8_t> bytes) {
    return platform::write(run_state.output_stream, bytes);
}

// Copies the input's bytes [from, to) into the output, from where it stands.
Outcome copy(std::uint64_t from, std::uint64_t to) {
    if (to <= from) {
        return Outcome::done;
    }
    return platform::copy_range(run_state.input_stream, from, to - from, run_state.output_stream,
                                run_state.keep_holes);
}

// The output, in file order: the head (changed), the input's bytes up to any
// part of the table past the head, that part (changed), then the input's
// bytes up to the end of the output. The head and that part of the table are
// written from the tool's memory; everything between and after them is
// copy_range's, which on Linux copies in the kernel and elsewhere through
// its bounded buffer.
Outcome write_out(const Plan& plan) {
    const std::span<std::uint8_t> head = run_state.head();
    const std::uint64_t end = plan.write_size;
    mask_table(plan, head, 0);

    // A header can place the table anywhere in the file; what of it lies past
    // the head (at most the whole table, 1024 bytes) is read on its own.
    std::array<std::uint8_t, 256 * 4> table_bytes;
    const std::uint64_t table_from = std::max<std::uint64_t>(plan.table_start, head.size());
    const std::uint64_t table_to = std::min(plan.table_end, end);
    std::span<std::uint8_t> table_part;
    if (table_from < table_to) {
        table_part = std::span(table_bytes.data(), static_cast<std::size_t>(table_to - table_from));
        const std::int64_t read = platform::read_at(run_state.input_stream, table_from, table_part);
        if (read != static_cast<std::int64_t>(table_part.size())) {
            return Outcome::read_failed;
        }
        mask_table(plan, table_part, table_from);
    }

    const std::uint64_t head_part = std::min<std::uint64_t>(head.size(), end);
    const auto written_head = head.first(static_cast<std::size_t>(head_part));
    if (run_state.keep_holes) {
        // Masking leaves a hole's zeros as they are.
        if (const Outcome out = platform::write_keeping_holes(run_state.output_stream, written_head,
                                                              run_state.input_stream, 0);
            out != Outcome::done) {
            return out;
        }
    } else if (!write_bytes(written_head)) {
        return Outcome::write_failed;
    }
    std::uint64_t at = head_part;
    if (!table_part.empty()) {
        if (const Outcome before = copy(at, table_from); before != Outcome::done) {
            return before;
        }
        if (!write_bytes(table_part)) {
            return Outcome::write_failed;
        }
        at = table_to;
    }
    return copy(at, end);
}

}  // namespace

int reduce_palette() {
    Plan plan = plan_image(run_state.head(), run_state.input_length);
    if (!finish_walk(plan)) {
        messages::print(messages::cannot_read, run_state.input_path);
        return -1;
    }
    switch (plan.verdict) {
        case Verdict::not_bmp:
            messages::print(messages::not_bmp, run_state.input_path);
            return 0;
        case Verdict::depth_refused:
            messages::print(messages::not_256_colours);
            return 0;
        case Verdict::convert:
            break;
    }
    switch (write_out(plan)) {
        case Outcome::done:
            run_state.converted = true;
            return 0;
        case Outcome::read_failed:
            messages::print(messages::cannot_read, run_state.input_path);
            return -1;
        case Outcome::write_failed:
            break;
    }
    messages::print(messages::cannot_write, run_state.output_path);
    return -1;
}

}  // namespace palcrush
