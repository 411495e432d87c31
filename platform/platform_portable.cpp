// The platform seam on a system that is neither POSIX nor Windows: only what
// the C++ standard library offers. Copies go through the tool's bounded
// buffer; the output is never known to be a terminal, so it always gets the
// Shift_JIS bytes.
#include <cstdint>
#include <limits>
#include <system_error>

#include "platform/platform.hpp"
#include "platform/test_hook.hpp"
#include "platform/text.hpp"

namespace palcrush::platform {

StartUp start_up() {
    return {};
}

bool asks_for_help(const Path& argument) {
    return argument == "--help";
}

std::vector<Path> arguments(int argc, char** argv) {
    return narrow_arguments(argc, argv);
}

std::FILE* open_for_reading(const Path& path) {
    return count_open(std::fopen(path.string().c_str(), "rb"));
}

std::FILE* open_for_writing(const Path& path) {
    return count_open(std::fopen(path.string().c_str(), "wb"));
}

bool is_folder(const Path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

bool same_file(std::FILE* /*open*/, const Path& open_path, const Path& path) {
    std::error_code error;
    return std::filesystem::equivalent(open_path, path, error) && !error;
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

Expansion expand_argument(const Path& argument) {
    return {false, {argument}};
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

Copied copy_range(std::FILE* input, std::uint64_t offset, std::uint64_t count, std::FILE* output) {
    if (!flush(output)) {
        return {CopyEnd::write_failed, 0};
    }
    return copy_through_buffer(input, offset, count, output);
}

bool output_is_for_a_person() {
    return false;
}

std::string path_for_pipe(const Path& path) {
    return path.string();
}

Path::string_type line_for_person(const char* utf8_text, const Path* path) {
    return fill<char>(utf8_text, path != nullptr ? path->string() : std::string());
}

bool write_for_person(const Path::string_type& line) {
    return write_standard_output(line);
}

}  // namespace palcrush::platform
