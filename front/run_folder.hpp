// A run over several inputs into one folder, the way cp takes many files.
#pragma once

#include <vector>

#include "front/run_conversion.hpp"

namespace palcrush {

// Converts each input into `folder`, in order, each as a run of its own
// with the same messages. The run goes on after a failure, a refusal, or
// running out of memory for one input. No input of the run is written over,
// and no output is converted twice: each output is recorded as converted
// before it is written, and the record is taken back if the conversion fails.
// A line that names no file starts with the input's path, so that every line
// says which input it is about. Out of memory before the first input, every
// input is named with its read line. Returns -1 when any input's run ended
// with -1, 0 otherwise.
int run_into_folder(const std::vector<Input>& inputs, const Path& folder);

}  // namespace palcrush
