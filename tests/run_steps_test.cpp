// The run's steps driven inside this process through their public entries,
// so that a test can act between them: the files opened, then the input cut
// short by "another process", then the output written; each way of copying
// forced in turn, the kernel's copies made to stop short, and reads, writes,
// flushes and closes made to fail through the platform seam's test hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include "bitmap/loader.hpp"
#include "bitmap/reduce_palette.hpp"
#include "common/messages.hpp"
#include "common/run_state.hpp"
#include "front/run_conversion.hpp"
#include "front/run_folder.hpp"
#include "platform/platform.hpp"
#include "platform/test_hook.hpp"
#include "platform/text.hpp"
#include "tests/bmp_fixtures.hpp"
#include "tests/case_names.hpp"
#include "tests/copy_ways.hpp"
#include "tests/scratch.hpp"

// The allocations of this program, the Nth of which (from 1) a test can make
// fail, as running out of memory does; 0: none fails.
namespace {
unsigned allocation_that_fails = 0;
// While set, every allocation fails.
bool no_memory_left = false;
}  // namespace

void* operator new(std::size_t size) {
    if (no_memory_left || (allocation_that_fails != 0 && --allocation_that_fails == 0)) {
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
#pragma GCC diagnostic pop

namespace palcrush {
namespace {

namespace fs = std::filesystem;
using platform::Call;
using platform::copied_by;
using platform::KernelWay;
using platform::test_hook;
using platform::Way;
using testing::bmp;
using testing::Bytes;
using testing::conversion_of;
using testing::CopyWay;
using testing::masked;
using testing::PrintTo;
using testing::read_file;
using testing::write_file;

std::string sjis_line(const messages::FileMessage& message, const fs::path& path) {
    return platform::fill<char>(message.sjis, platform::path_for_pipe(path));
}

std::string sjis_line(const messages::Message& message) {
    return message.sjis;
}

// A line of a run of several inputs, which names its input first.
std::string input_line(const fs::path& input, const messages::Message& message) {
    return platform::path_for_pipe(input) + ": " + message.sjis;
}

void fail_from(Call call, unsigned nth) {
    test_hook.fail_from[static_cast<std::size_t>(call)] = nth;
}

#if defined(__linux__) && !defined(PALCRUSH_SEAM_PORTABLE)
// The kernel's copies are there (qemu's user emulation passes them through).
constexpr bool kernel_copies = true;
#else
constexpr bool kernel_copies = false;
#endif

// Bytes [from, to) of a file.
struct ByteStretch {
    std::size_t from = 0;
    std::size_t to = 0;
};

// The paths of one run in a scratch folder, and the test hook put back
// after each test.
class StepsBase : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testing::make_scratch_dir("steps");
        run_state = RunState{};  // as a new process has it
        start_input(dir_ / "in.bmp", dir_ / "out.bmp");
        test_hook = {};
    }
    void TearDown() override {
        close_files();
        run_state = RunState{};
        test_hook = {};
        fs::remove_all(dir_);
    }

    // Writes `input` and converts it into a new output with the whole run;
    // returns what was printed, `status` the run's status.
    std::string convert(const Bytes& input, int& status) {
        write_file(dir_ / "in.bmp", input);
        fs::remove(dir_ / "out.bmp");
        ::testing::internal::CaptureStdout();
        status = run_conversion();
        return ::testing::internal::GetCapturedStdout();
    }

    // For the cases that act once the head is in memory and before the rest
    // is copied: opens both files (a new output, so nothing is emptied) and
    // reads the head; the hook counts calls and copied bytes from here on.
    // With `hole`, that stretch of the input (zeros in `input`) is left a
    // hole in the file.
    void load(const Bytes& input, ByteStretch hole = {}) {
        testing::write_file_with_hole(dir_ / "in.bmp", input, hole.from, hole.to);
        fs::remove(dir_ / "out.bmp");
        files_ = {};
        ASSERT_EQ(open_files(files_), 0);
        ASSERT_EQ(load_image(files_.input, false), 0);
        test_hook.made = {};
        test_hook.copied = {};
    }

    // Writes the output, keeping the input's holes where it has them,
    // closes both files, and returns what was printed; `result` takes
    // reduce_palette's, and `converted` whether it wrote the output whole.
    std::string finish(int& result, bool* converted = nullptr) {
        ::testing::internal::CaptureStdout();
        result = reduce_palette(files_.input, files_.input.sparse, converted);
        close_files();
        return ::testing::internal::GetCapturedStdout();
    }

    Bytes output() const { return read_file(dir_ / "out.bmp"); }

    fs::path dir_;
    OpenedFiles files_;
};

// Whether one of the kernel's ways may copy, where the test allows `allowed`.
bool kernel_may_copy(const CopyWay& allowed) {
    return kernel_copies && (allowed.copy_file_range || allowed.sendfile);
}

// The steps with the copy left to one way (CopyWays).
class Steps : public StepsBase, public ::testing::WithParamInterface<CopyWay> {
  protected:
    void SetUp() override {
        StepsBase::SetUp();
        testing::allow_only(GetParam());
    }

    // One way copied all `bytes`: one the test allows, and the buffer only
    // where none of the kernel's may.
    void expect_copied_by_one_way(std::uint64_t bytes) const {
        const CopyWay& allowed = GetParam();
        const auto& copied = test_hook.copied;
        EXPECT_EQ(std::count(copied.begin(), copied.end(), bytes), 1) << "one way copied it all";
        EXPECT_EQ(std::count(copied.begin(), copied.end(), 0u), platform::way_count - 1);
        EXPECT_EQ(copied_by(Way::buffer), kernel_may_copy(allowed) ? 0 : bytes);
        if (!allowed.copy_file_range) {
            EXPECT_EQ(copied_by(Way::copy_file_range), 0u);
        }
        if (!allowed.sendfile) {
            EXPECT_EQ(copied_by(Way::sendfile), 0u);
        }
    }
};

// 1078 + 1024 x 3000 bytes (2.9 MiB): the head, then almost three times the
// 1 MiB copy buffer, which the buffer's way fills twice and then in part.
const Bytes large = bmp({.width = 1024, .height = 3000});
// Just over one head.
const Bytes small = bmp({.width = 256, .height = 260});

TEST_P(Steps, ConvertsByteForByte) {
    for (const Bytes* input : {&small, &large}) {
        SCOPED_TRACE(input->size());
        test_hook.copied = {};
        int status = -1;
        EXPECT_EQ(convert(*input, status), "");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(output(), conversion_of(*input));
        EXPECT_EQ(read_file(dir_ / "in.bmp"), *input) << "the input never changes";
        expect_copied_by_one_way(input->size() - head_size);
        EXPECT_EQ(test_hook.open_files, 0);
    }
}

// `large` with [2 * head_size, 2 MB) zeros, which load leaves a hole (where
// the file system keeps them, and the seam tells them, the output is
// written keeping it).
const ByteStretch hole{2 * head_size, 2000000};
const Bytes large_with_hole = testing::zeroed(large, hole.from, hole.to);

// Another process cuts the input after its head was read and before the rest
// is copied: the input cannot be read to the output's end, and the output
// holds nothing the input did not. With holes, the end is no hole: cut
// inside data, inside the hole or before it, the output never gets zeros
// past where the input ends.
TEST_P(Steps, InputCutShortAfterTheHeadIsUnreadable) {
    const std::string unreadable = sjis_line(messages::cannot_read, run_state.input_path);
    for (const bool holes : {false, true}) {
        const Bytes& input = holes ? large_with_hole : large;
        const Bytes expected = conversion_of(input);
        for (const std::size_t cut :
             {std::size_t{0}, std::size_t{1000}, head_size, head_size + 5000, std::size_t{1000000},
              std::size_t{2500000}}) {
            SCOPED_TRACE(::testing::Message()
                         << (holes ? "with a hole, " : "") << "cut at " << cut);
            ASSERT_NO_FATAL_FAILURE(load(input, holes ? hole : ByteStretch{}));
            fs::resize_file(dir_ / "in.bmp", cut);

            int result = 0;
            EXPECT_EQ(finish(result), unreadable);
            EXPECT_EQ(result, -1);
            EXPECT_EQ(output(), testing::cut(expected, std::max(cut, head_size)));
            EXPECT_EQ(test_hook.open_files, 0);
        }
    }
}

// Another process writes into the input, in place, while it is copied: the
// table in the head and pixels past it, its length the same. The output
// then holds the old head and the new pixels, neither version's conversion:
// the input is asked once more after the copy, and the run fails with its
// read line. An input that cannot be asked again fails the same way.
TEST_P(Steps, InputChangedWhileCopiedIsUnreadable) {
    const std::string unreadable = sjis_line(messages::cannot_read, run_state.input_path);
    for (const bool changed : {true, false}) {
        SCOPED_TRACE(changed ? "changed" : "not to be asked again");
        ASSERT_NO_FATAL_FAILURE(load(large));
        if (changed) {
            // Written again until the system shows a change time of its own:
            // two writes within one tick of its clock look like one.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            for (std::uint8_t round = 1;; ++round) {
                std::FILE* file = std::fopen((dir_ / "in.bmp").string().c_str(), "r+b");
                ASSERT_NE(file, nullptr);
                for (const long at : {100L, 2000000L}) {
                    EXPECT_EQ(std::fseek(file, at, SEEK_SET), 0);
                    EXPECT_EQ(std::fputc(0xA5 ^ round, file), 0xA5 ^ round);
                }
                ASSERT_EQ(std::fclose(file), 0);
                std::FILE* again = platform::open_for_reading(dir_ / "in.bmp");
                ASSERT_NE(again, nullptr);
                const auto now = platform::describe(again, dir_ / "in.bmp");
                platform::close(again);
                ASSERT_TRUE(now);
                ASSERT_EQ(now->size, large.size());
                if (now->changed != files_.input.changed) {
                    break;
                }
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no change time moved";
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            test_hook.made = {};
        } else {
            test_hook.fail_once[static_cast<std::size_t>(Call::measure)] = 1;
        }

        int result = 0;
        EXPECT_EQ(finish(result), unreadable);
        test_hook.fail_once = {};
        EXPECT_EQ(result, -1);
        EXPECT_EQ(test_hook.made[static_cast<std::size_t>(Call::measure)], 1u)
            << "asked once more, once";
        EXPECT_EQ(output().size(), large.size()) << "copied whole before it was asked";
        EXPECT_EQ(test_hook.open_files, 0);
    }
}

// A header may put the table anywhere in the file: past the head, or across
// its end. Only those bytes are read again, and the output is still the
// whole file with just the table's channels changed.
TEST_P(Steps, TableAnywhereInTheFile) {
    for (const std::size_t table : {head_size - 100, head_size + 4096 + 7, std::size_t{2000001}}) {
        SCOPED_TRACE(table);
        const Bytes input = testing::with_u32(large, 14, static_cast<std::uint32_t>(table - 14));
        int status = -1;
        EXPECT_EQ(convert(input, status), "");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(output(), conversion_of(input, table));
    }
}

// A table past the head that runs beyond the output's end (the pixel rows
// end at 77878, then 2000 bytes that bfSize 0 leaves out): only the part of
// it before that end is written.
TEST_P(Steps, TablePastTheHeadEndsWithTheOutput) {
    const Bytes image = bmp({.width = 256, .height = 300});
    ASSERT_EQ(image.size(), 77878u);
    const std::size_t table = 77500;
    const Bytes input = testing::with_u32(
        testing::with_u32(testing::append(image, 2000, 0xEE), 14, table - 14), 2, 0);
    int status = -1;
    EXPECT_EQ(convert(input, status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output(), masked(input, table, image.size(), 4, image.size()));
}

// An RLE8 image whose bfSize counts its raw pixels, with codes that run far
// past the head: the output ends with the end-of-bitmap marker, and what
// follows it stays out.
const Bytes rle = testing::long_rle8(2000);
const Bytes rle_with_trailer =
    testing::with_u32(testing::append(rle, 3000, 0xEE), 2, 1078 + 100 * 2000);

TEST_P(Steps, Rle8WalkedPastTheHead) {
    ASSERT_GT(rle.size(), 2 * head_size);
    int status = -1;
    EXPECT_EQ(convert(rle_with_trailer, status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output(), masked(rle_with_trailer, 54, 1078, 4, rle.size()));
}

INSTANTIATE_TEST_SUITE_P(CopyWays, Steps, ::testing::ValuesIn(testing::copy_ways),
                         testing::CaseName{});

// A call that fails after the head was read: the failure's one line, -1, and
// in the output exactly the bytes written before it, whichever way copies.
// Calls are counted from just after the head was read. A fault that persists
// fails every later call of its kind too, as a full or broken device does; a
// passing one fails that call alone, so a failure that went unnoticed would
// show as a run that goes on. A kernel copy's failure is no verdict: where
// the kernel copies, the next way does what it could not, and a passing
// fault in a copy there leaves a whole conversion.
enum class Fault { persists, passes };
enum class Line { unreadable, unwritable };

struct FaultKind {
    const char* name;
    Fault fault;
};

constexpr FaultKind fault_kinds[] = {{"Persisting", Fault::persists}, {"Passing", Fault::passes}};

// An input, with where its table starts and where its output ends.
struct FaultInput {
    const Bytes* bytes;
    std::size_t table;
    std::size_t end;
};

// The table 4103 bytes past the head, and one past two megabytes.
constexpr std::size_t near_table = head_size + 4103;
constexpr std::size_t far_table = 2000001;
const Bytes table_near = testing::with_u32(large, 14, near_table - 14);
const Bytes table_far = testing::with_u32(large, 14, far_table - 14);
const FaultInput plain_input{&large, 54, large.size()};
const FaultInput near_input{&table_near, near_table, table_near.size()};
const FaultInput far_input{&table_far, far_table, table_far.size()};
const FaultInput rle_input{&rle_with_trailer, 54, rle.size()};

// The input cut short by another process once its head was read, at a point
// that the parts read before anything is written need: a window of the RLE8
// walk, or the table past the head. Such a part reads short, and nothing is
// written: a walk over bytes that are not there, or a table that was never
// read, would put something in the output that the input did not hold.
TEST_P(Steps, APartReadBeforeAnyWriteThatComesShortWritesNothing) {
    const struct {
        const char* name;
        const FaultInput* input;
        std::size_t cut;
    } cases[] = {
        {"walk's first window empty", &rle_input, head_size},
        {"walk's first window short", &rle_input, head_size + 5000},
        {"walk's second window short", &rle_input, 2 * head_size + 100},
        {"before a table past the head", &far_input, 1000000},
        {"inside a table past the head", &far_input, far_table + 500},
        {"inside a table just past the head", &near_input, near_table + 100},
    };
    const std::string unreadable = sjis_line(messages::cannot_read, run_state.input_path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load(*c.input->bytes));
        fs::resize_file(dir_ / "in.bmp", c.cut);
        int result = 0;
        EXPECT_EQ(finish(result), unreadable);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(output(), Bytes{}) << "written from a part that was not read";
        EXPECT_EQ(test_hook.open_files, 0);
    }
}

struct FaultCase {
    const char* name;
    const FaultInput* input;
    Call call;
    unsigned nth;  // the call of its kind that fails
    Line line;
    std::size_t written;  // bytes of the output in the file
    bool in_a_copy;       // the call is one of a copy of the input's bytes
};

// clang-format off
const FaultCase fault_cases[] = {
    {.name = "HeadWrite",                    .input = &plain_input, .call = Call::write, .nth = 1,
     .line = Line::unwritable, .written = 0,                 .in_a_copy = false},
    {.name = "CopyWrite",                    .input = &plain_input, .call = Call::write, .nth = 2,
     .line = Line::unwritable, .written = head_size,         .in_a_copy = true},
    {.name = "FlushBeforeTheCopy",           .input = &plain_input, .call = Call::flush, .nth = 1,
     .line = Line::unwritable, .written = head_size,         .in_a_copy = false},
    {.name = "WriteBeforeATablePastTheHead", .input = &near_input,  .call = Call::write, .nth = 2,
     .line = Line::unwritable, .written = head_size,         .in_a_copy = true},
    {.name = "TablePastTheHeadWrite",        .input = &near_input,  .call = Call::write, .nth = 3,
     .line = Line::unwritable, .written = near_table,        .in_a_copy = false},
    {.name = "WriteAfterATablePastTheHead",  .input = &near_input,  .call = Call::write, .nth = 4,
     .line = Line::unwritable, .written = near_table + 1024, .in_a_copy = true},
    {.name = "CopyRead",                     .input = &plain_input, .call = Call::read,  .nth = 1,
     .line = Line::unreadable, .written = head_size,         .in_a_copy = true},
    {.name = "TablePastTheHeadRead",         .input = &far_input,   .call = Call::read,  .nth = 1,
     .line = Line::unreadable, .written = 0,                 .in_a_copy = false},
    {.name = "Rle8WalkRead",                 .input = &rle_input,   .call = Call::read,  .nth = 1,
     .line = Line::unreadable, .written = 0,                 .in_a_copy = false},
};
// clang-format on

// Each fault case, persisting and passing, with the copy left to each way in
// turn.
class Faults : public StepsBase,
               public ::testing::WithParamInterface<std::tuple<CopyWay, FaultCase, FaultKind>> {
  protected:
    void SetUp() override {
        StepsBase::SetUp();
        testing::allow_only(std::get<0>(GetParam()));
    }
};

TEST_P(Faults, AFailureAfterTheHeadIsReportedOnce) {
    const auto& [way, c, kind] = GetParam();
    const FaultInput& input = *c.input;
    ASSERT_NO_FATAL_FAILURE(load(*input.bytes));
    const auto call = static_cast<std::size_t>(c.call);
    (kind.fault == Fault::passes ? test_hook.fail_once : test_hook.fail_from)[call] = c.nth;
    int result = 0;
    bool converted = false;
    const std::string printed = finish(result, &converted);
    test_hook.fail_from = {};
    test_hook.fail_once = {};
    const Bytes expected = masked(*input.bytes, input.table, input.table + 1024, 4, input.end);
    if (kind.fault == Fault::passes && c.in_a_copy && kernel_may_copy(way)) {
        EXPECT_EQ(printed, "");
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(converted) << "written whole";
        EXPECT_EQ(output(), expected);
    } else {
        EXPECT_EQ(printed, c.line == Line::unreadable
                               ? sjis_line(messages::cannot_read, run_state.input_path)
                               : sjis_line(messages::cannot_write, run_state.output_path));
        EXPECT_EQ(result, -1);
        EXPECT_FALSE(converted);
        EXPECT_EQ(output(), testing::cut(expected, c.written));
    }
    EXPECT_EQ(test_hook.open_files, 0);
}

INSTANTIATE_TEST_SUITE_P(CopyWays, Faults,
                         ::testing::Combine(::testing::ValuesIn(testing::copy_ways),
                                            ::testing::ValuesIn(fault_cases),
                                            ::testing::ValuesIn(fault_kinds)),
                         testing::CaseName{});

// The kernel's copies made to do less than asked, stop with 0 or fail part
// way: each way goes on exactly where the last stopped, so the output is
// still byte for byte, and the bytes each way copied show which ran.
struct KernelCase {
    const char* name;
    KernelWay copy_file_range;
    KernelWay sendfile;
    std::array<std::uint64_t, platform::way_count> copied;
};

class KernelCopy : public StepsBase, public ::testing::WithParamInterface<KernelCase> {};

constexpr std::uint64_t rest = 1078 + 1024 * 3000 - head_size;  // of `large`, past the head

TEST_P(KernelCopy, GoesOnWhereTheLastCallStopped) {
    if (!kernel_copies) {
        GTEST_SKIP() << "this system copies through the buffer alone";
    }
    const KernelCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(load(large));
    test_hook.copy_file_range = c.copy_file_range;
    test_hook.sendfile = c.sendfile;
    int result = -1;
    bool converted = false;
    EXPECT_EQ(finish(result, &converted), "");
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(converted) << "written whole";
    EXPECT_EQ(output(), conversion_of(large));
    EXPECT_EQ(test_hook.copied, c.copied);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, KernelCopy,
    ::testing::Values(
        KernelCase{"ManyShortCalls", {.most_per_call = 4096}, {}, {rest, 0, 0}},
        KernelCase{"ZeroPartWay",
                   {.stop_after = 100000, .stop_with_zero = true},
                   {},
                   {100000, rest - 100000, 0}},
        KernelCase{"FailurePartWay", {.stop_after = 100000}, {}, {100000, rest - 100000, 0}},
        // A 0 at once is no end of the input: the next way copies it all.
        KernelCase{"ZeroAtOnce", {.stop_after = 0, .stop_with_zero = true}, {}, {0, rest, 0}},
        KernelCase{"SendfileShortCalls", {.allowed = false}, {.most_per_call = 5000}, {0, rest, 0}},
        KernelCase{"BothStopPartWay",
                   {.most_per_call = 7000, .stop_after = 70000, .stop_with_zero = true},
                   {.stop_after = 50001},
                   {70000, 50001, rest - 120001}}),
    testing::CaseName{});

// The whole of run_conversion, with what it prints, its status and the files
// it leaves; no file stays open, whichever way it ends.
struct RunCase {
    enum Line { none, not_found, unreadable, unwritable, same, not_256 };
    const char* name = "";
    Bytes input = {};
    Bytes existing_output = {};  // what the output holds before the run, if it exists
    bool output_in_missing_folder = false;
    bool output_is_input = false;
    Call call = Call::read;
    unsigned nth = 0;  // the call that fails, and every later one of its kind
    Line line = none;
    Line then = none;  // a second line
    int status = 0;
    bool converted = false;     // the output holds the whole conversion
    bool output_kept = false;   // the output holds what it held before
    bool no_output = false;     // no output was created
    bool output_empty = false;  // the output exists and is empty
};

class Run : public StepsBase, public ::testing::WithParamInterface<RunCase> {};

TEST_P(Run, EndsWithItsLineAndClosesEveryFile) {
    const RunCase& c = GetParam();
    if (!c.input.empty()) {
        write_file(run_state.input_path, c.input);
    }
    if (!c.existing_output.empty()) {
        write_file(run_state.output_path, c.existing_output);
    }
    if (c.output_in_missing_folder) {
        start_input(dir_ / "in.bmp", dir_ / "missing" / "out.bmp");
    }
    if (c.output_is_input) {
        start_input(dir_ / "in.bmp", dir_ / "in.bmp");
    }
    if (c.nth != 0) {
        fail_from(c.call, c.nth);
    }
    ::testing::internal::CaptureStdout();
    const int status = run_conversion();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    test_hook.fail_from = {};

    const auto text = [](RunCase::Line line) -> std::string {
        switch (line) {
            case RunCase::none:
                break;
            case RunCase::not_found:
                return sjis_line(messages::not_found, run_state.input_path);
            case RunCase::unreadable:
                return sjis_line(messages::cannot_read, run_state.input_path);
            case RunCase::unwritable:
                return sjis_line(messages::cannot_write, run_state.output_path);
            case RunCase::same:
                return sjis_line(messages::same_file);
            case RunCase::not_256:
                return sjis_line(messages::not_256_colours);
        }
        return "";
    };
    EXPECT_EQ(printed, text(c.line) + text(c.then));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(test_hook.open_files, 0) << "a file was left open";
    EXPECT_EQ(run_state.input_stream, nullptr);
    EXPECT_EQ(run_state.output_stream, nullptr);
    if (c.converted) {
        EXPECT_EQ(read_file(run_state.output_path), conversion_of(c.input));
    }
    if (c.output_kept) {
        EXPECT_EQ(read_file(run_state.output_path), c.existing_output) << "the output was touched";
    }
    if (c.no_output) {
        EXPECT_FALSE(fs::exists(run_state.output_path)) << "an output was created";
    }
    if (c.output_empty) {
        EXPECT_EQ(read_file(run_state.output_path), Bytes{});
    }
    if (!c.input.empty()) {
        EXPECT_EQ(read_file(run_state.input_path), c.input) << "the input never changes";
    }
}

const Bytes four_bit = testing::four_bit_bmp();

INSTANTIATE_TEST_SUITE_P(
    Ends, Run,
    ::testing::Values(RunCase{.name = "Converted", .input = small, .converted = true},
                      RunCase{.name = "Refused", .input = four_bit, .line = RunCase::not_256},
                      RunCase{.name = "MissingInput", .line = RunCase::not_found, .status = -1},
                      RunCase{.name = "OutputCannotBeCreated",
                              .input = small,
                              .output_in_missing_folder = true,
                              .line = RunCase::unwritable,
                              .status = -1},
                      RunCase{.name = "SameFile",
                              .input = small,
                              .output_is_input = true,
                              .line = RunCase::same,
                              .status = -1},
                      // A file within the head needs no copy: the only flush is the last.
                      RunCase{.name = "FinalFlushFails",
                              .input = bmp(),
                              .call = Call::flush,
                              .nth = 1,
                              .line = RunCase::unwritable,
                              .status = -1},
                      RunCase{.name = "HeadReadFails",
                              .input = small,
                              .call = Call::read,
                              .nth = 1,
                              .line = RunCase::unreadable,
                              .status = -1},
                      // bfSize asks for 4 bytes past the 1090 measured: the
                      // read on past them fails, which is no end of the file.
                      RunCase{.name = "ReadingOnPastTheLengthFails",
                              .input = testing::cut(bmp(), 1090),
                              .call = Call::read,
                              .nth = 2,
                              .line = RunCase::unreadable,
                              .status = -1,
                              .output_empty = true},
                      // An output that holds another image is emptied, then written.
                      RunCase{.name = "ExistingOutputReplaced",
                              .input = small,
                              .existing_output = Bytes(300000, 0xAB),
                              .converted = true},
                      // Which file the open input is, nobody can say: nothing is
                      // created, let alone emptied.
                      RunCase{.name = "InputIdentityFails",
                              .input = small,
                              .call = Call::identify,
                              .nth = 1,
                              .line = RunCase::unreadable,
                              .status = -1,
                              .no_output = true},
                      RunCase{.name = "OutputIdentityFails",
                              .input = small,
                              .existing_output = Bytes(5000, 0xAB),
                              .call = Call::identify,
                              .nth = 2,
                              .line = RunCase::unwritable,
                              .status = -1,
                              .output_kept = true},
                      RunCase{.name = "OutputCannotBeEmptied",
                              .input = small,
                              .existing_output = Bytes(5000, 0xAB),
                              .call = Call::write,
                              .nth = 1,
                              .line = RunCase::unwritable,
                              .status = -1,
                              .output_kept = true},
                      // A missing input is named first, whatever the output step says.
                      RunCase{.name = "MissingInputAndOutputCannotBeCreated",
                              .output_in_missing_folder = true,
                              .line = RunCase::not_found,
                              .then = RunCase::unwritable,
                              .status = -1},
                      RunCase{.name = "MissingInputEmptiesTheOutput",
                              .existing_output = Bytes(5000, 0xAB),
                              .line = RunCase::not_found,
                              .status = -1,
                              .output_empty = true}),
    testing::CaseName{});

// Each file's close that fails, whichever is closed first, is reported with
// that file's line, once, and fails the run; the output is whole.
TEST_F(StepsBase, AFailedCloseNamesItsFile) {
    write_file(run_state.input_path, small);
    std::vector<std::string> lines;
    for (const unsigned nth : {1u, 2u}) {
        SCOPED_TRACE(nth);
        fs::remove(run_state.output_path);
        test_hook.made = {};
        test_hook.fail_once[static_cast<std::size_t>(Call::close)] = nth;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(run_conversion(), -1);
        lines.push_back(::testing::internal::GetCapturedStdout());
        test_hook.fail_once = {};
        EXPECT_EQ(read_file(run_state.output_path), conversion_of(small));
        EXPECT_EQ(test_hook.open_files, 0);
    }
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = {sjis_line(messages::cannot_read, run_state.input_path),
                                         sjis_line(messages::cannot_write, run_state.output_path)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

// An input that is shorter when the output is written than when it was
// opened fails the run, and nothing is written. Shrunk while the run emptied
// an output that held bytes (measured afresh), it was that output under a
// name the system showed as another file.
struct ShrunkCase {
    const char* name;
    std::size_t length = 0;    // the input cut to this between the steps
    bool output_held = false;  // the output held bytes, which the run empties
    // The file system cannot be asked afresh, so the length may be what it
    // cached: only an input now empty was the output.
    bool cached = false;
    bool same = false;  // the same-file line, else the read line
};

class Shrunk : public StepsBase, public ::testing::WithParamInterface<ShrunkCase> {};

TEST_P(Shrunk, FailsTheRunWithItsLine) {
    const ShrunkCase& c = GetParam();
    write_file(run_state.input_path, large);
    if (c.output_held) {
        write_file(run_state.output_path, Bytes(5000, 0xAB));
    }
    OpenedFiles files;
    ASSERT_EQ(open_files(files), 0);
    fs::resize_file(run_state.input_path, c.length);
    if (c.cached) {
        test_hook.fail_from[static_cast<std::size_t>(Call::measure)] = 1;
    }
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(write_output(files), -1);
    close_files();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              c.same ? sjis_line(messages::same_file)
                     : sjis_line(messages::cannot_read, run_state.input_path));
    EXPECT_EQ(read_file(run_state.output_path), Bytes{});
    EXPECT_EQ(test_hook.open_files, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, Shrunk,
    ::testing::Values(ShrunkCase{.name = "IsUnreadable", .length = 2000},
                      ShrunkCase{.name = "EmptiedWhileTheOutputWasNewIsUnreadable", .length = 0},
                      ShrunkCase{.name = "EmptiedLikeTheOutputIsTheSameFile",
                                 .length = 0,
                                 .output_held = true,
                                 .same = true},
                      ShrunkCase{.name = "ShorterOnceTheOutputWasEmptiedIsTheSameFile",
                                 .length = 2000,
                                 .output_held = true,
                                 .same = true},
                      ShrunkCase{.name = "ShorterByACachedLengthIsUnreadable",
                                 .length = 2000,
                                 .output_held = true,
                                 .cached = true},
                      ShrunkCase{.name = "EmptiedByACachedLengthIsTheSameFile",
                                 .length = 0,
                                 .output_held = true,
                                 .cached = true,
                                 .same = true}),
    testing::CaseName{});

// Out of memory at any allocation of an input's run, alone or in a folder:
// that input's read line and -1, nothing left open, and a folder run goes
// on with its next input. An output whole is never reported failed, and no
// output is converted twice: a later input of the first one's name takes
// its output only when the first failed. Out of memory before the folder
// run's first input, every input is named. Each allocation is made to fail
// in turn until the run makes no more.
TEST_F(StepsBase, OutOfMemoryNamesTheInput) {
    write_file(run_state.input_path, small);
    fs::create_directory(dir_ / "out");
    fs::create_directory(dir_ / "sub");
    write_file(dir_ / "b.bmp", small);
    write_file(dir_ / "sub" / "in.bmp", large);
    const Input input{run_state.input_path};
    const std::vector<Input> inputs = {input, {dir_ / "b.bmp"}, {dir_ / "sub" / "in.bmp"}};
    const auto read_line = [](const Input& of) {
        return sjis_line(messages::cannot_read, of.path);
    };
    const Path output = dir_ / "out.bmp";
    const Path folder = dir_ / "out";
    // The second input of the first one's name, refused once the first is
    // converted.
    const std::string taken = sjis_line(messages::cannot_write, output_in(folder, input.path));
    const Bytes small_converted = conversion_of(small);
    const Bytes large_converted = conversion_of(large);
    for (const bool into_folder : {false, true}) {
        SCOPED_TRACE(into_folder);
        bool ran_out = true;
        for (unsigned nth = 1; ran_out; ++nth) {
            SCOPED_TRACE(nth);
            fs::remove(dir_ / "out.bmp");
            fs::remove_all(dir_ / "out");
            fs::create_directory(dir_ / "out");
            run_state = RunState{};
            ::testing::internal::CaptureStdout();
            allocation_that_fails = nth;
            const int status =
                into_folder ? run_into_folder(inputs, folder) : run_input(input, output);
            ran_out = allocation_that_fails == 0;
            allocation_that_fails = 0;
            const std::string printed = ::testing::internal::GetCapturedStdout();
            EXPECT_EQ(test_hook.open_files, 0);
            EXPECT_FALSE(run_state.message_lost);
            if (!into_folder) {
                EXPECT_EQ(status, ran_out ? -1 : 0);
                EXPECT_EQ(printed, ran_out ? read_line(input) : "");
                continue;
            }
            EXPECT_EQ(status, -1);
            if (!ran_out) {
                EXPECT_EQ(printed, taken);
                break;
            }
            if (printed == read_line(inputs[0]) + read_line(inputs[1]) + read_line(inputs[2])) {
                // Before the first input: nothing made.
                EXPECT_TRUE(fs::is_empty(dir_ / "out"));
                continue;
            }
            // One input ran out, and only it is named (with the later input
            // of the first one's name refused when the first was converted);
            // or none, where the memory was for asking a whole output again.
            const bool first_failed = printed == read_line(inputs[0]);
            const bool second_failed = printed == read_line(inputs[1]) + taken;
            const bool third_failed = printed == read_line(inputs[2]);
            EXPECT_TRUE(first_failed || second_failed || third_failed || printed == taken)
                << printed;
            EXPECT_EQ(read_file(folder / "in.bmp"),
                      first_failed ? large_converted : small_converted)
                << "the first input's output";
            if (!second_failed) {
                EXPECT_EQ(read_file(folder / "b.bmp"), small_converted);
            } else if (fs::exists(folder / "b.bmp")) {
                EXPECT_NE(read_file(folder / "b.bmp"), small_converted)
                    << "a whole output was reported failed";
            }
        }
    }
}

// Two names that differ only in case are two files where their folder lists
// both; a folder whose listing fails cannot tell, and the output is refused
// untouched with the same-file line. (Windows takes any two such names for
// one file.)
TEST_F(StepsBase, NamesInTwoCasesAreOneFileUnlessTheFolderListsBoth) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows compares names in one case";
#endif
    const Bytes old(3000, 0x5A);
    start_input(dir_ / "in.bmp", dir_ / "IN.BMP");
    for (const bool listing_fails : {false, true}) {
        SCOPED_TRACE(listing_fails);
        write_file(run_state.input_path, small);
        write_file(run_state.output_path, old);
        test_hook = {};
        if (listing_fails) {
            // Each open file described (the input, then the output), then the listing.
            fail_from(Call::identify, 3);
        }
        ::testing::internal::CaptureStdout();
        const int status = run_conversion();
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, listing_fails ? -1 : 0);
        EXPECT_EQ(printed, listing_fails ? sjis_line(messages::same_file) : "");
        EXPECT_EQ(read_file(run_state.output_path), listing_fails ? old : conversion_of(small));
        EXPECT_EQ(read_file(run_state.input_path), small);
        EXPECT_EQ(test_hook.open_files, 0);
    }
}

// With no memory to put a line together, the line is still printed whole on
// a pipe or in a file, a file line and one that starts with its input alike:
// where one allocation failed, by putting it together once more; where none
// can be had, from a buffer of its own. On Windows a name must be converted,
// which needs memory: with none at all the line is lost there, and the run
// knows it.
TEST_F(StepsBase, ALineIsPrintedWithNoMemoryToPutItTogether) {
    const Path input = run_state.input_path;
    for (const bool none_at_all : {false, true}) {
        for (const bool prefixed : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "none at all " << none_at_all << ", prefixed " << prefixed);
            run_state = RunState{};
            start_input(input, dir_ / "out.bmp", prefixed ? Inputs::several : Inputs::one);
            const std::string line = prefixed ? input_line(input, messages::same_file)
                                              : sjis_line(messages::cannot_read, input);
            ::testing::internal::CaptureStdout();
            allocation_that_fails = 1;
            no_memory_left = none_at_all;
            if (prefixed) {
                messages::print(messages::same_file);
            } else {
                messages::print(messages::cannot_read, input);
            }
            no_memory_left = false;
            const bool ran_out = allocation_that_fails == 0;
            allocation_that_fails = 0;
            const std::string printed = ::testing::internal::GetCapturedStdout();
            EXPECT_TRUE(ran_out || none_at_all) << "the line needed no memory";
#if defined(_WIN32)
            if (none_at_all) {
                EXPECT_EQ(printed, "");
                EXPECT_TRUE(run_state.message_lost);
                continue;
            }
#endif
            EXPECT_EQ(printed, line);
            EXPECT_FALSE(run_state.message_lost);
        }
    }
}

// In a run into a folder, an output this run has converted into is refused
// for a later input of its name, untouched, and that input is closed again;
// one it only created empty (for a missing input) takes the later input.
TEST_F(StepsBase, AConvertedOutputTakesNoSecondInput) {
    for (const char* folder : {"missing", "first", "second", "out"}) {
        fs::create_directory(dir_ / folder);
    }
    write_file(dir_ / "first" / "a.bmp", small);
    write_file(dir_ / "second" / "a.bmp", large);
    const std::vector<Input> inputs = {
        {dir_ / "missing" / "a.bmp"}, {dir_ / "first" / "a.bmp"}, {dir_ / "second" / "a.bmp"}};
    const fs::path output = output_in(dir_ / "out", "a.bmp");

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run_into_folder(inputs, dir_ / "out"), -1);
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(printed, sjis_line(messages::not_found, inputs[0].path) +
                           sjis_line(messages::cannot_write, output));
    EXPECT_EQ(read_file(output), conversion_of(small));
    EXPECT_EQ(test_hook.open_files, 0) << "a file was left open";
}

// Inputs that no look-up can identify, each known only once open at its
// turn: an output that was already there may be any input still unknown, and
// is refused with the same-file line, untouched; one the run creates cannot
// be an input, and takes its conversion, while later inputs are unknown yet.
TEST_F(StepsBase, OnlyAnOutputThatWasThereMayBeAnUnknownInput) {
    fs::create_directory(dir_ / "in");
    const std::vector<Input> inputs = {
        {dir_ / "in" / "a.bmp"}, {dir_ / "in" / "b.bmp"}, {dir_ / "in" / "c.bmp"}};
    for (const Input& input : inputs) {
        write_file(input.path, small);
    }
    const Path folder = dir_ / "out";
    fs::create_directory(folder);
    const Bytes unrelated(3000, 0x5A);
    write_file(folder / "a.bmp", unrelated);
    fail_from(Call::look_up, 1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run_into_folder(inputs, folder), -1);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    test_hook.fail_from = {};
    EXPECT_EQ(printed, input_line(inputs[0].path, messages::same_file));
    EXPECT_EQ(read_file(folder / "a.bmp"), unrelated);
    EXPECT_EQ(read_file(folder / "b.bmp"), conversion_of(small));
    EXPECT_EQ(read_file(folder / "c.bmp"), conversion_of(small));
    for (const Input& input : inputs) {
        EXPECT_EQ(read_file(input.path), small);
    }
    EXPECT_EQ(test_hook.open_files, 0);
}

// A one-file run whose input cannot be opened, nor its name looked up,
// may be given any file as its input: an output that was already there is
// refused with the same-file line, untouched, and one the run creates cannot
// be the input, and is left empty. Each is told the input's own line first.
TEST_F(StepsBase, AnOutputThatWasThereMayBeAnInputNoOneCanName) {
    struct Case {
        const char* name;
        bool output_there;
        std::string after_not_found;  // the line that follows the input's
        Bytes output_after;
    };
    const Bytes unrelated(3000, 0x5A);
    const Case cases[] = {
        {.name = "existing output",
         .output_there = true,
         .after_not_found = sjis_line(messages::same_file),
         .output_after = unrelated},
        {.name = "output the run creates",
         .output_there = false,
         .after_not_found = "",
         .output_after = {}},
    };
    write_file(dir_ / "in.bmp", small);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "out.bmp");
        if (c.output_there) {
            write_file(dir_ / "out.bmp", unrelated);
        }
        test_hook.made = {};
        test_hook.fail_once[static_cast<std::size_t>(Call::open)] = 1;  // the input's
        test_hook.fail_once[static_cast<std::size_t>(Call::look_up)] = 1;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(run_conversion(), -1);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        test_hook.fail_once = {};
        EXPECT_EQ(printed, sjis_line(messages::not_found, dir_ / "in.bmp") + c.after_not_found);
        EXPECT_EQ(output(), c.output_after);
        EXPECT_EQ(read_file(dir_ / "in.bmp"), small);
        EXPECT_EQ(test_hook.open_files, 0);
    }
}

