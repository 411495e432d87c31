// Checks the loaded image, reduces its colour table and writes it out.
#pragma once

namespace palcrush {

// Runs the core over run_state.image, prints the refusal if there is one,
// writes the converted bytes to run_state.output_stream and releases the
// image. Returns -1 when the image could not be read to its end (a mapped
// input cut short meanwhile) or the write failed, its message printed; 0
// otherwise: a refused image is a normal end of the run.
int reduce_palette();

}  // namespace palcrush
