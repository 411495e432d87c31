// The working state of the tool's one run, shared by its steps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "platform/path.hpp"

namespace palcrush {

// How much of the input's start is read into memory: enough for the headers
// and the colour table of any well-formed file, and a whole number of the
// blocks file systems use, so that the rest of the output, copied from the
// input at the same offsets, can share the input's blocks.
inline constexpr std::size_t head_size = std::size_t{64} * 1024;

struct RunState {
    // The input being converted, as given (or as its pattern expanded it),
    // and its output: the second argument, or its name in the folder.
    Path input_path;
    Path output_path;
    // The names the files are opened by, where they differ from the names
    // shown (empty: the same): on Windows the full \\?\ path of what a
    // pattern matched, so that a file named like a device is that file.
    Path input_open_path;
    Path output_open_path;
    std::FILE* input_stream = nullptr;   // open from the start until the output is written
    std::FILE* output_stream = nullptr;  // open for binary writing, or none
    std::uint64_t input_length = 0;      // measured when the head is read
    // The input's head: its first min(input_length, head_size) bytes, read
    // once, changed in place and written out. The rest of the input never
    // passes through here.
    std::array<std::uint8_t, head_size> image;
    std::size_t image_size = 0;
    // In a run over several inputs, a line that names no file starts with
    // the input's path, a colon and a space, to say which input it is about.
    bool prefix_lines = false;
    // Of the whole run, over all its inputs:
    bool message_lost = false;     // a message could not be printed
    bool messages_unseen = false;  // standard output was closed when the run began

    std::span<std::uint8_t> head() { return {image.data(), image_size}; }
    const Path& input_file() const {
        return input_open_path.empty() ? input_path : input_open_path;
    }
    const Path& output_file() const {
        return output_open_path.empty() ? output_path : output_open_path;
    }
};

extern RunState run_state;

// Whether the run is over one input or several: in a run over several, a
// line that names no file says which input it is about.
enum class Inputs { one, several };

// Makes `input` and its `output` the ones the run is about, with no file
// open and no head read yet. What holds for the whole run (the lost and
// unseen messages) stays. `input_open` and `output_open` are the names to
// open them by, where those differ from the names shown.
void start_input(Path input, Path output, Inputs inputs = Inputs::one, Path input_open = {},
                 Path output_open = {});

}  // namespace palcrush
