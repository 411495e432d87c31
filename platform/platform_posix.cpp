// The platform seam on Linux and other POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/platform.hpp"
#include "platform/seam.hpp"
#include "platform/text.hpp"

namespace palcrush::platform {

namespace {

// The standard descriptors that were closed when the tool started, and now
// hold /dev/null.
bool closed_at_start[3] = {};

// `path` with its links, "." and ".." resolved; none where it cannot be. The
// buffer realpath allocates is freed even when the copy runs out of memory.
std::optional<std::string> real_path(const char* path) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr),
                                                               &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

}  // namespace

StartUp start_up() {
    give_standard_output_a_buffer();
    StartUp start;
    // A closed pipe then fails the write (EPIPE), and a write past the
    // file-size limit fails with EFBIG, each reported like any other failed
    // write, instead of ending the process in the middle of a run over many
    // inputs.
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR || ::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
        start.ready = false;
        return start;
    }
    // Which of them are closed, asked of all three at once: poll marks a
    // number that holds no open file POLLNVAL. Should poll fail, each is
    // asked on its own.
    struct pollfd standard[3] = {
        {STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    const bool polled = ::poll(standard, 3, 0) >= 0;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        const bool closed = polled ? (standard[fd].revents & POLLNVAL) != 0
                                   : ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
        if (!closed) {
            continue;
        }
        if (fd == STDOUT_FILENO) {
            start.output_closed = true;
        }
        // The lowest free number is this one, as those below it are open.
        const int null = ::open("/dev/null", O_RDWR);
        if (null != fd) {
            if (null >= 0) {
                ::close(null);
            }
            start.ready = false;
            return start;
        }
        closed_at_start[fd] = true;
    }
    return start;
}

namespace {

// Whether `folder`, a path with no symbolic link left in it, is where the
// system lists this process's descriptors by number.
bool is_descriptor_folder(const std::string& folder) {
    if (folder == "/dev/fd") {
        return true;  // as the BSDs have it
    }
    // Linux: /proc/PID/fd, or a thread's /proc/PID/task/TID/fd.
    const std::string process = "/proc/" + std::to_string(::getpid());
    if (folder == process + "/fd") {
        return true;
    }
    const std::string task = process + "/task/";
    return folder.starts_with(task) && folder.ends_with("/fd") &&
           folder.find_first_not_of("0123456789", task.size()) == folder.size() - 3;
}

}  // namespace

bool names_closed_standard_stream(const Path& path) {
    if (!closed_at_start[0] && !closed_at_start[1] && !closed_at_start[2]) {
        return false;
    }
    // The name's folder part, its links resolved, and its last component,
    // whose link is followed a step at a time (/dev/stdout leads to
    // /proc/self/fd/1, which itself leads to the file on descriptor 1).
    std::string name = path.string();
    for (int step = 0; step < 16; ++step) {
        const auto cut = name.find_last_of('/');
        const std::string folder_part = cut == std::string::npos ? "." : name.substr(0, cut + 1);
        const std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
        const std::optional<std::string> resolved = real_path(folder_part.c_str());
        if (!resolved) {
            return false;
        }
        const std::string& folder = *resolved;
        if (is_descriptor_folder(folder)) {
            for (int fd = 0; fd < 3; ++fd) {
                if (last == std::to_string(fd)) {
                    return closed_at_start[fd];
                }
            }
            return false;
        }
        const std::string whole = std::string(folder).append("/").append(last);
        std::string target(4096, '\0');
        const ssize_t length = ::readlink(whole.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return false;  // no link: an ordinary name
        }
        target.resize(static_cast<std::size_t>(length));
        name = target.starts_with('/') ? target : std::string(folder).append("/").append(target);
    }
    return false;
}

std::FILE* open_for_reading(const Path& path) {
    // O_NONBLOCK, so that a FIFO with no writer opens at once instead of
    // waiting for one. A file under another program's lease (an oplock or
    // delegation a file server holds) refuses that with EWOULDBLOCK; a plain
    // open then waits for the lease to be given up, as any reader does. On a
    // regular file the flag changes nothing else, and it stays;
    // let_reads_wait clears it from any other kind of file.
    if (call_fails(Call::open)) {
        return nullptr;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
        fd = ::open(path.c_str(), O_RDONLY);
    }
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr) {
        ::close(fd);
    }
    return count_open(stream);
}

void let_reads_wait(std::FILE* input) {
    // O_NONBLOCK is the only status flag open_for_reading sets, so clearing
    // them all clears it. Should that fail, anything that would have waited
    // fails its read and is reported as unreadable.
    ::fcntl(::fileno(input), F_SETFL, 0);
}

