// palcrush: writes a copy of a palette BMP whose colour table keeps only the
// high four bits of every blue, green and red byte.
//
//   palcrush INPUT OUTPUT
//
// Exit status: 0 when converted or refused as not a BMP or not 256 colours,
// -1 when a file cannot be opened, read, written or closed, when input and
// output are the same file, or when a message cannot be printed; 1 after a
// wrong number of arguments.
#include <utility>
#include <vector>

#include "common/messages.hpp"
#include "common/run_state.hpp"
#include "front/run_conversion.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
    using namespace palcrush;
    run_state.output_stream = nullptr;
    std::vector<Path> paths = platform::arguments(argc, argv);
    if (paths.size() != 2) {
        messages::print(messages::bad_arguments);
        messages::print(messages::usage);
        return 1;
    }
    run_state.input_path = std::move(paths[0]);
    run_state.output_path = std::move(paths[1]);
    const int status = run_conversion();
    return run_state.message_lost ? -1 : status;
}
