// The loader and the write-out, driven step by step inside this process, so
// that a test can act between the load and the core: the input mapped, then
// cut short by "another process", then converted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "bitmap/loader.hpp"
#include "bitmap/reduce_palette.hpp"
#include "common/messages.hpp"
#include "common/platform.hpp"
#include "common/run_state.hpp"
#include "front/run_conversion.hpp"
#include "tests/bmp_fixtures.hpp"

namespace palcrush {
namespace {

namespace fs = std::filesystem;
using testing::bmp;
using testing::Bytes;

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 256-colour image of a few pages, its paths in run_state, and the mapping
// policy put back after each test.
class Steps : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("palcrush-steps-" + std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        input_ = bmp({.width = 256, .height = 64});  // 17 462 bytes: five pages
        write_input();
        run_state = RunState{};
        run_state.input_path = dir_ / "in.bmp";
        run_state.output_path = dir_ / "out.bmp";
        saved_policy_ = platform::mapping_policy;
    }
    void TearDown() override {
        platform::mapping_policy = saved_policy_;
        run_state = RunState{};
        fs::remove_all(dir_);
    }

    void write_input() {
        std::ofstream(dir_ / "in.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(input_.data()),
                   static_cast<std::streamsize>(input_.size()));
    }

    // Opens both files and loads the input, as a run does.
    void load() {
        open_input();
        ASSERT_EQ(open_output(), 0);
        ASSERT_EQ(load_image(), 0);
    }

    // Reduces and writes the image, closes the output, and returns what was
    // printed; `result` takes reduce_palette's result.
    std::string reduce(int& result) {
        ::testing::internal::CaptureStdout();
        result = reduce_palette();
        std::fclose(run_state.output_stream);
        run_state.output_stream = nullptr;
        return ::testing::internal::GetCapturedStdout();
    }

    Bytes converted() const { return testing::masked(input_, 54, 1078, 4, input_.size()); }

    fs::path dir_;
    Bytes input_;
    platform::MappingPolicy saved_policy_{};
};

#if defined(_WIN32)
constexpr bool maps_files = false;
#else
constexpr bool maps_files = true;
#endif

// Mapped or read, the same bytes come out.
TEST_F(Steps, MappedAndReadInputsConvertTheSame) {
    for (const bool mapping : {true, false}) {
        platform::mapping_policy = {0, mapping};
        load();
        EXPECT_EQ(run_state.image.mapped, mapping && maps_files);
        int result = -1;
        EXPECT_EQ(reduce(result), "");
        EXPECT_EQ(result, 0);
        EXPECT_EQ(read_file(dir_ / "out.bmp"), converted()) << "mapping " << mapping;
        EXPECT_EQ(read_file(dir_ / "in.bmp"), input_) << "the input never changes";
    }
}

TEST_F(Steps, FilesBelowTheMappingSizeAreRead) {
    platform::mapping_policy = {input_.size() + 1, true};
    load();
    EXPECT_FALSE(run_state.image.mapped);
    int result = -1;
    reduce(result);
    EXPECT_EQ(read_file(dir_ / "out.bmp"), converted());
}

#if defined(__linux__)
std::string sjis_line(const messages::Message& message, const fs::path& path) {
    return messages::fill<char>(message.sjis, platform::path_for_pipe(path));
}

// Another process truncates the input after it is mapped and before the core
// runs. Cut to nothing, the core's first read of the header faults: the run
// reports the input unreadable and writes nothing.
TEST_F(Steps, InputCutToNothingAfterMappingIsUnreadable) {
    platform::mapping_policy = {0, true};
    load();
    ASSERT_TRUE(run_state.image.mapped);
    fs::resize_file(dir_ / "in.bmp", 0);

    int result = 0;
    EXPECT_EQ(reduce(result), sjis_line(messages::cannot_read, run_state.input_path));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(fs::file_size(dir_ / "out.bmp"), 0u);
    EXPECT_EQ(run_state.image.data, nullptr) << "the block is released";
}

// Cut after its colour table, the core finishes but the write from the
// mapping comes up short: the output cannot be written whole, and holds
// nothing from past the file's new end, on a page boundary or inside a page
// (whose rest the kernel fills with zeros).
TEST_F(Steps, InputCutShortAfterMappingFailsTheWrite) {
    for (const std::size_t cut : {std::size_t{8192}, std::size_t{5000}}) {
        write_input();
        platform::mapping_policy = {0, true};
        load();
        ASSERT_TRUE(run_state.image.mapped);
        fs::resize_file(dir_ / "in.bmp", cut);

        int result = 0;
        EXPECT_EQ(reduce(result), sjis_line(messages::cannot_write, run_state.output_path));
        EXPECT_EQ(result, -1);
        EXPECT_EQ(read_file(dir_ / "out.bmp"), testing::cut(converted(), cut)) << cut;
    }
}
#endif

}  // namespace
}  // namespace palcrush
