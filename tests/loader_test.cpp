// The run's steps driven one by one inside this process, so that a test can
// act between them: the head read, then the input cut short by "another
// process", then the output written; and each way of copying forced in turn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>

#include "bitmap/loader.hpp"
#include "bitmap/reduce_palette.hpp"
#include "common/messages.hpp"
#include "common/run_state.hpp"
#include "front/run_conversion.hpp"
#include "platform/platform.hpp"
#include "tests/bmp_fixtures.hpp"
#include "tests/scratch.hpp"

namespace palcrush {
namespace {

namespace fs = std::filesystem;
using testing::bmp;
using testing::Bytes;
using testing::masked;
using testing::write_file;

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string sjis_line(const messages::Message& message, const fs::path& path) {
    return messages::fill<char>(message.sjis, platform::path_for_pipe(path));
}

// Each way copy_range can take: the system's own copies, where it has them,
// or only the tool's bounded buffer.
struct CopyWay {
    const char* name;
    platform::CopyPolicy policy;
};

void PrintTo(const CopyWay& way, std::ostream* os) {
    *os << way.name;
}

// The paths of one run in a scratch folder, and the copy policy put back
// after each test.
class Steps : public ::testing::TestWithParam<CopyWay> {
  protected:
    void SetUp() override {
        dir_ = testing::make_scratch_dir("steps");
        run_state = RunState{};
        run_state.input_path = dir_ / "in.bmp";
        run_state.output_path = dir_ / "out.bmp";
        saved_policy_ = platform::copy_policy;
        platform::copy_policy = GetParam().policy;
    }
    void TearDown() override {
        platform::copy_policy = saved_policy_;
        close_input();
        if (run_state.output_stream != nullptr) {
            std::fclose(run_state.output_stream);
        }
        run_state = RunState{};
        fs::remove_all(dir_);
    }

    // Opens both files and reads the head, as a run does.
    void load(const Bytes& input) {
        write_file(dir_ / "in.bmp", input);
        open_input();
        ASSERT_EQ(open_output(), 0);
        ASSERT_EQ(load_image(), 0);
    }

    // Writes the output, closes both files, and returns what was printed;
    // `result` takes reduce_palette's result.
    std::string finish(int& result) {
        ::testing::internal::CaptureStdout();
        result = reduce_palette();
        close_input();
        std::fclose(run_state.output_stream);
        run_state.output_stream = nullptr;
        return ::testing::internal::GetCapturedStdout();
    }

    Bytes output() const { return read_file(dir_ / "out.bmp"); }

    fs::path dir_;
    platform::CopyPolicy saved_policy_{};
};

// 1078 + 1024 x 3000: the head, then three times the copy buffer and more.
const Bytes large = bmp({.width = 1024, .height = 3000});
// Just over one head.
const Bytes small = bmp({.width = 256, .height = 260});

TEST_P(Steps, ConvertsByteForByte) {
    for (const Bytes* input : {&small, &large}) {
        SCOPED_TRACE(input->size());
        ASSERT_NO_FATAL_FAILURE(load(*input));
        int result = -1;
        EXPECT_EQ(finish(result), "");
        EXPECT_EQ(result, 0);
        EXPECT_EQ(output(), masked(*input, 54, 1078, 4, input->size()));
        EXPECT_EQ(read_file(dir_ / "in.bmp"), *input) << "the input never changes";
    }
}

// Another process cuts the input after its head was read and before the rest
// is copied: the input cannot be read to the output's end, and the output
// holds nothing the input did not.
TEST_P(Steps, InputCutShortAfterTheHeadIsUnreadable) {
    const Bytes expected = masked(large, 54, 1078, 4, large.size());
    const std::string unreadable = sjis_line(messages::cannot_read, run_state.input_path);
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{1000}, head_size, head_size + 5000, std::size_t{2500000}}) {
        SCOPED_TRACE(cut);
        ASSERT_NO_FATAL_FAILURE(load(large));
        fs::resize_file(dir_ / "in.bmp", cut);

        int result = 0;
        EXPECT_EQ(finish(result), unreadable);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(output(), testing::cut(expected, std::max(cut, head_size)));
    }
}

// A header may put the table anywhere in the file: past the head, or across
// its end. Only those bytes are read again, and the output is still the
// whole file with just the table's channels changed.
TEST_P(Steps, TableAnywhereInTheFile) {
    for (const std::size_t table : {head_size - 100, head_size + 4096 + 7, std::size_t{2000001}}) {
        SCOPED_TRACE(table);
        const Bytes input = testing::with_u32(large, 14, static_cast<std::uint32_t>(table - 14));
        ASSERT_NO_FATAL_FAILURE(load(input));
        int result = -1;
        EXPECT_EQ(finish(result), "");
        EXPECT_EQ(result, 0);
        EXPECT_EQ(output(), masked(input, table, table + 1024, 4, input.size()));
    }
}

// An RLE8 image whose bfSize counts its raw pixels, with codes that run far
// past the head: the output ends with the end-of-bitmap marker, and what
// follows it stays out.
TEST_P(Steps, Rle8WalkedPastTheHead) {
    Bytes codes;
    for (int i = 0; i < 2000; ++i) {
        // 96 literal pixels, a run of 4, the end of the line: 102 bytes for
        // a row of 100 pixels.
        codes.insert(codes.end(), {0x00, 0x60});
        codes.insert(codes.end(), 0x60, static_cast<std::uint8_t>(i));
        codes.insert(codes.end(), {0x04, 0x03, 0x00, 0x00});
    }
    codes.insert(codes.end(), {0x00, 0x01});
    const Bytes rle = testing::rle8(codes, 100, 2000);
    const Bytes input = testing::with_u32(testing::append(rle, 3000, 0xEE), 2, 1078 + 100 * 2000);
    ASSERT_GT(rle.size(), 2 * head_size);
    ASSERT_NO_FATAL_FAILURE(load(input));
    int result = -1;
    EXPECT_EQ(finish(result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output(), masked(input, 54, 1078, 4, rle.size()));
}

INSTANTIATE_TEST_SUITE_P(CopyWays, Steps,
                         ::testing::Values(CopyWay{"SystemCopy", {true, true}},
                                           CopyWay{"Sendfile", {false, true}},
                                           CopyWay{"Buffer", {false, false}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace palcrush
