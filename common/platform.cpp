#include "common/platform.hpp"

#include <cstdlib>

#if defined(_WIN32)
#define PALCRUSH_WINDOWS 1
#include <windows.h>
#elif __has_include(<sys/stat.h>)
#define PALCRUSH_POSIX 1
#include <sys/stat.h>
#else
#include <filesystem>
#include <system_error>
#endif

namespace palcrush::platform {

std::uint8_t* allocate_block(std::size_t size) {
    if (size == 0) {
        return nullptr;
    }
    return static_cast<std::uint8_t*>(std::malloc(size));
}

void release_block(std::uint8_t* block, std::size_t /*size*/) { std::free(block); }

#if defined(PALCRUSH_WINDOWS)

namespace {

// The volume and file index of an existing file or folder. Opening with no
// access rights is enough to ask, and never conflicts with other openers.
bool file_identity(const char* path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const BOOL known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    return known != 0;
}

}  // namespace

bool same_file(const char* first, const char* second) {
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    return file_identity(first, a) && file_identity(second, b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

#elif defined(PALCRUSH_POSIX)

bool same_file(const char* first, const char* second) {
    struct stat a;
    struct stat b;
    return ::stat(first, &a) == 0 && ::stat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

#else

bool same_file(const char* first, const char* second) {
    std::error_code error;
    return std::filesystem::equivalent(first, second, error) && !error;
}

#endif

}  // namespace palcrush::platform
