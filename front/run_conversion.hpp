// One input's run: the files opened and compared, then the output emptied
// and written. A run over several inputs holds each output against the
// run's other files (common/same_file.hpp) before it is emptied.
//
// How results are told: every step returns 0 (go on, or the run ended
// normally) or -1 (it failed) once it has printed its own line, and its
// caller only stops or goes on. Below the steps, the seam answers a call
// that works or not with a bool and a move of bytes with an Outcome, and the
// format core says what an image is with a Verdict.
#pragma once

#include <optional>
#include <vector>

#include "common/same_file.hpp"
#include "platform/platform.hpp"

namespace palcrush {

// The two files as the system described them once open (the input's left
// as it is when it could not be opened).
struct OpenedFiles {
    platform::FileFacts input;
    platform::FileFacts output;
};

// One input as given on the command line, after any wildcard was expanded.
struct Input {
    Path path;
    bool unmatched_pattern = false;  // a pattern that matched no file
    Path open_path = {};  // the name to open it by, where it differs (what a pattern matched)

    const Path& file() const { return open_path.empty() ? path : open_path; }
};

// Opens the output (run_state.output_file()) for writing, without emptying
// it yet, and stores the stream; -1 when it cannot be opened. A new output
// takes `permissions`, the input's, less the umask; `created`, where given,
// tells whether the open made it.
int open_output(unsigned permissions = 0666, bool* created = nullptr);

// The first step: opens the input, which changes nothing, then the output,
// locked, and refuses an output that is the input (or, with `run`, any of
// its inputs or an output it converted), so that the output is compared
// with the very file that will be read. An input that cannot be opened is
// named, and its output still created and emptied: -1. 0 with both files
// open and the output untouched but for its creation.
int open_files(OpenedFiles& files, RunFiles* run = nullptr);

// The second step, after open_files: empties the output, converts the input
// into it and closes both. 0 when converted or refused as an image. With
// `run`, the output is recorded among its converted ones before anything is
// written, and the record taken back unless the conversion is whole.
int write_output(const OpenedFiles& files, RunFiles* run = nullptr);

// Closes whatever the run still has open, without a word: the step that
// failed has said so.
void close_files();

// Both steps with the paths already in run_state; nothing is left open.
// With `run`, a converted output joins its files.
int run_conversion(RunFiles* run = nullptr);

// Where the output of `input` goes in `folder`: the folder as given, a
// separator unless it already ends in one, then the input's last component.
Path output_in(const Path& folder, const Path& input);

// The name the output of `input` in `folder` is opened by: what a pattern
// matched is opened by its verbatim name, and so is its output, which takes
// the same last component.
Path output_to_open(const Input& input, const Path& folder);

// One input's run: into `target` (the output), or with `run` into the
// folder `target` as one of several. Out of memory, the input is named in
// its read line, if even that can be printed.
int run_input(const Input& input, const Path& target, RunFiles* run = nullptr);

}  // namespace palcrush
