// The platform seam on a system that is neither POSIX nor Windows: only what
// the C++ standard library offers. Copies go through the tool's bounded
// buffer; the output is never known to be a terminal, so it always gets the
// Shift_JIS bytes.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "platform/platform.hpp"
#include "platform/seam.hpp"

namespace palcrush::platform {

StartUp start_up() {
    // What <csignal> offers: a write to a pipe nobody reads, or past the
    // file-size limit, fails like any other instead of ending the process.
    // The standard library can neither tell a closed descriptor nor fill
    // one.
    StartUp start;
#if defined(SIGPIPE)
    start.ready = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
#endif
#if defined(SIGXFSZ)
    start.ready = start.ready && std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
#endif
    give_standard_output_a_buffer();
    return start;
}

std::FILE* open_for_reading(const Path& path) {
    if (call_fails(Call::open)) {
        return nullptr;
    }
    return count_open(std::fopen(path.string().c_str(), "rb"));
}

std::FILE* open_for_writing(const Path& path, unsigned permissions, bool* created) {
    // The standard library has no lock, and no way to open for writing
    // without emptying but appending: an existing file is opened as it is
    // and emptied by name later (truncate_to_empty), and each write lands at its
    // end, which after the emptying is where the output stands. A symbolic
    // link that leads nowhere is refused as it is seen now.
    if (call_fails(Call::open)) {
        return nullptr;
    }
    std::error_code error;
    if (std::filesystem::is_symlink(path, error) && !std::filesystem::exists(path, error)) {
        return nullptr;
    }
    // Whether it was there is a question that can fail too: then it counts
    // as there, and so as any file.
    const bool existed = std::filesystem::exists(path, error) || error;
    std::FILE* stream = std::fopen(path.string().c_str(), "ab");
    if (stream == nullptr || existed) {
        return count_open(stream);
    }
    // Created with the umask taken from read and write for all: take away
    // what the input lacks (the umask itself cannot be read here).
    const auto lacking = static_cast<std::filesystem::perms>(~permissions & 0777);
    std::filesystem::permissions(path, lacking, std::filesystem::perm_options::remove, error);
    if (error) {
        (void)std::fclose(stream);  // unwritten: its close has nothing to lose
        return nullptr;
    }
    if (created != nullptr) {
        // As far as the standard library can tell: a file made by another
        // program between the two calls would be taken for this run's.
        *created = true;
    }
    return count_open(stream);
}

namespace {

// Whether a question of the standard library that failed with `error` found
// that nothing has the name (no such file, a component that is no folder, a
// loop of links, a name too long), rather than failing to say.
bool names_nothing(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
           error == std::errc::too_many_symbolic_link_levels ||
           error == std::errc::filename_too_long;
}

}  // namespace

bool is_folder(const Path& path, bool* unanswered) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (unanswered != nullptr) {
        *unanswered = error && !names_nothing(error);
    }
    return !error && std::filesystem::is_directory(status);
}

