#include "front/run_conversion.hpp"

#include <cstdio>
#include <utility>

#include "bitmap/loader.hpp"
#include "bitmap/reduce_palette.hpp"
#include "common/messages.hpp"
#include "common/run_state.hpp"
#include "platform/platform.hpp"

namespace palcrush {

void add(Identities& files, platform::FileIdentity identity) {
    if (!identity.linked.empty()) {
        files.linked.push_back(identity);
    }
    std::string key = identity.key;
    files.by_key.emplace(std::move(key), std::move(identity));
}

bool holds(const Identities& files, const platform::FileIdentity& identity) {
    const auto [first, last] = files.by_key.equal_range(identity.key);
    for (auto it = first; it != last; ++it) {
        if (platform::one_file(it->second, identity)) {
            return true;
        }
    }
    if (identity.linked.empty()) {
        return false;
    }
    for (const platform::FileIdentity& other : files.linked) {
        if (platform::one_file(other, identity)) {
            return true;
        }
    }
    return false;
}

int open_output() {
    run_state.output_stream = platform::open_for_writing(run_state.output_path);
    if (run_state.output_stream == nullptr) {
        messages::print(messages::cannot_write, run_state.output_path);
        return -1;
    }
    // The output is written in a few large pieces; a stream buffer would
    // only split them. Should this fail, the buffered stream works just as
    // well: the copy of the rest flushes it before the kernel writes.
    std::setvbuf(run_state.output_stream, nullptr, _IONBF, 0);
    return 0;
}

int run_conversion(OutputGuard* guard) {
    // The input is opened first, which changes nothing, so that the output
    // can be compared with the very file that will be read: creating an
    // output that names the input would empty it. A missing input is not
    // reported yet: the output is still created first, as for any run.
    open_input();
    // One question for both checks: which file the output names, if any.
    const auto output = platform::file_identity(run_state.output_path);
    const auto input = platform::file_identity(run_state.input_stream, run_state.input_path);
    const bool same = output && ((input && platform::one_file(*input, *output)) ||
                                 (guard != nullptr && holds(*guard->inputs, *output)));
    if (same) {
        close_input();
        messages::print(messages::same_file);
        return -1;
    }
    if (guard != nullptr && output && holds(*guard->created, *output)) {
        // Two inputs of one name: the first one's output stays.
        close_input();
        messages::print(messages::cannot_write, run_state.output_path);
        return -1;
    }
    if (open_output() != 0) {
        close_input();  // an output that cannot be created: the input is never read
        return -1;
    }
    if (guard != nullptr) {
        // The file just created, asked of the open stream.
        if (auto created =
                platform::file_identity(run_state.output_stream, run_state.output_path)) {
            add(*guard->created, std::move(*created));
        }
    }
    if (load_image() != 0) {
        // Nothing was written; the run fails whatever these closes report.
        close_input();
        platform::close(run_state.output_stream);
        run_state.output_stream = nullptr;
        return -1;
    }
    const bool written = reduce_palette() == 0;
    // Read to the end the output needed: a close that fails now can no
    // longer change a byte of it, but it is still reported.
    const bool input_closed = close_input();
    // Anything still buffered leaves at the flush, which can fail on its own;
    // flushing first also catches C runtimes whose close ignores that failure.
    const bool flushed = platform::flush(run_state.output_stream);
    const bool closed = platform::close(run_state.output_stream) && flushed;
    run_state.output_stream = nullptr;
    if (!written) {
        return -1;
    }
    if (!input_closed) {
        messages::print(messages::cannot_read, run_state.input_path);
        return -1;
    }
    if (!closed) {
        messages::print(messages::cannot_write, run_state.output_path);
        return -1;
    }
    return 0;
}

}  // namespace palcrush
