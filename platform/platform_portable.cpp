// The platform seam on a system that is neither POSIX nor Windows: only what
// the C++ standard library offers. Copies go through the tool's bounded
// buffer; the output is never known to be a terminal, so it always gets the
// Shift_JIS bytes.
#include <cstdint>
#include <limits>
#include <system_error>

#include "platform/platform.hpp"
#include "platform/seam.hpp"

namespace palcrush::platform {

StartUp start_up() {
    return {};
}

std::FILE* open_for_reading(const Path& path) {
    return count_open(std::fopen(path.string().c_str(), "rb"));
}

bool is_folder(const Path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::optional<FileIdentity> file_identity(const Path& path) {
    // Without file numbers, the canonical path: every spelling and symbolic
    // link of a file resolves to it. A hard link does not, so a file that has
    // more than one keeps a path to be compared by equivalent().
    std::error_code error;
    const Path canonical = std::filesystem::canonical(path, error);
    if (error) {
        return std::nullopt;
    }
    FileIdentity identity{.key = canonical.string()};
    const std::uintmax_t links = std::filesystem::hard_link_count(canonical, error);
    if (error || links != 1) {
        // Not known to have a single name: compare it with the others too.
        identity.linked = canonical;
    }
    return identity;
}

std::optional<FileIdentity> file_identity(std::FILE* /*open*/, const Path& path) {
    // The standard library cannot ask an open file which it is.
    return file_identity(path);
}

namespace {

// Moves `stream` to `offset` from its start. std::fseek takes a long, which
// has only 32 bits on some systems, so a farther offset is reached in steps
// from where the stream stands.
bool seek_to(std::FILE* stream, std::uint64_t offset) {
    constexpr auto step = static_cast<std::uint64_t>(std::numeric_limits<long>::max());
    if (std::fseek(stream, 0, SEEK_SET) != 0) {
        return false;
    }
    while (offset > 0) {
        const std::uint64_t move = offset < step ? offset : step;
        if (std::fseek(stream, static_cast<long>(move), SEEK_CUR) != 0) {
            return false;
        }
        offset -= move;
    }
    return true;
}

}  // namespace

std::int64_t file_length(std::FILE* stream) {
    if (std::fseek(stream, 0, SEEK_END) != 0) {
        return -1;
    }
    std::int64_t length = std::ftell(stream);
    if (length < 0) {
        // Past what a long holds: count the end in steps of the largest long
        // a backward seek can take, until the start is reached.
        constexpr long step = std::numeric_limits<long>::max();
        length = 0;
        while (std::fseek(stream, -step, SEEK_CUR) == 0) {
            length += step;
        }
        const long rest = std::ftell(stream);
        if (rest < 0) {
            return -1;
        }
        length += rest;
    }
    if (std::fseek(stream, 0, SEEK_SET) != 0) {
        return -1;
    }
    return length;
}

std::int64_t read_at(std::FILE* input, std::uint64_t offset, std::span<std::uint8_t> into) {
    if (!seek_to(input, offset)) {
        return -1;
    }
    return read_from_here(input, into);
}

Outcome copy_range(std::FILE* input, std::uint64_t offset, std::uint64_t count, std::FILE* output) {
    return flush_and_copy_through_buffer(input, offset, count, output);
}

bool output_is_for_a_person() {
    return false;
}

}  // namespace palcrush::platform
