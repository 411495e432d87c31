// The ways the seam's copy can be left to take, for the tests that run each
// one in turn through the test hook.
#pragma once

#include "platform/test_hook.hpp"

namespace palcrush::testing {

// Which of the kernel's copies may run; the bounded buffer always may. Only
// Linux has the kernel's two: elsewhere every way is the buffer.
struct CopyWay {
    const char* name;
    bool copy_file_range;
    bool sendfile;
};

inline constexpr CopyWay copy_ways[] = {
    {"SystemCopy", true, true}, {"Sendfile", false, true}, {"Buffer", false, false}};

// Lets the seam copy only in `way`.
inline void allow_only(const CopyWay& way) {
    platform::test_hook.copy_file_range.allowed = way.copy_file_range;
    platform::test_hook.sendfile.allowed = way.sendfile;
}

}  // namespace palcrush::testing
