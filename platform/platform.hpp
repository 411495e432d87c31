// The one place where the tool uses what a particular system offers beyond
// the C++ standard library. Each system has its own source file, picked by
// the build: platform_posix.cpp (Linux and other POSIX systems),
// platform_windows.cpp, and platform_portable.cpp, which uses only the
// standard library and serves anywhere else. The two whose file names are
// bytes share platform_narrow.cpp, the two that copy through the buffer
// alone share platform_buffered.cpp, and all three share
// platform_shared.cpp; what the seams share among themselves is in seam.hpp,
// which the rest of the tool never includes. The tests link a second build of the seam with a
// hook through which they make calls fail (test_hook.hpp); the tool's own
// build has none. The rest of the tool is the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.hpp"

namespace palcrush::platform {

// Readies the process before anything else runs. A write to a pipe that
// nobody reads, or past the file-size limit, fails like any other write
// instead of ending the process (SIGPIPE and SIGXFSZ, where the system has
// them). On POSIX systems each of the standard descriptors 0, 1 and 2 that
// the caller left closed is also opened on /dev/null, so that no file the
// tool opens takes its number and no message can land in it.
// `output_closed` tells that standard output was closed: no message can
// reach anyone.
struct StartUp {
    // False: a signal could not be set to be ignored, or a closed descriptor
    // could not be filled.
    bool ready = true;
    bool output_closed = false;
};
StartUp start_up();

// True when `path` names, through the system's names for this process's
// descriptors (/dev/stdout, /dev/fd/1, /proc/self/fd/1 and the like), one of
// the standard descriptors that was closed when the tool started: what
// start_up put there is no file of the caller's, to be read or written.
bool names_closed_standard_stream(const Path& path);

// The arguments after the program's name, exactly as the system holds them
// (on Windows the UTF-16 command line, so no name is bent to fit a code page).
std::vector<Path> arguments(int argc, char** argv);

// True when a lone argument asks for the help text: "--help" everywhere,
// and on Windows "/?" too.
bool asks_for_help(const Path& argument);

// Opens `path` for binary reading; nullptr when it cannot be opened. The
// open never waits for a writer: a FIFO with no writer opens at once (and
// then cannot be measured). It does wait, as any open does, for another
// program's lease on the file to be given up. A regular file's reads then
// wait for the disk as any do; those of any other kind of file may not wait
// at all until let_reads_wait is called.
std::FILE* open_for_reading(const Path& path);

// Makes the reads of `input`, opened by open_for_reading and found not to be
// a regular file, wait as reads usually do.
void let_reads_wait(std::FILE* input);

// Opens `path` for binary writing without emptying it: an existing file as
// it is, a missing one created, a symbolic link that leads nowhere refused.
// A new file takes `permissions` (the input's, as cp without -p gives them)
// less the umask where the system has them; an existing one keeps its own.
// Where the system locks files, waits for an exclusive lock, held until the
// close, so that two runs writing one output take turns. nullptr when it
// cannot be opened. `created`, where given, is told whether the open made
// the file: then it is no file that existed before.
std::FILE* open_for_writing(const Path& path, unsigned permissions = 0666, bool* created = nullptr);

bool write(std::FILE* output, std::span<const std::uint8_t> bytes);

bool flush(std::FILE* output);

// Closes a file opened by the two above; false when the close fails. The
// stream is gone either way.
bool close(std::FILE* file);

// Writes `bytes` on standard output and flushes them; false when either
// fails.
bool write_standard_output(std::string_view bytes);

// True when `path` names a folder (a symbolic link to one included), as the
// system itself answers: on Windows a bare drive ("D:") and a \\?\ path too.
// With `unanswered`, it is also told whether the system could not say (the
// question failed for another reason than that nothing has that name, as on
// an I/O error, with no memory or no permission to search): then false
// says nothing either way.
bool is_folder(const Path& path, bool* unanswered = nullptr);

// The folder that `folder`, an existing folder given on the command line,
// names, spelled as the system resolves it: on Windows, whose path rules
// drop dots and spaces at the end of a name ("out ", "out. ." are "out"),
// without those, so that the outputs' names made from it lead into it, as
// copy's do; a \\?\ path is taken as given, and elsewhere every folder is.
Path folder_as_resolved(const Path& folder);

// What tells one file from another, as each system's seam can tell it.
// Identities whose `key`s differ are two files; one_file says whether two
// are one. Taking two files for one costs a refused conversion; the
// opposite could empty an input.
struct FileIdentity {
    std::string key = {};
    std::string volume = {};  // where a key is unique within a volume only
    std::string stamp = {};   // what else one file shows under every name
    // Where the key alone cannot tell, the path to ask the system of; held
    // as its text, which costs no list of its components.
    Path::string_type path = {};
};

// None when `path` names nothing, or when the system could not say which
// file it names (as is_folder tells it): then `unanswered`, where given, is
// set, and the file, if there is one, may be any.
std::optional<FileIdentity> file_identity(const Path& path, bool* unanswered = nullptr);

// When a file last changed, as the system tells it: on POSIX systems its
// status-change time, which every write and truncation moves and no program
// can set back; elsewhere its last write time. Only ever compared.
struct ChangeTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const ChangeTime&) const = default;
};

