// What every system's seam shares, with the standard library alone: the
// arguments as the C runtime passes them, the writes, flushes and closes,
// the comparison of identities, a folder's listing, and the copy every
// system falls back on (the input's bytes through a bounded buffer of the
// tool's own).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <system_error>

#include "platform/platform.hpp"
#include "platform/seam.hpp"

namespace palcrush::platform {

bool write(std::FILE* output, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (call_fails(Call::write)) {
            return false;
        }
        done += std::fwrite(bytes.data() + done, 1, bytes.size() - done, output);
        if (done < bytes.size()) {
            // A write that a signal interrupted is made again from where it
            // stopped, as a read is; any other failure ends the write.
            if (std::ferror(output) == 0 || errno != EINTR) {
                return false;
            }
            std::clearerr(output);
        }
    }
    return true;
}

bool flush(std::FILE* output) {
    return !call_fails(Call::flush) && std::fflush(output) == 0;
}

bool close(std::FILE* file) {
    count_closed();
    const bool fails = call_fails(Call::close);
    return std::fclose(file) == 0 && !fails;
}

void give_standard_output_a_buffer() {
    static char buffer[1 << 16];
    static_cast<void>(std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer));
}

bool write_standard_output(std::string_view bytes) {
    return !call_fails(Call::print) &&
           std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
           !call_fails(Call::print) && std::fflush(stdout) == 0;
}

namespace {

// A volume serial of all zero bytes is no serial: the system did not say.
bool known(const std::string& volume) {
    return std::any_of(volume.begin(), volume.end(), [](char byte) { return byte != 0; });
}

}  // namespace

// Equal keys are one file: with paths, when the stamps agree or the system
// finds the paths equivalent; with volumes, when they agree and are known,
// or else when the stamps agree.
bool one_file(const FileIdentity& a, const FileIdentity& b) {
    if (a.key != b.key) {
        return false;
    }
    if (!a.path.empty() && !b.path.empty()) {
        // The key alone cannot tell: ask the system of the two paths. A
        // question that fails leaves them one file as far as anyone can
        // tell, but for two special files (pipes, devices), which the
        // standard library does not compare.
        std::error_code error;
        const bool equivalent = a.path == b.path || (!a.stamp.empty() && a.stamp == b.stamp) ||
                                std::filesystem::equivalent(Path(a.path), Path(b.path), error);
        return equivalent || (error && error != std::errc::not_supported);
    }
    return (a.volume == b.volume && (a.volume.empty() || known(a.volume))) ||
           (!a.stamp.empty() && a.stamp == b.stamp);
}

std::optional<bool> lists_both(const Path& folder, const Path& first, const Path& second) {
    if (call_fails(Call::identify)) {
        return std::nullopt;
    }
    std::error_code error;
    bool first_listed = false;
    bool second_listed = false;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const Path name = entry->path().filename();
        first_listed = first_listed || name.native() == first.native();
        second_listed = second_listed || name.native() == second.native();
        if (first_listed && second_listed) {
            return true;
        }
    }
    if (error) {
        return std::nullopt;
    }
    return false;
}

namespace {

// Large enough that the calls cost nothing beside the bytes they move, small
// enough that the tool's memory stays the same at any size of file.
constexpr std::uint64_t buffer_size = std::uint64_t{1} << 20;

}  // namespace

std::vector<Path> narrow_arguments(int argc, char** argv) {
    std::vector<Path> paths;
    paths.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
    for (int i = 1; i < argc; ++i) {
        paths.emplace_back(argv[i]);
    }
    return paths;
}

Outcome copy_through_buffer(std::FILE* input, std::uint64_t offset, std::uint64_t count,
                            std::FILE* output) {
    if (count == 0) {
        return Outcome::done;
    }
    const auto size = static_cast<std::size_t>(std::min(count, buffer_size));
    const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
    if (buffer == nullptr) {
        return Outcome::read_failed;  // no memory to read into
    }
    std::uint64_t done = 0;
    while (done < count) {
        const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(size, count - done));
        const std::int64_t got = read_at(input, offset + done, std::span(buffer.get(), ask));
        if (got <= 0) {
            // Failed, or the input ended before the count (cut short).
            return Outcome::read_failed;
        }
        const auto length = static_cast<std::size_t>(got);
        if (!write(output, std::span(buffer.get(), length))) {
            return Outcome::write_failed;
        }
        done += length;
        count_copied(Way::buffer, length);
    }
    return Outcome::done;
}

}  // namespace palcrush::platform
