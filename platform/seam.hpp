// What the platform seams share among themselves; the rest of the tool never
// includes this.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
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

// Counts `stream`, just opened by the seam, as open; returns it (nullptr, a
// failed open, counts nothing).
inline std::FILE* count_open(std::FILE* stream) {
#if defined(PALCRUSH_TEST_HOOK)
    if (stream != nullptr) {
        ++test_hook.open_files;
    }
#endif
    return stream;
}

// The arguments after the program's name as the C runtime passes them.
std::vector<Path> narrow_arguments(int argc, char** argv);

// Reads into `into` from where `input` stands, as many bytes as there are up
// to its size; -1 when the read fails. The read_at of the systems whose only
// way to read at an offset is to seek there first.
std::int64_t read_from_here(std::FILE* input, std::span<std::uint8_t> into);

// copy_range through a bounded buffer of the tool's own memory, with only
// the standard library and read_at: every system's last resort, and the one
// way that reads, so the one that decides that the input ended.
Outcome copy_through_buffer(std::FILE* input, std::uint64_t offset, std::uint64_t count,
                            std::FILE* output);

// copy_range for a system whose only way is the bounded buffer: what the
// output's stream still holds first, then the copy.
Outcome flush_and_copy_through_buffer(std::FILE* input, std::uint64_t offset, std::uint64_t count,
                                      std::FILE* output);

}  // namespace palcrush::platform
