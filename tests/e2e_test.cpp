// The built tool, run as a separate process: what it prints (as bytes), its
// exit status, and what it leaves in the output and input files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/messages.hpp"
#include "emulator.hpp"
#include "tests/bmp_fixtures.hpp"
#include "tests/case_names.hpp"
#include "tests/columns.hpp"
#include "tests/process.hpp"
#include "tests/scratch.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#endif

namespace palcrush {
namespace {

namespace fs = std::filesystem;
using testing::bmp;
using testing::Bytes;
using testing::masked;
using testing::PrintTo;
using testing::read_file;
using testing::with_u16;
using testing::with_u32;
using testing::write_file;

#if defined(_WIN32)
constexpr std::int64_t failure = 4294967295;  // main's -1 as a Windows exit code
#else
constexpr std::int64_t failure = 255;  // main's -1 as a POSIX shell sees it
#endif

// `text` with each line feed as CR LF.
std::string with_crlf(const std::string& text) {
    std::string crlf;
    for (const char c : text) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return crlf;
}

// `text` with its "%s" replaced by `path`.
std::string filled(const char* text, const std::string& path) {
    std::string line = text;
    if (const auto at = line.find("%s"); at != std::string::npos) {
        line.replace(at, 2, path);
    }
    return line;
}

// Shift_JIS text as it reaches a pipe: standard output is in text mode, so
// on Windows each line feed leaves as CR LF.
std::string on_pipe(const std::string& text) {
#if defined(_WIN32)
    return with_crlf(text);
#else
    return text;
#endif
}

std::string line(const messages::Message& message) {
    return on_pipe(message.sjis);
}

std::string line(const messages::FileMessage& message, const std::string& path) {
    return on_pipe(filled(message.sjis, path));
}

// The tool under test: the one this build made (PALCRUSH_TOOL), or another
// that PALCRUSH_TOOL_UNDER_TEST names, such as an installed
// /usr/bin/palcrush.
const std::string& tool_path() {
    static const std::string path = [] {
        const char* named = std::getenv("PALCRUSH_TOOL_UNDER_TEST");
        return std::string(named != nullptr && *named != '\0' ? named : PALCRUSH_TOOL);
    }();
    return path;
}

// The program that starts the tool, and the arguments before the tool's own:
// the tool itself natively, the emulator when the tests run on another
// architecture (no binfmt handler is needed).
struct Command {
    std::string program;
    std::vector<std::string> args;
};

Command tool_with(std::vector<std::string> args, const std::string& tool = tool_path()) {
    std::vector<std::string> words = {PALCRUSH_EMULATOR_WORDS};
    words.push_back(tool);
    words.insert(words.end(), args.begin(), args.end());
    return {words.front(), std::vector<std::string>(words.begin() + 1, words.end())};
}

testing::ProcessResult palcrush(const std::vector<std::string>& args,
                                const std::optional<std::string>& input = std::nullopt,
                                const std::optional<std::vector<std::string>>& env = std::nullopt) {
    const Command command = tool_with(args);
    return testing::run_process(command.program, command.args, input, env);
}

#if !defined(_WIN32)
testing::ProcessResult palcrush_with(const testing::Descriptors& descriptors,
                                     const std::vector<std::string>& args) {
    const Command command = tool_with(args);
    return testing::run_with_descriptors(command.program, command.args, descriptors);
}

testing::ProcessResult palcrush_in_terminal(const std::vector<std::string>& args,
                                            const std::vector<std::string>& env) {
    const Command command = tool_with(args);
    return testing::run_in_terminal(command.program, command.args, env);
}

// Whether a pseudo-terminal can be opened here: where none can (a container
// without /dev/pts), no run in a terminal can start.
bool terminals_can_be_opened() {
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0) {
        return false;
    }
    ::close(terminal);
    return true;
}

#define SKIP_WITHOUT_TERMINALS()                                                         \
    if (!terminals_can_be_opened()) {                                                    \
        GTEST_SKIP() << "no pseudo-terminal can be opened here (errno " << errno << ")"; \
    }
#endif

// A name given as UTF-8, as the file system's own name.
fs::path utf8_path(const std::string& name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}

// Each test runs in an empty folder of its own under the temporary folder,
// which is the tool's working folder too, so the paths below are short and
// relative. A test that passed takes its folder away; one that failed leaves
// it, and says where, to be looked at.
class Tool : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        std::replace(name.begin(), name.end(), '/', '-');  // a parameterised test's name
        home_ = fs::current_path();
#if defined(_WIN32)
        // Under the working folder that the test runner gives (the build
        // folder): under Wine that is the drive mapping the Unix tree, which
        // the tests across drive letters need, where the temporary folder is
        // on C:.
        const fs::path root = home_ / "scratch";
        fs::create_directories(root);
        dir_ = testing::make_scratch_dir(name, root);
#else
        dir_ = testing::make_scratch_dir(name);
#endif
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(home_);
        if (HasFailure()) {
            std::cerr << "the failed test's files are in " << dir_.string() << '\n';
            return;
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

  private:
    fs::path home_;
    fs::path dir_;
};

// Runs that name files outside ASCII.
class Names : public Tool {};

// What the tool must make of the 256-colour image from the fixture builder.
Bytes converted_8bit(const Bytes& input) {
    return masked(input, 54, 1078, 4, input.size());
}

TEST_F(Tool, ConvertsTheSampleImage) {
    const Bytes input = read_file(PALCRUSH_SAMPLE);
    ASSERT_GT(input.size(), 1078u);

    const auto run = palcrush({PALCRUSH_SAMPLE, "out.bmp"});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file("out.bmp"), converted_8bit(input));
}

// Conversions recorded from the native build (tests/golden/make.sh): every
// build of the tool must write exactly these bytes.
TEST_F(Tool, ReproducesTheRecordedConversions) {
    const std::string golden = PALCRUSH_GOLDEN;
    const struct {
        std::string input;
        std::string expected;
    } recorded[] = {{PALCRUSH_SAMPLE, golden + "/sample.expected"},
                    {golden + "/one-bit.bmp", golden + "/one-bit.expected"},
                    {golden + "/core.bmp", golden + "/core.expected"},
                    {golden + "/short-table.bmp", golden + "/short-table.expected"},
                    {golden + "/trailer.bmp", golden + "/trailer.expected"}};
    for (const auto& r : recorded) {
        const auto run = palcrush({r.input, "out.bmp"});
        EXPECT_EQ(run.status, 0) << r.input;
        EXPECT_EQ(run.out, "") << r.input;
        EXPECT_EQ(read_file("out.bmp"), read_file(r.expected)) << r.input;
    }
}

TEST_F(Tool, ReplacesAnExistingOutput) {
    const Bytes input = bmp();
    write_file("in.bmp", input);
    write_file("out.bmp", Bytes(5000, 0xEE));

    const auto run = palcrush({"in.bmp", "out.bmp"});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file("out.bmp"), converted_8bit(input));
}

// Inputs that are converted: silently, with status 0, the output holding the
// expected bytes and the input left as it was.
struct ConversionCase {
    const char* name;
    Bytes input;
    Bytes expected;
};

ConversionCase conversion(const char* name, Bytes input, std::size_t table_start,
                          std::size_t table_end, std::size_t entry_size, std::size_t length) {
    Bytes expected = masked(input, table_start, table_end, entry_size, length);
    return {name, std::move(input), std::move(expected)};
}

class Conversion : public Tool, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversion, WritesTheReducedImageSilently) {
    const ConversionCase& c = GetParam();
    write_file("in.bmp", c.input);

    const auto run = palcrush({"in.bmp", "out.bmp"});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file("out.bmp"), c.expected);
    EXPECT_EQ(read_file("in.bmp"), c.input);
}

const Bytes odd_size_8bit = bmp({.width = 33, .height = 17});
const Bytes one_bit_image = bmp({.bits = 1, .width = 64, .height = 40});
const Bytes core_header_image = bmp({.header_size = 12, .width = 20, .height = 20});
// The length rules themselves are the core's (bmp_format_test.cpp); here,
// that the whole program writes past a bfSize that understates the pixels,
// and stops at one that leaves a trailer out.
const Bytes zero_bfsize = with_u32(bmp(), 2, 0);
const Bytes with_trailer = testing::append(bmp(), 64, 0xEE);

INSTANTIATE_TEST_SUITE_P(
    Inputs, Conversion,
    ::testing::Values(conversion("EightBit", odd_size_8bit, 54, 1078, 4, odd_size_8bit.size()),
                      // The pixels after a 2-entry table stay as they were.
                      conversion("OneBit", one_bit_image, 54, 62, 4, one_bit_image.size()),
                      conversion("CoreHeader", core_header_image, 26, 26 + 768, 3,
                                 core_header_image.size()),
                      conversion("BfSizeZero", zero_bfsize, 54, 1078, 4, zero_bfsize.size()),
                      conversion("TrailerExcluded", with_trailer, 54, 1078, 4, bmp().size())),
    testing::CaseName{});

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
};

class ArgumentCount : public Tool, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentCount, PrintsBothLinesAndCreatesNothing) {
    write_file("in.bmp", bmp());

    const auto run = palcrush(GetParam().args);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, line(messages::bad_arguments) + line(messages::usage));
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists("out.bmp"));
    EXPECT_FALSE(fs::exists("extra"));
}

INSTANTIATE_TEST_SUITE_P(Runs, ArgumentCount,
                         ::testing::Values(ArgumentCase{"None", {}},
                                           ArgumentCase{"One", {"in.bmp"}},
                                           ArgumentCase{"Three", {"in.bmp", "out.bmp", "extra"}},
                                           // Only the two words, exactly, answer.
                                           ArgumentCase{"ShortHelp", {"-h"}},
                                           ArgumentCase{"HelpInCapitals", {"--HELP"}},
                                           ArgumentCase{"VersionWithValue", {"--version=1"}},
                                           ArgumentCase{"LoneDash", {"-"}},
                                           // "--" ends the options: what is left counts.
                                           ArgumentCase{"OnlyTheEnd", {"--"}},
                                           ArgumentCase{"EndThenHelp", {"--", "--help"}},
                                           ArgumentCase{"EndThenVersion", {"--", "--version"}},
                                           ArgumentCase{"EndThenOne", {"--", "in.bmp"}}),
                         testing::CaseName{});

// The help's three lines as a pipe gets them: in English, or in Japanese
// as Shift_JIS (the fixed messages' encoding) or as UTF-8.
enum class HelpText { english, shift_jis, utf8 };

std::string help_on_pipe(HelpText text) {
    const messages::Message* lines[] = {&messages::usage, &messages::folder_usage,
                                        &messages::about};
    if (text == HelpText::english) {
        lines[0] = &messages::usage_in_english;
        lines[1] = &messages::folder_usage_in_english;
        lines[2] = &messages::about_in_english;
    }
    std::string help;
    for (const messages::Message* m : lines) {
        help += on_pipe(text == HelpText::utf8 ? m->utf8 : m->sjis);
    }
    return help;
}

// The environment of the runs below, and the help it asks for: on POSIX
// systems no locale at all, so English; on Windows the Wine run's locale
// (en_US, code page 1252: English; ja_JP, code page 932: Japanese).
#if defined(_WIN32)
const std::optional<std::vector<std::string>> no_locale = std::nullopt;
#else
const std::optional<std::vector<std::string>> no_locale = std::vector<std::string>{};
#endif

std::optional<HelpText> help_of_the_suite() {
#if defined(_WIN32)
    const char* expected = std::getenv("PALCRUSH_EXPECT_ACP");
    if (expected == nullptr) {
        return std::nullopt;
    }
    return std::string(expected) == "932" ? HelpText::shift_jis : HelpText::english;
#else
    return HelpText::english;
#endif
}

// --help and --version as the only argument: the usage lines of both forms
// and what the tool does, or its name and version, then status 0; nothing is
// created. On Windows /? asks for the help too.
TEST_F(Tool, HelpAndVersionAnswerAlone) {
    const std::optional<HelpText> text = help_of_the_suite();
    if (!text) {
        GTEST_SKIP() << "no Wine locale asked for: which language the help is in is not known";
    }
    const std::string help = help_on_pipe(*text);
    const auto asked = palcrush({"--help"}, std::nullopt, no_locale);
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.out, help);
    EXPECT_EQ(asked.err, "");

    const auto version = palcrush({"--version"}, std::nullopt, no_locale);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, on_pipe("palcrush " PALCRUSH_VERSION "\n"));

    const auto slash = palcrush({"/?"}, std::nullopt, no_locale);
#if defined(_WIN32)
    EXPECT_EQ(slash.status, 0);
    EXPECT_EQ(slash.out, help);
#else
    EXPECT_EQ(slash.status, 1);
    EXPECT_EQ(slash.out, line(messages::bad_arguments) + line(messages::usage));
#endif
    EXPECT_TRUE(fs::is_empty(fs::current_path()));
}

#if !defined(_WIN32)
// On a pipe the help is in the language that LC_ALL, LC_MESSAGES and LANG
// select (Japanese, or English for any other), and in Japanese it is UTF-8
// where LC_ALL, LC_CTYPE and LANG select UTF-8, Shift_JIS elsewhere. The
// version is the same under every locale, and so are the fixed lines: the
// usage after wrong arguments is Shift_JIS on a pipe whatever the locale.
struct HelpCase {
    const char* name;
    std::vector<std::string> env;
    HelpText text;
};

class HelpLanguage : public Tool, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(HelpLanguage, FollowsTheLocaleAndLeavesTheFixedLinesAlone) {
    const HelpCase& c = GetParam();
    const auto help = palcrush({"--help"}, std::nullopt, c.env);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, help_on_pipe(c.text));
    EXPECT_EQ(help.err, "");
    // No line wider than 79 columns, which an 80-column terminal would wrap
    // inside a word (in Shift_JIS a column for each byte).
    for (const std::string& shown : testing::lines_of(help.out)) {
        EXPECT_LE(c.text == HelpText::utf8 ? testing::utf8_columns(shown) : shown.size(), 79u)
            << shown;
    }

    const auto version = palcrush({"--version"}, std::nullopt, c.env);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "palcrush " PALCRUSH_VERSION "\n");

    const auto wrong = palcrush({"--help", "--version", "x"}, std::nullopt, c.env);
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, line(messages::bad_arguments) + line(messages::usage));
    EXPECT_TRUE(fs::is_empty(fs::current_path()));
}

