// The platform seam, on files made here.
#include "common/platform.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace palcrush {
namespace {

namespace fs = std::filesystem;

TEST(FileLength, MeasuresWholeFilesPastThirtyTwoBits) {
    // Sparse files, so nothing this large is ever written. 4 300 000 000 bytes
    // is more than any 32-bit position holds; cut to 32 bits it would read as
    // a plausible 5 032 704.
    const fs::path path = fs::temp_directory_path() / "palcrush-file-length.bin";
    for (const std::uintmax_t size : {std::uintmax_t{0}, std::uintmax_t{1078},
                                      std::uintmax_t{2500000000}, std::uintmax_t{4300000000}}) {
        {
            std::FILE* made = std::fopen(path.string().c_str(), "wb");
            ASSERT_NE(made, nullptr);
            ASSERT_EQ(std::fclose(made), 0);
        }
        fs::resize_file(path, size);
        std::FILE* stream = std::fopen(path.string().c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(platform::file_length(stream), static_cast<std::int64_t>(size));
        EXPECT_EQ(std::ftell(stream), 0) << "the stream is left at its start";
        std::fclose(stream);
    }
    fs::remove(path);
}

TEST(AllocateMemory, SizesAroundTheHugePageBoundary) {
    // Every byte of the block is usable, whether it comes as small or huge pages.
    for (const std::size_t size : {std::size_t{2}, std::size_t{4096}, (std::size_t{2} << 20) - 1,
                                   std::size_t{2} << 20, (std::size_t{2} << 20) + 1}) {
        std::uint8_t* block = platform::allocate_memory(size);
        ASSERT_NE(block, nullptr) << size;
        block[0] = 0x11;
        block[size - 1] = 0x22;
        EXPECT_EQ(block[0], 0x11);
        EXPECT_EQ(block[size - 1], 0x22);
        platform::release_memory(block, size);
    }
    EXPECT_EQ(platform::allocate_memory(0), nullptr);
    platform::release_memory(nullptr, 0);
}

#if defined(_WIN32)
// A Shift_JIS line names the file in code page 932; a console line is the
// UTF-8 text in UTF-16, with the path whole and CR LF at its end.
TEST(WindowsLines, PipeGetsCodePage932AndConsoleGetsUtf16) {
    EXPECT_EQ(platform::path_for_pipe(Path(L"\u753b\u50cf.bmp")), "\x89\xe6\x91\x9c.bmp");  // 画像
    EXPECT_EQ(platform::path_for_pipe(Path(L"\uadf8\ub9bc.bmp")), "??.bmp");  // 그림
    EXPECT_EQ(platform::path_for_pipe(Path(L"")), "");

    const Path korean(L"\uadf8\ub9bc.bmp");
    EXPECT_EQ(platform::line_for_person("%sが見つかりません\n", &korean),
              L"\uadf8\ub9bc.bmp\u304c\u898b\u3064\u304b\u308a\u307e\u305b\u3093\r\n");
    EXPECT_EQ(platform::line_for_person("引数が違います\n", nullptr),
              L"\u5f15\u6570\u304c\u9055\u3044\u307e\u3059\r\n");
}
#endif

}  // namespace
}  // namespace palcrush
