#include "bitmap/reduce_palette.hpp"

#include <cstdio>

#include "bitmap/palette.hpp"
#include "common/messages.hpp"
#include "common/platform.hpp"
#include "common/run_state.hpp"

namespace palcrush {

namespace {

struct CoreRun {
    std::span<std::uint8_t> image;
    Reduction reduction{Verdict::not_bmp, 0};
};

void run_core(void* context) {
    auto& run = *static_cast<CoreRun*>(context);
    run.reduction = reduce_image(run.image);
}

}  // namespace

int reduce_palette() {
    ImageBlock& image = run_state.image;
    CoreRun core{image.bytes()};
    int result = 0;
    if (!platform::run_over_block(image, run_core, &core)) {
        // The mapped input shrank while the core read it.
        messages::print(messages::cannot_read, run_state.input_path);
        result = -1;
    } else {
        const Reduction& reduction = core.reduction;
        switch (reduction.verdict) {
            case Verdict::not_bmp:
                messages::print(messages::not_bmp, run_state.input_path);
                break;
            case Verdict::depth_refused:
                messages::print(messages::not_256_colours);
                break;
            case Verdict::convert:
                if (reduction.write_size > 0) {
                    const std::size_t written =
                        std::fwrite(image.data, 1, reduction.write_size, run_state.output_stream);
                    if (written != reduction.write_size) {
                        // From a mapping, a file cut short meanwhile makes
                        // the write come up short: the kernel copies no page
                        // the file lost.
                        platform::trim_to_source(image, run_state.output_stream, written);
                        messages::print(messages::cannot_write, run_state.output_path);
                        result = -1;
                    }
                }
                break;
        }
    }
    platform::release_block(image);
    return result;
}

}  // namespace palcrush