namespace {

bool is_link(const Path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

std::FILE* open_for_writing(const Path& path, unsigned permissions, bool* created) {
    if (call_fails(Call::open)) {
        return nullptr;
    }
    int fd = -1;
    bool made = false;
    for (OutputTries tries;;) {
        // O_EXCL never follows a symbolic link: a link to nothing fails with
        // EEXIST, for good. The system takes the umask from the bits.
        const bool creating = creates(tries);
        fd = creating ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL,
                               static_cast<mode_t>(permissions & 0777))
                      : ::open(path.c_str(), O_WRONLY);
        made = creating;
        if (fd >= 0 ||
            !try_again(tries, creating ? errno == EEXIST && !is_link(path) : errno == ENOENT)) {
            break;
        }
    }
    if (fd < 0) {
        return nullptr;
    }
    if (created != nullptr) {
        *created = made;
    }
    // Waits while another run writes this file. A system or file system
    // without the lock (ENOLCK, EOPNOTSUPP, EINVAL) writes without it.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::FILE* stream = ::fdopen(fd, "wb");  // never truncates
    if (stream == nullptr) {
        ::close(fd);
    }
    return count_open(stream);
}

namespace {

// Whether a failed stat of a name found that nothing has that name (no such
// file, a component that is no folder, a loop of links, a name too long),
// and so says that the name leads to no file, rather than failing to say.
bool names_nothing(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
}

// The stat of `path`; false when it fails, with `unanswered` (if given)
// told whether that left the question open.
bool stat_of(const Path& path, struct stat& info, bool* unanswered) {
    const bool answered = ::stat(path.c_str(), &info) == 0;
    if (unanswered != nullptr) {
        *unanswered = !answered && !names_nothing(errno);
    }
    return answered;
}

}  // namespace

bool is_folder(const Path& path, bool* unanswered) {
    struct stat info;
    return stat_of(path, info, unanswered) && S_ISDIR(info.st_mode);
}

namespace {

// The device and file number: equal keys are one file.
FileIdentity identity_of(const struct stat& info) {
    std::string key(sizeof info.st_dev + sizeof info.st_ino, '\0');
    std::memcpy(key.data(), &info.st_dev, sizeof info.st_dev);
    std::memcpy(key.data() + sizeof info.st_dev, &info.st_ino, sizeof info.st_ino);
    return FileIdentity{.key = std::move(key)};
}

// A regular file's size as its status gives it; 0 for a negative one.
std::uint64_t size_of(const struct stat& info) {
    return info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

ChangeTime change_time(const struct stat& info) {
#if defined(__APPLE__)
    const struct timespec& changed = info.st_ctimespec;
#else
    const struct timespec& changed = info.st_ctim;
#endif
    return {.seconds = changed.tv_sec, .nanoseconds = changed.tv_nsec};
}

}  // namespace

std::optional<FileIdentity> file_identity(const Path& path, bool* unanswered) {
    if (call_fails(Call::look_up)) {
        if (unanswered != nullptr) {
            *unanswered = true;
        }
        return std::nullopt;
    }
    struct stat info;
    if (!stat_of(path, info, unanswered)) {
        return std::nullopt;
    }
    return identity_of(info);
}

std::optional<FileFacts> describe(std::FILE* open, const Path& /*path*/) {
    struct stat info;
    if (call_fails(Call::identify) || ::fstat(::fileno(open), &info) != 0) {
        return std::nullopt;
    }
    const std::uint64_t size = size_of(info);
    return FileFacts{
        .identity = identity_of(info),
        .regular = S_ISREG(info.st_mode),
        .folder = S_ISDIR(info.st_mode),
        .size = size,
        // st_blocks counts 512-byte units, whatever the block size.
        .sparse = S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_blocks) * 512 < size,
        .permissions = static_cast<unsigned>(info.st_mode & 0777),
        .changed = change_time(info)};
}

bool unchanged_since(std::FILE* open, const Path& /*path*/, const FileFacts& before) {
    if (call_fails(Call::measure)) {
        return false;
    }
    const int fd = ::fileno(open);
#if defined(__linux__) && defined(STATX_SIZE) && defined(AT_STATX_FORCE_SYNC)
    // One call, which a network or FUSE file system must answer afresh; a
    // kernel without statx, or one that leaves either out, is asked as
    // below.
    constexpr unsigned asked = STATX_SIZE | STATX_CTIME;
    struct statx fresh;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, asked, &fresh) == 0 &&
        (fresh.stx_mask & asked) == asked) {
        const ChangeTime changed{.seconds = fresh.stx_ctime.tv_sec,
                                 .nanoseconds = fresh.stx_ctime.tv_nsec};
        return fresh.stx_size == before.size && changed == before.changed;
    }
