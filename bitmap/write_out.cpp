#include "bitmap/write_out.hpp"

#include <algorithm>
#include <array>

namespace palcrush {

using platform::Outcome;

namespace {

// Reads into `into` the source's bytes from `offset` on, as many as there
// are: fewer only where the file ends. -1 when the read fails.
std::int64_t read_at(const Source& source, std::uint64_t offset, std::span<std::uint8_t> into) {
    if (source.file != nullptr) {
        return platform::read_at(source.file, offset, into);
    }
    if (offset >= source.bytes.size()) {
        return 0;
    }
    const std::size_t count =
        std::min(into.size(), source.bytes.size() - static_cast<std::size_t>(offset));
    std::copy_n(source.bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, into.begin());
    return static_cast<std::int64_t>(count);
}

bool read_whole(const Source& source, std::uint64_t offset, std::span<std::uint8_t> into) {
    return read_at(source, offset, into) == static_cast<std::int64_t>(into.size());
}

Outcome write(const Sink& sink, std::span<const std::uint8_t> bytes) {
    if (sink.file == nullptr) {
        sink.bytes->insert(sink.bytes->end(), bytes.begin(), bytes.end());
        return Outcome::done;
    }
    return platform::write(sink.file, bytes) ? Outcome::done : Outcome::write_failed;
}

// Writes the head's part; in a file that keeps holes, the input's holes in
// it stay holes (masking leaves a hole's zeros as they are).
Outcome write_head(const Source& source, const Sink& sink, std::span<const std::uint8_t> head) {
    if (sink.file != nullptr && sink.keep_holes) {
        return platform::write_keeping_holes(sink.file, head, source.file, 0);
    }
    return write(sink, head);
}

// Copies the source's bytes of `range` into the sink, after what it holds:
// between files as copy_range copies them (in the kernel on Linux, elsewhere
// through its bounded buffer), and never a byte the input does not hold.
Outcome copy(const Source& source, ByteRange range, const Sink& sink) {
    if (range.to <= range.from) {
        return Outcome::done;
    }
    if (sink.file != nullptr) {
        return platform::copy_range(source.file, range.from, range.to - range.from, sink.file,
                                    sink.keep_holes);
    }
    if (range.to > source.bytes.size()) {
        return Outcome::read_failed;
    }
    return write(sink, source.bytes.subspan(static_cast<std::size_t>(range.from),
                                            static_cast<std::size_t>(range.to - range.from)));
}

// Reads the windows the RLE8 walk asks for, past the head, until the end of
// the pixel data is known. False when a window cannot be read whole: the
// input failed, or was cut short after its head was read.
bool finish_walk(Plan& plan, const Source& source, std::span<std::uint8_t> window) {
    for (WalkStep step = next_read(plan, window.size()); step.size != 0;
         step = next_read(plan, window.size())) {
        const auto bytes = window.first(static_cast<std::size_t>(step.size));
        if (!read_whole(source, step.offset, bytes)) {
            return false;
        }
        walk_rle(plan, bytes, step.offset);
    }
    return true;
}

// Writes the output as output_layout lays it out. The table part past the
// head is read first, so that nothing is written when it cannot be read;
// the head and that part are written from memory, the rest copied.
Outcome write_out(const Plan& plan, std::span<std::uint8_t> head, const Source& source,
                  const Sink& sink) {
    const OutputLayout layout = output_layout(plan, head.size());
    mask_table(plan, head, 0);

    std::array<std::uint8_t, table_limit> table_bytes;
    const auto table_part = std::span(
        table_bytes.data(), static_cast<std::size_t>(layout.table.to - layout.table.from));
    if (!table_part.empty()) {
        if (!read_whole(source, layout.table.from, table_part)) {
            return Outcome::read_failed;
        }
        mask_table(plan, table_part, layout.table.from);
    }

    if (const Outcome out =
            write_head(source, sink, head.first(static_cast<std::size_t>(layout.head_part)));
        out != Outcome::done) {
        return out;
    }
    if (const Outcome out = copy(source, layout.copy_before, sink); out != Outcome::done) {
        return out;
    }
    if (!table_part.empty()) {
        if (const Outcome out = write(sink, table_part); out != Outcome::done) {
            return out;
        }
    }
    return copy(source, layout.copy_after, sink);
}

}  // namespace

Conversion convert(std::span<std::uint8_t> head, std::uint64_t file_length, const Source& source,
                   const Sink& sink, std::span<std::uint8_t> window) {
    Plan plan = plan_image(head, file_length);
    if (!finish_walk(plan, source, window)) {
        return {plan.verdict, Outcome::read_failed};
    }
    if (plan.verdict != Verdict::convert) {
        return {plan.verdict, Outcome::done};
    }
    return {plan.verdict, write_out(plan, head, source, sink)};
}

InMemory convert_in_memory(std::span<const std::uint8_t> file, std::size_t head_size,
                           std::size_t window_size) {
    // Exact-size copies of the head, so that the sanitizers see any access
    // past its end. A window holds at least a code's first two bytes.
    std::vector<std::uint8_t> head(
        file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(head_size, file.size())));
    std::vector<std::uint8_t> window(std::max<std::size_t>(2, std::min(window_size, file.size())));
    InMemory result;
    result.conversion =
        convert(head, file.size(), {.bytes = file}, {.bytes = &result.output}, window);
    return result;
}

}  // namespace palcrush
