#include "common/platform.hpp"

#include <cstdint>
#include <cstdlib>

#if defined(_WIN32)
#define PALCRUSH_WINDOWS 1
#include <windows.h>
#elif __has_include(<sys/stat.h>)
#define PALCRUSH_POSIX 1
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#else
#include <filesystem>
#include <system_error>
#endif

namespace palcrush::platform {

namespace {

#if defined(PALCRUSH_WINDOWS)
int seek(std::FILE* stream, std::int64_t offset, int origin) {
    return ::_fseeki64(stream, offset, origin);
}
std::int64_t tell(std::FILE* stream) {
    return ::_ftelli64(stream);
}
#elif defined(PALCRUSH_POSIX)
int seek(std::FILE* stream, std::int64_t offset, int origin) {
    return ::fseeko(stream, static_cast<off_t>(offset), origin);
}
std::int64_t tell(std::FILE* stream) {
    return ::ftello(stream);
}
#else
int seek(std::FILE* stream, std::int64_t offset, int origin) {
    return std::fseek(stream, static_cast<long>(offset), origin);
}
std::int64_t tell(std::FILE* stream) {
    return std::ftell(stream);
}
#endif

}  // namespace

std::int64_t file_length(std::FILE* stream) {
    if (seek(stream, 0, SEEK_END) != 0) {
        return -1;
    }
    const std::int64_t length = tell(stream);
    if (length < 0 || seek(stream, 0, SEEK_SET) != 0) {
        return -1;
    }
    return length;
}

#if defined(__linux__) && defined(MADV_HUGEPAGE)

// On Linux the block is an anonymous mapping. Filling a fresh block of
// ordinary 4 KiB pages costs one page fault per page, which for a large file
// costs more than reading it. A block of at least one huge page is therefore
// aligned to huge pages and advised to use them (one fault per 2 MiB); a
// smaller block is faulted in whole by the kernel when it is mapped.
namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

bool wants_huge_pages(std::size_t size) {
    return size >= huge_page;
}

std::size_t mapped_length(std::size_t size) {
    return wants_huge_pages(size) ? (size + huge_page - 1) / huge_page * huge_page : size;
}

}  // namespace

std::uint8_t* allocate_block(std::size_t size) {
    if (size == 0 || size > SIZE_MAX - 2 * huge_page) {
        return nullptr;
    }
    const std::size_t length = mapped_length(size);
    if (!wants_huge_pages(size)) {
        void* block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        return block == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(block);
    }
    // Reserve one huge page more than needed, then trim both ends so that
    // what is kept starts on a huge-page boundary. A trim that fails only
    // leaves some address space reserved until the process ends.
    void* reserved = ::mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(reserved);
    const std::uintptr_t aligned = (start + huge_page - 1) & ~std::uintptr_t{huge_page - 1};
    const std::size_t head = aligned - start;
    if (head > 0) {
        ::munmap(reserved, head);
    }
    ::munmap(reinterpret_cast<void*>(aligned + length), huge_page - head);
    auto* block = reinterpret_cast<std::uint8_t*>(aligned);
    // Only advice: where huge pages are off, the block works with small ones.
    ::madvise(block, length, MADV_HUGEPAGE);
    return block;
}

void release_block(std::uint8_t* block, std::size_t size) {
    if (block != nullptr) {
        ::munmap(block, mapped_length(size));
    }
}

#else

std::uint8_t* allocate_block(std::size_t size) {
    if (size == 0) {
        return nullptr;
    }
    return static_cast<std::uint8_t*>(std::malloc(size));
}

void release_block(std::uint8_t* block, std::size_t /*size*/) {
    std::free(block);
}

#endif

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
