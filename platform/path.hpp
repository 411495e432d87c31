// A file name as the tool carries it.
#pragma once

#include <filesystem>

namespace palcrush {

// A file name as the system holds it: bytes on POSIX systems, UTF-16 on
// Windows. Nothing is normalised; it reaches the file system as given.
using Path = std::filesystem::path;

}  // namespace palcrush
