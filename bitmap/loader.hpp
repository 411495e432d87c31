// Brings the whole input file into memory as one block.
#pragma once

#include <cstdio>

namespace palcrush {

// Opens run_state.input_path, reads it whole into run_state.image and closes
// it. Returns 0 on success and -1, after printing the reason, when the file
// cannot be opened or cannot be read whole.
int load_image();

// The length in bytes of an open stream, leaving it positioned at its start;
// -1 when the stream cannot be measured (a pipe, for one).
long file_length(std::FILE* stream);

}  // namespace palcrush
