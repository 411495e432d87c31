#include "bitmap/reduce_palette.hpp"

#include <array>
#include <cstdint>

#include "bitmap/bmp_format.hpp"
#include "bitmap/write_out.hpp"
#include "common/messages.hpp"
#include "common/run_state.hpp"
#include "platform/platform.hpp"

namespace palcrush {

int reduce_palette(const platform::FileFacts& input, bool keep_holes, bool* converted) {
    // The walk past the head reads windows as large as the head.
    static std::array<std::uint8_t, head_size> window;
    const Conversion done =
        convert(run_state.head(), run_state.input_length, {.file = run_state.input_stream},
                {.file = run_state.output_stream, .keep_holes = keep_holes}, window);
    switch (done.outcome) {
        case platform::Outcome::done:
            break;
        case platform::Outcome::read_failed:
            messages::print(messages::cannot_read, run_state.input_path);
            return -1;
        case platform::Outcome::write_failed:
            messages::print(messages::cannot_write, run_state.output_path);
            return -1;
    }
    switch (done.verdict) {
        case Verdict::not_bmp:
            messages::print(messages::not_bmp, run_state.input_path);
            return 0;
        case Verdict::depth_refused:
            messages::print(messages::not_256_colours);
            return 0;
        case Verdict::convert:
            break;
    }
    // A file that another program wrote in place meanwhile (its size or
    // change time moved) may have given the output parts of two versions,
    // which is neither one's conversion. Only a regular file tells.
    if (input.regular &&
        !platform::unchanged_since(run_state.input_stream, run_state.input_file(), input)) {
        messages::print(messages::cannot_read, run_state.input_path);
        return -1;
    }
    if (converted != nullptr) {
        *converted = true;
    }
    return 0;
}

}  // namespace palcrush
