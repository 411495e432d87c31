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

// Runs `program` with `args` (UTF-8 on Windows, raw bytes elsewhere) and
// standard output and error on pipes; `input`, when given, is fed to its
// standard input, which is otherwise an empty pipe. `env`, when given, is the
// whole environment of the program ("NAME=value" each; POSIX systems only).
// On POSIX systems the program starts with SIGPIPE at its default action, as
// a shell starts it.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::optional<std::string>& input = std::nullopt,
                          const std::optional<std::vector<std::string>>& env = std::nullopt);

#if !defined(_WIN32)
// How the standard descriptors of a run_with_descriptors child are left.
struct Descriptors {
    bool input_closed = false;
    bool output_closed = false;
    bool output_unread = false;  // a pipe whose reading end is already closed
};

// Runs `program` as run_process does (without input), with standard input and
// output left as `descriptors` says. A run still going after `seconds` is
// ended by SIGALRM, so that a tool that hangs fails its test.
ProcessResult run_with_descriptors(const std::string& program, const std::vector<std::string>& args,
                                   const Descriptors& descriptors, unsigned seconds = 60);

// A user and group for a child to run as, with no supplementary groups.
struct User {
    unsigned uid;
    unsigned gid;
};

// Runs `program` as run_process does (without input), as `user`: the caller
// must be allowed to take that user (root). A child that cannot take it exits
// with 126 before it starts the program; one that cannot start the program
// (unreachable, or on a file system that runs nothing) with 127.
ProcessResult run_as_user(const std::string& program, const std::vector<std::string>& args,
                          const User& user);

// Runs `program` with standard input, output and error on a new
// pseudo-terminal and `env` as its whole environment; `out` is what the
// terminal showed (the terminal turns each line feed into CR LF).
ProcessResult run_in_terminal(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env);
#endif

#if defined(_WIN32)
// True when this Windows program runs under Wine rather than on Windows.
bool running_under_wine();
#endif

}  // namespace palcrush::testing
