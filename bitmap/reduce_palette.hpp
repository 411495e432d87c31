// Checks the input, reduces its colour table and writes the output.
#pragma once

#include "platform/platform.hpp"

namespace palcrush {

// Runs the core over the head in run_state.image, prints the refusal if there
// is one, and on a conversion writes the output: the head with its table
// reduced, then the rest of the input at the same offsets, copied but for
// any part of the table past the head, which is reduced too; the input's
// holes are kept with `keep_holes`. `input` is the input as described when
// it was opened. Returns 0 when the output was written whole (`converted`,
// where given, then set) or the image was refused (a normal end of the run),
// and -1 when the input could not be read to the end the output needs (it
// was cut short meanwhile, say), changed while it was copied, or the output
// could not be written, its line printed.
int reduce_palette(const platform::FileFacts& input, bool keep_holes, bool* converted = nullptr);

}  // namespace palcrush