// An input whose identity the system cannot give (its look-up by name
// fails) may be any file. In a folder run whose out/a.bmp is a hard link of
// the input b.bmp, whichever look-up fails, in either order of the inputs,
// out/a.bmp is refused with the same-file line, b.bmp is never written over
// and its own output is converted.
TEST_F(StepsBase, AnInputThatCannotBeIdentifiedMayBeAnyFile) {
    fs::create_directory(dir_ / "in");
    const Input a{dir_ / "in" / "a.bmp"};
    const Input b{dir_ / "in" / "b.bmp"};
    const Bytes other = bmp({.width = 33, .height = 17});
    const Path folder = dir_ / "out";
    const std::string refused = input_line(a.path, messages::same_file);
    const auto look_ups = static_cast<std::size_t>(Call::look_up);
    for (const auto& inputs : {std::vector<Input>{b, a}, std::vector<Input>{a, b}}) {
        SCOPED_TRACE(inputs.front().path.string());
        unsigned made = 1;
        for (unsigned nth = 0; nth <= made; ++nth) {
            SCOPED_TRACE(nth);
            write_file(a.path, small);
            write_file(b.path, other);
            fs::remove_all(folder);
            fs::create_directory(folder);
            fs::create_hard_link(b.path, folder / "a.bmp");
            run_state = RunState{};
            test_hook.made = {};
            test_hook.fail_once[look_ups] = nth;
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(run_into_folder(inputs, folder), -1);
            const std::string printed = ::testing::internal::GetCapturedStdout();
            test_hook.fail_once = {};
            if (nth == 0) {
                made = test_hook.made[look_ups];
                ASSERT_GE(made, 2u) << "each input is looked up at the start";
            }
            EXPECT_EQ(read_file(b.path), other) << "an input was written over";
            EXPECT_EQ(read_file(a.path), small);
            EXPECT_EQ(printed, refused);
            EXPECT_EQ(read_file(folder / "b.bmp"), conversion_of(other));
            EXPECT_EQ(test_hook.open_files, 0);
        }
    }
}

}  // namespace
}  // namespace palcrush
