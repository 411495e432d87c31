// What a test may change in how the seam reaches the system, and what it can
// read back: which ways of copying may run and how the kernel's ways behave,
// calls that fail on purpose, the bytes each way copied, and the files still
// open. Only the tests' build of the seam has it (palcrush_platform_hooked,
// built with PALCRUSH_TEST_HOOK); the tool's own build has no trace of it,
// and there every call goes to the system unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace palcrush::platform {

// The ways of copying part of the input into the output, in the order they
// are tried. Only Linux has the first two.
enum class Way { copy_file_range, sendfile, buffer };
inline constexpr std::size_t way_count = 3;

// How one of the kernel's ways behaves in a test.
struct KernelWay {
    bool allowed = true;
    // At most this many bytes a call (0: as many as asked), so that a copy
    // takes several calls.
    std::uint64_t most_per_call = 0;
    // Once it has copied this many bytes of one stretch of data (a copy_range
    // that keeps no holes is one stretch), its next call
    // returns 0 (`stop_with_zero`) or fails, as a file system that cannot
    // copy the rest does.
    std::uint64_t stop_after = std::numeric_limits<std::uint64_t>::max();
    bool stop_with_zero = false;
};

// The kinds of call that can be made to fail: a read of the input; a write
// (its truncation too), flush or close of the output (a close of the input
// too); a print, a line's write or flush on standard output; an identify, a
// describe; a measure, size_now's asking afresh and unchanged_since's
// asking once more; an open, of the input or the output by name; a look-up,
// a name asked which file it leads to (file_identity), which fails as one
// the system cannot answer. A call of a kernel copy counts as a read and a
// write.
enum class Call { read, write, flush, close, print, identify, measure, open, look_up };
inline constexpr std::size_t call_count = 9;

struct TestHook {
    KernelWay copy_file_range;
    KernelWay sendfile;
    // The Nth call of each kind (from 1) and every later one fails, as a
    // device that has failed goes on failing; 0: none fails.
    std::array<unsigned, call_count> fail_from{};
    // The Nth call of each kind alone fails, as on a passing fault; 0: none.
    std::array<unsigned, call_count> fail_once{};
    // Calls made of each kind.
    std::array<unsigned, call_count> made{};
    // Bytes that each way has copied into the output.
    std::array<std::uint64_t, way_count> copied{};
    // Files the seam has opened and not closed yet.
    int open_files = 0;
};

// Defined in test_hook.cpp, which only the tests' build of the seam holds: a
// program that uses it and links the tool's own build does not link.
extern TestHook test_hook;

inline std::uint64_t& copied_by(Way way) {
    return test_hook.copied[static_cast<std::size_t>(way)];
}

}  // namespace palcrush::platform