INSTANTIATE_TEST_SUITE_P(
    Locales, HelpLanguage,
    ::testing::Values(
        HelpCase{"JapaneseUtf8", {"LANG=ja_JP.UTF-8"}, HelpText::utf8},
        HelpCase{"JapaneseUtf8Lowercase", {"LANG=ja_JP.utf8"}, HelpText::utf8},
        HelpCase{"JapaneseShiftJis", {"LANG=ja_JP.SJIS"}, HelpText::shift_jis},
        HelpCase{"JapaneseEucJp", {"LANG=ja_JP.eucJP"}, HelpText::shift_jis},
        HelpCase{"JapaneseLcAll", {"LC_ALL=ja_JP.UTF-8", "LANG=en_US.UTF-8"}, HelpText::utf8},
        HelpCase{"EnglishUtf8", {"LANG=en_US.UTF-8"}, HelpText::english},
        HelpCase{"CUtf8", {"LANG=C.UTF-8"}, HelpText::english},
        HelpCase{"NoLocale", {}, HelpText::english},
        HelpCase{"LcAllOverLang", {"LC_ALL=C", "LANG=ja_JP.UTF-8"}, HelpText::english},
        HelpCase{"LcMessagesOverLang", {"LC_MESSAGES=C", "LANG=ja_JP.UTF-8"}, HelpText::english},
        HelpCase{"LcMessagesJapanese", {"LC_MESSAGES=ja_JP.UTF-8", "LANG=C.UTF-8"}, HelpText::utf8},
        // The language comes from LC_MESSAGES, the character set from
        // LC_CTYPE: a Japanese language in a character set that is not UTF-8
        // gets Shift_JIS, and LC_CTYPE alone names no language.
        HelpCase{"LcMessagesJapaneseLcCtypeC",
                 {"LC_MESSAGES=ja_JP.UTF-8", "LC_CTYPE=C"},
                 HelpText::shift_jis},
        HelpCase{"LcCtypeAloneIsNoLanguage", {"LC_CTYPE=ja_JP.UTF-8"}, HelpText::english}),
    testing::CaseName{});
#endif

// With other arguments the two words are file names, as they always were.
TEST_F(Tool, HelpAndVersionAmongOtherArgumentsAreFileNames) {
    const auto help_input = palcrush({"--help", "out.bmp"});
    EXPECT_EQ(help_input.status, failure);
    EXPECT_EQ(help_input.out, line(messages::not_found, "--help"));
    EXPECT_EQ(fs::file_size("out.bmp"), 0u);

    write_file("in.bmp", bmp());
    const auto version_output = palcrush({"in.bmp", "--version"});
    EXPECT_EQ(version_output.status, 0);
    EXPECT_EQ(version_output.out, "");
    EXPECT_EQ(read_file("--version"), converted_8bit(bmp()));
}

// A first argument "--" ends the options, in both forms: it is dropped, and
// the names after it, a leading "-" or "--help" among them, are files.
// Anywhere else "--" is a name.
TEST_F(Tool, TwoDashesEndTheOptions) {
    write_file("-x.bmp", bmp());
    const auto plain = palcrush({"--", "-x.bmp", "out.bmp"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(read_file("out.bmp"), converted_8bit(bmp()));

    fs::create_directory("dir");
    const auto folder = palcrush({"--", "-x.bmp", "--help", "dir"});
    EXPECT_EQ(folder.status, failure);
    EXPECT_EQ(folder.out, line(messages::not_found, "--help"));
    EXPECT_EQ(read_file("dir/-x.bmp"), converted_8bit(bmp()));

    const auto help_as_input = palcrush({"--", "--help", "out.bmp"});
    EXPECT_EQ(help_as_input.status, failure);
    EXPECT_EQ(help_as_input.out, line(messages::not_found, "--help"));

    const auto second = palcrush({"-x.bmp", "--", "dir"});
    EXPECT_EQ(second.status, failure);
    EXPECT_EQ(second.out, line(messages::not_found, "--"));
}

// Inputs that are refused: the message, status 0 and an empty output. Which
// headers are refused, and as what, is the core's to tell (bmp_format_test.cpp);
// here, each kind of refusal through the whole program.
struct RefusalCase {
    const char* name;
    Bytes input;
    std::string out;  // what it prints about in.bmp
};

class Refusal : public Tool, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, PrintsItsLineAndLeavesAnEmptyOutput) {
    const RefusalCase& c = GetParam();
    write_file("in.bmp", c.input);

    const auto run = palcrush({"in.bmp", "out.bmp"});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::exists("out.bmp"));
    EXPECT_EQ(fs::file_size("out.bmp"), 0u);
    EXPECT_EQ(read_file("in.bmp"), c.input);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Refusal,
    ::testing::Values(RefusalCase{"Empty", {}, line(messages::not_bmp, "in.bmp")},
                      RefusalCase{"Text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'},
                                  line(messages::not_bmp, "in.bmp")},
                      RefusalCase{"FourBit", testing::four_bit_bmp(),
                                  line(messages::not_256_colours)}),
    testing::CaseName{});

// File names in several scripts, for input and output. On Windows they reach
// the tool as UTF-16, whatever the ANSI code page; elsewhere as UTF-8 bytes.
struct NameCase {
    const char* name;
    const char* input;
    const char* output;
};

class UnicodeName : public Tool, public ::testing::WithParamInterface<NameCase> {};

TEST_P(UnicodeName, ConvertsAndRefusesToOverwriteItself) {
    const NameCase& c = GetParam();
    const Bytes input = bmp();
    write_file(utf8_path(c.input), input);

    const auto run = palcrush({c.input, c.output});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(utf8_path(c.output)), converted_8bit(input));

    const auto same = palcrush({c.input, c.input});
    EXPECT_EQ(same.status, failure);
    EXPECT_EQ(same.out, line(messages::same_file));
    EXPECT_EQ(read_file(utf8_path(c.input)), input);
}

INSTANTIATE_TEST_SUITE_P(Names, UnicodeName,
                         ::testing::Values(NameCase{"Japanese", "画像.bmp", "出力.bmp"},
                                           NameCase{"Korean", "그림.bmp", "결과 파일.bmp"},
                                           NameCase{"Greek", "εικόνα.bmp", "έξοδος.bmp"},
                                           NameCase{"AccentedLatin", "café crème.bmp",
                                                    "résumé naïf.bmp"},
                                           NameCase{"Emoji", "🎨 palette.bmp", "out 🖼.bmp"}),
                         testing::CaseName{});

// How a name appears in a line on a pipe: its bytes as given on POSIX
// systems; on Windows in code page 932, with '?' for what it cannot hold.
struct ShownName {
    const char* name;
    const char* file;   // UTF-8, or bytes for POSIX systems only
    const char* cp932;  // as a Windows build prints it
};

constexpr ShownName missing_name{"Missing", "missing.bmp", "missing.bmp"};
constexpr ShownName japanese_name{"Japanese", "画像.bmp", "\x89\xe6\x91\x9c.bmp"};
constexpr ShownName korean_name{"Korean", "그림.bmp", "??.bmp"};
// No best fit: not "u.bmp", "e", "\\" or "|", which could name other files,
// and one '?' for a character outside the Basic Multilingual Plane.
constexpr ShownName accented_names{"AccentedAndSigns", "ü é ¥ ¦.bmp", "? ? ? ?.bmp"};
constexpr ShownName emoji_name{"Emoji", "🎨x.bmp", "?x.bmp"};

std::string shown(const ShownName& n) {
#if defined(_WIN32)
    return n.cp932;
#else
    return n.file;
#endif
}

// An input that names no file: its line names it exactly as given (on
// Windows in code page 932, one '?' for each character it cannot hold), with
// status -1, and the output it created stays empty. A path is never read as
// a format.
class NotFound : public Names, public ::testing::WithParamInterface<ShownName> {};

TEST_P(NotFound, NamesTheInputAndLeavesAnEmptyOutput) {
    const ShownName& n = GetParam();
    const auto run = palcrush({n.file, "out.bmp"});
    EXPECT_EQ(run.status, failure);
    EXPECT_EQ(run.out, line(messages::not_found, shown(n)));
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(fs::exists("out.bmp"));
    EXPECT_EQ(fs::file_size("out.bmp"), 0u);
}

std::vector<ShownName> missing_names() {
    std::vector<ShownName> names = {
        missing_name,   {"FormatCharacters", "%s%n%x.bmp", "%s%n%x.bmp"},
        japanese_name,  korean_name,
        accented_names, emoji_name};
#if !defined(_WIN32)
    // POSIX names are bytes, printed as given: a Shift_JIS name, and one that
    // is no text in any encoding.
    names.push_back({"ShiftJisBytes", "\x89\xe6\x91\x9c.bmp", ""});
    names.push_back({"NoText", "\xff\xfe\x80.bmp", ""});
#endif
    return names;
}

INSTANTIATE_TEST_SUITE_P(Names, NotFound, ::testing::ValuesIn(missing_names()),
                         testing::CaseName{});

// The same path twice, naming nothing: a missing input like any other, which
// leaves the output it created empty.
TEST_F(Names, SameMissingPathTwiceIsAMissingInput) {
    for (const ShownName& n : {missing_name, japanese_name}) {
        const auto run = palcrush({n.file, n.file});
        EXPECT_EQ(run.status, failure) << n.file;
        EXPECT_EQ(run.out, line(messages::not_found, shown(n))) << n.file;
        EXPECT_EQ(run.err, "");
        ASSERT_TRUE(fs::exists(utf8_path(n.file))) << n.file;
        EXPECT_EQ(fs::file_size(utf8_path(n.file)), 0u) << n.file;
    }
}

#if defined(_WIN32)
// The code page the test was started for (the Wine runs set it from the Unix
// locale): proves that the names above were tried under that code page.
TEST_F(Names, RunUnderTheExpectedCodePage) {
    const char* expected = std::getenv("PALCRUSH_EXPECT_ACP");
    if (expected == nullptr) {
        GTEST_SKIP() << "no code page asked for";
    }
    EXPECT_EQ(std::to_string(GetACP()), expected);
}

TEST(Manifest, DeclaresTheToolLongPathAware) {
    const std::wstring tool = utf8_path(tool_path()).wstring();
    HMODULE exe = LoadLibraryExW(tool.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(exe, nullptr);
    HRSRC found = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(found, nullptr) << "no application manifest";
    const DWORD size = SizeofResource(exe, found);
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(exe, found)));
    ASSERT_NE(bytes, nullptr);
    const std::string manifest(bytes, size);
    EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos)
        << manifest;
    FreeLibrary(exe);
}
#endif

TEST_F(Tool, LongPaths) {
#if defined(_WIN32)
    // Windows itself limits a whole path to 260 characters unless the system
    // opts in to longer ones; stay under that, well past 140 bytes.
    const int levels = 2;
    const std::size_t at_least = 150;
#else
    const int levels = 6;
    const std::size_t at_least = 300;
#endif
    fs::path dir;
    for (int i = 0; i < levels; ++i) {
        dir /= std::string(40, static_cast<char>('a' + i));
    }
    fs::create_directories(dir);
    const std::string in = (dir / (std::string(70, 'i') + ".bmp")).string();
    const std::string out = (dir / (std::string(70, 'o') + ".bmp")).string();
    ASSERT_GT(in.size(), at_least);
    const Bytes input = bmp();
    write_file(in, input);

    const auto converted = palcrush({in, out});
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(converted.out, "");
    EXPECT_EQ(read_file(out), converted_8bit(input));

    const std::string missing = in + ".missing";
    const auto run = palcrush({missing, out});
    EXPECT_EQ(run.status, failure);
    EXPECT_EQ(run.out, line(messages::not_found, missing));
}

// Output that cannot be created: one line naming it, and the input is never
// read (a missing input is not even noticed).
TEST_F(Tool, OutputCannotBeCreated) {
    const Bytes input = bmp();
    write_file("in.bmp", input);
    // A folder that does not exist, and a "folder" that is a file.
    for (const char* out : {"no/such/folder/out.bmp", "in.bmp/out.bmp"}) {
        for (const char* in : {"in.bmp", "missing.bmp"}) {
            const auto run = palcrush({in, out});
            EXPECT_EQ(run.status, failure) << in << " -> " << out;
            // A missing input is named first, whatever the output step says.
            const std::string missing =
                std::string(in) == "missing.bmp" ? line(messages::not_found, in) : "";
            EXPECT_EQ(run.out, missing + line(messages::cannot_write, out)) << in << " -> " << out;
            EXPECT_EQ(run.err, "");
        }
    }
    EXPECT_FALSE(fs::exists("no"));
    EXPECT_EQ(read_file("in.bmp"), input);
}

TEST_F(Tool, SameFileIsRefusedUntouched) {
    const Bytes input = bmp();
    write_file("in.bmp", input);
    fs::create_directory("sub");
    fs::create_hard_link("in.bmp", "hard.bmp");
    std::vector<std::string> outputs = {"in.bmp", "./in.bmp", "sub/../in.bmp", "hard.bmp",
                                        (fs::current_path() / "in.bmp").string()};
#if defined(_WIN32)
    // Windows paths ignore case and take either slash. (Symbolic links need
    // extra privileges there.)
    outputs.insert(outputs.end(), {"IN.BMP", "sub\\..\\in.bmp", ".\\In.Bmp"});
#else
    fs::create_symlink("in.bmp", "soft.bmp");
    outputs.push_back("soft.bmp");
#endif
    for (const auto& out : outputs) {
        const auto run = palcrush({"in.bmp", out});
        EXPECT_EQ(run.status, failure) << out;
        EXPECT_EQ(run.out, line(messages::same_file)) << out;
        EXPECT_EQ(read_file("in.bmp"), input) << out;
    }
}

#if !defined(_WIN32)
// Why /dev/full cannot stand for a full device here, if it cannot: it must
// be a character device that this user may write (a refused open fails any
// run for another reason).
std::optional<std::string> no_full_device() {
    struct stat info;
    if (::stat("/dev/full", &info) != 0 || !S_ISCHR(info.st_mode)) {
        return "needs /dev/full, the device";
    }
    if (::access("/dev/full", W_OK) != 0) {
        return "needs /dev/full writable by this user (uid " + std::to_string(::geteuid()) + ")";
    }
    return std::nullopt;
}
#endif

TEST_F(Tool, OutputOnAFullDevice) {
#if defined(_WIN32)
    // /dev/full is no Windows device; Wine passes the Unix path through.
    if (!testing::running_under_wine()) {
        GTEST_SKIP() << "needs /dev/full";
    }
#else
    if (const auto missing = no_full_device()) {
        GTEST_SKIP() << *missing;
    }
#endif
    // Small or large, the failure is reported once.
    for (const int height : {4, 4096}) {
        const Bytes input = bmp({.width = 256, .height = height});
        write_file("in.bmp", input);
        const auto run = palcrush({"in.bmp", "/dev/full"});
        EXPECT_EQ(run.status, failure) << height;
        EXPECT_EQ(run.out, line(messages::cannot_write, "/dev/full")) << height;
        EXPECT_EQ(read_file("in.bmp"), input);
    }
}

#if !defined(_WIN32)
TEST_F(Tool, AMessageThatCannotBePrintedFailsTheRun) {
    // With standard output on a full device a refusal goes unseen, so it must
    // not end like a conversion; a conversion prints nothing and is unaffected.
    if (const auto missing = no_full_device()) {
        GTEST_SKIP() << *missing;
    }
    const auto with_stdout_full = [](const std::string& in) {
        const Command command = tool_with(in == "--help" ? std::vector<std::string>{in}
                                                         : std::vector<std::string>{in, "out.bmp"});
        std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full", command.program};
        args.insert(args.end(), command.args.begin(), command.args.end());
        return testing::run_process("/bin/sh", args);
    };
    write_file("text.bmp", Bytes{'n', 'o', 't', '\n'});
    write_file("in.bmp", bmp());
    EXPECT_EQ(with_stdout_full("text.bmp").status, failure);
    EXPECT_EQ(with_stdout_full("missing.bmp").status, failure);
    EXPECT_EQ(with_stdout_full("--help").status, failure) << "a help text nobody saw";
    EXPECT_EQ(with_stdout_full("in.bmp").status, 0);
    EXPECT_EQ(read_file("out.bmp"), converted_8bit(bmp()));
}
#endif

