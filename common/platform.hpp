// The one place where the tool uses what a particular platform offers beyond
// the C++ standard library. Each call has a portable fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace palcrush::platform {

// The length in bytes of an open stream, leaving it positioned at its start;
// -1 when the stream cannot be measured (a pipe, for one). Positions are
// 64-bit everywhere, so a file of 2 GiB or more is measured whole even where
// `long` has 32 bits.
std::int64_t file_length(std::FILE* stream);

// A block of `size` bytes for the whole input file, or nullptr when it cannot
// be had. A size of 0 gives nullptr too; release_block accepts either.
std::uint8_t* allocate_block(std::size_t size);
void release_block(std::uint8_t* block, std::size_t size);

// True when both paths name one existing file: the same path, another
// spelling of it, a hard link or a symbolic link. False when either path
// names nothing or when the question cannot be answered.
bool same_file(const char* first, const char* second);

}  // namespace palcrush::platform
