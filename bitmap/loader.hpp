// Opens the input and brings its head into memory.
#pragma once

namespace palcrush {

// Opens the input (run_state.input_file(): its path, or the name to open it
// by) for reading into run_state.input_stream.
// Returns -1, after printing that it was not found, when it cannot be
// opened (the stream stays none), and 0 otherwise.
int open_input();

// Measures the input opened by open_input and reads its head into
// run_state.image. The input stays open: the rest of it is copied from there.
// Returns 0 on success and -1 when the file could not be opened (already
// reported), or, after printing the reason, when it is a folder, cannot be
// measured (a pipe), is shorter than when it was opened, or its head cannot
// be read.
int load_image();

// Closes the input, if open; false when the close fails.
bool close_input();

}  // namespace palcrush
