// The least program that does what palcrush does to a well-formed 8-bit BMP
// with a 40-byte header on Linux, for the benchmark to measure palcrush's
// start-up and checks against: it opens both files, reads the head, masks
// the colour table, writes the head and copies the rest in the kernel, and
// checks nothing it need not. It uses the C library's calls alone.
//
//   least_conversion INPUT OUTPUT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>

namespace {

unsigned char head[64 * 1024];

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return 1;
    }
    const int in = ::open(argv[1], O_RDONLY);
    struct stat info;
    if (in < 0 || ::fstat(in, &info) != 0) {
        return 1;
    }
    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        return 1;
    }
    const auto length = static_cast<std::size_t>(info.st_size);
    const std::size_t size = length < sizeof head ? length : sizeof head;
    if (::pread(in, head, size, 0) != static_cast<ssize_t>(size) || size < 54 + 1024) {
        return 1;
    }
    // 256 entries of blue, green, red and a reserved byte, after the headers.
    for (std::size_t entry = 54; entry < 54 + 1024; entry += 4) {
        head[entry] &= 0xF0;
        head[entry + 1] &= 0xF0;
        head[entry + 2] &= 0xF0;
    }
    if (::write(out, head, size) != static_cast<ssize_t>(size)) {
        return 1;
    }
    off_t at = static_cast<off_t>(size);
    for (std::size_t left = length - size; left > 0;) {
        const ssize_t copied = ::copy_file_range(in, &at, out, nullptr, left, 0);
        if (copied <= 0) {
            return 1;
        }
        left -= static_cast<std::size_t>(copied);
    }
    return ::close(in) == 0 && ::close(out) == 0 ? 0 : 1;
}
