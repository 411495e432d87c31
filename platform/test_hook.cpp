// The tests' hook, in the tests' build of the seam only.
#include "platform/test_hook.hpp"

#include "platform/seam.hpp"

namespace palcrush::platform {

TestHook test_hook;

bool call_fails(Call call) {
    const auto kind = static_cast<std::size_t>(call);
    const unsigned made = ++test_hook.made[kind];
    return (test_hook.fail_from[kind] != 0 && made >= test_hook.fail_from[kind]) ||
           made == test_hook.fail_once[kind];
}

}  // namespace palcrush::platform
