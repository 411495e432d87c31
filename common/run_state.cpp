#include "common/run_state.hpp"

namespace palcrush {

RunState run_state;

}  // namespace palcrush