// What the run asks of a file it has open: which file it is, what kind of
// file, how long the system says it is, and when it last changed. Asked once
// when the file is opened; the build of the standard library alone asks the
// output again once it is written, as its identity holds the output's size
// and time.
struct FileFacts {
    FileIdentity identity;
    bool regular = false;  // a plain file: no folder, device, pipe or socket
    bool folder = false;
    std::uint64_t size = 0;       // as the system reports it; 0 for most special files
    bool sparse = false;          // holds fewer blocks than its size needs: it has holes
    unsigned permissions = 0666;  // its permission bits (rwx for owner, group, others)
    ChangeTime changed = {};
};

// Asks of `open`, opened from `path`, what it is: of the open file itself
// where the system can, so that the answer is about the very file being read
// or written, and of `path` where it cannot (the standard library alone).
// None when the system cannot answer; the run then refuses the file rather
// than guess.
std::optional<FileFacts> describe(std::FILE* open, const Path& path);

bool one_file(const FileIdentity& a, const FileIdentity& b);

// Whether `open`, a regular file opened from `path` and described as
// `before`, still has the size and change time it had then, asked once more:
// in one call of the open file where the system can (on Linux statx, which
// a network or FUSE file system must answer afresh, as for size_now), of
// `path` where it cannot (the standard library alone). False when either
// moved, or when the system cannot answer.
bool unchanged_since(std::FILE* open, const Path& path, const FileFacts& before);

// A name split where the system splits it: its folder part as written
// (empty for a name in the current folder) and its last component.
struct NameParts {
    Path folder;
    Path name;
};
NameParts split_name(const Path& path);

// `folder` as its real path, as the system resolves it: no ".", "..",
// repeated separator or symbolic link left in it. Where the system cannot
// resolve it (a folder that cannot be searched, say), its absolute path,
// made normal by its spelling alone.
Path real_folder(const Path& folder);

// What tells two names apart once their folder parts are resolved: the real
// folder and the last component joined, on Windows without the dots and
// spaces the system drops at a name's end and in one case, as its file
// systems compare names. Two names with equal keys are one path, whatever
// the files' identities say (a file system may give one file a new number at
// every call); keys that differ say nothing.
Path::string_type name_key(const Path& real, const Path& name);

// Whether `folder` lists both `first` and `second`, two names that differ
// only in case, each as an entry of its own: a folder that tells case apart
// lists both (when both are there), one that ignores case lists the one file
// they both name under a single spelling. None when it cannot be listed.
std::optional<bool> lists_both(const Path& folder, const Path& first, const Path& second);

// The length of `open`, a regular file, as its file system says it now:
// asked so that a network or FUSE file system must answer afresh (Linux:
// statx with AT_STATX_FORCE_SYNC) rather than from what the kernel cached,
// where the system can ask so; elsewhere as file_length measures it. None
// when it cannot be asked.
std::optional<std::uint64_t> size_now(std::FILE* open);

// Cuts `output`, a regular file opened by open_for_writing from `path`, to
// length 0; false when that fails.
bool truncate_to_empty(std::FILE* output, const Path& path);