namespace {

// A last write time as a ChangeTime: seconds and nanoseconds since the file
// clock's epoch.
ChangeTime change_time(std::filesystem::file_time_type written) {
    const auto since = written.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    return {.seconds = static_cast<std::int64_t>(seconds.count()),
            .nanoseconds = static_cast<std::int64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
}

// What the standard library can tell of the file `path` names, each question
// asked once. Without file numbers, its identity's key is what every name of
// one file shares (its size, last-write time and number of links), and its
// path the canonical one, which every spelling and symbolic link resolve to,
// for equivalent() to tell hard links and bind mounts. Nothing in a name
// goes into the key: a bind mount gives a file with one link a second name
// of its own. A name that leads to no path (a pipe reached through
// /dev/stdin, say) keeps the absolute name it was given. Each question that
// fails leaves the file unknown, which `unanswered` tells apart from a name
// that leads to no file.
std::optional<FileFacts> described(const Path& path, bool* unanswered) {
    std::error_code error;
    const auto unknown = [&]() -> std::optional<FileFacts> {
        if (unanswered != nullptr) {
            *unanswered = !names_nothing(error);
        }
        return std::nullopt;
    };
    if (unanswered != nullptr) {
        *unanswered = false;
    }
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) {
        return unknown();
    }
    if (!std::filesystem::exists(status)) {
        return std::nullopt;
    }
    Path canonical = std::filesystem::canonical(path, error);
    if (error == std::errc::no_such_file_or_directory) {
        canonical = std::filesystem::absolute(path, error);
    }
    if (error) {
        // Without its real name, a file with one link (below) has no key.
        return unknown();
    }
    const bool regular = std::filesystem::is_regular_file(status);
    std::uintmax_t size = 0;
    if (regular) {
        size = std::filesystem::file_size(path, error);
        if (error) {
            return unknown();
        }
    }
    const auto written = std::filesystem::last_write_time(path, error);
    if (error) {
        return unknown();
    }
    const std::uintmax_t links = std::filesystem::hard_link_count(path, error);
    if (error) {
        return unknown();
    }
    std::string key = std::to_string(size) + ':' +
                      std::to_string(written.time_since_epoch().count()) + ':' +
                      std::to_string(links);
    // A file with more than one link whose key another agrees with is taken
    // for that file: a file system that numbers its paths (FUSE) shows a
    // hard link's two names as two files, which equivalent() cannot see
    // through, and a cache may hide the emptying of one from the other.
    std::string stamp = links > 1 ? key : std::string();
    return FileFacts{
        .identity = {.key = std::move(key), .stamp = std::move(stamp), .path = canonical.native()},
        .regular = regular,
        .folder = std::filesystem::is_directory(status),
        .size = size,
        .permissions = static_cast<unsigned>(status.permissions()) & 0777,
        .changed = change_time(written)};
}

}  // namespace

std::optional<FileIdentity> file_identity(const Path& path, bool* unanswered) {
    if (call_fails(Call::look_up)) {
        if (unanswered != nullptr) {
            *unanswered = true;
        }
        return std::nullopt;
    }
    std::optional<FileFacts> file = described(path, unanswered);
    if (!file) {
        return std::nullopt;
    }
    return std::move(file->identity);
}

std::optional<FileFacts> describe(std::FILE* /*open*/, const Path& path) {
    // The standard library cannot ask an open file what it is: its path.
    if (call_fails(Call::identify)) {
        return std::nullopt;
    }
    return described(path, nullptr);
}

bool unchanged_since(std::FILE* /*open*/, const Path& path, const FileFacts& before) {
    // Of its path, as describe asked: its size and last write time, which is
    // all the standard library tells of a change.
    if (call_fails(Call::measure)) {
        return false;
    }
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size != before.size) {
        return false;
    }
    const auto written = std::filesystem::last_write_time(path, error);
    return !error && change_time(written) == before.changed;
}

bool truncate_to_empty(std::FILE* /*output*/, const Path& path) {
    // By name: the standard library cannot cut an open stream.
    if (call_fails(Call::write)) {
        return false;
    }
    std::error_code error;
    std::filesystem::resize_file(path, 0, error);
    return !error;
}

Path real_folder(const Path& folder) {
    const Path asked = folder.empty() ? Path(".") : folder;
    std::error_code error;
    Path real = std::filesystem::canonical(asked, error);
    if (!error) {
        return real;
    }
    real = std::filesystem::absolute(asked, error);
    return error ? asked.lexically_normal() : real.lexically_normal();
}

// std::fseek takes a long, which has only 32 bits on some systems, so a
// farther offset is reached in steps from where the stream stands.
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

std::optional<std::uint64_t> size_now(std::FILE* open) {
    if (call_fails(Call::measure)) {
        return std::nullopt;
    }
    // The standard library has no way to ask a file system afresh.
    const std::int64_t length = file_length(open);
    if (length < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(length);
}

bool output_is_a_terminal() {
    return false;  // the standard library cannot tell
}

bool output_is_for_a_person() {
    return false;
}

}  // namespace palcrush::platform
