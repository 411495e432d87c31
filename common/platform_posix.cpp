// The platform seam on Linux and other POSIX systems.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "common/messages.hpp"
#include "common/platform.hpp"

#ifndef PALCRUSH_MAP_MIN_SIZE
#define PALCRUSH_MAP_MIN_SIZE 0
#endif

namespace palcrush::platform {

MappingPolicy mapping_policy{PALCRUSH_MAP_MIN_SIZE, true};

std::vector<Path> arguments(int argc, char** argv) {
    std::vector<Path> paths;
    for (int i = 1; i < argc; ++i) {
        paths.emplace_back(argv[i]);
    }
    return paths;
}

std::FILE* open_for_reading(const Path& path) {
    return std::fopen(path.c_str(), "rb");
}

std::FILE* open_for_writing(const Path& path) {
    return std::fopen(path.c_str(), "wb");
}

bool same_file(std::FILE* open, const Path& open_path, const Path& path) {
    struct stat a;
    struct stat b;
    const int known = open != nullptr ? ::fstat(::fileno(open), &a) : ::stat(open_path.c_str(), &a);
    return known == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

std::int64_t file_length(std::FILE* stream) {
    if (::fseeko(stream, 0, SEEK_END) != 0) {
        return -1;
    }
    const std::int64_t length = ::ftello(stream);
    if (length < 0 || ::fseeko(stream, 0, SEEK_SET) != 0) {
        return -1;
    }
    return length;
}

#if defined(__linux__) && defined(MADV_HUGEPAGE)

// On Linux the tool's own memory is an anonymous mapping. Filling a fresh
// block of ordinary 4 KiB pages costs one page fault per page, which for a
// large file costs more than reading it. A block of at least one huge page is
// therefore aligned to huge pages and advised to use them (one fault per
// 2 MiB); a smaller block is faulted in whole by the kernel when it is mapped.
namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

bool wants_huge_pages(std::size_t size) {
    return size >= huge_page;
}

std::size_t mapped_length(std::size_t size) {
    return wants_huge_pages(size) ? (size + huge_page - 1) / huge_page * huge_page : size;
}

}  // namespace

std::uint8_t* allocate_memory(std::size_t size) {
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

void release_memory(std::uint8_t* memory, std::size_t size) {
    if (memory != nullptr) {
        ::munmap(memory, mapped_length(size));
    }
}

#else

std::uint8_t* allocate_memory(std::size_t size) {
    return size == 0 ? nullptr : static_cast<std::uint8_t*>(std::malloc(size));
}

void release_memory(std::uint8_t* memory, std::size_t /*size*/) {
    std::free(memory);
}

#endif

namespace {

// A private, writable mapping of the whole file. Its pages are the file's own
// pages in the page cache, so nothing is copied to make the block; a page the
// tool writes to becomes a private copy, and the file never changes. The
// pages are faulted in ahead while the mapping is still read-only: faulting
// them in writable would copy every one of them at once, and leaving them to
// fault one by one makes the write that sends them out several times slower.
// Making the mapping writable afterwards copies nothing yet.
// The input file behind the one mapped block, while there is one.
int mapped_source = -1;

#if defined(MAP_POPULATE)
constexpr int populate = MAP_POPULATE;
#else
constexpr int populate = 0;
#endif

std::uint8_t* map_file(int fd, std::size_t size) {
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | populate, fd, 0);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    if (::mprotect(mapping, size, PROT_READ | PROT_WRITE) != 0) {
        ::munmap(mapping, size);
        return nullptr;
    }
    return static_cast<std::uint8_t*>(mapping);
}

}  // namespace

bool map_input(std::FILE* stream, ImageBlock& block) {
    block = {};
    struct stat info;
    const int fd = ::fileno(stream);
    if (mapping_policy.enabled && fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) <= SIZE_MAX &&
        static_cast<std::uint64_t>(info.st_size) >= mapping_policy.min_size) {
        const auto size = static_cast<std::size_t>(info.st_size);
        if (std::uint8_t* mapping = map_file(fd, size)) {
            block = {mapping, size, true};
            // Kept to learn the file's length again should a write from the
            // mapping come up short; the input stream itself is closed soon.
            mapped_source = ::dup(fd);
            return true;
        }
        // Refused (a file system without mappings, no address space left):
        // the file is read instead.
    }
    return false;
}

void trim_to_source(const ImageBlock& block, std::FILE* output, std::size_t written) {
    struct stat info;
    if (block.mapped && mapped_source >= 0 && ::fstat(mapped_source, &info) == 0 &&
        info.st_size >= 0 && static_cast<std::uint64_t>(info.st_size) < written &&
        std::fflush(output) == 0) {
        // The file was cut short after it was mapped: the write sent the
        // rest of its last page, which the kernel fills with zeros.
        [[maybe_unused]] const int trimmed = ::ftruncate(::fileno(output), info.st_size);
    }
}

void release_block(ImageBlock& block) {
    if (block.mapped) {
        ::munmap(block.data, block.size);
        if (mapped_source >= 0) {
            ::close(mapped_source);
            mapped_source = -1;
        }
    } else {
        release_memory(block.data, block.size);
    }
    block = {};
}

namespace {

// Where a guarded step resumes when it touches a page that its file no
// longer backs.
sigjmp_buf resume_point;
volatile sig_atomic_t guarding = 0;

void on_bus_error(int signal) {
    if (guarding) {
        siglongjmp(resume_point, 1);
    }
    // A fault outside a guarded step is not ours to survive.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

bool run_over_block(const ImageBlock& block, void (*step)(void*), void* context) {
    if (!block.mapped) {
        step(context);
        return true;
    }
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = on_bus_error;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, &previous) != 0) {
        return false;
    }
    // The step is the pure core: it holds no lock and owns no resource, so
    // abandoning it half-way leaves nothing behind but a half-changed block,
    // which is then never written.
    if (sigsetjmp(resume_point, 1) != 0) {
        guarding = 0;
        ::sigaction(SIGBUS, &previous, nullptr);
        return false;
    }
    guarding = 1;
    step(context);
    guarding = 0;
    ::sigaction(SIGBUS, &previous, nullptr);
    return true;
}

bool output_is_for_a_person() {
    return ::isatty(STDOUT_FILENO) == 1 &&
           messages::locale_is_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"),
                                    std::getenv("LANG"));
}

std::string path_for_pipe(const Path& path) {
    return path.native();
}

Path::string_type line_for_person(const char* utf8_text, const Path* path) {
    return messages::fill<char>(utf8_text, path != nullptr ? path->native() : std::string());
}

bool write_for_person(const Path::string_type& line) {
    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
           std::fflush(stdout) == 0;
}

}  // namespace palcrush::platform