#endif
    struct stat info;
    return ::fstat(fd, &info) == 0 && size_of(info) == before.size &&
           change_time(info) == before.changed;
}

bool truncate_to_empty(std::FILE* output, const Path& /*path*/) {
    return !call_fails(Call::write) && ::ftruncate(::fileno(output), 0) == 0;
}

Path real_folder(const Path& folder) {
    const Path asked = folder.empty() ? Path(".") : folder;
    if (const std::optional<std::string> real = real_path(asked.c_str())) {
        return Path(*real);
    }
    std::error_code error;
    const Path absolute = std::filesystem::absolute(asked, error);
    return error ? asked.lexically_normal() : absolute.lexically_normal();
}

std::optional<std::uint64_t> size_now(std::FILE* open) {
    if (call_fails(Call::measure)) {
        return std::nullopt;
    }
    const int fd = ::fileno(open);
#if defined(__linux__) && defined(STATX_SIZE) && defined(AT_STATX_FORCE_SYNC)
    // A network or FUSE file system is asked again, whatever the kernel
    // holds of the file; a kernel without statx is asked as below.
    struct statx fresh;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &fresh) == 0 &&
        (fresh.stx_mask & STATX_SIZE) != 0) {
        return fresh.stx_size;
    }
#endif
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    return size_of(info);
}

std::int64_t file_length(std::FILE* stream) {
    // Asked of the descriptor, which the stream has never read from or
    // buffered: every read is at an offset (read_at).
    const int fd = ::fileno(stream);
    const off_t length = ::lseek(fd, 0, SEEK_END);
    if (length < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        return -1;
    }
    return length;
}