#if !defined(_WIN32)
// What only the POSIX seam can do: the standard library alone can neither
// tell a closed descriptor, nor open without waiting, nor lock a file, nor
// tell holes. (Signals it can ignore, through <csignal>.)
#if defined(PALCRUSH_SEAM_PORTABLE)
#define SKIP_WITHOUT_POSIX_SEAM() GTEST_SKIP() << "needs the POSIX seam"
#else
#define SKIP_WITHOUT_POSIX_SEAM() static_cast<void>(0)
#endif

// Standard output a pipe that nobody reads, with SIGPIPE at its default (as a
// shell leaves it, for `palcrush ... | head -n 1`): the lines are lost, so the
// run ends with -1, but no signal ends it, and every input is still converted.
TEST_F(Tool, AClosedPipeOnStandardOutputEndsNothingEarly) {
    fs::create_directories("in");
    fs::create_directories("out");
    write_file("in/four.bmp", testing::four_bit_bmp());
    write_file("in/a.bmp", bmp());
    write_file("in/text.bmp", Bytes{'n', 'o'});
    write_file("in/b.bmp", bmp({.width = 33, .height = 17}));
    const testing::Descriptors unread{.output_unread = true};

    const auto missing = palcrush_with(unread, {"missing.bmp", "o.bmp"});
    EXPECT_EQ(missing.status, failure);

    const auto folder =
        palcrush_with(unread, {"in/four.bmp", "in/a.bmp", "in/text.bmp", "in/b.bmp", "out"});
    EXPECT_EQ(folder.status, failure);
    EXPECT_EQ(read_file("out/a.bmp"), converted_8bit(bmp()));
    EXPECT_EQ(read_file("out/b.bmp"), converted_8bit(bmp({.width = 33, .height = 17})));

    const auto converted = palcrush_with(unread, {"in/a.bmp", "single.bmp"});
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(read_file("single.bmp"), converted_8bit(bmp()));
}

// Standard input and output closed by the caller: no file the tool opens
// takes their numbers, so no line lands in an output. Every line is lost, so
// a refusal or a failure ends with -1; a conversion still ends with 0.
struct ClosedCase {
    const char* name;
    testing::Descriptors closed;
    const char* input;
    std::int64_t status;
    bool converted;  // else the output is empty
};

class ClosedDescriptors : public Tool, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedDescriptors, NoLineLandsInTheOutput) {
    SKIP_WITHOUT_POSIX_SEAM();
    const ClosedCase& c = GetParam();
    write_file("empty.bmp", {});
    write_file("deep.bmp", with_u16(bmp(), 28, 24));
    write_file("in.bmp", bmp());

    const auto run = palcrush_with(c.closed, {c.input, "out.bmp"});

    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file("out.bmp"), c.converted ? converted_8bit(bmp()) : Bytes{});
}

constexpr testing::Descriptors input_and_output{.input_closed = true, .output_closed = true};
constexpr testing::Descriptors output_only{.output_closed = true};

INSTANTIATE_TEST_SUITE_P(
    Runs, ClosedDescriptors,
    ::testing::Values(ClosedCase{"NotABmp", input_and_output, "empty.bmp", failure, false},
                      ClosedCase{"DepthRefused", input_and_output, "deep.bmp", failure, false},
                      ClosedCase{"Converted", input_and_output, "in.bmp", 0, true},
                      ClosedCase{"MissingInput", output_only, "missing.bmp", failure, false},
                      ClosedCase{"OutputOnlyNotABmp", output_only, "empty.bmp", failure, false},
                      ClosedCase{"OutputOnlyConverted", output_only, "in.bmp", 0, true}),
    testing::CaseName{});

// A FIFO can never be measured: with no writer it is unreadable at once,
// instead of a wait for one that never comes, and a folder run goes on.
TEST_F(Tool, AFifoInputIsUnreadableAtOnce) {
    SKIP_WITHOUT_POSIX_SEAM();
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    write_file("in.bmp", bmp());
    fs::create_directory("out");

    const auto single = palcrush_with({}, {"fifo", "out.bmp"});
    EXPECT_EQ(single.status, failure);
    EXPECT_EQ(single.out, line(messages::cannot_read, "fifo"));
    EXPECT_EQ(fs::file_size("out.bmp"), 0u);

    const auto folder = palcrush_with({}, {"fifo", "in.bmp", "out"});
    EXPECT_EQ(folder.status, failure);
    EXPECT_EQ(folder.out, line(messages::cannot_read, "fifo"));
    EXPECT_EQ(read_file("out/in.bmp"), converted_8bit(bmp()));
}

// An output that is a pipe: the kernel's copy between files refuses it, and
// the next way copies the rest, byte for byte.
// A pipe takes the kernel's copy in pieces: each goes on from the bytes
// already copied, up to the output's end and no further (the trailer that
// bfSize leaves out stays out).
TEST_F(Tool, WritesToAPipe) {
    const Bytes image = bmp({.width = 1024, .height = 300});
    ASSERT_GT(image.size(), 2 * 65536u);
    for (const bool trailer : {false, true}) {
        const Bytes input = trailer ? testing::append(image, 300000, 0xEE) : image;
        write_file("in.bmp", input);
        const auto run = palcrush({"in.bmp", "/dev/stdout"});
        EXPECT_EQ(run.status, 0);
        const Bytes expected = converted_8bit(image);
        EXPECT_EQ(run.out, std::string(expected.begin(), expected.end())) << trailer;
    }
}
#endif

#if !defined(_WIN32)
// A terminal that reads UTF-8 shows the messages in UTF-8; every other
// reader gets the Shift_JIS bytes. The path is printed as given either way.
struct TerminalCase {
    const char* name;
    std::vector<std::string> env;
    bool utf8;
    bool japanese_help = false;  // the locale's language is Japanese
};

class Terminal : public Tool, public ::testing::WithParamInterface<TerminalCase> {};

#if defined(PALCRUSH_SEAM_PORTABLE)
// The standard library cannot tell a terminal from a pipe: every reader gets
// the Shift_JIS bytes.
constexpr bool seam_knows_terminals = false;
#else
constexpr bool seam_knows_terminals = true;
#endif

TEST_P(Terminal, ShowsTheLinesInTheLocalesEncoding) {
    SKIP_WITHOUT_TERMINALS();
    const TerminalCase& c = GetParam();
    const bool utf8 = c.utf8 && seam_knows_terminals;
    // As the terminal shows it: each line feed becomes CR LF.
    const auto shown = [&](const auto& m, const std::string& path = {}) {
        return with_crlf(filled(utf8 ? m.utf8 : m.sjis, path));
    };
    write_file("in.bmp", bmp());
    write_file("four.bmp", testing::four_bit_bmp());

    const auto usage = palcrush_in_terminal({}, c.env);
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out, shown(messages::bad_arguments) + shown(messages::usage));

    // The help in the locale's language: in Japanese, UTF-8 under a UTF-8
    // locale whatever the seam can tell of terminals.
    const auto help = palcrush_in_terminal({"--help"}, c.env);
    EXPECT_EQ(help.status, 0);
    const HelpText help_text = !c.japanese_help ? HelpText::english
                               : c.utf8         ? HelpText::utf8
                                                : HelpText::shift_jis;
    EXPECT_EQ(help.out, with_crlf(help_on_pipe(help_text)));
    const auto version = palcrush_in_terminal({"--version"}, c.env);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, with_crlf("palcrush " PALCRUSH_VERSION "\n"));

    // The path whole, its folder part included.
    const auto missing = palcrush_in_terminal({"写真/画像.bmp", "out.bmp"}, c.env);
    EXPECT_EQ(missing.status, failure);
    EXPECT_EQ(missing.out, shown(messages::not_found, "写真/画像.bmp"));

    const auto refused = palcrush_in_terminal({"four.bmp", "out.bmp"}, c.env);
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.out, shown(messages::not_256_colours));

    const auto converted = palcrush_in_terminal({"in.bmp", "out.bmp"}, c.env);
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(converted.out, "");
    EXPECT_EQ(read_file("out.bmp"), converted_8bit(bmp()));

    // Into a folder, a line that names no file starts with its input.
    fs::create_directory("dir");
    const auto folder = palcrush_in_terminal({"four.bmp", "in.bmp", "dir"}, c.env);
    EXPECT_EQ(folder.status, 0);
    EXPECT_EQ(folder.out, with_crlf("four.bmp: ") + shown(messages::not_256_colours));
    EXPECT_EQ(read_file("dir/in.bmp"), converted_8bit(bmp()));
}

INSTANTIATE_TEST_SUITE_P(
    Locales, Terminal,
    ::testing::Values(TerminalCase{"Lang", {"LANG=C.UTF-8"}, true},
                      TerminalCase{"LcCtype", {"LC_CTYPE=C.UTF-8"}, true},
                      TerminalCase{"LcAllC", {"LC_ALL=C", "LANG=C.UTF-8"}, false},
                      TerminalCase{"LcAllOverLcCtype", {"LC_ALL=C.UTF-8", "LC_CTYPE=C"}, true},
                      TerminalCase{"LcCtypeOverLang", {"LC_CTYPE=C", "LANG=C.UTF-8"}, false},
                      TerminalCase{"NoLocale", {}, false},
                      TerminalCase{"Japanese", {"LANG=ja_JP.UTF-8"}, true, true},
                      TerminalCase{"JapaneseShiftJis", {"LANG=ja_JP.SJIS"}, false, true}),
    testing::CaseName{});

// A name that would drive the terminal (set its title, erase or colour the
// line, overwrite what came before) is shown there with its control
// characters made visible, under any locale; a pipe gets its exact bytes.
TEST_F(Tool, ANameNeverDrivesTheTerminal) {
    SKIP_WITHOUT_TERMINALS();
    const struct {
        std::string name;
        std::string shown;
    } names[] = {
        {"a\x1b]0;owned\x07"
         "b.bmp",
         "a\\x1b]0;owned\\x07b.bmp"},
        {"\x1b[2K\x1b[31mfake.bmp", "\\x1b[2K\\x1b[31mfake.bmp"},
        {"real.bmp\rfake.bmp", "real.bmp\\x0dfake.bmp"},
        {"x.bmp\b\b\b\b\bfake", "x.bmp\\x08\\x08\\x08\\x08\\x08fake"},
        {"csi\xc2\x9b"
         "31m.bmp",
         "csi\\x9b31m.bmp"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.shown);
        const auto piped = palcrush({n.name, "out.bmp"});
        EXPECT_EQ(piped.out, line(messages::not_found, n.name));
        if (!seam_knows_terminals) {
            continue;
        }
        const auto utf8 = palcrush_in_terminal({n.name, "out.bmp"}, {"LANG=C.UTF-8"});
        EXPECT_EQ(utf8.out, with_crlf(filled(messages::not_found.utf8, n.shown)));
        const auto other = palcrush_in_terminal({n.name, "out.bmp"}, {"LC_ALL=C"});
        EXPECT_EQ(other.out, with_crlf(filled(messages::not_found.sjis, n.shown)));
    }
}

TEST_F(Tool, APipeGetsShiftJisUnderAUtf8Locale) {
    const std::vector<std::string> env = {"LANG=C.UTF-8"};
    const auto usage = palcrush({}, std::nullopt, env);
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out, line(messages::bad_arguments) + line(messages::usage));

    const auto missing = palcrush({"画像.bmp", "out.bmp"}, std::nullopt, env);
    EXPECT_EQ(missing.status, failure);
    EXPECT_EQ(missing.out, line(messages::not_found, "画像.bmp"));
}
#endif

#if defined(_WIN32)
// A file read by its verbatim name, with the system's own calls, which take
// it as given (a name with a dot at its end, or a device's, is that file).
Bytes read_verbatim(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << fs::path(path).string() << " cannot be opened (error " << GetLastError()
                      << ")";
        return {};
    }
    Bytes bytes(1 << 16);
    DWORD got = 0;
    EXPECT_NE(ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr), 0);
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
}

// The system drops dots and spaces at the end of a name: "out " and
// "out. ." are the folder out, and the outputs go into it, as copy's do. A
// verbatim name is taken as given: \\?\...\out. is the folder "out.", beside
// out.
TEST_F(Tool, AFolderNamedWithTrailingDotsOrSpacesIsThatFolder) {
    const std::wstring here = L"\\\\?\\" + fs::current_path().wstring();
    fs::create_directory("out");
    ASSERT_NE(CreateDirectoryW((here + L"\\out.").c_str(), nullptr), 0);
    const struct Removal {
        const std::wstring& here;
        ~Removal() {
            DeleteFileW((here + L"\\out.\\a.bmp").c_str());
            RemoveDirectoryW((here + L"\\out.").c_str());
        }
    } removal{here};
    write_file("a.bmp", bmp());
    const struct {
        std::string folder;
        const wchar_t* into;
    } cases[] = {{"out ", L"out"},
                 {"out.", L"out"},
                 {"out. .", L"out"},
                 {"\\\\?\\" + fs::current_path().string() + "\\out.", L"out."},
                 {"\\\\?\\" + fs::current_path().string() + "\\out", L"out"}};
    for (const auto& c : cases) {
        for (const wchar_t* folder : {L"out", L"out."}) {
            DeleteFileW((here + L"\\" + folder + L"\\a.bmp").c_str());
        }
        const auto run = palcrush({"a.bmp", c.folder});
        EXPECT_EQ(run.status, 0) << c.folder;
        EXPECT_EQ(run.out, "") << c.folder;
        EXPECT_EQ(read_verbatim(here + L"\\" + c.into + L"\\a.bmp"), converted_8bit(bmp()))
            << c.folder;
    }
}

