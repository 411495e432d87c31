// The platform seam, on files made here.
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <sys/stat.h>
#endif

#include "platform/test_hook.hpp"
#include "tests/bmp_fixtures.hpp"
#include "tests/case_names.hpp"
#include "tests/copy_ways.hpp"
#include "tests/scratch.hpp"

namespace palcrush {
namespace {

namespace fs = std::filesystem;
using platform::Call;
using platform::Outcome;
using testing::PrintTo;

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
        EXPECT_EQ(std::fclose(stream), 0);
    }
    fs::remove_all(dir);
}

using testing::Bytes;
using testing::read_file;

// 300 000 bytes that differ from offset to offset, so a misplaced copy shows.
Bytes pattern() {
    Bytes bytes(300000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
    }
    return bytes;
}

class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testing::make_scratch_dir("seam");
        platform::test_hook = {};
    }
    void TearDown() override {
        platform::test_hook = {};
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

// A stream on `path` whose reads the system itself refuses: the file is
// open for writing only.
std::FILE* open_for_writing_only(const fs::path& path) {
#if defined(_WIN32)
    // The C runtime takes a stream opened "ab" for one that reads nothing,
    // without asking the system: a read stream on a descriptor that may
    // only write has its reads refused by the system.
    const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_BINARY);
    return fd < 0 ? nullptr : ::_fdopen(fd, "rb");
#else
    return std::fopen(path.c_str(), "ab");
#endif
}

// A read that fails is -1, never taken for the end of the file, which is 0.
TEST_F(Files, AFailedReadIsNotTheEnd) {
    testing::write_file(dir_ / "in", Bytes(100, 7));
    std::FILE* in = platform::open_for_reading(dir_ / "in");
    ASSERT_NE(in, nullptr);
    std::array<std::uint8_t, 200> bytes{};
    EXPECT_EQ(platform::read_at(in, 0, bytes), 100);
    EXPECT_EQ(platform::read_at(in, 100, bytes), 0);
    platform::test_hook.fail_from[static_cast<std::size_t>(platform::Call::read)] = 1;
    EXPECT_EQ(platform::read_at(in, 0, bytes), -1);
    EXPECT_EQ(platform::read_at(in, 100, bytes), -1);
    EXPECT_TRUE(platform::close(in));
    // A read that the system itself refuses, here of a file open for
    // writing only, is -1 as well, at the start and past the end alike.
    platform::test_hook.fail_from = {};
    std::FILE* unreadable = open_for_writing_only(dir_ / "in");
    ASSERT_NE(unreadable, nullptr);
    EXPECT_EQ(platform::read_at(unreadable, 0, bytes), -1);
    EXPECT_EQ(platform::read_at(unreadable, 100, bytes), -1);
    (void)std::fclose(unreadable);  // which its failed reads may fail too
    EXPECT_EQ(read_file(dir_ / "in"), Bytes(100, 7));
    EXPECT_EQ(platform::test_hook.open_files, 0);
}

// However the copy is made, it ends as the last way tells: done, the input
// ended, or a read or a write failed; never one for another. Only the bytes
// asked for reach the output, from where it stood.
struct CopyCase {
    const char* name;
    std::uint64_t count;
    Call failing;
    unsigned nth;  // the call of its kind that fails, and every later one; 0: none
    Outcome end;
    std::size_t written;  // of the bytes asked for
};

// clang-format off
constexpr CopyCase copy_cases[] = {
    {.name = "Whole",      .count = 200000, .failing = Call::read,  .nth = 0,
     .end = Outcome::done,         .written = 200000},
    {.name = "InputEnds",  .count = 400000, .failing = Call::read,  .nth = 0,
     .end = Outcome::read_failed,  .written = 299000},
    {.name = "ReadFails",  .count = 200000, .failing = Call::read,  .nth = 1,
     .end = Outcome::read_failed,  .written = 0},
    {.name = "WriteFails", .count = 200000, .failing = Call::write, .nth = 1,
     .end = Outcome::write_failed, .written = 0},
    {.name = "FlushFails", .count = 200000, .failing = Call::flush, .nth = 1,
     .end = Outcome::write_failed, .written = 0},
};
// clang-format on