std::int64_t read_at(std::FILE* input, std::uint64_t offset, std::span<std::uint8_t> into) {
    const int fd = ::fileno(input);
    std::size_t done = 0;
    while (done < into.size()) {
        if (offset + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            return -1;
        }
        const ssize_t got = call_fails(Call::read)
                                ? -1
                                : ::pread(fd, into.data() + done, into.size() - done,
                                          static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;  // the end of the file
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

#if defined(__linux__)
namespace {

// The most one call of the kernel's copies is asked for; they may always do
// less, and the loop below goes on from where they stopped.
constexpr std::uint64_t kernel_chunk = std::uint64_t{1} << 30;

// One call of `way`, one of the kernel's, for at most `ask` bytes of `in`
// from `offset`, appended to `out` at its own position; as the test hook
// shapes it: fewer bytes a call, a stop once `done` are copied, or a read
// or write that fails.
ssize_t kernel_call(Way way, int in, off_t offset, int out, std::uint64_t ask, std::uint64_t done) {
    const KernelWay& shape = kernel_way(way);
    if (done >= shape.stop_after) {
        errno = EXDEV;
        return shape.stop_with_zero ? 0 : -1;
    }
    ask = std::min(ask, shape.stop_after - done);
    if (shape.most_per_call != 0) {
        ask = std::min(ask, shape.most_per_call);
    }
    if (call_fails(Call::read) || call_fails(Call::write)) {
        errno = EIO;
        return -1;
    }
    const auto count = static_cast<std::size_t>(ask);
    return way == Way::sendfile ? ::sendfile(out, in, &offset, count)
                                : ::copy_file_range(in, &offset, out, nullptr, count, 0);
}

// Copies with `way` up to `count` bytes of `in` from `offset` to `out`, until
// the kernel stops; returns how many it copied, all of them in `out`.
// Whatever stops it, a refusal (another file system, a file type the call
// does not take, a kernel without it), a real failure, or a return of 0
// (which some file systems give where they cannot copy, as well as at the
// input's end), leaves the rest to the next way. A real failure fails again
// there and is reported by the last way, the buffer, which tells reading
// from writing and alone decides that the input ended.
std::uint64_t copy_in_kernel(Way way, int in, std::uint64_t offset, std::uint64_t count, int out) {
    if (!kernel_way(way).allowed) {
        return 0;
    }
    std::uint64_t done = 0;
    while (done < count) {
        const std::uint64_t at = offset + done;
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            break;
        }
        const std::uint64_t ask = std::min(count - done, kernel_chunk);
        const ssize_t got = kernel_call(way, in, static_cast<off_t>(at), out, ask, done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::uint64_t>(got);
        count_copied(way, static_cast<std::uint64_t>(got));
    }
    return done;
}

}  // namespace
#endif

namespace {

// Copies `count` bytes of `input` from `offset`, every byte of them, to where
// `output` stands: copy_file_range, then sendfile, then the bounded buffer,
// each from where the last stopped.
Outcome copy_every_byte(std::FILE* input, std::uint64_t offset, std::uint64_t count,
                        std::FILE* output) {
    std::uint64_t done = 0;
#if defined(__linux__)
    const int in = ::fileno(input);
    const int out = ::fileno(output);
    done += copy_in_kernel(Way::copy_file_range, in, offset, count, out);
    done += copy_in_kernel(Way::sendfile, in, offset + done, count - done, out);
#endif
    return copy_through_buffer(input, offset + done, count - done, output);
}

#if defined(SEEK_DATA) && defined(SEEK_HOLE)
// A stretch of the input's data: [from, to).
struct Stretch {
    std::uint64_t from;
    std::uint64_t to;
};

// Whether the input, as its file system sees it now, reaches `end`.
bool reaches(int in, std::uint64_t end) {
    struct stat info;
    return ::fstat(in, &info) == 0 && size_of(info) >= end;
}

// The next stretch of the input's data in [at, end), with `output`, which
// stood at `at`, moved over the hole before it, so that the hole stays a
// hole, as cp keeps one. A range that ends in a hole gives an empty stretch
// at `end`, the output given its length. Where the input cannot tell its
// holes (EINVAL: a file system without them), the rest is all data. None
// when the output cannot be moved or given its length.
std::optional<Stretch> next_data(std::FILE* input, std::FILE* output, std::uint64_t at,
                                 std::uint64_t end) {
    const int in = ::fileno(input);
    const int out = ::fileno(output);
    const off_t found = ::lseek(in, static_cast<off_t>(at), SEEK_DATA);
    // ENXIO says that no data follows `at` up to the input's end, and also
    // that `at` lies past that end: a hole to `end` only when the input
    // still reaches it. One that ends before (cut short since it was
    // measured, or one whose size understates it, as a FUSE file's may) is
    // taken as data, so that reading finds where it really ends.
    if (found < 0 && (errno != ENXIO || !reaches(in, end))) {
        return Stretch{at, end};  // holes cannot be told here
    }
    // ENXIO: nothing but hole to the input's end.
    const std::uint64_t data_at =
        found < 0 ? end : std::min(end, static_cast<std::uint64_t>(found));
    if (data_at > at) {
        if (::lseek(out, static_cast<off_t>(data_at - at), SEEK_CUR) < 0) {
            return std::nullopt;
        }
        if (data_at == end) {
            const off_t length = ::lseek(out, 0, SEEK_CUR);
            if (length < 0 || ::ftruncate(out, length) != 0) {
                return std::nullopt;
            }
            return Stretch{end, end};
        }
    }
    const off_t hole = ::lseek(in, static_cast<off_t>(data_at), SEEK_HOLE);
    return Stretch{data_at, hole < 0 ? end : std::min(end, static_cast<std::uint64_t>(hole))};
}

// copy_range of [at, end) over the input's holes.
Outcome copy_keeping_holes(std::FILE* input, std::uint64_t at, std::uint64_t end,
                           std::FILE* output) {
    Outcome moved = Outcome::done;
    while (at < end && moved == Outcome::done) {
        const std::optional<Stretch> data = next_data(input, output, at, end);
        moved = data ? copy_every_byte(input, data->from, data->to - data->from, output)
                     : Outcome::write_failed;
        at = data ? data->to : end;
    }
    return moved;
}
#endif

}  // namespace

Outcome copy_range(std::FILE* input, std::uint64_t offset, std::uint64_t count, std::FILE* output,
                   bool keep_holes) {
    // The kernel writes at the file's own position: anything the stream
    // still holds goes first.
    if (!flush(output)) {
        return Outcome::write_failed;
    }
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
    if (keep_holes) {
        return copy_keeping_holes(input, offset, offset + count, output);
    }
#else
    static_cast<void>(keep_holes);
#endif
    return copy_every_byte(input, offset, count, output);
}

bool output_is_a_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

bool output_is_for_a_person() {
    return output_is_a_terminal() &&
           locale_is_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

Outcome write_keeping_holes(std::FILE* output, std::span<const std::uint8_t> bytes,
                            std::FILE* input, std::uint64_t offset) {
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
    if (!flush(output)) {
        return Outcome::write_failed;
    }
    for (std::uint64_t at = offset; at < offset + bytes.size();) {
        const std::optional<Stretch> data = next_data(input, output, at, offset + bytes.size());
        if (!data || !write(output, bytes.subspan(data->from - offset, data->to - data->from))) {
            return Outcome::write_failed;
        }
        at = data->to;
    }
    return Outcome::done;
#else
    static_cast<void>(input);
    static_cast<void>(offset);
    return write(output, bytes) ? Outcome::done : Outcome::write_failed;
#endif
}

}  // namespace palcrush::platform
