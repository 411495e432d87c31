// The working state of the tool's one run, shared by its steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>

namespace palcrush {

// A file name as the system holds it: bytes on POSIX systems, UTF-16 on
// Windows. Nothing is normalised; it reaches the file system as given.
using Path = std::filesystem::path;

// The whole input file as one block, exactly as long as the file: either
// memory of the tool's own or a private mapping of the file itself, in which
// the pages the tool changes become copies of its own.
struct ImageBlock {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool mapped = false;  // a mapping of the input file rather than a copy

    std::span<std::uint8_t> bytes() const { return {data, size}; }
};

struct RunState {
    Path input_path;                     // first argument, as given
    Path output_path;                    // second argument, as given
    std::FILE* input_stream = nullptr;   // open from the start until the input is read
    std::FILE* output_stream = nullptr;  // open for binary writing, or none
    ImageBlock image;                    // from a successful load until written
    bool message_lost = false;           // a message could not be printed
};

extern RunState run_state;

}  // namespace palcrush
