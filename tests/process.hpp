// Runs a program as a separate process and captures what it prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace palcrush::testing {

struct ProcessResult {
    // The exit status as the operating system reports it: 0 to 255 on POSIX
    // systems, the full 32-bit exit code on Windows. A POSIX process killed
    // by a signal reports 1000 + the signal's number.
    std::int64_t status = -1;
    std::string out;  // standard output, as raw bytes
    std::string err;  // standard error, as raw bytes
};

// Runs `program` with `args`; `input`, when given, is fed to its standard
// input, which is otherwise an empty pipe.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::optional<std::string>& input = std::nullopt);

#if defined(_WIN32)
// True when this Windows program runs under Wine rather than on Windows.
bool running_under_wine();
#endif

}  // namespace palcrush::testing
