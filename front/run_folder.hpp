// A run over several inputs into one folder, the way cp takes many files.
#pragma once

#include <vector>

#include "front/run_conversion.hpp"

namespace palcrush {

// Converts each input into `folder`, in order, each as a run of its own
// with the same messages, going on after a failure or a refusal, and after
// running out of memory for one of them. No input of the run is ever written
// over, and no output converted twice. A line that names no file starts with
// the input's path, so that every line says which input it is about.
// Returns -1 when any input's run ended with -1, 0 otherwise.
int run_into_folder(const std::vector<Input>& inputs, const Path& folder);

}  // namespace palcrush
