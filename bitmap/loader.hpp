// Opens the input and brings its head into memory.
#pragma once

#include "platform/platform.hpp"

namespace palcrush {

// Opens the input (run_state.input_file(): its path, or the name to open it
// by) for reading into run_state.input_stream.
// Returns -1, after printing that it was not found, when it cannot be
// opened (the stream stays none), and 0 otherwise.
int open_input();

// Measures the input opened by open_input, which `input` describes as it
// was then, and reads its head into run_state.image. The input stays open:
// the rest of it is copied from there. `output_emptied`: the run has just
// emptied an output that held bytes, which the input may have been.
// Returns 0, or -1 after printing why: it is a folder, cannot be measured
// (a pipe), is shorter than when it was opened (the same file as the
// output, when same_file says so), or its head cannot be read.
int load_image(const platform::FileFacts& input, bool output_emptied);

// Closes the input, if open; false when the close fails.
bool close_input();

}  // namespace palcrush
