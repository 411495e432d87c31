// The working state of the tool's one run, shared by its steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace palcrush {

// The whole input file in one heap block, exactly as long as the file.
struct ImageBlock {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;

    std::span<std::uint8_t> bytes() const { return {data, size}; }
};

struct RunState {
    std::string input_path;              // first argument, byte for byte
    std::string output_path;             // second argument, byte for byte
    std::FILE* input_stream = nullptr;   // open only while the input is read
    std::FILE* output_stream = nullptr;  // open for binary writing, or none
    ImageBlock image;                    // from a successful load until written
    bool message_lost = false;           // a message could not be printed
};

extern RunState run_state;

}  // namespace palcrush
