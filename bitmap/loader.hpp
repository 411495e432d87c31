// Brings the whole input file into memory as one block.
#pragma once

namespace palcrush {

// Opens run_state.input_path for reading into run_state.input_stream. Prints
// nothing: when it cannot be opened the stream stays none, and load_image
// reports it once the output exists.
void open_input();

// Reads the input opened by open_input whole into run_state.image and closes
// it. Returns 0 on success and -1, after printing the reason, when the file
// could not be opened or cannot be read whole.
int load_image();

}  // namespace palcrush
