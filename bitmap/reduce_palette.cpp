#include "bitmap/reduce_palette.hpp"

#include <cstdio>

#include "bitmap/palette.hpp"
#include "common/messages.hpp"
#include "common/platform.hpp"
#include "common/run_state.hpp"

namespace palcrush {

int reduce_palette() {
    ImageBlock& image = run_state.image;
    const Reduction reduction = reduce_image(image.bytes());
    int result = 0;
    switch (reduction.verdict) {
        case Verdict::not_bmp:
            messages::print(messages::not_bmp, run_state.input_path);
            break;
        case Verdict::depth_refused:
            messages::print(messages::not_256_colours);
            break;
        case Verdict::convert:
            if (reduction.write_size > 0 &&
                std::fwrite(image.data, 1, reduction.write_size, run_state.output_stream) !=
                    reduction.write_size) {
                messages::print(messages::cannot_write, run_state.output_path);
                result = -1;
            }
            break;
    }
    platform::release_block(image.data, image.size);
    image = {};
    return result;
}

}  // namespace palcrush