// Files named like devices (nul.bmp, com1.bmp) or with a dot at the end
// (x.bmp.), as \\?\ paths, WSL and file servers make them: what a pattern
// matched is opened, and its output written, by the full verbatim path, so
// each is that file and not a device, and its output a file of that name.
TEST_F(Tool, APatternMatchIsTheFileItNames) {
    fs::create_directory("dir");
    fs::create_directory("out");
    const std::wstring here = L"\\\\?\\" + fs::current_path().wstring();
    const std::vector<std::wstring> names = {L"nul.bmp", L"com1.bmp", L"x.bmp."};
    // Taken away by their verbatim names too: by the plain ones they are
    // devices, which the folder's removal would meet.
    const struct Removal {
        const std::wstring& here;
        const std::vector<std::wstring>& names;
        ~Removal() {
            for (const wchar_t* folder : {L"\\dir\\", L"\\out\\"}) {
                for (const std::wstring& name : names) {
                    DeleteFileW((here + folder + name).c_str());
                }
            }
        }
    } removal{here, names};
    for (const std::wstring& name : names) {
        write_file(fs::path(here + L"\\dir\\" + name), bmp());
    }
    const auto run = palcrush({"dir\\*.bmp*", "out"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    for (const std::wstring& name : names) {
        EXPECT_EQ(read_verbatim(here + L"\\out\\" + name), converted_8bit(bmp()))
            << fs::path(name).string();
    }
}

// A pattern or a folder spelled as a device path: \\.\C:\in\ and //./C:/in/,
// which the system normalises as it does C:\in\, //?/C:/in/ likewise (only
// \\?\ with backslashes is taken as given), and the verbatim \\?\ and \??\.
// Each names the folder that the plain spelling does: every match converts
// into the folder, and a good output from an earlier run is written again,
// never emptied. In the spellings '@' stands for this test's folder with
// backslashes, '%' for it with slashes.
struct SpellingCase {
    const char* name;
    const char* inputs;  // the pattern's folder part, ending in its separator
    const char* folder;  // the folder the outputs go into
};

class DeviceSpelling : public Tool, public ::testing::WithParamInterface<SpellingCase> {};

TEST_P(DeviceSpelling, NamesTheFolderItSpells) {
    const SpellingCase& c = GetParam();
    const std::string here = fs::current_path().string();
    std::string slashed = here;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const auto spelled = [&](std::string text) {
        for (std::size_t at = 0; (at = text.find_first_of("@%", at)) != std::string::npos;) {
            const std::string& folder = text[at] == '@' ? here : slashed;
            text.replace(at, 1, folder);
            at += folder.size();
        }
        return text;
    };
    const std::string inputs = spelled(c.inputs);
    const std::string folder = spelled(c.folder);
    fs::create_directory("in");
    fs::create_directory("out");
    write_file("in/a.bmp", bmp());
    write_file("in/b.bmp", odd_size_8bit);
    write_file("out/a.bmp", converted_8bit(bmp()));

    const auto run = palcrush({inputs + "*.bmp", folder});
    EXPECT_EQ(run.status, 0) << inputs << " -> " << folder;
    EXPECT_EQ(run.out, "") << inputs << " -> " << folder;
    EXPECT_EQ(read_file("out/a.bmp"), converted_8bit(bmp()));
    EXPECT_EQ(read_file("out/b.bmp"), converted_8bit(odd_size_8bit));

    // One match, into a file of the folder: the plain form.
    const std::string one = folder + (folder.ends_with('/') ? "one.bmp" : "\\one.bmp");
    write_file("out/one.bmp", converted_8bit(bmp()));
    const auto single = palcrush({inputs + "a?bmp", one});
    EXPECT_EQ(single.status, 0) << inputs << " -> " << one;
    EXPECT_EQ(single.out, "") << inputs << " -> " << one;
    EXPECT_EQ(read_file("out/one.bmp"), converted_8bit(bmp()));
    EXPECT_EQ(read_file("in/a.bmp"), bmp());
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, DeviceSpelling,
    ::testing::Values(SpellingCase{"DotPattern", R"(\\.\@\in\)", R"(@\out)"},
                      SpellingCase{"QuestionSlashesPattern", "//?/%/in/", "out"},
                      SpellingCase{"DotSlashesPattern", "//./%/in/", "out/"},
                      // The folder part is made full by the system, ".." and all.
                      SpellingCase{"DotPatternUpAndBack", R"(\\.\@\in\..\in\)",
                                   R"(\\.\@\out\..\out)"},
                      SpellingCase{"DotFolder", R"(in\)", R"(\\.\@\out)"},
                      SpellingCase{"QuestionSlashesFolder", R"(@\in\)", "//?/%/out"},
                      // Normalised like any other, the device path drops a final dot.
                      SpellingCase{"DotFolderTrailingDot", R"(\\.\@\in\)", R"(\\.\@\out.)"},
                      SpellingCase{"Verbatim", R"(\\?\@\in\)", R"(\\?\@\out)"},
                      SpellingCase{"NtPrefix", R"(\??\@\in\)", R"(\??\@\out)"}),
    testing::CaseName{});

// A character device as the output is written as it is: status 0, no line,
// and the input untouched. It is no file that an input could be, so nothing
// is refused as the same file, and nothing of that name is created here.
// (The console, CON and CONOUT$, is written on a console: wine_console.sh.)
struct DeviceCase {
    const char* name;
    const char* device;
};

class DeviceOutput : public Tool, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceOutput, IsWrittenAsItIs) {
    const DeviceCase& c = GetParam();
    write_file("in.bmp", bmp());
    const auto run = palcrush({"in.bmp", c.device});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file("in.bmp"), bmp());
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(".")) {
        left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left, std::vector<fs::path>{"in.bmp"});
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceOutput,
                         ::testing::Values(DeviceCase{"Nul", "NUL"}, DeviceCase{"LowerCase", "nul"},
                                           DeviceCase{"DevicePath", R"(\\.\NUL)"},
                                           DeviceCase{"Verbatim", R"(\\?\NUL)"}),
                         testing::CaseName{});