class Copy : public Files,
             public ::testing::WithParamInterface<std::tuple<testing::CopyWay, CopyCase>> {};

TEST_P(Copy, EndsAsItReallyEnded) {
    const auto& [way, c] = GetParam();
    const Bytes input = pattern();
    testing::write_file(dir_ / "in", input);
    testing::allow_only(way);
    std::FILE* in = platform::open_for_reading(dir_ / "in");
    std::FILE* out = platform::open_for_writing(dir_ / "out");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    const Bytes before = {'h', 'e', 'a', 'd'};
    ASSERT_TRUE(platform::write(out, before));
    platform::test_hook.fail_from[static_cast<std::size_t>(c.failing)] = c.nth;
    EXPECT_EQ(platform::copy_range(in, 1000, c.count, out), c.end);
    platform::test_hook.fail_from = {};
    EXPECT_TRUE(platform::close(in));
    EXPECT_TRUE(platform::close(out));
    Bytes expected = before;
    expected.insert(expected.end(), input.begin() + 1000,
                    input.begin() + 1000 + static_cast<std::ptrdiff_t>(c.written));
    EXPECT_EQ(read_file(dir_ / "out"), expected);
    EXPECT_EQ(platform::test_hook.open_files, 0);
}

INSTANTIATE_TEST_SUITE_P(CopyWays, Copy,
                         ::testing::Combine(::testing::ValuesIn(testing::copy_ways),
                                            ::testing::ValuesIn(copy_cases)),
                         testing::CaseName{});

// An output is opened as it is, never emptied: an existing file keeps its
// bytes (a symbolic link to one leads to it), a missing one is created
// empty, and a symbolic link that leads nowhere is refused, with nothing
// created where it points.
TEST_F(Files, OpensAnOutputWithoutEmptyingIt) {
    testing::write_file(dir_ / "there", Bytes(5000, 0xAB));
    std::FILE* existing = platform::open_for_writing(dir_ / "there");
    std::FILE* created = platform::open_for_writing(dir_ / "new");
    ASSERT_NE(existing, nullptr);
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(platform::close(existing));
    EXPECT_TRUE(platform::close(created));
    EXPECT_EQ(read_file(dir_ / "there"), Bytes(5000, 0xAB));
    EXPECT_EQ(read_file(dir_ / "new"), Bytes{});
#if !defined(_WIN32)
    fs::create_symlink("there", dir_ / "link");
    fs::create_symlink("nowhere", dir_ / "dangling");
    std::FILE* linked = platform::open_for_writing(dir_ / "link");
    ASSERT_NE(linked, nullptr);
    EXPECT_TRUE(platform::truncate_to_empty(linked, dir_ / "link"));
    EXPECT_TRUE(platform::write(linked, Bytes{'x'}));
    EXPECT_TRUE(platform::close(linked));
    EXPECT_EQ(read_file(dir_ / "there"), Bytes{'x'});
    EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
    EXPECT_EQ(platform::open_for_writing(dir_ / "dangling"), nullptr);
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
#endif
    EXPECT_EQ(platform::test_hook.open_files, 0);
}

// An output cut to length 0 is written from its start; a cut that fails
// leaves it whole.
TEST_F(Files, TruncatesAnOutputToEmpty) {
    testing::write_file(dir_ / "out", Bytes(5000, 0xAB));
    std::FILE* out = platform::open_for_writing(dir_ / "out");
    ASSERT_NE(out, nullptr);
    platform::test_hook.fail_once[static_cast<std::size_t>(Call::write)] = 1;
    EXPECT_FALSE(platform::truncate_to_empty(out, dir_ / "out"));
    EXPECT_EQ(read_file(dir_ / "out"), Bytes(5000, 0xAB));
    EXPECT_TRUE(platform::truncate_to_empty(out, dir_ / "out"));
    EXPECT_TRUE(platform::write(out, Bytes{'a', 'b', 'c', 'd'}));
    EXPECT_TRUE(platform::close(out));
    EXPECT_EQ(read_file(dir_ / "out"), (Bytes{'a', 'b', 'c', 'd'}));
}

