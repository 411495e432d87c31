// What the platform seams share among themselves; the rest of the tool never
// includes this.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "platform/platform.hpp"

namespace palcrush::platform {

// The arguments after the program's name as the C runtime passes them.
std::vector<Path> narrow_arguments(int argc, char** argv);

// Reads into `into` from where `input` stands, as many bytes as there are up
// to its size; -1 when the read fails. The read_at of the systems whose only
// way to read at an offset is to seek there first.
std::int64_t read_from_here(std::FILE* input, std::span<std::uint8_t> into);

// copy_range through a bounded buffer of the tool's own memory, with only
// the standard library and read_at: every system's last resort, and the one
// way that reads, so the one that decides that the input ended.
Outcome copy_through_buffer(std::FILE* input, std::uint64_t offset, std::uint64_t count,
                            std::FILE* output);

// copy_range for a system whose only way is the bounded buffer: what the
// output's stream still holds first, then the copy.
Outcome flush_and_copy_through_buffer(std::FILE* input, std::uint64_t offset, std::uint64_t count,
                                      std::FILE* output);

// Counts `stream`, just opened by the seam, as open; returns it (nullptr, a
// failed open, counts nothing).
std::FILE* count_open(std::FILE* stream);

}  // namespace palcrush::platform
