// The conversion's steps once the head is in memory: the RLE8 walk through
// windows of the file past the head, then the output written as
// output_layout lays it out. They run over either of two kinds of file: the
// run's open input and output, or bytes in memory, which the fuzzer and the
// tests give them, so that what those check is the tool's own order of
// reads and writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "bitmap/bmp_format.hpp"
#include "platform/platform.hpp"

namespace palcrush {

// Where the bytes past the head are read: the open input (`file`), or, when
// there is none, the whole file in memory (`bytes`).
struct Source {
    std::FILE* file = nullptr;
    std::span<const std::uint8_t> bytes = {};
};

// Where the output goes: the open output (`file`), the input's holes kept as
// holes with `keep_holes` (a regular output), or, when there is none,
// appended to `bytes`. An output in memory takes its bytes from a source in
// memory; the two kinds are not mixed.
struct Sink {
    std::FILE* file = nullptr;
    bool keep_holes = false;
    std::vector<std::uint8_t>* bytes = nullptr;
};

// What came of a conversion: what the file is, and how its output was
// written. The outcome is read_failed too when a window of the walk could
// not be read, and done, with nothing written, on a refusal.
struct Conversion {
    Verdict verdict = Verdict::not_bmp;
    platform::Outcome outcome = platform::Outcome::done;
};

// Decides from `head`, the first bytes of a file of `file_length` bytes (at
// least min(file_length, header_reach) of them), walks the RLE8 codes past
// it through `window` (each read at most its size), and on a conversion
// masks `head`'s table part in place and writes the output to `sink`: the
// head's part, the copy before the table part past the head, that part read
// and masked, and the copy after it.
Conversion convert(std::span<std::uint8_t> head, std::uint64_t file_length, const Source& source,
                   const Sink& sink, std::span<std::uint8_t> window);

// The same conversion of `file`, held in memory, with a head of its first
// `head_size` bytes (at least min(file size, header_reach)) and windows of
// `window_size`: what came of it, and the output's bytes (none on a
// refusal). A file in memory is read whole, so the outcome can only be done.
struct InMemory {
    Conversion conversion;
    std::vector<std::uint8_t> output;
};
InMemory convert_in_memory(std::span<const std::uint8_t> file, std::size_t head_size = SIZE_MAX,
                           std::size_t window_size = SIZE_MAX);

}  // namespace palcrush
