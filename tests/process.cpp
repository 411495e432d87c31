#include "tests/process.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <windows.h>

#include <thread>
#else
// forkpty's header differs from system to system.
#if defined(__APPLE__)
#include <util.h>
#elif defined(__FreeBSD__)
#include <libutil.h>
#else
#include <pty.h>
#endif
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace palcrush::testing {

#if defined(_WIN32)

namespace {

// Quotes one argument so that the C runtime's command-line parser gives it
// back unchanged.
std::string quote(const std::string& arg) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string drain(HANDLE pipe) {
    std::string data;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        data.append(buffer, got);
    }
    return data;
}

}  // namespace

bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

namespace {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    const int needed =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (needed <= 0) {
        throw std::runtime_error("not UTF-8: " + utf8);
    }
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), needed);
    return wide;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::optional<std::string>& input,
                          const std::optional<std::vector<std::string>>& env) {
    if (env) {
        throw std::runtime_error("run_process: no environment of its own on Windows");
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
    if (!CreatePipe(&in_read, &in_write, &inherit, 0) ||
        !CreatePipe(&out_read, &out_write, &inherit, 0) ||
        !CreatePipe(&err_read, &err_write, &inherit, 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    std::string command = quote(program);
    for (const auto& arg : args) {
        command += ' ' + quote(arg);
    }
    // The wide command line, so that any name reaches the program whole.
    std::wstring wide_command = widen(command);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    // Under Wine a new process now and then fails to start at all, before
    // any of the program runs. Such a failure says nothing about the program,
    // so it is tried again; a program that cannot be started fails every
    // attempt and is reported.
    for (int attempt = 0;; ++attempt) {
        if (CreateProcessW(nullptr, wide_command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           nullptr, &startup, &process)) {
            break;
        }
        const DWORD error = GetLastError();
        if (attempt == 4) {
            throw std::runtime_error("CreateProcess failed for " + program + " (error " +
                                     std::to_string(error) + ")");
        }
        std::fprintf(stderr, "CreateProcess failed for %s (error %lu), trying again\n",
                     program.c_str(), static_cast<unsigned long>(error));
        Sleep(50);
    }
    CloseHandle(in_read);
    CloseHandle(out_write);
    CloseHandle(err_write);
    // The input is fed and both pipes are read as they become ready, the
    // input and the error pipe on threads of their own: a child that fills
    // one pipe while another is waited on would otherwise wait for ever.
    std::thread feeder([&] {
        if (input) {
            DWORD written = 0;
            WriteFile(in_write, input->data(), static_cast<DWORD>(input->size()), &written,
                      nullptr);
        }
        CloseHandle(in_write);
    });
    ProcessResult result;
    std::thread errors([&] { result.err = drain(err_read); });
    result.out = drain(out_read);
    errors.join();
    feeder.join();
    CloseHandle(out_read);
    CloseHandle(err_read);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    result.status = code;
    return result;
}

#else

namespace {

// Feeds `input` to `in` and reads `out` and `err` (each -1 when there is
// none) to their ends into `result`, each as it is ready, so that a child
// that fills one pipe while another is waited on cannot stall the run.
void exchange(int in, const std::string& input, int out, int err, ProcessResult& result) {
    struct Stream {
        int fd;
        std::string* into;
    };
    Stream reads[] = {{out, &result.out}, {err, &result.err}};
    std::size_t sent = 0;
    for (;;) {
        struct pollfd fds[3];
        nfds_t count = 0;
        if (in >= 0) {
            fds[count++] = {in, POLLOUT, 0};
        }
        for (const Stream& stream : reads) {
            if (stream.fd >= 0) {
                fds[count++] = {stream.fd, POLLIN, 0};
            }
        }
        if (count == 0) {
            return;
        }
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("poll failed");
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (fds[i].fd == in) {
                // POLLOUT promises room for PIPE_BUF bytes: no more is
                // written at once, so that the write never waits.
                const std::size_t piece = std::min<std::size_t>(PIPE_BUF, input.size() - sent);
                const ssize_t put = ::write(in, input.data() + sent, piece);
                if (put > 0) {
                    sent += static_cast<std::size_t>(put);
                }
                if ((put < 0 && errno != EINTR && errno != EAGAIN) || sent == input.size()) {
                    ::close(in);  // all sent, or the child stopped reading
                    in = -1;
                }
                continue;
            }
            for (Stream& stream : reads) {
                if (stream.fd != fds[i].fd) {
                    continue;
                }
                char buffer[4096];
                const ssize_t got = ::read(stream.fd, buffer, sizeof buffer);
                if (got > 0) {
                    stream.into->append(buffer, static_cast<std::size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    ::close(stream.fd);  // the end, or a read that cannot go on
                    stream.fd = -1;
                }
            }
        }
    }
}

std::string drain(int fd) {
    std::string data;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return data;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
}

std::vector<char*> pointers(const std::string& first, const std::vector<std::string>& rest) {
    std::vector<char*> list;
    if (!first.empty()) {
        list.push_back(const_cast<char*>(first.c_str()));
    }
    for (const auto& item : rest) {
        list.push_back(const_cast<char*>(item.c_str()));
    }
    list.push_back(nullptr);
    return list;
}

std::int64_t wait_for(pid_t pid) {
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1000 + WTERMSIG(wait_status);
}

// Starts `program` with its standard error on a pipe, standard input and
// output as `descriptors` says, as `user` when one is given, and the rest as
// run_process describes.
ProcessResult spawn(const std::string& program, const std::vector<std::string>& args,
                    const std::optional<std::string>& input,
                    const std::optional<std::vector<std::string>>& env,
                    const Descriptors& descriptors, unsigned seconds,
                    const std::optional<User>& user = std::nullopt) {
    // The child may exit without reading its input; that must not kill us.
    (void)::signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (descriptors.output_unread) {
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    std::vector<char*> argv = pointers(program, args);
    std::vector<char*> envp = env ? pointers({}, *env) : std::vector<char*>{};

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // An ignored signal stays ignored across exec: put SIGPIPE back.
        (void)::signal(SIGPIPE, SIG_DFL);
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        for (const int fd :
             {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            if (fd > 2) {
                ::close(fd);
            }
        }
        if (descriptors.input_closed) {
            ::close(0);
        }
        if (descriptors.output_closed) {
            ::close(1);
        }
        if (seconds != 0) {
            ::alarm(seconds);
        }
        // The groups first: once the user is taken, they can no longer be
        // changed.
        if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 ||
                     ::setuid(user->uid) != 0)) {
            ::_exit(126);
        }
        if (env) {
            ::execve(program.c_str(), argv.data(), envp.data());
        } else {
            ::execv(program.c_str(), argv.data());
        }
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    int in = in_pipe[1];
    if (!input || input->empty()) {
        ::close(in);
        in = -1;
    }
    ProcessResult result;
    exchange(in, input.value_or(std::string()), out_pipe[0], err_pipe[0], result);
    result.status = wait_for(pid);
    return result;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::optional<std::string>& input,
                          const std::optional<std::vector<std::string>>& env) {
    return spawn(program, args, input, env, {}, 0);
}

ProcessResult run_with_descriptors(const std::string& program, const std::vector<std::string>& args,
                                   const Descriptors& descriptors, unsigned seconds) {
    return spawn(program, args, std::nullopt, std::nullopt, descriptors, seconds);
}

ProcessResult run_as_user(const std::string& program, const std::vector<std::string>& args,
                          const User& user) {
    return spawn(program, args, std::nullopt, std::nullopt, {}, 0, user);
}

ProcessResult run_in_terminal(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env) {
    std::vector<char*> argv = pointers(program, args);
    std::vector<char*> envp = pointers({}, env);
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) {
        throw std::runtime_error("forkpty failed");
    }
    if (pid == 0) {
        (void)::signal(SIGPIPE, SIG_DFL);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ProcessResult result;
    // Once the program has exited and its side of the terminal is closed, a
    // read fails with EIO: everything it wrote has been read by then.
    result.out = drain(terminal);
    ::close(terminal);
    result.status = wait_for(pid);
    return result;
}

#endif

}  // namespace palcrush::testing