// A device as the input holds nothing: not a BMP, and its output, a file,
// is left empty as a refused input's is. The same device as the output is
// still no same file.
TEST_F(Tool, ADeviceAsTheInputReadsNothing) {
    write_file("out.bmp", converted_8bit(bmp()));
    const auto run = palcrush({"NUL", "out.bmp"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, line(messages::not_bmp, "NUL"));
    EXPECT_EQ(fs::file_size("out.bmp"), 0u);
    // One name twice is one path, as /dev/null twice is on Linux.
    const auto twice = palcrush({"NUL", "\\\\.\\NUL"});
    EXPECT_EQ(twice.status, failure);
    EXPECT_EQ(twice.out, line(messages::same_file));
}

TEST_F(Tool, FolderAsInputCannotBeOpened) {
    // Windows refuses to open a folder as a file, so it is not found.
    fs::create_directory("folder");
    const auto run = palcrush({"folder", "out.bmp"});
    EXPECT_EQ(run.status, failure);
    EXPECT_EQ(run.out, line(messages::not_found, "folder"));
    EXPECT_EQ(fs::file_size("out.bmp"), 0u);
}
#else
// Inputs that open, then fail a later step of the read: the read line, -1,
// and an empty output.
struct UnreadableCase {
    const char* name;
    std::string path;
    std::optional<std::string> stdin_bytes;
    const char* needs;  // what of the machine the case needs, or nullptr
};

class Unreadable : public Tool, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(Unreadable, GetsTheReadLine) {
    const UnreadableCase& c = GetParam();
    if (c.needs != nullptr && !fs::exists(c.needs)) {
        GTEST_SKIP() << "needs " << c.needs;
    }
    fs::create_directory("folder");
    const auto run = palcrush({c.path, "out.bmp"}, c.stdin_bytes);
    EXPECT_EQ(run.status, failure);
    EXPECT_EQ(run.out, line(messages::cannot_read, c.path));
    EXPECT_EQ(fs::file_size("out.bmp"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Unreadable,
                         ::testing::Values(
                             // On ext4 a folder claims a length no block can hold, elsewhere it
                             // has none, and in any case a read of it returns nothing.
                             UnreadableCase{"Folder", "folder", std::nullopt, nullptr},
                             // A sysfs file claims 4096 bytes and holds a few: the read is short.
                             UnreadableCase{"ShortSysfsFile", "/sys/devices/system/cpu/online",
                                            std::nullopt, "/sys/devices/system/cpu/online"},
                             // A pipe has no length at all (/dev/stdin leads through the folder
                             // of descriptors).
                             UnreadableCase{"Pipe", "/dev/stdin", std::string("BM not a file"),
                                            "/dev/fd"},
                             // A folder that can be measured (as on tmpfs, XFS, btrfs and
                             // /proc) is still a folder.
                             UnreadableCase{"MeasurableFolder", "/proc", std::nullopt, "/proc"}),
                         testing::CaseName{});
#endif

// Many inputs into one folder: `palcrush IN... FOLDER`.
#if defined(_WIN32)
const std::string sep = "\\";  // what the tool puts between folder and name
#else
const std::string sep = "/";
#endif

const Bytes good_a = bmp();
const Bytes good_b = bmp({.width = 33, .height = 17});
const Bytes four_bit = testing::four_bit_bmp();
const Bytes not_a_bmp = {'n', 'o', 't', ' ', 'a', ' ', 'B', 'M', 'P', '\n'};
const Bytes one_bit = bmp({.bits = 1, .width = 40, .height = 9});
const Bytes other_a = bmp({.header_size = 12, .width = 8, .height = 8});

// The folder every case starts from; an output of nullopt must not exist.
struct FolderCase {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> extra_files;
    std::vector<std::string> args;
    std::string out;
    std::int64_t status;
    std::vector<std::pair<std::string, std::optional<Bytes>>> outputs;
    std::vector<std::string> extra_folders = {};
};

const std::vector<std::pair<std::string, Bytes>> folder_inputs = {
    {"in/a.bmp", good_a},       {"in/b.bmp", good_b},    {"in/four.bmp", four_bit},
    {"in/text.bmp", not_a_bmp}, {"in/one.bmp", one_bit}, {"in2/a.bmp", other_a}};

class Folder : public Tool, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(Folder, ConvertsEachInputIntoTheFolder) {
    const FolderCase& c = GetParam();
    fs::create_directories("in");
    fs::create_directories("in2");
    fs::create_directories("out");
    for (const std::string& folder : c.extra_folders) {
        fs::create_directories(folder);
    }
    for (const auto& files : {folder_inputs, c.extra_files}) {
        for (const auto& [path, bytes] : files) {
            write_file(path, bytes);
        }
    }

    const auto run = palcrush(c.args);

    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    for (const auto& [path, bytes] : c.outputs) {
        if (bytes) {
            EXPECT_EQ(read_file(path), *bytes) << path;
        } else {
            EXPECT_FALSE(fs::exists(path)) << path;
        }
    }
    for (const auto& files : {folder_inputs, c.extra_files}) {
        for (const auto& [path, bytes] : files) {
            if (!path.starts_with("out/")) {
                EXPECT_EQ(read_file(path), bytes) << "input " << path << " changed";
            }
        }
    }
}

// A line that names no file, in a run over several inputs.
std::string prefixed(const std::string& path, const messages::Message& message) {
    return on_pipe(path + ": " + message.sjis);
}

const Bytes nothing;

INSTANTIATE_TEST_SUITE_P(
    Runs, Folder,
    ::testing::Values(
        FolderCase{.name = "SeveralGood",
                   .extra_files = {},
                   .args = {"in/a.bmp", "in/b.bmp", "out"},
                   .out = "",
                   .status = 0,
                   .outputs = {{"out/a.bmp", converted_8bit(good_a)},
                               {"out/b.bmp", converted_8bit(good_b)}}},
        // Every kind of input in one run: each gets its own line, in order,
        // and the run goes on after each; one failure fails the run.
        FolderCase{.name = "Mixed",
                   .extra_files = {},
                   .args = {"in/a.bmp", "in/four.bmp", "in/text.bmp", "in/one.bmp",
                            "in/missing.bmp", "out/"},
                   .out = prefixed("in/four.bmp", messages::not_256_colours) +
                          line(messages::not_bmp, "in/text.bmp") +
                          line(messages::not_found, "in/missing.bmp"),
                   .status = failure,
                   .outputs = {{"out/a.bmp", converted_8bit(good_a)},
                               {"out/four.bmp", nothing},
                               {"out/text.bmp", nothing},
                               {"out/one.bmp", masked(one_bit, 54, 62, 4, one_bit.size())},
                               {"out/missing.bmp", nothing}}},
        // An output refused as an image holds no conversion: a later input
        // of its name is converted into it.
        FolderCase{.name = "RefusedThenConvertedUnderOneName",
                   .extra_files = {{"in2/text.bmp", good_b}, {"in2/four.bmp", one_bit}},
                   .args = {"in/a.bmp", "in/text.bmp", "in2/text.bmp", "in/four.bmp",
                            "in2/four.bmp", "out/"},
                   .out = line(messages::not_bmp, "in/text.bmp") +
                          prefixed("in/four.bmp", messages::not_256_colours),
                   .status = 0,
                   .outputs = {{"out/a.bmp", converted_8bit(good_a)},
                               {"out/text.bmp", converted_8bit(good_b)},
                               {"out/four.bmp", masked(one_bit, 54, 62, 4, one_bit.size())}}},
        FolderCase{.name = "RefusalsOnlyEndWithZero",
                   .extra_files = {},
                   .args = {"in/four.bmp", "in/text.bmp", "out"},
                   .out = prefixed("in/four.bmp", messages::not_256_colours) +
                          line(messages::not_bmp, "in/text.bmp"),
                   .status = 0,
                   .outputs = {{"out/four.bmp", nothing}, {"out/text.bmp", nothing}}},
        // Two inputs of one name: the first one's output stays.
        FolderCase{.name = "SameNameTwice",
                   .extra_files = {},
                   .args = {"in/a.bmp", "in2/a.bmp", "out"},
                   .out = line(messages::cannot_write, "out" + sep + "a.bmp"),
                   .status = failure,
                   .outputs = {{"out/a.bmp", converted_8bit(good_a)}}},
        FolderCase{.name = "SameNameTwiceTrailingSeparator",
                   .extra_files = {},
                   .args = {"in/a.bmp", "in2/a.bmp", "out/"},
                   .out = line(messages::cannot_write, "out/a.bmp"),
                   .status = failure,
                   .outputs = {{"out/a.bmp", converted_8bit(good_a)}}},
        // An output that is another input of the run is never written over.
        FolderCase{.name = "InputIsAnotherInputsOutput",
                   .extra_files = {{"out/a.bmp", good_b}},
                   .args = {"in/a.bmp", "out/a.bmp", "in/b.bmp", "out"},
                   .out = prefixed("in/a.bmp", messages::same_file) +
                          prefixed("out/a.bmp", messages::same_file),
                   .status = failure,
                   .outputs = {{"out/a.bmp", good_b}, {"out/b.bmp", converted_8bit(good_b)}}},
        // An output name that a folder holds cannot be written, and that
        // folder is no input: the write line, and the run goes on.
        FolderCase{.name = "OutputNameIsAFolder",
                   .extra_files = {},
                   .args = {"in/a.bmp", "in/b.bmp", "out"},
                   .out = line(messages::cannot_write, "out" + sep + "a.bmp"),
                   .status = failure,
                   .outputs = {{"out/b.bmp", converted_8bit(good_b)}},
                   .extra_folders = {"out/a.bmp"}},
        // One input into a folder: every line exactly as a single run's.
        FolderCase{.name = "OneInput",
                   .extra_files = {},
                   .args = {"in/a.bmp", "out"},
                   .out = "",
                   .status = 0,
                   .outputs = {{"out/a.bmp", converted_8bit(good_a)}}},
        FolderCase{.name = "OneInputRefused",
                   .extra_files = {},
                   .args = {"in/four.bmp", "out/"},
                   .out = prefixed("in/four.bmp", messages::not_256_colours),
                   .status = 0,
                   .outputs = {{"out/four.bmp", nothing}}},
        // A folder is no image: the read line, and nothing is created for
        // it, with or without a separator at its end.
        FolderCase{.name = "FolderAsInput",
                   .extra_files = {},
                   .args = {"in2", "in/a.bmp", "out"},
                   .out = line(messages::cannot_read, "in2"),
                   .status = failure,
                   .outputs = {{"out/in2", std::nullopt}, {"out/a.bmp", converted_8bit(good_a)}}},
        FolderCase{.name = "FolderWithSeparatorAsInput",
                   .extra_files = {},
                   .args = {"in/a.bmp", "in2/", "in/b.bmp", "out/"},
                   .out = line(messages::cannot_read, "in2/"),
                   .status = failure,
                   .outputs = {{"out/in2", std::nullopt},
                               {"out/a.bmp", converted_8bit(good_a)},
                               {"out/b.bmp", converted_8bit(good_b)}}},
        FolderCase{.name = "OneInputIntoItsOwnFolder",
                   .extra_files = {},
                   .args = {"in/a.bmp", "in"},
                   .out = prefixed("in/a.bmp", messages::same_file),
                   .status = failure,
                   .outputs = {}},
        // Three arguments need a folder last: otherwise the usage, and
        // nothing is created.
        FolderCase{.name = "LastIsNoFolder",
                   .extra_files = {},
                   .args = {"in/a.bmp", "in/b.bmp", "out.bmp"},
                   .out = line(messages::bad_arguments) + line(messages::usage),
                   .status = 1,
                   .outputs = {{"out.bmp", std::nullopt}, {"out/a.bmp", std::nullopt}}},
        FolderCase{.name = "LastIsAFile",
                   .extra_files = {},
                   .args = {"in/a.bmp", "in/b.bmp", "in/text.bmp"},
                   .out = line(messages::bad_arguments) + line(messages::usage),
                   .status = 1,
                   .outputs = {{"in/text.bmp", not_a_bmp}}},
        // One argument, a folder: there is nothing to convert into it.
        FolderCase{.name = "OnlyAFolder",
                   .extra_files = {},
                   .args = {"out"},
                   .out = line(messages::bad_arguments) + line(messages::usage),
                   .status = 1,
                   .outputs = {}},
        // A name ending in "." or "..", or in a separator, names a folder (or
        // nothing), never an image: a line naming it as given, and no output.
        FolderCase{.name = "DotNames",
                   .extra_files = {},
                   .args = {"in/a.bmp/.", "missing/.", "in/a.bmp/..", "in/b.bmp", "out"},
                   .out = line(messages::cannot_read, "in/a.bmp/.") +
                          line(messages::cannot_read, "missing/.") +
                          line(messages::cannot_read, "in/a.bmp/.."),
                   .status = failure,
                   .outputs = {{"out/b.bmp", converted_8bit(good_b)}}},
        FolderCase{.name = "SeparatorAfterAFileOrNothing",
                   .extra_files = {},
                   .args = {"in/a.bmp/", "missing/", "in/b.bmp", "out"},
                   .out = line(messages::cannot_read, "in/a.bmp/") +
                          line(messages::cannot_read, "missing/"),
                   .status = failure,
                   .outputs = {{"out/a.bmp", std::nullopt}, {"out/b.bmp", converted_8bit(good_b)}}},
        // The empty output made for a missing input takes a later input of
        // its name; a converted one does not, and the missing input that
        // meets it is still named first.
        FolderCase{.name = "MissingThenFound",
                   .extra_files = {},
                   .args = {"gone/a.bmp", "in/a.bmp", "out"},
                   .out = line(messages::not_found, "gone/a.bmp"),
                   .status = failure,
                   .outputs = {{"out/a.bmp", converted_8bit(good_a)}}},
        FolderCase{.name = "FoundThenMissing",
                   .extra_files = {},
                   .args = {"in/a.bmp", "gone/a.bmp", "out"},
                   .out = line(messages::not_found, "gone/a.bmp") +
                          line(messages::cannot_write, "out" + sep + "a.bmp"),
                   .status = failure,
                   .outputs = {{"out/a.bmp", converted_8bit(good_a)}}}),
    testing::CaseName{});

// A hard link of another input in the folder: no input of the run is written
// over, whichever way the system tells files apart.
TEST_F(Tool, AHardLinkToAnotherInputIsNeverWrittenOver) {
    fs::create_directories("x");
    fs::create_directories("out");
    write_file("x/a.bmp", good_a);
    write_file("b.bmp", good_b);
    fs::create_hard_link("b.bmp", "out/a.bmp");

    const auto run = palcrush({"x/a.bmp", "b.bmp", "out"});

    EXPECT_EQ(run.status, failure);
    EXPECT_EQ(run.out, prefixed("x/a.bmp", messages::same_file));
    EXPECT_EQ(read_file("b.bmp"), good_b);
    EXPECT_EQ(read_file("out/b.bmp"), converted_8bit(good_b));
    EXPECT_EQ(read_file("x/a.bmp"), good_a);
}

#if defined(_WIN32)
// cmd.exe leaves wildcards to the program: an input holding * or ? is
// expanded to the files it matches, in ordinal order, with the folder part
// as written.
TEST_F(Tool, WildcardsAreExpanded) {
    fs::create_directories("pat/sub.bmp");  // a folder: never matched
    fs::create_directories("out");
    write_file("pat/a.bmp", good_a);
    write_file("pat/b.bmp", not_a_bmp);
    write_file("pat/C.bmp", four_bit);
    write_file("pat/x.txt", good_a);

    const auto run = palcrush({"pat\\*.bmp", "out\\"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, prefixed("pat\\C.bmp", messages::not_256_colours) +
                           line(messages::not_bmp, "pat\\b.bmp"));
    EXPECT_EQ(read_file("out/a.bmp"), converted_8bit(good_a));
    EXPECT_EQ(fs::file_size("out/C.bmp"), 0u);
    EXPECT_FALSE(fs::exists("out/sub.bmp"));
    EXPECT_FALSE(fs::exists("out/x.txt"));

    // One match is one input: the plain form, into a file.
    const auto single = palcrush({"pat\\a.b?p", "single.bmp"});
    EXPECT_EQ(single.status, 0);
    EXPECT_EQ(single.out, "");
    EXPECT_EQ(read_file("single.bmp"), converted_8bit(good_a));

    // The folder part as written, with either separator, or none: a match in
    // the current folder is opened there.
    write_file("x7a.bmp", good_b);
    const struct {
        const char* pattern;
        const char* name;
        const Bytes& input;
    } matches[] = {{"x7*.bmp", "x7a.bmp", good_b},
                   {".\\x7?.bmp", "x7a.bmp", good_b},
                   {"pat/a.b?p", "a.bmp", good_a}};
    for (const auto& m : matches) {
        fs::remove_all("into");
        fs::create_directory("into");
        const auto run = palcrush({m.pattern, "into"});
        EXPECT_EQ(run.status, 0) << m.pattern;
        EXPECT_EQ(run.out, "") << m.pattern;
        EXPECT_EQ(read_file(fs::path("into") / m.name), converted_8bit(m.input)) << m.pattern;
    }
}

TEST_F(Tool, AWildcardThatMatchesNothingIsNotFound) {
    fs::create_directories("out");
    const auto into_folder = palcrush({"pat\\*.png", "out"});
    EXPECT_EQ(into_folder.status, failure);
    EXPECT_EQ(into_folder.out, line(messages::not_found, "pat\\*.png"));
    EXPECT_TRUE(fs::is_empty("out"));

    const auto into_file = palcrush({"*.png", "o.bmp"});
    EXPECT_EQ(into_file.status, failure);
    EXPECT_EQ(into_file.out, line(messages::not_found, "*.png"));
    EXPECT_FALSE(fs::exists("o.bmp"));
}

// \\?\ hands the path to the system as it stands: its '?' is no wildcard, so
// a missing file is a missing input like any other, in both forms, and an
// existing one converts under the name as given.
TEST_F(Tool, APrefixedPathIsNoPattern) {
    fs::create_directories("in");
    fs::create_directories("out");
    write_file("in/a.bmp", good_a);
    const std::string here = fs::current_path().string();
    const std::string gone = "\\\\?\\" + here + "\\gone.bmp";
    const std::string a = "\\\\?\\" + here + "\\in\\a.bmp";

    const auto single = palcrush({gone, "o.bmp"});
    EXPECT_EQ(single.status, failure);
    EXPECT_EQ(single.out, line(messages::not_found, gone));
    ASSERT_TRUE(fs::exists("o.bmp"));
    EXPECT_EQ(fs::file_size("o.bmp"), 0u);

    const auto folder = palcrush({gone, a, "out"});
    EXPECT_EQ(folder.status, failure);
    EXPECT_EQ(folder.out, line(messages::not_found, gone));
    ASSERT_TRUE(fs::exists("out/gone.bmp"));
    EXPECT_EQ(fs::file_size("out/gone.bmp"), 0u);
    EXPECT_EQ(read_file("out/a.bmp"), converted_8bit(good_a));
}

// One file under two drive letters that report two volume serials (under
// Wine, a hard link between C: and the Z: that maps the whole Unix tree):
// one file all the same, so nothing is touched, in either form.
TEST_F(Tool, OneFileUnderTwoDrivesIsTheSameFile) {
    const fs::path c_folder =
        fs::path(L"C:\\palcrush-drives-" + std::to_wstring(GetCurrentProcessId()));
    fs::create_directories(c_folder);
    const struct Removal {
        fs::path folder;
        ~Removal() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } removal{c_folder};
    const fs::path on_c = c_folder / "hc.bmp";
    write_file(on_c, good_a);
    fs::create_directories("in");
    fs::create_directories("out");
    write_file("in/a.bmp", good_b);
    if (!CreateHardLinkW(L"hc.bmp", on_c.c_str(), nullptr) ||
        !CreateHardLinkW(L"out\\a.bmp", on_c.c_str(), nullptr)) {
        GTEST_SKIP() << "no hard link from this folder to one on C: (error " << GetLastError()
                     << ")";
    }
    const std::string c_name = on_c.string();

    const auto single = palcrush({c_name, "hc.bmp"});
    EXPECT_EQ(single.status, failure);
    EXPECT_EQ(single.out, line(messages::same_file));
    EXPECT_EQ(read_file(on_c), good_a);

    // out\a.bmp, the first input's output, is the second input.
    const auto folder = palcrush({"in/a.bmp", c_name, "out"});
    EXPECT_EQ(folder.status, failure);
    EXPECT_EQ(folder.out, prefixed("in/a.bmp", messages::same_file));
    EXPECT_EQ(read_file(on_c), good_a);
    EXPECT_EQ(read_file("out/hc.bmp"), converted_8bit(good_a));
}

// Another program that holds the output open for writing, sharing it as the
// tool does, leaves it to the tool, which writes the conversion whole. One
// that also holds a lock on the whole file has the tool wait until it gives
// the lock up: while it holds it, the file keeps its old bytes.
TEST_F(Tool, AnOutputHeldOpenElsewhereIsWrittenOnceItsLockIsGivenUp) {
    write_file("a.bmp", bmp());
    const Bytes old(5000, 0xAB);
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "held open");
        write_file("o.bmp", old);
        HANDLE held = CreateFileW(L"o.bmp", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        OVERLAPPED whole{};
        if (locked) {
            ASSERT_NE(LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole), 0);
        }
        // What the file holds 3 s into the run, read through the holder's
        // own handle just before it gives the lock up.
        Bytes while_locked;
        std::thread holder([&] {
            if (!locked) {
                return;
            }
            Sleep(3000);
            while_locked.resize(old.size() + 1);
            DWORD got = 0;
            OVERLAPPED from_start{};
            ReadFile(held, while_locked.data(), static_cast<DWORD>(while_locked.size()), &got,
                     &from_start);
            while_locked.resize(got);
            UnlockFileEx(held, 0, MAXDWORD, MAXDWORD, &whole);
        });
        const auto run = palcrush({"a.bmp", "o.bmp"});
        holder.join();
        CloseHandle(held);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(read_file("o.bmp"), converted_8bit(bmp()));
        if (locked) {
            EXPECT_EQ(while_locked, old) << "written while the lock was held";
        }
    }
}

// An output of 4 GiB, whose size is 0 in its low 32 bits, is emptied before
// the image is written, as a smaller one is: none of its old bytes is left
// past the image. (A sparse file: nothing that large is written.)
TEST_F(Tool, AnOutputOfFourGibIsEmptiedFirst) {
    write_file("a.bmp", bmp());
    write_file("big.bmp", Bytes(16, 0xAB));
    fs::resize_file("big.bmp", std::uintmax_t{1} << 32);
    const auto run = palcrush({"a.bmp", "big.bmp"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(fs::file_size("big.bmp"), converted_8bit(bmp()).size());
    EXPECT_EQ(read_file("big.bmp"), converted_8bit(bmp()));
}
#endif

#if !defined(_WIN32)
#if defined(__SANITIZE_ADDRESS__)
#define PALCRUSH_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PALCRUSH_TEST_ASAN 1
#endif
#endif

// The tool started by /bin/sh after `setup` (umask, ulimit, redirections),
// with `args`. Limits are tried on the native build only: an emulator would
// live under the same limits, and the address sanitizer cannot run under an
// address-space limit.
testing::ProcessResult palcrush_after(const std::string& setup,
                                      const std::vector<std::string>& args) {
    const Command command = tool_with(args);
    std::vector<std::string> words = {"-c", setup + "; exec \"$0\" \"$@\"", command.program};
    words.insert(words.end(), command.args.begin(), command.args.end());
    return testing::run_process("/bin/sh", words);
}

// A file's bytes as text, and how many times `what` stands in a text.
std::string text_of(const fs::path& file) {
    const Bytes bytes = read_file(file);
    return {bytes.begin(), bytes.end()};
}

std::size_t occurrences(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

// Whether the tool under test, this build's or an installed one, is linked
// statically, read from its ELF program headers: a program linked with shared
// libraries names its loader (a PT_INTERP header), a static one names none.
// A file that cannot be read as ELF counts as linked with shared libraries.
bool tool_is_static() {
    const Bytes elf = read_file(tool_path());
    if (elf.size() < 64 || elf[0] != 0x7f || elf[1] != 'E' || elf[2] != 'L' || elf[3] != 'F') {
        return false;
    }
    const bool wide = elf[4] == 2;        // ELFCLASS64, else ELFCLASS32
    const bool big_endian = elf[5] == 2;  // ELFDATA2MSB, else ELFDATA2LSB
    const auto number = [&](std::size_t at, std::size_t width) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t byte = big_endian ? at + i : at + width - 1 - i;
            value = value << 8 | elf.at(byte);
        }
        return value;
    };
    const std::uint64_t table = wide ? number(0x20, 8) : number(0x1c, 4);
    const std::uint64_t entry_size = wide ? number(0x36, 2) : number(0x2a, 2);
    const std::uint64_t entries = wide ? number(0x38, 2) : number(0x2c, 2);
    if (entry_size < 4 || table > elf.size() || entries > (elf.size() - table) / entry_size) {
        return false;
    }
    constexpr std::uint64_t pt_interp = 3;
    for (std::uint64_t i = 0; i < entries; ++i) {
        if (number(table + i * entry_size, 4) == pt_interp) {
            return false;
        }
    }
    return true;
}

TEST(ToolLink, IsReadFromTheProgram) {
    // This build's tool is linked as the build says (PALCRUSH_TOOL_STATIC);
    // a sanitizer build's is always shared. A build of the end-to-end tests
    // alone has no tool of its own to know.
#if !defined(PALCRUSH_TOOL_BUILT)
    GTEST_SKIP() << "this build made no tool";
#endif
    if (tool_path() != PALCRUSH_TOOL) {
        GTEST_SKIP() << "the tool under test is not this build's";
    }
#if defined(PALCRUSH_TOOL_STATIC) && !defined(PALCRUSH_TEST_ASAN)
    EXPECT_TRUE(tool_is_static());
#else
    EXPECT_FALSE(tool_is_static());
#endif
}

// Limits also need a tool linked statically: a shared one's loader needs
// descriptors and memory of its own before the tool runs.
bool limits_can_be_tried() {
    const std::vector<std::string> emulator = {PALCRUSH_EMULATOR_WORDS};
#if defined(PALCRUSH_TEST_ASAN)
    return false;
#else
    return emulator.empty() && tool_is_static();
#endif
}

#define SKIP_UNLESS_LIMITS_CAN_BE_TRIED()                                            \
    if (!limits_can_be_tried()) {                                                    \
        GTEST_SKIP() << "limits are tried on the native static build, without ASan"; \
    }

// A write past the file-size limit fails like any other write (the first
// one short, the next with EFBIG, and no SIGXFSZ ends the run): the write
// line, -1, and the run goes on with the next input.
TEST_F(Tool, AFileSizeLimitFailsOneOutput) {
    SKIP_UNLESS_LIMITS_CAN_BE_TRIED();
    const Bytes big = bmp({.width = 256, .height = 400});
    ASSERT_GT(big.size(), 100 * 512u);
    write_file("big.bmp", big);
    write_file("small.bmp", bmp());
    fs::create_directory("out");
    const auto run = palcrush_after("ulimit -f 100", {"big.bmp", "small.bmp", "out"});
    EXPECT_EQ(run.status, failure);
    EXPECT_EQ(run.out, line(messages::cannot_write, "out/big.bmp"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file("out/small.bmp"), converted_8bit(bmp()));
}

// A line that reaches standard output only in part is lost, like one that
// does not reach it at all: standard output is a file that the file-size
// limit (8 blocks of 512 bytes) stops 96 bytes into the refusal's line, which
// names a file by a name of 4 087 bytes and is longer than the stream's
// buffer, so that the write comes back short. The refusal alone would end
// with 0. The name is long in its spelling only ("./" again and again), so
// that every seam can say which file it is.
TEST_F(Tool, ALineWrittenInPartIsLost) {
    SKIP_UNLESS_LIMITS_CAN_BE_TRIED();
    std::string name;
    while (name.size() < 4087 - 5) {
        name += "./";
    }
    name += "x.bmp";
    ASSERT_EQ(name.size(), 4087u);
    write_file("x.bmp", not_a_bmp);
    write_file("log", Bytes(4000, 0));
    const auto run = palcrush_after("ulimit -f 8; exec >>log", {name, "out.bmp"});
    EXPECT_EQ(run.status, failure);
    EXPECT_EQ(run.err, "");
    const std::string log = text_of("log");
    EXPECT_EQ(log.size(), 4096u);
    EXPECT_EQ(log.substr(4000), line(messages::not_bmp, name).substr(0, 96)) << "no line began";
    EXPECT_EQ(read_file("out.bmp"), Bytes{});
}

// Every input is closed once its output is written or refused: a long run
// never runs out of descriptors.
TEST_F(Tool, ALongFolderRunKeepsFewFilesOpen) {
    SKIP_UNLESS_LIMITS_CAN_BE_TRIED();
    fs::create_directory("in");
    fs::create_directory("out");
    // The names are put together a piece at a time: GCC 12 on s390x warns
    // falsely (-Wrestrict) of "in/" + number + ".bmp" in one expression.
    const auto numbered = [](const char* folder, int i) {
        std::string name = folder;
        name += std::to_string(i);
        name += ".bmp";
        return name;
    };
    std::vector<std::string> args;
    for (int i = 0; i < 60; ++i) {
        args.push_back(numbered("in/", i));
        write_file(args.back(), bmp());
    }
    args.push_back("in/0.bmp");  // its output name taken: refused
    args.push_back("out");
    const auto run = palcrush_after("ulimit -n 12", args);
    EXPECT_EQ(run.status, failure);
    EXPECT_EQ(run.out, line(messages::cannot_write, "out/0.bmp"));
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(read_file(numbered("out/", i)), converted_8bit(bmp())) << i;
    }
}

// strace, where it can trace the tool here: its path, or why it cannot.
struct Strace {
    std::string path;
    std::string why_not;
};

#if defined(PALCRUSH_TEST_ASAN)
// This environment with the leak check left out of the sanitizer's settings
// (the last setting of a flag counts): LeakSanitizer cannot work under
// ptrace.
std::optional<std::vector<std::string>> traced_environment() {
    std::vector<std::string> env;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!std::string_view(*variable).starts_with("ASAN_OPTIONS=")) {
            env.push_back(*variable);
        }
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0");
    return env;
}
#else
std::optional<std::vector<std::string>> traced_environment() {
    return std::nullopt;
}
#endif

// The tool with `args` under strace with `options`.
testing::ProcessResult palcrush_traced(const Strace& strace, std::vector<std::string> options,
                                       const std::vector<std::string>& args) {
    options.push_back(tool_path());
    options.insert(options.end(), args.begin(), args.end());
    return testing::run_process(strace.path, options, std::nullopt, traced_environment());
}

Strace find_strace() {
    const std::vector<std::string> emulator = {PALCRUSH_EMULATOR_WORDS};
    if (!emulator.empty()) {
        return {"", "strace would trace the emulator's calls, not the tool's"};
    }
    Strace strace;
    for (const char* where : {"/usr/bin/strace", "/bin/strace"}) {
        if (fs::exists(where)) {
            strace.path = where;
            break;
        }
    }
    if (strace.path.empty() || testing::run_process(strace.path, {"-V"}).status != 0) {
        return {"", "needs strace (Debian: apt-get install strace)"};
    }
    if (palcrush_traced(strace, {"-o", "/dev/null"}, {"--version"}).status != 0) {
        return {"", "strace cannot trace a program here (no ptrace)"};
    }
    return strace;
}

// Copies that kept their times (cp -p, rsync -a, an unpacked archive): many
// inputs of one size and one modification time, their outputs already there.
// Each output is compared with the inputs it could be, not with all of them,
// so the calls a run makes grow with its inputs, not with their square.
// Counted by strace, on the native build. With file numbers, outputs of the
// inputs' very size and time too; the standard library alone has no number
// that tells them apart, and asks each such pair of the system, so there
// the outputs have another time (as outputs written before have).
TEST_F(Tool, ManyFilesOfOneSizeAndTimeKeepTheRunLinear) {
    const Strace strace = find_strace();
    if (strace.path.empty()) {
        GTEST_SKIP() << strace.why_not;
    }
    const Bytes image = bmp();
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
#if defined(PALCRUSH_SEAM_PORTABLE)
    const auto output_time = when + std::chrono::hours(1);
#else
    const auto output_time = when;
#endif
    const auto calls = [&](int count) -> std::size_t {
        const std::string in = "in" + std::to_string(count);
        const std::string out = "out" + std::to_string(count);
        fs::create_directory(in);
        fs::create_directory(out);
        std::vector<std::string> args;
        for (int i = 0; i < count; ++i) {
            std::string name = std::to_string(i);
            name += ".bmp";
            for (const std::string& folder : {in, out}) {
                std::string path = folder;
                path.append("/").append(name);
                write_file(path, image);
                fs::last_write_time(path, folder == in ? when : output_time);
            }
            args.push_back(std::string(in).append("/").append(name));
        }
        args.push_back(out);
        const std::string log = out + ".calls";
        const auto run = palcrush_traced(strace, {"-f", "-o", log}, args);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(read_file(out + "/0.bmp"), converted_8bit(image));
        const Bytes traced = read_file(log);
        return static_cast<std::size_t>(std::count(traced.begin(), traced.end(), '\n'));
    };
    const std::size_t few = calls(100);
    const std::size_t many = calls(400);
    // Four times the inputs: about four times the calls where the run is
    // linear, sixteen where each output is asked of every input.
    EXPECT_LT(many, few * 6) << few << " calls for 100 inputs, " << many << " for 400";
}

// A closed descriptor that cannot be filled (no descriptor can be opened at
// all) ends the run before anything is touched: nothing said, nothing made.
TEST_F(Tool, AClosedDescriptorThatCannotBeFilledStopsTheRun) {
    SKIP_UNLESS_LIMITS_CAN_BE_TRIED();
    SKIP_WITHOUT_POSIX_SEAM();
    write_file("in.bmp", bmp());
    const auto run = palcrush_after("exec 0<&-; ulimit -n 0", {"in.bmp", "out.bmp"});
    EXPECT_EQ(run.status, failure);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists("out.bmp"));
}

// However little memory there is: no abort and nothing on standard error.
// Each input is converted, or named in a line, out of memory before any
// input too (then nothing is made). Tried under a range of address-space limits,
// from ones where the tool just starts. The limit is set by prlimit, which
// then only starts the tool (a shell would need memory of its own under it).
TEST_F(Tool, RunningOutOfMemoryIsAFailureLikeAnother) {
    SKIP_UNLESS_LIMITS_CAN_BE_TRIED();
    const char* prlimit = nullptr;
    for (const char* where : {"/usr/bin/prlimit", "/bin/prlimit"}) {
        if (fs::exists(where)) {
            prlimit = where;
            break;
        }
    }
    if (prlimit == nullptr) {
        GTEST_SKIP() << "needs prlimit (util-linux)";
    }
    fs::create_directory("in");
    std::vector<std::string> inputs;
    for (int i = 0; i < 1500; ++i) {
        std::string name = "in/an_input_whose_name_takes_some_memory_";
        name += std::to_string(i);
        name += ".bmp";
        inputs.push_back(std::move(name));
        write_file(inputs.back(), bmp());
    }
    std::vector<std::string> args = inputs;
    args.push_back("out");
    int failed_runs = 0;
    for (int kib = 2048; kib <= 8192; kib += 128) {
        SCOPED_TRACE(kib);
        const auto limited = [&](const std::vector<std::string>& tool_args) {
            std::vector<std::string> words = {"--as=" + std::to_string(kib * 1024), "--",
                                              tool_path()};
            words.insert(words.end(), tool_args.begin(), tool_args.end());
            return testing::run_process(prlimit, words);
        };
        // Too little for the C library's own start-up, before the tool runs:
        // tried with arguments of the same length, whose last names no folder.
        std::vector<std::string> probe = inputs;
        probe.push_back("oux");
        if (limited(probe).status >= 1000) {
            continue;
        }
        fs::remove_all("out");
        fs::create_directory("out");
        const auto run = limited(args);
        EXPECT_EQ(run.err, "");
        ASSERT_TRUE(run.status == 0 || run.status == failure) << run.status;
        failed_runs += run.status == failure;
        // Each input unconverted is named in a line (its read line, or the
        // write line of its output), unless even that line found no memory
        // to be printed in (then the run counts it lost): at least one is,
        // and every line there is names an input or its output.
        std::size_t unconverted = 0;
        std::size_t named = 0;
        for (const std::string& input : inputs) {
            const fs::path output = "out" / fs::path(input).filename();
            if (!fs::exists(output) || read_file(output) != converted_8bit(bmp())) {
                ++unconverted;
                named += run.out.find(input + "\x82") != std::string::npos ||
                         run.out.find(output.string() + "\x82") != std::string::npos;
            }
        }
        EXPECT_TRUE(unconverted == 0 || named > 0) << unconverted << " unconverted, none named";
        std::size_t lines = 0;
        for (std::size_t at = 0; at < run.out.size(); ++lines) {
            const std::string_view rest = std::string_view(run.out).substr(at);
            EXPECT_TRUE(rest.starts_with("in/") || rest.starts_with("out/"))
                << "a line names no input: " << rest.substr(0, rest.find('\n'));
            const auto end = run.out.find('\n', at);
            at = end == std::string::npos ? run.out.size() : end + 1;
        }
        EXPECT_LE(lines, inputs.size()) << "more lines than inputs";
        // A status of 0 only when every input was converted (a run can also
        // fail after converting, when it cannot keep count of its outputs).
        EXPECT_TRUE(unconverted == 0 || run.status == failure) << unconverted;
    }
    EXPECT_GT(failed_runs, 0) << "no limit was tight enough to matter";
}

// What a folder run holds for each input is small enough that 20,000 inputs
// fit under address-space limits of 15 to 18 MiB: each input is converted,
// or named in its read line, none left out in silence.
TEST_F(Tool, ManyInputsUnderATightLimitAreEachConvertedOrNamed) {
    SKIP_UNLESS_LIMITS_CAN_BE_TRIED();
    SKIP_WITHOUT_POSIX_SEAM();
    fs::create_directory("in");
    std::vector<std::string> args;
    const Bytes image = bmp();
    for (int i = 0; i < 20000; ++i) {
        args.push_back("in/i" + std::to_string(i) + ".bmp");
        write_file(args.back(), image);
    }
    args.push_back("out");
    for (const int mib : {15, 18}) {
        SCOPED_TRACE(mib);
        fs::remove_all("out");
        fs::create_directory("out");
        const auto run = palcrush_after("ulimit -v " + std::to_string(mib * 1024), args);
        EXPECT_TRUE(run.status == 0 || run.status == failure) << run.status;
        EXPECT_EQ(run.err, "");
        std::size_t left_out = 0;
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            const fs::path output = "out" / fs::path(args[i]).filename();
            const bool converted = fs::exists(output) && read_file(output) == converted_8bit(image);
            left_out += !converted && run.out.find(args[i] + "\x82") == std::string::npos;
        }
        EXPECT_EQ(left_out, 0u) << "inputs neither converted nor named";
    }
}

