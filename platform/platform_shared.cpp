// What every system's seam shares, with the standard library alone: the
// arguments as the C runtime passes them, the plain read from a stream, and
// the copy every system falls back on, the input's bytes through a bounded
// buffer of the tool's own.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/platform.hpp"

namespace palcrush::platform {

namespace {

// Large enough that the calls cost nothing beside the bytes they move, small
// enough that the tool's memory stays the same at any size of file.
constexpr std::uint64_t buffer_size = std::uint64_t{1} << 20;

}  // namespace

std::vector<Path> narrow_arguments(int argc, char** argv) {
    std::vector<Path> paths;
    for (int i = 1; i < argc; ++i) {
        paths.emplace_back(argv[i]);
    }
    return paths;
}

std::int64_t read_from_here(std::FILE* input, std::span<std::uint8_t> into) {
    const std::size_t got = std::fread(into.data(), 1, into.size(), input);
    if (got < into.size() && std::ferror(input) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(got);
}

Copied copy_through_buffer(std::FILE* input, std::uint64_t offset, std::uint64_t count,
                           std::FILE* output) {
    Copied copied{CopyEnd::done, 0};
    if (count == 0) {
        return copied;
    }
    const auto size = static_cast<std::size_t>(std::min(count, buffer_size));
    const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
    if (buffer == nullptr) {
        copied.end = CopyEnd::read_failed;  // no memory to read into
        return copied;
    }
    while (copied.bytes < count) {
        const auto ask =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, count - copied.bytes));
        const std::int64_t got =
            read_at(input, offset + copied.bytes, std::span(buffer.get(), ask));
        if (got < 0) {
            copied.end = CopyEnd::read_failed;
            return copied;
        }
        if (got == 0) {
            copied.end = CopyEnd::input_ended;
            return copied;
        }
        const auto length = static_cast<std::size_t>(got);
        const std::size_t written = std::fwrite(buffer.get(), 1, length, output);
        copied.bytes += written;
        if (written != length) {
            copied.end = CopyEnd::write_failed;
            return copied;
        }
    }
    return copied;
}

}  // namespace palcrush::platform
