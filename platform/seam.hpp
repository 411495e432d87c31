// What the platform seams share among themselves; the rest of the tool never
// includes this.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/platform.hpp"
#include "platform/test_hook.hpp"

namespace palcrush::platform {

// Where the seam meets the tests' hook. In the tests' build each of these
// counts, shapes or fails as test_hook says; in the tool's own build each is
// a constant that the compiler folds away: no call fails, nothing is
// counted, and the kernel's ways run unshaped.
#if defined(PALCRUSH_TEST_HOOK)
// Counts a call of `call`; true when it is to fail.
bool call_fails(Call call);
inline void count_copied(Way way, std::uint64_t bytes) {
    copied_by(way) += bytes;
}
inline void count_closed() {
    --test_hook.open_files;
}
inline const KernelWay& kernel_way(Way way) {
    return way == Way::sendfile ? test_hook.sendfile : test_hook.copy_file_range;
}
#else
constexpr bool call_fails(Call /*call*/) {
    return false;
}
constexpr void count_copied(Way /*way*/, std::uint64_t /*bytes*/) {}
constexpr void count_closed() {}
inline constexpr KernelWay unshaped_way{};
constexpr const KernelWay& kernel_way(Way /*way*/) {
    return unshaped_way;
}
#endif

// Readies `stream`, just opened by the seam, and counts it as open; returns
// it (nullptr, a failed open, counts nothing). Every stream the seam opens
// is unbuffered: reads are made at their offsets and the output is written
// in a few large pieces, while the kernel's copies move bytes past the
// stream through its descriptor, so a stream buffer would only add a copy
// and split the writes. Should setvbuf fail, the buffered stream works just
// as well: every copy flushes it first.
inline std::FILE* count_open(std::FILE* stream) {
    if (stream == nullptr) {
        return nullptr;
    }
    (void)std::setvbuf(stream, nullptr, _IONBF, 0);
#if defined(PALCRUSH_TEST_HOOK)
    ++test_hook.open_files;
#endif
    return stream;
}

// The arguments after the program's name as the C runtime passes them.
std::vector<Path> narrow_arguments(int argc, char** argv);

// Gives standard output a buffer that needs no memory at run time, before
// anything is written to it. Without one, a C library that finds no memory
// for its own writes unbuffered, holding back a byte at a time; when such a
// write fails, the lost line's first byte stays behind and leaves in front of
// the next line. Should this fail, the library's own buffer serves as before.
void give_standard_output_a_buffer();

// copy_range through a bounded buffer of the tool's own memory, with only
// the standard library and read_at: every system's last resort, and the one
// way that reads, so the one that decides that the input ended.
Outcome copy_through_buffer(std::FILE* input, std::uint64_t offset, std::uint64_t count,
                            std::FILE* output);

// Moves `stream` to `offset` from its start; false when it cannot. The
// read_at of the seams that copy through the buffer alone seeks with it.
bool seek_to(std::FILE* stream, std::uint64_t offset);

// The tries of open_for_writing on POSIX and Windows, in order: the file as
// it is, else a new one, made only where no file is. A file that another
// program creates or removes between two tries is taken the next round,
// three rounds at most.
struct OutputTries {
    int failed = 0;  // tries made so far, each failed
};

// Whether the next try creates the file.
inline bool creates(const OutputTries& tries) {
    return tries.failed % 2 == 1;
}

// After a try that failed: `raced`, it found the file there, or not there,
// against what it expected. True when there is another try.
inline bool try_again(OutputTries& tries, bool raced) {
    return raced && ++tries.failed < 6;
}

}  // namespace palcrush::platform
