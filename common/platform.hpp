// The one place where the tool uses what a particular system offers beyond
// the C++ standard library. Each system has its own source file, picked by
// the build: platform_posix.cpp (Linux and other POSIX systems),
// platform_windows.cpp, and platform_portable.cpp, which uses only the
// standard library and serves anywhere else. The last two do not map files
// and share the plain memory block of platform_unmapped.cpp. The rest of the
// tool is the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/run_state.hpp"

namespace palcrush::platform {

// The arguments after the program's name, exactly as the system holds them
// (on Windows the UTF-16 command line, so no name is bent to fit a code page).
std::vector<Path> arguments(int argc, char** argv);

// Opens `path` for binary reading, or for binary writing (created, or emptied
// when it exists). nullptr when it cannot be opened.
std::FILE* open_for_reading(const Path& path);
std::FILE* open_for_writing(const Path& path);

// True when `path` names the file that `open` (opened from `open_path`) is:
// by the same path, another spelling of it, a hard or a symbolic link. With
// `open` nullptr (the file exists but could not be opened) `open_path` itself
// is compared. False when either names nothing or the question cannot be
// answered.
bool same_file(std::FILE* open, const Path& open_path, const Path& path);

// The length in bytes of an open stream, leaving it positioned at its start;
// -1 when the stream cannot be measured (a pipe, for one). Positions are
// 64-bit everywhere, so a file of 2 GiB or more is measured whole even where
// `long` has 32 bits.
std::int64_t file_length(std::FILE* stream);

// Makes `block` a private mapping of the whole open input, where the system
// allows it and the file is large enough to gain from it. False when it is
// not mapped (the block is then left empty): the caller reads the file.
bool map_input(std::FILE* stream, ImageBlock& block);

// After a write of `written` bytes from `block` to `output` came up short:
// when the block maps a file that has since been cut below `written` bytes,
// cuts the output to the file's new length, so that nothing from past the
// file's end stays in it. Does nothing otherwise.
void trim_to_source(const ImageBlock& block, std::FILE* output, std::size_t written);

// Releases a block, mapped or not, and leaves it empty.
void release_block(ImageBlock& block);

// A block of `size` bytes of the tool's own memory, or nullptr when it cannot
// be had (a size of 0 gives nullptr too); release_memory accepts either.
std::uint8_t* allocate_memory(std::size_t size);
void release_memory(std::uint8_t* memory, std::size_t size);

// Runs `step(context)`, which reads and changes `block`. A mapped file can
// shrink under the tool (another process truncates it), and then touching a
// page past its new end faults; the step is then abandoned and the result is
// false. True when the step ran to its end.
bool run_over_block(const ImageBlock& block, void (*step)(void*), void* context);

// When a mapping is tried: a regular file of at least `min_size` bytes, and
// only while `enabled`. Tests change these to send small files through the
// mapping or to see the fallback taken when mapping is refused.
struct MappingPolicy {
    std::size_t min_size;
    bool enabled;
};
extern MappingPolicy mapping_policy;

// Whether standard output goes to a person: a terminal whose locale reads
// UTF-8 on POSIX systems, a console on Windows. Anything else (a pipe, a
// file, another character set) gets the Shift_JIS bytes.
bool output_is_for_a_person();

// The path as it appears in a Shift_JIS line: its bytes as given on POSIX
// systems; on Windows, UTF-16 converted to code page 932, where a character
// that code page cannot hold becomes '?'.
std::string path_for_pipe(const Path& path);

// A message line as a person's terminal or console is given it: the UTF-8
// text with the path in its place, in the system's own characters (UTF-16
// with CR LF on Windows).
Path::string_type line_for_person(const char* utf8_text, const Path* path);

// Writes a line made by line_for_person; false when it cannot be written.
bool write_for_person(const Path::string_type& line);

}  // namespace palcrush::platform
