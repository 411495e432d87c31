#include "common/messages.hpp"

#include <cstdio>

#include "common/run_state.hpp"

namespace palcrush::messages {
namespace {

void record(int printed) {
    if (printed < 0 || std::fflush(stdout) != 0) {
        run_state.message_lost = true;
    }
}

}  // namespace

void print(const char* message) {
    record(std::fputs(message, stdout));
}

void print(const char* format, const std::string& path) {
    record(std::printf(format, path.c_str()));
}

}  // namespace palcrush::messages
