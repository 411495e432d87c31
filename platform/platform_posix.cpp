// The platform seam on Linux and other POSIX systems.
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

#include "common/messages.hpp"
#include "platform/platform.hpp"

namespace palcrush::platform {

std::vector<Path> arguments(int argc, char** argv) {
    return narrow_arguments(argc, argv);
}

std::FILE* open_for_reading(const Path& path) {
    return std::fopen(path.c_str(), "rb");
}

std::FILE* open_for_writing(const Path& path) {
    return std::fopen(path.c_str(), "wb");
}

bool same_file(std::FILE* open, const Path& open_path, const Path& path) {
    struct stat a;
    struct stat b;
    const int known = open != nullptr ? ::fstat(::fileno(open), &a) : ::stat(open_path.c_str(), &a);
    return known == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

std::optional<std::string> file_identity(const Path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    std::string key(sizeof info.st_dev + sizeof info.st_ino, '\0');
    std::memcpy(key.data(), &info.st_dev, sizeof info.st_dev);
    std::memcpy(key.data() + sizeof info.st_dev, &info.st_ino, sizeof info.st_ino);
    return key;
}

Expansion expand_argument(const Path& argument) {
    return {false, {argument}};
}

std::int64_t file_length(std::FILE* stream) {
    if (::fseeko(stream, 0, SEEK_END) != 0) {
        return -1;
    }
    const std::int64_t length = ::ftello(stream);
    if (length < 0 || ::fseeko(stream, 0, SEEK_SET) != 0) {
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
        const ssize_t got =
            ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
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
// less, and the loops below go on from where they stopped.
constexpr std::uint64_t kernel_chunk = std::uint64_t{1} << 30;

enum class Step { copied, input_ended, refused };

// One way of copying inside the kernel: one call for at most `count` bytes of
// `in` from `offset`, appended to `out` at its own position.
using KernelCopy = ssize_t (*)(int in, off_t offset, int out, std::size_t count);

ssize_t by_copy_file_range(int in, off_t offset, int out, std::size_t count) {
    return ::copy_file_range(in, &offset, out, nullptr, count, 0);
}

ssize_t by_sendfile(int in, off_t offset, int out, std::size_t count) {
    return ::sendfile(out, in, &offset, count);
}

// Copies with `kernel_copy` until `count` bytes are done, the input ends, or
// the kernel refuses. A refusal of any kind (another file system, a file
// type the call does not take, a kernel without it, but also a real failure)
// leaves the rest to the next way: the output has then received exactly
// `copied.bytes`, and a failure that is real fails again there and is
// reported by the last way, which tells reading from writing.
Step copy_in_kernel(KernelCopy kernel_copy, int in, std::uint64_t offset, std::uint64_t count,
                    int out, Copied& copied) {
    while (copied.bytes < count) {
        const std::uint64_t at = offset + copied.bytes;
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            return Step::refused;
        }
        const std::uint64_t ask = std::min(count - copied.bytes, kernel_chunk);
        const ssize_t got =
            kernel_copy(in, static_cast<off_t>(at), out, static_cast<std::size_t>(ask));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Step::refused;
        }
        if (got == 0) {
            return Step::input_ended;
        }
        copied.bytes += static_cast<std::uint64_t>(got);
    }
    return Step::copied;
}

}  // namespace
#endif

CopyPolicy copy_policy;

Copied copy_range(std::FILE* input, std::uint64_t offset, std::uint64_t count, std::FILE* output) {
    Copied copied{CopyEnd::done, 0};
    // The kernel writes at the file's own position: anything the stream
    // still holds goes first.
    if (std::fflush(output) != 0) {
        return {CopyEnd::write_failed, 0};
    }
#if defined(__linux__)
    const int in = ::fileno(input);
    const int out = ::fileno(output);
    const struct {
        bool allowed;
        KernelCopy call;
    } ways[] = {{copy_policy.copy_file_range, by_copy_file_range},
                {copy_policy.sendfile, by_sendfile}};
    for (const auto& way : ways) {
        if (!way.allowed) {
            continue;
        }
        switch (copy_in_kernel(way.call, in, offset, count, out, copied)) {
            case Step::copied:
                return copied;
            case Step::input_ended:
                copied.end = CopyEnd::input_ended;
                return copied;
            case Step::refused:
                break;
        }
    }
#endif
    const Copied rest =
        copy_through_buffer(input, offset + copied.bytes, count - copied.bytes, output);
    return {rest.end, copied.bytes + rest.bytes};
}

bool output_is_for_a_person() {
    return ::isatty(STDOUT_FILENO) == 1 &&
           messages::locale_is_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"),
                                    std::getenv("LANG"));
}

std::string path_for_pipe(const Path& path) {
    return path.native();
}

Path::string_type line_for_person(const char* utf8_text, const Path* path) {
    return messages::fill<char>(utf8_text, path != nullptr ? path->native() : std::string());
}

bool write_for_person(const Path::string_type& line) {
    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
           std::fflush(stdout) == 0;
}

}  // namespace palcrush::platform
