// One conversion, in its fixed order of effects.
#pragma once

#include <functional>
#include <optional>

#include "platform/platform.hpp"

namespace palcrush {

// Why an output is refused before it is emptied, if it is: it is the input
// (or, in a run over several inputs, any of them), or it cannot be written
// (it cannot be opened or asked what it is, or the run has already
// converted into it).
enum class Refusal { none, same_file, cannot_write };

// What a run over several inputs says of an output, open and compared with
// its own input but not yet emptied, given its identity.
using OutputCheck = std::function<Refusal(const platform::FileIdentity& output)>;

// Opens the output (run_state.output_file()) for writing, without emptying
// it yet, and
// stores the stream; -1 when it cannot be opened. A new output takes
// `permissions`, the input's, less the umask.
int open_output(unsigned permissions = 0666);

// Runs one conversion with the paths already in run_state and returns the
// exit status: 0 when converted or refused, -1 on any file failure. The
// input is opened first and the output opened, locked and compared with it
// before the output is emptied: an output that is the input is refused as
// the same file, and so is one that `check` refuses. None of these is
// touched. An input that cannot be opened is named first, whatever the
// output step then says. When the output was converted and the run ends with
// 0, `written` (if given) receives the output's identity as it stands once
// written. Whatever way the run ends, nothing is left open.
int run_conversion(const OutputCheck& check = {},
                   std::optional<platform::FileIdentity>* written = nullptr);

// Closes whatever the run still has open, without a word: it has failed or
// been refused, and says so itself.
void close_files();

}  // namespace palcrush
