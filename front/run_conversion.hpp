// The one run of the tool, in its fixed order of effects.
#pragma once

namespace palcrush {

// Creates (or empties) run_state.output_path and stores the stream; returns
// -1, after printing the reason, when it cannot be created.
int open_output();

// Runs one conversion with the paths already in run_state and returns the
// exit status: 0 when converted or refused, -1 on any file failure.
int run_conversion();

}  // namespace palcrush
