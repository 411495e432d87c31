// The platform seam, on files made here.
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "tests/scratch.hpp"

namespace palcrush {
namespace {

namespace fs = std::filesystem;

TEST(FileLength, MeasuresWholeFilesPastThirtyTwoBits) {
    // Sparse files, so nothing this large is ever written. 4 300 000 000 bytes
    // is more than any 32-bit position holds; cut to 32 bits it would read as
    // a plausible 5 032 704.
    const fs::path dir = testing::make_scratch_dir("file-length");
    const fs::path path = dir / "sparse.bin";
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
        if (size > 4000000000) {
            // A read far past 4 GiB finds the hole's zeros, then the end.
            std::uint8_t bytes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
            EXPECT_EQ(platform::read_at(stream, size - 4, bytes), 4);
            EXPECT_EQ(bytes[0] | bytes[1] | bytes[2] | bytes[3], 0);
            EXPECT_EQ(platform::read_at(stream, size, bytes), 0);
        }
        std::fclose(stream);
    }
    fs::remove_all(dir);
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
