// One conversion, in its fixed order of effects, as two steps: the files
// opened and compared, then the output emptied and written. A run over
// several inputs checks each output against its other files between them.
#pragma once

#include <optional>

#include "platform/platform.hpp"

namespace palcrush {

// Why an output is refused before it is emptied, if it is: it is the input
// (or, in a run over several inputs, any of them), or it cannot be written
// (it cannot be opened or asked what it is, or the run has already
// converted into it).
enum class Refusal { none, same_file, cannot_write };

// What the first step found, for the second: the output as the system
// described it once open, and whether the input has holes.
struct OpenedFiles {
    platform::FileFacts output;
    bool input_sparse = false;
    bool input_exists = false;  // the input names a file, open or not
};

// True when the two names are one path once the system has resolved them,
// so one file whatever its identities say.
bool one_path(const Path& a, const Path& b);

// Opens the output (run_state.output_file()) for writing, without emptying
// it yet, and stores the stream; -1 when it cannot be opened. A new output
// takes `permissions`, the input's, less the umask.
int open_output(unsigned permissions = 0666);

// The first step: opens the input, which changes nothing, then the output,
// locked, and compares them, so that the output is compared with the very
// file that will be read. An input that cannot be opened is named first,
// whatever the output step then says; its output is still created. An output
// that is the input is refused as the same file, and one that cannot be
// opened or asked what it is as not writable, each with its line. 0 with
// both files open (the input when it could be) and the output untouched but
// for its creation, `files` filled in; -1 when the run ends here.
int open_files(OpenedFiles& files);

// Prints the line of `refusal` (same_file or cannot_write); -1.
int refuse(Refusal refusal);

// The second step, after open_files: empties the output, converts the input
// into it and closes both. 0 when converted or refused as an image, -1 on
// any file failure, its line printed. When the output was converted and the
// step ends with 0, `written` (if given) receives the output's identity as
// it stands once written.
int write_output(const OpenedFiles& files,
                 std::optional<platform::FileIdentity>* written = nullptr);

// Closes whatever the run still has open, without a word: it has failed or
// been refused, and says so itself.
void close_files();

// One conversion with the paths already in run_state, both steps, and the
// exit status: 0 when converted or refused, -1 on any file failure or when
// the output is the input. Whatever way it ends, nothing is left open.
int run_conversion();

}  // namespace palcrush
