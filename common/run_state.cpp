/*
 * Holds the state shared by the whole run and readies it for each input's paths, streams and
 * sizes.
 */
#include "common/run_state.hpp"

#include <utility>

namespace palcrush {

RunState run_state;

// Leaves message_lost and messages_unseen alone, so a lost line stays recorded across inputs.
void start_input(Path input, Path output, Inputs inputs, Path input_open, Path output_open) {
    run_state.input_path = std::move(input);
    run_state.output_path = std::move(output);
    run_state.input_open_path = std::move(input_open);
    run_state.output_open_path = std::move(output_open);
    run_state.input_stream = nullptr;
    run_state.output_stream = nullptr;
    run_state.input_length = 0;
    run_state.image_size = 0;  // the head's bytes are read again before use
    // With several inputs, a line naming no file needs its input's path in front.
    run_state.prefix_lines = inputs == Inputs::several;
}

}  // namespace palcrush