#if !defined(_WIN32)
// The open output moved away and a folder put in its place: a seam that cuts
// the open file cuts it; one that can only cut by name cannot, and says so,
// the file left whole. Either way true means that the open file is empty.
TEST_F(Files, ACutThatTheSystemRefusesIsNoCut) {
#if defined(PALCRUSH_SEAM_PORTABLE)
    constexpr bool cuts_the_open_file = false;
#else
    constexpr bool cuts_the_open_file = true;
#endif
    testing::write_file(dir_ / "out", Bytes(5000, 0xAB));
    std::FILE* out = platform::open_for_writing(dir_ / "out");
    ASSERT_NE(out, nullptr);
    fs::rename(dir_ / "out", dir_ / "moved");
    fs::create_directory(dir_ / "out");
    EXPECT_EQ(platform::truncate_to_empty(out, dir_ / "out"), cuts_the_open_file);
    EXPECT_TRUE(platform::close(out));
    EXPECT_EQ(read_file(dir_ / "moved"), cuts_the_open_file ? Bytes{} : Bytes(5000, 0xAB));
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

// Where a name's folder part ends and its last component starts, and the
// folder part resolved: a name in the root folder is there, whichever
// folder is current, and a name with no folder part is in the current one.
TEST_F(Files, ANameIsResolvedInItsOwnFolder) {
    fs::create_directory(dir_ / "sub");
    const fs::path real = fs::canonical(dir_);
    const fs::path home = fs::current_path();
    fs::current_path(dir_ / "sub");
    const struct {
        std::string name;
        std::string folder;  // as split
        std::string key;     // resolved
    } cases[] = {
        {"/x.bmp", "/", "/x.bmp"},
        {"//x.bmp", "//", "/x.bmp"},
        {"x.bmp", "", (real / "sub" / "x.bmp").string()},
        {"../x.bmp", "../", (real / "x.bmp").string()},
        {"./../sub//x.bmp", "./../sub//", (real / "sub" / "x.bmp").string()},
        {(dir_ / "x.bmp").string(), dir_.string() + "/", (real / "x.bmp").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::NameParts parts = platform::split_name(c.name);
        EXPECT_EQ(parts.folder.string(), c.folder);
        EXPECT_EQ(parts.name.string(), "x.bmp");
        EXPECT_EQ(platform::name_key(platform::real_folder(parts.folder), parts.name), c.key);
    }
    fs::current_path(home);
}
#endif

// An input of data and holes, copied or written over a range that starts
// and ends anywhere: the output holds exactly the range's bytes, its zeros
// included, at its own length; where the input has holes that the system
// tells, the output has holes too.
struct HoleCase {
    const char* name;
    std::uint64_t from;
    std::uint64_t to;
};

constexpr std::uint64_t hole = 1 << 20;  // each hole, and each stretch of data, 1 MiB

// Data, a hole, data, a hole to 4 MiB, data to 5 MiB, written to `path`;
// `input` gets its bytes, the holes' zeros included.
void write_data_and_holes(const fs::path& path, Bytes& input) {
    input.assign(5 * hole, 0);
    std::FILE* made = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(made, nullptr);
    for (const std::uint64_t data : {std::uint64_t{0}, 2 * hole, 4 * hole}) {
        for (std::uint64_t at = data; at < data + hole; ++at) {
            input[at] = static_cast<std::uint8_t>(at * 7 + at / 4096 + 1);
        }
        ASSERT_EQ(std::fseek(made, static_cast<long>(data), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(input.data() + data, 1, hole, made), hole);
    }
    ASSERT_EQ(std::fclose(made), 0);
}

// clang-format off
constexpr HoleCase hole_cases[] = {
    {"Whole",             0,              5 * hole},
    {"FromAHole",         hole + 100,     5 * hole},
    {"EndingInAHole",     0,              4 * hole - 7},
    {"EndingInData",      hole / 2,       3 * hole - 9},
    {"InOneHole",         hole + 1,       2 * hole - 1},
    {"ToTheEndOfAHole",   0,              4 * hole},
    {"FromTheLastData",   4 * hole,       5 * hole},
};
// clang-format on

class Holes : public Files,
              public ::testing::WithParamInterface<std::tuple<testing::CopyWay, HoleCase>> {};

TEST_P(Holes, TheOutputHoldsTheRangeAndKeepsItsHoles) {
    const auto& [way, c] = GetParam();
    testing::allow_only(way);
    Bytes input;
    ASSERT_NO_FATAL_FAILURE(write_data_and_holes(dir_ / "in", input));
    const Bytes range(input.begin() + static_cast<std::ptrdiff_t>(c.from),
                      input.begin() + static_cast<std::ptrdiff_t>(c.to));
    for (const bool copied : {true, false}) {
        SCOPED_TRACE(copied ? "copy_range" : "write_keeping_holes");
        fs::remove(dir_ / "out");
        std::FILE* in = platform::open_for_reading(dir_ / "in");
        std::FILE* out = platform::open_for_writing(dir_ / "out");
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(copied ? platform::copy_range(in, c.from, c.to - c.from, out, true)
                         : platform::write_keeping_holes(out, range, in, c.from),
                  Outcome::done);
        EXPECT_TRUE(platform::close(in));
        EXPECT_TRUE(platform::close(out));
        EXPECT_EQ(read_file(dir_ / "out"), range);
#if !defined(_WIN32) && !defined(PALCRUSH_SEAM_PORTABLE)
        struct stat in_info;
        struct stat out_info;
        ASSERT_EQ(::stat((dir_ / "in").c_str(), &in_info), 0);
        ASSERT_EQ(::stat((dir_ / "out").c_str(), &out_info), 0);
        if (in_info.st_blocks * 512 < in_info.st_size && c.to - c.from > 2 * hole) {
            EXPECT_LT(out_info.st_blocks * 512, out_info.st_size) << "a hole was filled";
        }
#endif
    }
    EXPECT_EQ(platform::test_hook.open_files, 0);
}

INSTANTIATE_TEST_SUITE_P(CopyWays, Holes,
                         ::testing::Combine(::testing::ValuesIn(testing::copy_ways),
                                            ::testing::ValuesIn(hole_cases)),
                         testing::CaseName{});

// A range over holes that runs past the input's end (the input cut short
// since it was measured) ends as the input did: read_failed, the output
// holding the bytes up to that end and nothing after, never the end taken
// for a hole and filled with zeros.
struct PastTheEndCase {
    const char* name;
    std::uint64_t length;  // the input cut to this
    std::uint64_t from;
    std::uint64_t to;
};

// clang-format off
constexpr PastTheEndCase past_the_end_cases[] = {
    {"EndingInData",      5 * hole,       2 * hole + 100, 6 * hole},
    {"EndingInAHole",     4 * hole,       hole / 2,       5 * hole},
    {"FromTheLastHole",   4 * hole,       3 * hole + 100, 5 * hole - 3},
    {"FromPastTheEnd",    3 * hole + 7,   4 * hole,       5 * hole},
};
// clang-format on

class HolesPastTheEnd
    : public Files,
      public ::testing::WithParamInterface<std::tuple<testing::CopyWay, PastTheEndCase>> {};

TEST_P(HolesPastTheEnd, AreNoHoles) {
    const auto& [way, c] = GetParam();
    testing::allow_only(way);
    Bytes input;
    ASSERT_NO_FATAL_FAILURE(write_data_and_holes(dir_ / "in", input));
    fs::resize_file(dir_ / "in", c.length);
    const std::uint64_t end = std::max(c.from, std::min(c.to, c.length));
    const Bytes held(input.begin() + static_cast<std::ptrdiff_t>(c.from),
                     input.begin() + static_cast<std::ptrdiff_t>(end));
    std::FILE* in = platform::open_for_reading(dir_ / "in");
    std::FILE* out = platform::open_for_writing(dir_ / "out");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(platform::copy_range(in, c.from, c.to - c.from, out, true), Outcome::read_failed);
    EXPECT_TRUE(platform::close(in));
    EXPECT_TRUE(platform::close(out));
    EXPECT_EQ(read_file(dir_ / "out"), held);
    EXPECT_EQ(platform::test_hook.open_files, 0);
}

INSTANTIATE_TEST_SUITE_P(CopyWays, HolesPastTheEnd,
                         ::testing::Combine(::testing::ValuesIn(testing::copy_ways),
                                            ::testing::ValuesIn(past_the_end_cases)),
                         testing::CaseName{});

// Two names of one file are one identity, hard links included (where the
// only key is the canonical path, through the link); another file is not.
TEST_F(Files, IdentitiesSeeHardLinks) {
    testing::write_file(dir_ / "a.bmp", Bytes(10, 1));
    testing::write_file(dir_ / "c.bmp", Bytes(10, 1));
    fs::create_hard_link(dir_ / "a.bmp", dir_ / "b.bmp");
    fs::create_directory(dir_ / "sub");
    const auto a = platform::file_identity(dir_ / "a.bmp");
    const auto a_again = platform::file_identity(dir_ / "sub" / ".." / "a.bmp");
    const auto b = platform::file_identity(dir_ / "b.bmp");
    const auto c = platform::file_identity(dir_ / "c.bmp");
    ASSERT_TRUE(a && a_again && b && c);
    EXPECT_TRUE(platform::one_file(*a, *a_again));
    EXPECT_TRUE(platform::one_file(*a, *b));
    EXPECT_TRUE(platform::one_file(*b, *a));
    EXPECT_FALSE(platform::one_file(*a, *c));
    EXPECT_FALSE(platform::one_file(*b, *c));
    EXPECT_FALSE(platform::file_identity(dir_ / "missing.bmp"));
    // The file open for reading is the file its name names, a regular file
    // of its size.
    std::FILE* open = platform::open_for_reading(dir_ / "a.bmp");
    ASSERT_NE(open, nullptr);
    const auto opened = platform::describe(open, dir_ / "a.bmp");
    EXPECT_TRUE(platform::close(open));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(platform::one_file(opened->identity, *b));
    EXPECT_FALSE(platform::one_file(opened->identity, *c));
    EXPECT_TRUE(opened->regular);
    EXPECT_FALSE(opened->folder);
    EXPECT_EQ(opened->size, 10u);
}

// Equal keys are one file when the volumes agree and are known; a volume of
// all zero bytes is unknown (as Wine reports for some mounts), and then the
// stamps must agree as well.
TEST(Identity, AnUnknownVolumeNeedsTheStampsToAgree) {
    const std::string zero(4, '\0');
    const std::string serial = "\x12\x34\x56\x78";
    const auto id = [](const std::string& volume, const std::string& stamp) {
        return platform::FileIdentity{.key = "file 7", .volume = volume, .stamp = stamp};
    };
    EXPECT_TRUE(platform::one_file(id(serial, "a"), id(serial, "b")));
    EXPECT_FALSE(platform::one_file(id(zero, "a"), id(zero, "b")));
    EXPECT_TRUE(platform::one_file(id(zero, "a"), id(zero, "a")));
    EXPECT_TRUE(platform::one_file(id(serial, "a"), id("\x9a\xbc\xde\xf0", "a")));
    EXPECT_FALSE(platform::one_file(id(serial, "a"), id("\x9a\xbc\xde\xf0", "b")));
    EXPECT_TRUE(platform::one_file(id("", ""), id("", "")));  // POSIX: the key says it all
    EXPECT_FALSE(platform::one_file(platform::FileIdentity{.key = "file 8"}, id("", "")));
}

#if !defined(_WIN32)
// One file number on two file systems is two files. /proc and /sys both have
// root folders numbered 1 on Linux. The one folder under a second name is
// asked of /sys, whose root stays as it is: /proc's link count follows the
// processes that come and go, and the standard library alone tells a file
// by it.
TEST(Identity, TheSameFileNumberOnTwoDevicesIsTwoFiles) {
    struct stat proc_info;
    struct stat sys_info;
    if (::stat("/proc", &proc_info) != 0 || ::stat("/sys", &sys_info) != 0 ||
        proc_info.st_ino != sys_info.st_ino || proc_info.st_dev == sys_info.st_dev) {
        GTEST_SKIP() << "needs /proc and /sys with one file number on two devices";
    }
    const auto proc = platform::file_identity("/proc");
    const auto sys = platform::file_identity("/sys");
    const auto sys_again = platform::file_identity("/sys/.");
    ASSERT_TRUE(proc && sys && sys_again);
    EXPECT_FALSE(platform::one_file(*proc, *sys));
    EXPECT_TRUE(platform::one_file(*sys, *sys_again));
}
#endif

// A folder has an identity of its own, the same under each of its names
// and another than that of a file in it.
TEST_F(Files, AFolderHasAnIdentity) {
    fs::create_directories(dir_ / "sub" / "inner");
    testing::write_file(dir_ / "sub" / "a.bmp", Bytes(10, 1));
    const auto folder = platform::file_identity(dir_ / "sub");
    const auto again = platform::file_identity(dir_ / "sub" / "inner" / "..");
    const auto inner = platform::file_identity(dir_ / "sub" / "inner");
    const auto file = platform::file_identity(dir_ / "sub" / "a.bmp");
    ASSERT_TRUE(folder && again && inner && file);
    EXPECT_TRUE(platform::one_file(*folder, *again));
    EXPECT_FALSE(platform::one_file(*folder, *inner));
    EXPECT_FALSE(platform::one_file(*folder, *file));
}

#if defined(_WIN32)
// The spellings of one file server's path are one path: the UNC form
// \\server\share, its verbatim \\?\UNC\server\share, in any case and with the
// dots and spaces the system drops at a name's end; another folder is
// another path. The verbatim path of a name keeps the name exactly and makes
// the folder part full, a server's as \\?\UNC\.
struct KeyCase {
    const char* name;
    const wchar_t* real_a;
    const wchar_t* name_a;
    const wchar_t* real_b;
    const wchar_t* name_b;
    bool one_path;
};

// clang-format off
constexpr KeyCase key_cases[] = {
    {"UncAndVerbatimUnc",   LR"(\\server\share\dir)",     L"a.bmp",
                            LR"(\\?\UNC\server\share\dir)", L"a.bmp",   true},
    {"UncTrailingSlash",    LR"(\\server\share\dir\)",   L"a.bmp",
                            LR"(\\?\UNC\server\share\dir)", L"a.bmp",   true},
    {"UncOtherCase",        LR"(\\server\share\dir)",     L"a.bmp",
                            LR"(\\SERVER\Share\DIR)",      L"A.BMP",   true},
    {"DriveAndVerbatim",    LR"(C:\x)",                     L"a.bmp",
                            LR"(\\?\C:\x)",                L"a.bmp",   true},
    {"NameCase",            LR"(\\?\C:\x)",                L"a.bmp",
                            LR"(\\?\C:\x)",                L"A.BMP",   true},
    {"TrailingDotsSpaces",  LR"(\\?\C:\x)",                L"a.bmp. .",
                            LR"(\\?\C:\x)",                L"a.bmp",   true},
    {"OtherShare",          LR"(\\server\share\dir)",     L"a.bmp",
                            LR"(\\?\UNC\server\other\dir)", L"a.bmp",   false},
    {"UncIsNoDrive",        LR"(\\?\UNC\server\share)",   L"a.bmp",
                            LR"(\\?\server\share)",         L"a.bmp",   false},
    {"OtherName",           LR"(\\?\C:\x)",                L"a.bmp",
                            LR"(\\?\C:\x)",                L"b.bmp",   false},
};
// clang-format on

class NameKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(NameKey, TellsTwoSpellingsApartOrNot) {
    const KeyCase& c = GetParam();
    const auto a = platform::name_key(Path(c.real_a), Path(c.name_a));
    const auto b = platform::name_key(Path(c.real_b), Path(c.name_b));
    EXPECT_EQ(a == b, c.one_path) << Path(a).string() << " | " << Path(b).string();
}

INSTANTIATE_TEST_SUITE_P(Spellings, NameKey, ::testing::ValuesIn(key_cases), testing::CaseName{});

struct VerbatimCase {
    const char* name;
    const wchar_t* given;
    const wchar_t* verbatim;
};

// clang-format off
constexpr VerbatimCase verbatim_cases[] = {
    {"Unc",            LR"(\\server\share\dir\a.bmp)", LR"(\\?\UNC\server\share\dir\a.bmp)"},
    {"UncSlashes",     L"//server/share/dir/a.bmp",     LR"(\\?\UNC\server\share\dir\a.bmp)"},
    {"UncUpAndBack",   LR"(\\server\share\dir\..\d\nul)", LR"(\\?\UNC\server\share\d\nul)"},
    {"Drive",          LR"(C:\dir\x.bmp.)",               LR"(\\?\C:\dir\x.bmp.)"},
    {"DevicePath",     LR"(\\.\C:\dir\com1.bmp)",        LR"(\\?\C:\dir\com1.bmp)"},
    {"AlreadyVerbatim", LR"(\\?\UNC\server\share\a.bmp)", LR"(\\?\UNC\server\share\a.bmp)"},
};
// clang-format on

class Verbatim : public ::testing::TestWithParam<VerbatimCase> {};

TEST_P(Verbatim, KeepsTheNameAndMakesTheFolderFull) {
    const VerbatimCase& c = GetParam();
    EXPECT_EQ(platform::verbatim(Path(c.given)).native(), std::wstring(c.verbatim));
}

INSTANTIATE_TEST_SUITE_P(Spellings, Verbatim, ::testing::ValuesIn(verbatim_cases),
                         testing::CaseName{});

// A Shift_JIS line names the file in code page 932.
TEST(WindowsLines, PipeGetsCodePage932) {
    EXPECT_EQ(platform::path_for_pipe(Path(L"\u753b\u50cf.bmp")), "\x89\xe6\x91\x9c.bmp");  // 画像
    EXPECT_EQ(platform::path_for_pipe(Path(L"\uadf8\ub9bc.bmp")), "??.bmp");  // 그림
    EXPECT_EQ(platform::path_for_pipe(Path(L"")), "");
    // No best fit: '?' for each character code page 932 cannot hold, never a
    // look-alike, and one for a surrogate pair or a lone surrogate.
    EXPECT_EQ(platform::path_for_pipe(Path(L"\u00fc\u00e9\u00a5\u00a6.bmp")), "????.bmp");
    EXPECT_EQ(platform::path_for_pipe(Path(L"\U0001F3A8\u753b.bmp")), "?\x89\xe6.bmp");
    EXPECT_EQ(platform::path_for_pipe(Path(std::wstring(L"a\xd800"
                                                        L"b"))),
              "a?b");
}
#endif

}  // namespace
}  // namespace palcrush