// An output is cut to length 0 only when it holds bytes: an empty one is
// written as it is, with no truncation the system would have to make.
TEST_F(Tool, OnlyAnOutputThatHoldsBytesIsCutToEmpty) {
    const Strace strace = find_strace();
    if (strace.path.empty()) {
        GTEST_SKIP() << strace.why_not;
    }
    const Bytes input = bmp({.width = 64, .height = 16});
    write_file("in.bmp", input);
    const struct {
        std::size_t held;
        std::size_t truncations;
    } rows[] = {{0, 0}, {1, 1}, {input.size() + 100, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.held);
        write_file("out.bmp", Bytes(row.held, 0x5A));
        const auto run = palcrush_traced(
            strace, {"-o", "trace.log", "-e", "trace=truncate,ftruncate"}, {"in.bmp", "out.bmp"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file("out.bmp"), converted_8bit(input));
        const std::string trace = text_of("trace.log");
        EXPECT_EQ(occurrences(trace, "truncate("), row.truncations) << trace;
    }
}

// A symbolic link that leads nowhere is refused as an output at once: the
// open finds no file, the exclusive create finds the link, and no further
// round is tried; nothing is created where it points.
TEST_F(Tool, ALinkThatLeadsNowhereIsRefusedAtOnce) {
    const Strace strace = find_strace();
    if (strace.path.empty()) {
        GTEST_SKIP() << strace.why_not;
    }
    write_file("in.bmp", bmp());
    fs::create_symlink("nowhere.bmp", "out.bmp");
    const auto run = palcrush_traced(strace, {"-o", "trace.log", "-e", "trace=open,openat"},
                                     {"in.bmp", "out.bmp"});
    EXPECT_EQ(run.status, failure);
    EXPECT_EQ(run.out, line(messages::cannot_write, "out.bmp"));
    EXPECT_FALSE(fs::exists("nowhere.bmp"));
    const std::string trace = text_of("trace.log");
    EXPECT_LE(occurrences(trace, "\"out.bmp\""), 2u) << trace;
}

// Two names that differ only in case are told apart by their folder's
// listing, which shows a folder that tells case apart holding both: here each
// is converted. A run whose names differ otherwise lists no folder at all.
TEST_F(Tool, OnlyNamesThatDifferInCaseAloneListTheirFolder) {
    const Strace strace = find_strace();
    if (strace.path.empty()) {
        GTEST_SKIP() << strace.why_not;
    }
    const Bytes first = bmp();
    const Bytes second = bmp({.width = 8, .height = 3});
    const struct {
        std::vector<std::string> args;
        bool lists;
        const char* output;  // converted from `first`
    } rows[] = {
        {{"a.bmp", "b.bmp"}, false, "b.bmp"},
        {{"a.bmp", "in/a.bmp"}, false, "in/a.bmp"},
        {{"in/a.bmp", "in/b.bmp", "out/"}, false, "out/a.bmp"},
        {{"a.bmp", "A.BMP"}, true, "A.BMP"},
        {{"a.bmp", "in/../A.bmp"}, true, "A.bmp"},
        {{"in/b.bmp", "in/B.bmp", "out/"}, true, "out/B.bmp"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        for (const char* old : {"out", "in", "A.BMP", "A.bmp", "b.bmp"}) {
            fs::remove_all(old);
        }
        fs::create_directory("in");
        fs::create_directory("out");
        write_file("a.bmp", first);
        write_file("in/a.bmp", first);
        write_file("in/b.bmp", second);
        write_file("in/B.bmp", first);
        const auto run = palcrush_traced(
            strace, {"-f", "-o", "trace.log", "-e", "trace=getdents64,getdents"}, row.args);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(read_file(row.output), converted_8bit(first));
        EXPECT_EQ(read_file("a.bmp"), first);
        const std::string trace = text_of("trace.log");
        EXPECT_EQ(occurrences(trace, "getdents") > 0, row.lists) << trace;
    }
}

// The calls of a trace of one kind of call (-e trace=KIND), from the first
// whose line holds one of `from` on: each with its number among them all,
// from 1, as strace's when= counts them.
std::vector<std::pair<int, std::string>> calls_from(const std::string& trace,
                                                    const std::vector<std::string>& from) {
    std::vector<std::pair<int, std::string>> calls;
    int number = 0;
    for (std::string& call : testing::lines_of(trace)) {
        if (call.starts_with("+++") || call.starts_with("---")) {
            continue;  // the end of the process, or a signal
        }
        ++number;
        bool marked = !calls.empty();
        for (const std::string& mark : from) {
            marked = marked || call.find(mark) != std::string::npos;
        }
        if (marked) {
            calls.emplace_back(number, std::move(call));
        }
    }
    return calls;
}

// The signal set-up at start (SIGPIPE and SIGXFSZ ignored) that fails, each
// call in turn, made to fail by strace: the run ends at once with -1 and
// nothing else, no line and no file, as there is no file yet to name.
TEST_F(Tool, ASignalSetUpThatFailsStopsTheRunSilently) {
    const Strace strace = find_strace();
    if (strace.path.empty()) {
        GTEST_SKIP() << strace.why_not;
    }
    const Bytes input = bmp();
    write_file("in.bmp", input);
    // Which of the clean run's rt_sigaction calls ignore the two signals
    // (the C runtime, or a sanitizer, may make others first).
    const auto clean = palcrush_traced(strace, {"-o", "clean.log", "-e", "trace=rt_sigaction"},
                                       {"in.bmp", "out.bmp"});
    ASSERT_EQ(clean.status, 0);
    fs::remove("out.bmp");
    std::vector<int> set_ups;
    for (const auto& [number, call] : calls_from(text_of("clean.log"), {"rt_sigaction("})) {
        if (call.find("SIG_IGN") != std::string::npos &&
            (call.starts_with("rt_sigaction(SIGPIPE,") ||
             call.starts_with("rt_sigaction(SIGXFSZ,"))) {
            set_ups.push_back(number);
        }
    }
    ASSERT_EQ(set_ups.size(), 2u) << text_of("clean.log");
    for (const int call : set_ups) {
        SCOPED_TRACE(call);
        const auto run =
            palcrush_traced(strace,
                            {"-o", "failed.log", "-e", "trace=rt_sigaction", "-e",
                             "inject=rt_sigaction:error=EINVAL:when=" + std::to_string(call)},
                            {"in.bmp", "out.bmp"});
        EXPECT_EQ(run.status, failure);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(fs::exists("out.bmp")) << "an output was created";
        EXPECT_EQ(read_file("in.bmp"), input);
        EXPECT_EQ(occurrences(text_of("failed.log"), "(INJECTED)"), 1u) << text_of("failed.log");
    }
}

// The first call of `calls` that a trace (strace -o, with the opens traced
// too) shows on the descriptor `name` was opened as: its name and its number
// among the calls of that name, as strace's when= counts them. Calls made
// before the file is opened (a loader reading shared libraries) are not it.
std::optional<std::pair<std::string, int>> first_call_on(
    const std::string& trace, std::string_view name, const std::vector<std::string_view>& calls) {
    const std::string quoted = "\"" + std::string(name) + "\"";
    std::string fd;
    std::map<std::string, int, std::less<>> made;
    for (const std::string& line_of_log : testing::lines_of(trace)) {
        // strace pads a short call to a column before its " = result".
        const auto result = line_of_log.rfind(" = ");
        if (line_of_log.find(quoted) != std::string::npos && result != std::string::npos &&
            !line_of_log.ends_with(")")) {
            fd = line_of_log.substr(result + 3);  // not "-1 ENOENT (...)"
        }
        for (const std::string_view call : calls) {
            if (!line_of_log.starts_with(std::string(call) + "(")) {
                continue;
            }
            const int number = ++made[std::string(call)];
            if (!fd.empty() && line_of_log.starts_with(std::string(call) + "(" + fd + ", ")) {
                return std::pair(std::string(call), number);
            }
        }
    }
    return std::nullopt;
}

// A read or a write that the system interrupts before it moves anything
// (EINTR) is made again: the output whole, status 0, no line. A clean run's
// trace shows the tool's first read of the input (pread, or read after a
// seek) and first write of the output, the output's head; strace then makes
// that one call fail so, and its log shows it was.
TEST_F(Tool, AnInterruptedReadOrWriteIsMadeAgain) {
    const Strace strace = find_strace();
    if (strace.path.empty()) {
        GTEST_SKIP() << strace.why_not;
    }
    const struct {
        const char* calls;  // as strace names them
        std::vector<std::string_view> any_of;
        const char* file;  // the file the call is made on
    } cases[] = {
        {"write", {"write"}, "out.bmp"},
        {"read,pread64", {"read", "pread64"}, "in.bmp"},
    };
    const Bytes input = bmp({.width = 256, .height = 300});
    write_file("in.bmp", input);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calls);
        const std::string traced = std::string("trace=openat,open,") + c.calls;
        fs::remove("out.bmp");
        ASSERT_EQ(palcrush_traced(strace, {"-o", "clean.log", "-e", traced}, {"in.bmp", "out.bmp"})
                      .status,
                  0);
        const auto first = first_call_on(text_of("clean.log"), c.file, c.any_of);
        ASSERT_TRUE(first) << "no call on " << c.file << ":\n" << text_of("clean.log");
        fs::remove("out.bmp");
        const auto run = palcrush_traced(
            strace,
            {"-o", "trace.log", "-e", traced, "-e",
             "inject=" + first->first + ":error=EINTR:when=" + std::to_string(first->second)},
            {"in.bmp", "out.bmp"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file("out.bmp"), converted_8bit(input));
        EXPECT_EQ(occurrences(text_of("trace.log"), "(INJECTED)"), 1u) << text_of("trace.log");
    }
}

// A stat that fails (an I/O error, no memory, no permission) leaves the file
// unknown, and an unknown input may be any file. out/a.bmp, a hard link of
// the input in/b.bmp, is refused with the same-file line whichever stat of a
// run fails, in either order of the inputs: in/b.bmp is never written over,
// and a failed stat of in/b.bmp itself (at the start, or asked again) adds
// no line but b's own, where it fails b's turn. strace fails each stat of
// the run in turn, from the first that names an input.
TEST_F(Tool, AStatThatFailsNeverLetsAnInputBeWrittenOver) {
    const Strace strace = find_strace();
    if (strace.path.empty()) {
        GTEST_SKIP() << strace.why_not;
    }
    fs::create_directories("in");
    const auto fresh_output = [] {
        write_file("in/a.bmp", good_a);
        write_file("in/b.bmp", good_b);
        fs::remove_all("out");
        fs::create_directories("out");
        fs::create_hard_link("in/b.bmp", "out/a.bmp");
    };
    const std::string refused = prefixed("in/a.bmp", messages::same_file);
    const std::string here = fs::current_path().string();
    // The stats, and the links read where a real path is resolved (the
    // standard library's canonical path, which only some builds ask of a
    // file).
    for (const std::string kind : {"newfstatat,stat", "readlink"}) {
        for (const auto& inputs : {std::vector<std::string>{"in/b.bmp", "in/a.bmp", "out"},
                                   std::vector<std::string>{"in/a.bmp", "in/b.bmp", "out"}}) {
            SCOPED_TRACE(kind + " " + inputs.front());
            fresh_output();
            const auto clean =
                palcrush_traced(strace, {"-o", "trace.log", "-e", "trace=" + kind}, inputs);
            ASSERT_EQ(clean.status, failure) << clean.out << clean.err;
            ASSERT_EQ(clean.out, refused);
            // The first call on an input: by the name given, or as a real
            // path under this test's folder. A bare "in/" would also match
            // a folder above it (".../main/build/..." in the executable's
            // own name, which a sanitizer's start-up reads).
            const auto calls = calls_from(text_of("trace.log"), {"\"in/", here + "/in/"});
            std::size_t of_b = 0;
            for (const auto& [number, call] : calls) {
                const bool names_b = call.find("in/b.bmp\"") != std::string::npos;
                of_b += names_b;
                for (const char* error : {"EIO", "ENOMEM", "EACCES"}) {
                    if (!names_b && std::string_view(error) != "EIO") {
                        continue;  // the other calls once, with the commonest failure
                    }
                    SCOPED_TRACE(call + " failing with " + error);
                    fresh_output();
                    const auto run =
                        palcrush_traced(strace,
                                        {"-o", "/dev/null", "-e", "trace=" + kind, "-e",
                                         "inject=" + kind + ":error=" + std::string(error) +
                                             ":when=" + std::to_string(number)},
                                        inputs);
                    EXPECT_EQ(read_file("in/b.bmp"), good_b) << "an input was written over";
                    EXPECT_EQ(read_file("in/a.bmp"), good_a);
                    EXPECT_EQ(run.status, failure) << run.out;
                    EXPECT_EQ(run.err, "");
                    if (names_b && run.out == refused) {
                        EXPECT_EQ(read_file("out/b.bmp"), converted_8bit(good_b));
                    } else if (names_b) {
                        // Where the open file is asked by its name (the
                        // standard library alone), b's turn can fail too,
                        // with its line.
                        const std::string unread = line(messages::cannot_read, "in/b.bmp");
                        EXPECT_TRUE(run.out == refused + unread || run.out == unread + refused)
                            << run.out;
                    } else {
                        EXPECT_NE(run.out, "") << "a failure no line names";
                    }
                }
            }
            if (kind != "readlink") {
                EXPECT_GE(of_b, 1u) << "no stat of in/b.bmp to fail";
            }
        }
    }
}

// Whether the last argument is a folder, a stat that fails cannot say: its
// write line names it, once, and nothing is created, with one input or
// several.
TEST_F(Tool, AFolderThatCannotBeAskedIsNamed) {
    const Strace strace = find_strace();
    if (strace.path.empty()) {
        GTEST_SKIP() << strace.why_not;
    }
    write_file("a.bmp", good_a);
    write_file("b.bmp", good_b);
    fs::create_directories("out");
    for (const auto& args : {std::vector<std::string>{"a.bmp", "b.bmp", "out"},
                             std::vector<std::string>{"a.bmp", "out"}}) {
        SCOPED_TRACE(args.size());
        const auto clean =
            palcrush_traced(strace, {"-o", "trace.log", "-e", "trace=newfstatat,stat"}, args);
        ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
        fs::remove_all("out");
        fs::create_directories("out");
        const auto calls = calls_from(text_of("trace.log"), {"\"out\""});
        ASSERT_FALSE(calls.empty()) << text_of("trace.log");
        for (const char* error : {"EIO", "ENOMEM", "EACCES"}) {
            SCOPED_TRACE(error);
            const auto run =
                palcrush_traced(strace,
                                {"-o", "/dev/null", "-e", "trace=newfstatat,stat", "-e",
                                 "inject=newfstatat,stat:error=" + std::string(error) +
                                     ":when=" + std::to_string(calls.front().first)},
                                args);
            EXPECT_EQ(run.status, failure);
            EXPECT_EQ(run.out, line(messages::cannot_write, "out"));
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(fs::is_empty("out"));
            EXPECT_EQ(read_file("a.bmp"), good_a);
            EXPECT_EQ(read_file("b.bmp"), good_b);
        }
    }
}

// A standard stream closed at start holds /dev/null, put there by the tool:
// named as the input or the output, it is neither read nor written as a file.
TEST_F(Tool, AClosedStandardStreamIsNoFile) {
    SKIP_WITHOUT_POSIX_SEAM();
    write_file("in.bmp", bmp());
    for (const char* name :
         {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "/proc/thread-self/fd/1"}) {
        if (!fs::exists(name)) {
            continue;
        }
        const auto run = palcrush_with({.output_closed = true}, {"in.bmp", name});
        EXPECT_EQ(run.status, failure) << name;  // its write line goes nowhere
    }
    // Through links of its own too: a relative link's target is taken from
    // the link's folder (sub/l leads to sub/x, and no x is here).
    fs::create_directory("sub");
    fs::create_symlink("/dev/stdin", "sub/x");
    fs::create_symlink("x", "sub/l");
    for (const char* name : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0", "sub/l"}) {
        if (!fs::exists(name)) {
            continue;
        }
        const auto run = palcrush_with({.input_closed = true}, {name, "out.bmp"});
        EXPECT_EQ(run.status, failure) << name;
        EXPECT_EQ(run.out, line(messages::cannot_read, name));
        EXPECT_FALSE(fs::exists("out.bmp")) << name;
    }
    // Open, the same names are the caller's streams as ever, whichever other
    // stream is closed.
    const Bytes expected = converted_8bit(bmp());
    for (const bool input_closed : {false, true}) {
        const auto open = palcrush_with({.input_closed = input_closed}, {"in.bmp", "/dev/stdout"});
        EXPECT_EQ(open.status, 0) << input_closed;
        EXPECT_EQ(open.out, std::string(expected.begin(), expected.end())) << input_closed;
    }
}

// An output that is a symbolic link to nothing is refused, in both forms, and
// nothing is created where it points; a link to a file is written through.
TEST_F(Tool, ADanglingLinkAsTheOutputIsRefused) {
    fs::create_directories("in");
    write_file("in/x.bmp", bmp());
    write_file("in/y.bmp", bmp());
    fs::create_directories("shared");
    fs::create_directories("elsewhere");
    fs::create_symlink("../elsewhere/planted.bmp", "shared/x.bmp");
    write_file("elsewhere/real.bmp", Bytes(100, 0xAB));
    fs::create_symlink("../elsewhere/real.bmp", "shared/y.bmp");

    const auto single = palcrush({"in/x.bmp", "shared/x.bmp"});
    EXPECT_EQ(single.status, failure);
    EXPECT_EQ(single.out, line(messages::cannot_write, "shared/x.bmp"));
    const auto folder = palcrush({"in/x.bmp", "in/y.bmp", "shared"});
    EXPECT_EQ(folder.status, failure);
    EXPECT_EQ(folder.out, line(messages::cannot_write, "shared/x.bmp"));
    EXPECT_FALSE(fs::exists("elsewhere/planted.bmp"));
    EXPECT_EQ(read_file("elsewhere/real.bmp"), converted_8bit(bmp()));
}

// The last argument a symbolic link to a folder: the folder form.
TEST_F(Tool, ALinkToAFolderIsAFolder) {
    fs::create_directories("in");
    write_file("in/a.bmp", bmp());
    fs::create_directories("out");
    fs::create_directory_symlink("out", "link");
    const auto run = palcrush({"in/a.bmp", "link"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file("out/a.bmp"), converted_8bit(bmp()));
}

// ".." after a symbolic link is taken in the folder the link leads to, as
// the system takes it: lnk/../a.bmp is d/a.bmp, another file than ./a.bmp
// of the same last name, as an input or as an output into lnk/.. (d).
TEST_F(Tool, DotDotAfterALinkIsTakenWhereTheLinkLeads) {
    const struct {
        std::vector<std::string> args;
        const char* input;
        const char* output;
    } cases[] = {
        {{"lnk/../a.bmp", "a.bmp"}, "d/a.bmp", "a.bmp"},
        {{"a.bmp", "lnk/.."}, "a.bmp", "d/a.bmp"},
    };
    fs::create_directories("d/e");
    fs::create_directory_symlink("d/e", "lnk");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        write_file(c.input, good_a);
        write_file(c.output, good_b);
        const auto run = palcrush(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(read_file(c.output), converted_8bit(good_a));
        EXPECT_EQ(read_file(c.input), good_a);
    }
}

// A user without privileges for a suite that runs as root: nobody's ids on
// most systems.
constexpr testing::User spare_user{65534, 65534};

// What starts the tool on `args` as `user`, from the working folder (which
// the user must be able to search): the built tool where the user can start
// it, else a copy of it in the working folder, by a name relative to it (a
// build folder may be closed to other users). nullopt where the user can
// start neither (the user cannot be taken, or the file system runs nothing).
std::optional<Command> tool_as(const testing::User& user, const std::vector<std::string>& args) {
    const auto starts = [&user](const Command& command) {
        return testing::run_as_user(command.program, command.args, user).status == 0;
    };
    if (starts(tool_with({"--version"}))) {
        return tool_with(args);
    }
    const std::string copy = "./palcrush-copy";
    fs::copy_file(tool_path(), copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms(0755));
    if (starts(tool_with({"--version"}, copy))) {
        return tool_with(args, copy);
    }
    return std::nullopt;
}

// A file that cannot be opened one way is still the file it is: named
// twice, a write-only file is refused as the same file after its not-found
// line, and a read-only one, which cannot be opened as the output, is
// refused as the same file too, not as a file that cannot be written; both
// stay whole. Root opens anything, so under root the tool runs as a spare
// user, who owns the file and may search the working folder.
TEST_F(Tool, AnInputItCannotOpenIsStillItself) {
    const Bytes input = bmp();
    const struct {
        const char* name;
        fs::perms perms;
        std::string out;
        std::string unresolved_out;  // where the name cannot be resolved (below)
    } rows[] = {
        {"write-only", fs::perms::owner_write,
         line(messages::not_found, "f.bmp") + line(messages::same_file),
         line(messages::not_found, "f.bmp") + line(messages::cannot_write, "f.bmp")},
        {"read-only", fs::perms::owner_read, line(messages::same_file),
         line(messages::cannot_read, "f.bmp")},
    };
    bool cannot_be_resolved_by_others = false;
#if defined(PALCRUSH_SEAM_PORTABLE)
    for (fs::path folder = fs::current_path().parent_path(); !folder.empty();
         folder = folder.parent_path()) {
        if ((fs::status(folder).permissions() & fs::perms::others_exec) == fs::perms::none) {
            cannot_be_resolved_by_others = true;
        }
        if (folder == folder.root_path()) {
            break;
        }
    }
#endif
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove("f.bmp");
        write_file("f.bmp", input);
        fs::permissions("f.bmp", row.perms);
        testing::ProcessResult run;
        if (::geteuid() != 0) {
            run = palcrush({"f.bmp", "f.bmp"});
        } else {
            fs::permissions(".", fs::perms::others_exec, fs::perm_options::add);
            ASSERT_EQ(::chown("f.bmp", spare_user.uid, spare_user.gid), 0);
            const auto command = tool_as(spare_user, {"f.bmp", "f.bmp"});
            if (!command) {
                GTEST_SKIP() << "uid " << spare_user.uid
                             << " can start the tool neither where it was built nor from a copy "
                                "here";
            }
            run = testing::run_as_user(command->program, command->args, spare_user);
        }
        fs::permissions("f.bmp", fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(run.status, failure);
        if (cannot_be_resolved_by_others && ::geteuid() == 0) {
            // The standard library alone resolves the name from the root, and
            // a folder above this one that the spare user cannot search leaves
            // it unable to say which file the input is: it is refused all the
            // same, with the line of the step that could not tell.
            EXPECT_EQ(run.out, row.unresolved_out);
        } else {
            EXPECT_EQ(run.out, row.out);
        }
        EXPECT_EQ(read_file("f.bmp"), input);
    }
}

// Whether a person reads the lines is asked of standard output alone: on a
// terminal with a UTF-8 locale, output to a file gets Shift_JIS, and output
// to the terminal UTF-8 whatever standard input is.
TEST_F(Tool, TheTerminalIsAskedOfStandardOutput) {
    if (!seam_knows_terminals) {
        GTEST_SKIP() << "this seam never knows a terminal";
    }
    SKIP_WITHOUT_TERMINALS();
    const Command command = tool_with({"missing.bmp", "out.bmp"});
    const auto in_terminal = [&](const std::string& redirection) {
        std::vector<std::string> args = {"-c", "\"$0\" \"$@\" " + redirection, command.program};
        args.insert(args.end(), command.args.begin(), command.args.end());
        return testing::run_in_terminal("/bin/sh", args, {"LANG=C.UTF-8"});
    };
    EXPECT_EQ(in_terminal("> lines.txt").out, "");
    const std::string sjis = line(messages::not_found, "missing.bmp");
    EXPECT_EQ(read_file("lines.txt"), Bytes(sjis.begin(), sjis.end()));
    EXPECT_EQ(in_terminal("< /dev/null").out,
              with_crlf(filled(messages::not_found.utf8, "missing.bmp")));
}
// Holes in the input stay holes in the output, where the file system can
// tell them: a 1 GiB image that is almost all hole is copied in a moment and
// takes no more room than the input, its data where it was.
TEST_F(Tool, HolesStayHoles) {
    SKIP_WITHOUT_POSIX_SEAM();
    constexpr std::uint64_t size = std::uint64_t{1} << 30;
    const Bytes head = testing::with_u32(bmp(), 2, static_cast<std::uint32_t>(size));
    write_file("in.bmp", head);
    const Bytes middle(4096, 0x5A);
    {
        std::FILE* file = std::fopen("in.bmp", "r+b");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(::fseeko(file, size / 2, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(middle.data(), 1, middle.size(), file), middle.size());
        ASSERT_EQ(std::fclose(file), 0);
    }
    fs::resize_file("in.bmp", size);
    struct stat input;
    ASSERT_EQ(::stat("in.bmp", &input), 0);
    if (static_cast<std::uint64_t>(input.st_blocks) * 512 > (std::uint64_t{1} << 20)) {
        GTEST_SKIP() << "this file system keeps no holes";
    }

    const auto run = palcrush({"in.bmp", "out.bmp"});
    EXPECT_EQ(run.status, 0);
    struct stat output;
    ASSERT_EQ(::stat("out.bmp", &output), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(output.st_size), size);
    EXPECT_LE(output.st_blocks, input.st_blocks + 16) << "the holes were filled";
    std::FILE* file = std::fopen("out.bmp", "rb");
    ASSERT_NE(file, nullptr);
    Bytes start(head.size());
    Bytes found(middle.size());
    EXPECT_EQ(std::fread(start.data(), 1, start.size(), file), start.size());
    EXPECT_EQ(::fseeko(file, size / 2, SEEK_SET), 0);
    EXPECT_EQ(std::fread(found.data(), 1, found.size(), file), found.size());
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(start, converted_8bit(head));
    EXPECT_EQ(found, middle);
}

// Inputs with holes: the output holds exactly the conversion's bytes,
// whatever the output is. Only a regular file keeps a hole; a pipe gets the
// hole's zeros. The data before a hole may run past the output's end, and
// stays out of it.
struct SparseCase {
    const char* name;
    Bytes image;  // at the start, then a hole to 1 MiB
    Bytes tail;   // at 1 MiB, after the hole
    const char* output;
    Bytes expected;
};

constexpr std::size_t mebibyte = std::size_t{1} << 20;

class Sparse : public Tool, public ::testing::WithParamInterface<SparseCase> {};

TEST_P(Sparse, WritesTheConversionWhole) {
    const SparseCase& c = GetParam();
    write_file("in.bmp", c.image);
    fs::resize_file("in.bmp", mebibyte);
    {
        std::ofstream end("in.bmp", std::ios::binary | std::ios::app);
        end.write(reinterpret_cast<const char*>(c.tail.data()),
                  static_cast<std::streamsize>(c.tail.size()));
        ASSERT_TRUE(end.good());
    }

    const auto run = palcrush({"in.bmp", c.output});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    if (std::string(c.output) == "/dev/stdout") {
        EXPECT_EQ(run.out, std::string(c.expected.begin(), c.expected.end()));
    } else {
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(read_file(c.output), c.expected);
    }
}

// An image whose bfSize lies beyond any file: its output goes to the input's
// end.
const Bytes open_ended = with_u32(bmp(), 2, 0xFFFFFFFF);

INSTANTIATE_TEST_SUITE_P(
    Inputs, Sparse,
    ::testing::Values(SparseCase{.name = "HoleToTheEndIntoAPipe",
                                 .image = open_ended,
                                 .tail = {},
                                 .output = "/dev/stdout",
                                 .expected = converted_8bit(
                                     testing::append(open_ended, mebibyte - open_ended.size(), 0))},
                      // bfSize its own length: 1000 bytes of data past it, the
                      // hole, then data again.
                      SparseCase{.name = "DataPastTheEndBeforeAHole",
                                 .image = testing::append(bmp(), 1000, 0xEE),
                                 .tail = Bytes(4096, 0x5A),
                                 .output = "out.bmp",
                                 .expected = converted_8bit(bmp())}),
    testing::CaseName{});

// A new output takes the input's permission bits less the umask, as cp
// without -p does, so that a private input never gives a readable output;
// an output that exists keeps its own.
TEST_F(Tool, ANewOutputIsNoMoreOpenThanItsInput) {
#if defined(PALCRUSH_SEAM_PORTABLE)
    // The standard library creates a file with read and write for all less
    // the umask, and can only take bits away from that.
    constexpr unsigned execute = 0;
#else
    constexpr unsigned execute = 0111;
#endif
    const struct {
        const char* umask;
        fs::perms input;
        fs::perms output;
    } cases[] = {
        {"022", fs::perms(0600), fs::perms(0600)},
        {"022", fs::perms(0640), fs::perms(0640)},
        {"022", fs::perms(0666), fs::perms(0644)},
        {"077", fs::perms(0644), fs::perms(0600)},
        // An executable input gives an executable output, as cp's is.
        {"022", fs::perms(0755), fs::perms(0644 | (0755 & execute))},
        {"027", fs::perms(0711), fs::perms(0600 | (0710 & execute))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("umask ") + c.umask + ", input " +
                     std::to_string(static_cast<unsigned>(c.input)));
        std::error_code ignored;
        fs::remove("out.bmp", ignored);
        write_file("in.bmp", bmp());
        fs::permissions("in.bmp", c.input);
        const std::string umask = std::string("umask ") + c.umask;
        EXPECT_EQ(palcrush_after(umask, {"in.bmp", "out.bmp"}).status, 0);
        EXPECT_EQ(fs::status("out.bmp").permissions() & fs::perms::all, c.output);
        // Once it exists, its own bits stay.
        fs::permissions("out.bmp", fs::perms(0664));
        EXPECT_EQ(palcrush_after(umask, {"in.bmp", "out.bmp"}).status, 0);
        EXPECT_EQ(fs::status("out.bmp").permissions() & fs::perms::all, fs::perms(0664));
        fs::permissions("in.bmp", fs::perms(0644));
    }
}

#if defined(__linux__)
// A file under another program's write lease (as a file server's oplock or
// delegation is) is read once the lease is given up, as any reader waits:
// never reported as missing. This test holds the lease, and gives it up a
// moment after the tool has asked for the file.
TEST_F(Tool, AFileUnderALeaseIsReadOnceItIsGivenUp) {
    SKIP_WITHOUT_POSIX_SEAM();
    write_file("in.bmp", bmp());
    // The lease's break is announced by SIGIO, which would end this process.
    const auto previous = std::signal(SIGIO, SIG_IGN);
    const int fd = ::open("in.bmp", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        ::close(fd);
        (void)std::signal(SIGIO, previous);
        GTEST_SKIP() << "no lease here (errno " << errno << ")";
    }
    std::thread giver([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        ::close(fd);
    });
    const auto run = palcrush({"in.bmp", "out.bmp"});
    giver.join();
    (void)std::signal(SIGIO, previous);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file("out.bmp"), converted_8bit(bmp()));
}
#endif

// Two runs writing one output at once take turns: the output is always one
// whole image, never a mix of the two, and both runs succeed.
TEST_F(Tool, TwoRunsIntoOneOutputTakeTurns) {
    SKIP_WITHOUT_POSIX_SEAM();  // the standard library has no lock
    const std::vector<std::string> emulator = {PALCRUSH_EMULATOR_WORDS};
    if (!emulator.empty()) {
        GTEST_SKIP() << "two emulated runs at once take too long";
    }
    fs::create_directories("a");
    fs::create_directories("b");
    fs::create_directories("out");
    const Bytes a = bmp({.width = 1024, .height = 3000});
    const Bytes b = testing::with_u32(bmp({.width = 1024, .height = 2600}), 6, 0x12345678);
    write_file("a/x.bmp", a);
    write_file("b/x.bmp", b);
    const std::string script =
        "\"$0\" a/x.bmp out & first=$!; \"$0\" b/x.bmp out & second=$!; "
        "wait $first; one=$?; wait $second; echo $one $?";
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const auto run = testing::run_process("/bin/sh", {"-c", script, tool_path()});
        EXPECT_EQ(run.out, "0 0\n");
        const Bytes out = read_file("out/x.bmp");
        EXPECT_TRUE(out == converted_8bit(a) || out == converted_8bit(b))
            << "a mix of " << out.size() << " bytes";
    }
}

// The harness itself: a child that fills its error pipe before it writes a
// byte of output, and takes more input than a pipe holds, is served on all
// three pipes as they become ready. Read one after the other, the run would
// stall until the child's alarm ended it.
TEST(Harness, ReadsAndFeedsEveryPipeAsItIsReady) {
    const std::string input(300000, 'i');
    const auto run = testing::run_process(
        "/bin/sh",
        {"-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; wc -c; head -c 200000 /dev/zero"},
        input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, std::string(300000, 'e'));
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')).find("300000"), 0u) << run.out.substr(0, 40);
    EXPECT_EQ(run.out.size(), run.out.find('\n') + 1 + 200000);
}
#endif

}  // namespace
}  // namespace palcrush
