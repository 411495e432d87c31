// What the Windows and the portable seam share: no copy in the kernel and no
// holes kept (every copy goes through the bounded buffer), reads at an
// offset that seek there first, and no descriptor left closed by the caller
// that start_up would have to fill.
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/platform.hpp"
#include "platform/seam.hpp"

namespace palcrush::platform {

bool names_closed_standard_stream(const Path& /*path*/) {
    return false;  // start_up fills no closed descriptor here
}

void let_reads_wait(std::FILE* /*input*/) {}  // every open here waits, and so do its reads

std::int64_t read_at(std::FILE* input, std::uint64_t offset, std::span<std::uint8_t> into) {
    if (!seek_to(input, offset)) {
        return -1;
    }
    std::size_t got = 0;
    while (got < into.size()) {
        if (call_fails(Call::read)) {
            return -1;
        }
        got += std::fread(into.data() + got, 1, into.size() - got, input);
        if (got < into.size()) {
            if (std::ferror(input) == 0) {
                break;  // the end of the file
            }
            // A read that a signal interrupted is made again from where it
            // stopped, as a write is; any other failure fails the read.
            if (errno != EINTR) {
                return -1;
            }
            std::clearerr(input);
        }
    }
    return static_cast<std::int64_t>(got);
}

Outcome copy_range(std::FILE* input, std::uint64_t offset, std::uint64_t count, std::FILE* output,
                   bool /*keep_holes*/) {
    if (!flush(output)) {
        return Outcome::write_failed;
    }
    return copy_through_buffer(input, offset, count, output);
}

Outcome write_keeping_holes(std::FILE* output, std::span<const std::uint8_t> bytes,
                            std::FILE* /*input*/, std::uint64_t /*offset*/) {
    return write(output, bytes) ? Outcome::done : Outcome::write_failed;
}

}  // namespace palcrush::platform
