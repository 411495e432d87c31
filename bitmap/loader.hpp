// Brings the whole input file into memory as one block.
#pragma once

namespace palcrush {

// Opens run_state.input_path, reads it whole into run_state.image and closes
// it. Returns 0 on success and -1, after printing the reason, when the file
// cannot be opened or cannot be read whole.
int load_image();

}  // namespace palcrush
