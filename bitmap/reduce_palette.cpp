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

// Reads the windows the RLE8 walk asks for, past the head, until the end of
// the pixel data is known. False when the input cannot be read.
bool finish_walk(Plan& plan) {
    static std::array<std::uint8_t, head_size> window;
    for (WalkStep step = next_read(plan, window.size()); step.size != 0;
         step = next_read(plan, window.size())) {
        const auto bytes = std::span(window.data(), static_cast<std::size_t>(step.size));
        if (platform::read_at(run_state.input_stream, step.offset, bytes) !=
            static_cast<std::int64_t>(bytes.size())) {
            return false;
        }
        walk_rle(plan, bytes, step.offset);
    }
    return true;
}

using platform::Outcome;

bool write_bytes(std::span<const std::uint8_t> bytes) {
    return platform::write(run_state.output_stream, bytes);
}

// Copies the input's bytes of `range` into the output, from where it stands.
Outcome copy(ByteRange range, bool keep_holes) {
    if (range.to <= range.from) {
        return Outcome::done;
    }
    return platform::copy_range(run_state.input_stream, range.from, range.to - range.from,
                                run_state.output_stream, keep_holes);
}

// Writes the output as output_layout lays it out. The table part past the
// head is read first; the head and that part are written from memory, the
// copies are copy_range's, which on Linux copies in the kernel and elsewhere
// through its bounded buffer. Then the input, described as `input` when it
// was opened, is asked once more whether it changed.
Outcome write_out(const Plan& plan, const platform::FileFacts& input, bool keep_holes) {
    const std::span<std::uint8_t> head = run_state.head();
    const OutputLayout layout = output_layout(plan, head.size());
    mask_table(plan, head, 0);

    std::array<std::uint8_t, table_limit> table_bytes;
    const auto table_part = std::span(
        table_bytes.data(), static_cast<std::size_t>(layout.table.to - layout.table.from));
    if (!table_part.empty()) {
        const std::int64_t read =
            platform::read_at(run_state.input_stream, layout.table.from, table_part);
        if (read != static_cast<std::int64_t>(table_part.size())) {
            return Outcome::read_failed;
        }
        mask_table(plan, table_part, layout.table.from);
    }

    const auto written_head = head.first(static_cast<std::size_t>(layout.head_part));
    if (keep_holes) {
        // Masking leaves a hole's zeros as they are.
        if (const Outcome out = platform::write_keeping_holes(run_state.output_stream, written_head,
                                                              run_state.input_stream, 0);
            out != Outcome::done) {
            return out;
        }
    } else if (!write_bytes(written_head)) {
        return Outcome::write_failed;
    }
    if (const Outcome before = copy(layout.copy_before, keep_holes); before != Outcome::done) {
        return before;
    }
    if (!table_part.empty() && !write_bytes(table_part)) {
        return Outcome::write_failed;
    }
    if (const Outcome after = copy(layout.copy_after, keep_holes); after != Outcome::done) {
        return after;
    }
    // A file that another program wrote in place meanwhile (its size or
    // change time moved) may have given the output parts of two versions,
    // which is neither one's conversion. Only a regular file tells.
    if (input.regular &&
        !platform::unchanged_since(run_state.input_stream, run_state.input_file(), input)) {
        return Outcome::read_failed;
    }
    return Outcome::done;
}

}  // namespace

int reduce_palette(const platform::FileFacts& input, bool keep_holes) {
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
    switch (write_out(plan, input, keep_holes)) {
        case Outcome::done:
            return 1;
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