// An input argument as the user meant it. On Windows, whose shells leave
// wildcards to the program, an argument holding '*' or '?' in its name (the
// last component; the prefixes \\?\, \\.\ and \??\ never count) is a pattern: it
// stands for the files (not folders) it matches, in ordinal order of their
// names, each keeping the pattern's folder part as written; a pattern that
// matches nothing gives no path. Elsewhere the shell has expanded patterns
// already, and the argument stands for itself.
struct Expansion {
    bool pattern = false;
    std::vector<Path> paths;
    // For each of `paths`, the name to open it by: on Windows its full
    // verbatim path (\\?\ and the full path), which the system takes as
    // given (a file named nul.bmp is that file, not the device); empty where
    // it is the path itself.
    std::vector<Path> open_paths = {};
};

// `path` as the system takes it as given, with no name read as a device:
// on Windows the full \\?\ path; elsewhere the path itself.
Path verbatim(const Path& path);
Expansion expand_argument(const Path& argument);

// The length in bytes of an open stream, leaving it positioned at its start;
// -1 when the stream cannot be measured (a pipe, for one). Positions are
// 64-bit everywhere, so a file of 2 GiB or more is measured whole even where
// `long` has 32 bits.
std::int64_t file_length(std::FILE* stream);

// Reads into `into` the bytes of `input` from `offset` on, as many as there
// are up to its size: fewer only where the file ends. -1 when the read fails.
std::int64_t read_at(std::FILE* input, std::uint64_t offset, std::span<std::uint8_t> into);

// How a step that moves bytes from the input to the output ended.
enum class Outcome {
    done,          // every byte was moved
    read_failed,   // the input could not be read to the end needed (it
                   // failed, or another program cut it short or changed it)
    write_failed,  // the output could not be written
};

// Appends to `output`, at its position, the `count` bytes of `input` from
// `offset`, after what the stream still buffers; never a byte that the
// input does not hold. Where the system copies in the kernel, the bytes
// never pass through the tool. With `keep_holes` (a regular output), the
// input's holes stay holes in the output where the system can tell them.
Outcome copy_range(std::FILE* input, std::uint64_t offset, std::uint64_t count, std::FILE* output,
                   bool keep_holes = false);

// Writes `bytes`, the input's bytes from `offset` as they are to be written,
// to `output` as write does, except that where the input has holes (as
// copy_range tells them) the output gets holes too: those bytes are zeros,
// and stay so. Only for a regular output.
Outcome write_keeping_holes(std::FILE* output, std::span<const std::uint8_t> bytes,
                            std::FILE* input, std::uint64_t offset);

// Whether standard output is a terminal or a console, which a person reads
// and which obeys the control characters it is sent: a name shown there has
// them made visible (visible()).
bool output_is_a_terminal();

// Whether standard output goes to a person: a terminal whose locale reads
// UTF-8 on POSIX systems, a console on Windows. Anything else (a pipe, a
// file, another character set) gets the Shift_JIS bytes.
bool output_is_for_a_person();

// The language and character set of the person running the tool, as the
// system says them. On POSIX systems (and wherever only the standard library
// is) from the locale's settings: Japanese when LC_ALL, LC_MESSAGES and LANG
// select the Japanese language, UTF-8 when LC_ALL, LC_CTYPE and LANG select
// UTF-8. On Windows Japanese when the user's display language is; UTF-8 when
// the ANSI or the console code page is UTF-8 (65001).
struct UserLocale {
    bool japanese = false;
    bool utf8 = false;
    unsigned console_code_page = 0;  // Windows: the console's, 0 where there is none
};
UserLocale user_locale();

// The path as it appears in a Shift_JIS line: its bytes as given on POSIX
// systems; on Windows, UTF-16 converted to code page 932, where a character
// that code page cannot hold becomes '?'.
std::string path_for_pipe(const Path& path);

// The same bytes where they can be had without memory: the name's own bytes
// on POSIX systems and wherever only the standard library is; none on
// Windows, whose names must be converted.
std::optional<std::string_view> path_bytes_for_pipe(const Path& path);

// UTF-8 text as a person's terminal or console is given it, in the system's
// own characters: its bytes on POSIX systems, UTF-16 with CR LF for each line
// feed on Windows (a console takes text as it is given, so its line ends are
// made here, as text mode makes them for a pipe).
Path::string_type text_for_person(const char* utf8_text);

// Writes a line of text_for_person's characters to a person's terminal or
// console; false when it cannot be written whole.
bool write_for_person(const Path::string_type& line);

}  // namespace palcrush::platform
