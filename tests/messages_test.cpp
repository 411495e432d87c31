// The message bytes against an independent encoding of their Japanese text.
#include "common/messages.hpp"

#include <gtest/gtest.h>
#if defined(PALCRUSH_ICONV_CP932)
#include <iconv.h>
#endif

#include <cstdio>
#include <ostream>
#include <string>

#include "common/run_state.hpp"
#include "platform/test_hook.hpp"
#include "platform/text.hpp"
#include "tests/case_names.hpp"
#include "tests/columns.hpp"

namespace palcrush {
namespace {

using testing::PrintTo;

#if defined(PALCRUSH_ICONV_CP932)
// The text converted from UTF-8 to code page 932 by the C library's iconv.
std::string to_cp932(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    // iconv_open says it failed with (iconv_t)-1.
    if (cd == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr)
        ADD_FAILURE() << "this C library cannot convert to CP932";
        return {};
    }
    std::string in = utf8;
    std::string out(in.size() * 2, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t src_left = in.size();
    std::size_t dst_left = out.size();
    const std::size_t converted = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    EXPECT_NE(converted, static_cast<std::size_t>(-1)) << utf8;
    EXPECT_EQ(src_left, 0u) << utf8;
    out.resize(out.size() - dst_left);
    return out;
}
#endif

struct Case {
    const char* name;
    const char* sjis;
    const char* utf8;
    const char* japanese;     // the text, typed here independently of the table
                              // (the help's English lines: their English text)
    std::size_t sjis_length;  // in bytes, line feed included
};

// A message of either kind, a fixed line or one that names a file.
template <typename M>
Case text(const char* name, const M& message, const char* japanese, std::size_t sjis_length) {
    return {name, message.sjis, message.utf8, japanese, sjis_length};
}

class MessageText : public ::testing::TestWithParam<Case> {};

TEST_P(MessageText, HasItsTextAndLength) {
    const Case& c = GetParam();
    EXPECT_EQ(std::string(c.utf8), c.japanese);
    EXPECT_EQ(std::string(c.sjis).size(), c.sjis_length);
}

TEST_P(MessageText, ShiftJisMatchesIconv) {
#if defined(PALCRUSH_ICONV_CP932)
#if defined(PALCRUSH_ICONV_CP932_AT_RUN_TIME)
    // Built for another system with no emulator to ask its C library then.
    const iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        GTEST_SKIP() << "no CP932 converter in this target's C library";
    }
    ASSERT_EQ(iconv_close(cd), 0);
#endif
    const Case& c = GetParam();
    EXPECT_EQ(std::string(c.sjis), to_cp932(c.japanese));
#else
    GTEST_SKIP() << "no CP932 converter in this target's C library";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    All, MessageText,
    ::testing::Values(
        text("BadArguments", messages::bad_arguments, "引数が違います\n", 15),
        text("Usage", messages::usage, "palcrush 入力ファイル名　出力ファイル名\n", 40),
        text("FolderUsage", messages::folder_usage,
             "palcrush 入力ファイル名...　出力フォルダー名\n", 45),
        text("About", messages::about,
             "パレット形式のBMP（256色または2色）のカラーテーブルを、\n"
             "各色4ビットに減らしたコピーを書き出します。\n",
             100),
        // The help in English is ASCII: the same bytes in both encodings.
        text("UsageInEnglish", messages::usage_in_english, "palcrush INPUT OUTPUT\n", 22),
        text("FolderUsageInEnglish", messages::folder_usage_in_english,
             "palcrush INPUT... FOLDER\n", 25),
        text("AboutInEnglish", messages::about_in_english,
             "Writes a copy of a palette BMP (256 or 2 colours) whose colour table is cut\n"
             "to 4 bits per channel\n",
             98),
        text("NotFound", messages::not_found, "%sが見つかりません\n", 19),
        text("CannotRead", messages::cannot_read, "%sが読み込めません\n", 19),
        text("CannotWrite", messages::cannot_write, "%sに書き込めません\n", 19),
        text("SameFile", messages::same_file, "入力ファイルと出力ファイルが同じです\n", 37),
        text("NotBmp", messages::not_bmp, "%s は BMP fileではありません\n", 29),
        text("Not256Colours", messages::not_256_colours, "２５６色ではありません\n", 23)),
    testing::CaseName{});

// The help is read on a terminal of 80 columns, which wraps a line of 80
// inside a word: no line of it, in either language, is wider than 79. In
// Shift_JIS a line takes a column for each byte (two for each Japanese
// character), so the bytes a pipe gets keep to 79 as well.
TEST(HelpText, NoLineIsWiderThan79Columns) {
    const messages::Message* help[] = {&messages::usage,
                                       &messages::folder_usage,
                                       &messages::about,
                                       &messages::usage_in_english,
                                       &messages::folder_usage_in_english,
                                       &messages::about_in_english};
    for (const messages::Message* message : help) {
        for (const std::string& line : testing::lines_of(message->utf8)) {
            EXPECT_LE(testing::utf8_columns(line), 79u) << line;
        }
        for (const std::string& line : testing::lines_of(message->sjis)) {
            EXPECT_LE(line.size(), 79u) << line;
        }
    }
}

TEST(Fill, PutsThePathInPlaceOfItsPlaceholderOnly) {
    EXPECT_EQ(platform::fill<char>("%sが見つかりません\n", "a%sb.bmp"),
              "a%sb.bmpが見つかりません\n");
    EXPECT_EQ(platform::fill<char>("引数が違います\n", "x.bmp"), "引数が違います\n");
    EXPECT_EQ(platform::fill<wchar_t>(L"%s は\n", L"画像"), L"画像 は\n");
}

// A message that names a file cannot be printed without one, and one that
// names none cannot be given one: the compiler refuses both.
template <typename M>
concept printable_alone = requires(const M& message) {
    messages::print(message);
};
template <typename M>
concept printable_with_a_path = requires(const M& message, const Path& path) {
    messages::print(message, path);
};
static_assert(printable_alone<messages::Message>);
static_assert(!printable_alone<messages::FileMessage>);
static_assert(printable_with_a_path<messages::FileMessage>);
static_assert(!printable_with_a_path<messages::Message>);

// A line is written, then flushed; if either fails, or standard output was
// closed when the run began, the line counts as lost, so that a refusal
// nobody saw cannot pass for a conversion.
TEST(Print, ALineThatDoesNotLeaveIsLost) {
    const std::string line = platform::fill<char>(messages::not_found.sjis, "x.bmp");
    const struct {
        const char* what;
        unsigned failing_call;  // 1: the write, 2: the flush, 3: the next line's write
        bool unseen;
        bool lost;
    } cases[] = {{"write fails", 1, false, true},
                 {"flush fails", 2, false, true},
                 {"both succeed", 3, false, false},
                 {"standard output was closed", 0, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run_state = RunState{};
        run_state.messages_unseen = c.unseen;
        platform::test_hook = {};
        platform::test_hook.fail_from[static_cast<std::size_t>(platform::Call::print)] =
            c.failing_call;
        ::testing::internal::CaptureStdout();
        messages::print(messages::not_found, "x.bmp");
        const std::string printed = ::testing::internal::GetCapturedStdout();
        std::clearerr(stdout);
        EXPECT_EQ(run_state.message_lost, c.lost);
        if (c.failing_call > 2) {
            EXPECT_EQ(printed, line);
        }
        if (c.unseen) {
            EXPECT_EQ(printed, "");
        }
    }
    platform::test_hook = {};
    run_state = RunState{};
}

// Which locale settings mean a terminal reads UTF-8: the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty decides.
struct LocaleCase {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
};

TEST(LocaleIsUtf8, FollowsThePrecedenceOfTheVariables) {
    const LocaleCase cases[] = {
        {nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, "C.UTF-8", true},
        {nullptr, nullptr, "ja_JP.utf8", true},
        {nullptr, nullptr, "en_US.UTF-8@euro", true},
        {nullptr, "C.UTF-8", nullptr, true},
        {nullptr, "UTF-8", nullptr, true},
        {"C", nullptr, "C.UTF-8", false},
        {"POSIX", "C.UTF-8", "C.UTF-8", false},
        {"", "", "C.UTF-8", true},
        {nullptr, "C", "C.UTF-8", false},
        {nullptr, nullptr, "ja_JP.SJIS", false},
        {nullptr, nullptr, "ja_JP.eucJP", false},
        {nullptr, nullptr, "en_US", false},
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, "en_US.UTF-16", false},
    };
    for (const LocaleCase& c : cases) {
        EXPECT_EQ(platform::locale_is_utf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
            << (c.lc_all ? c.lc_all : "(unset)") << " / " << (c.lc_ctype ? c.lc_ctype : "(unset)")
            << " / " << (c.lang ? c.lang : "(unset)");
    }
}

// Which locale settings mean the person reads Japanese: the first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty decides, by its
// language alone.
TEST(LocaleIsJapanese, FollowsThePrecedenceOfTheVariables) {
    const struct {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        bool japanese;
    } cases[] = {
        {nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, "ja_JP.UTF-8", true},
        {nullptr, nullptr, "ja_JP.eucJP", true},
        {nullptr, nullptr, "ja_JP.SJIS", true},
        {nullptr, nullptr, "ja", true},
        {nullptr, nullptr, "ja_JP", true},
        {nullptr, nullptr, "ja.UTF-8", true},
        {nullptr, nullptr, "ja@cjknarrow", true},
        {nullptr, nullptr, "JA_JP.UTF-8", true},
        {nullptr, nullptr, "C.UTF-8", false},
        {nullptr, nullptr, "en_US.UTF-8", false},
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, "POSIX", false},
        {nullptr, nullptr, "jam_JM.UTF-8", false},
        {nullptr, nullptr, "j", false},
        {nullptr, nullptr, "en_JP.UTF-8", false},
        {"C", nullptr, "ja_JP.UTF-8", false},
        {"ja_JP.UTF-8", "C", "C", true},
        {nullptr, "C", "ja_JP.UTF-8", false},
        {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", true},
        {"", "", "ja_JP.UTF-8", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::locale_is_japanese(c.lc_all, c.lc_messages, c.lang), c.japanese)
            << (c.lc_all ? c.lc_all : "(unset)") << " / "
            << (c.lc_messages ? c.lc_messages : "(unset)") << " / "
            << (c.lang ? c.lang : "(unset)");
    }
}

// On a terminal a name's control characters are shown, never obeyed: C0,
// DEL and C1 (in UTF-8, or as a lone 8-bit byte) become \xHH; everything
// else, other characters outside ASCII and bytes that are no character
// included, stays as it is.
TEST(Visible, ShowsEveryControlCharacterAndNothingElse) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"plain.bmp", "plain.bmp"},
        {"a\x1b]0;owned\x07"
         "b.bmp",
         "a\\x1b]0;owned\\x07b.bmp"},
        {"\x1b[2K\x1b[31mred.bmp", "\\x1b[2K\\x1b[31mred.bmp"},
        {"over\rwritten\b\b.bmp", "over\\x0dwritten\\x08\\x08.bmp"},
        {"line\nfeed\ttab.bmp", "line\\x0afeed\\x09tab.bmp"},
        {std::string("nul\0.bmp", 8), "nul\\x00.bmp"},
        {"del\x7f.bmp", "del\\x7f.bmp"},
        {"csi\xc2\x9b"
         "31m.bmp",
         "csi\\x9b31m.bmp"},
        {"c1\xc2\x80\xc2\x9f", "c1\\x80\\x9f"},
        {"lone\x9b"
         "31m",
         "lone\\x9b31m"},
        {"写真/画像.bmp", "写真/画像.bmp"},
        {"nbsp\xc2\xa0é", "nbsp\xc2\xa0é"},
        {"latin1\xe9\xff", "latin1\xe9\xff"},
        {"cut\xe7\x94", "cut\xe7\\x94"},
        // Sequences that UTF-8 forbids are no character, so a C1 byte in one
        // is still a C1 control: an encoded surrogate (U+D800, U+DFDF), an
        // overlong form, a code past U+10FFFF.
        {"sur\xed\xa0\x80.bmp", "sur\xed\xa0\\x80.bmp"},
        {"sur\xed\xbf\x9f", "sur\xed\xbf\\x9f"},
        {"long\xe0\x80\x9b", "long\xe0\\x80\\x9b"},
        {"long\xc0\x9b", "long\xc0\\x9b"},
        {"far\xf4\x90\x80\x80", "far\xf4\\x90\\x80\\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::visible(std::string_view(c.name)), c.shown) << c.name;
    }
    EXPECT_EQ(platform::visible(std::wstring_view(L"a\x1b[2K\x9b\x7f画像\u00e9.bmp")),
              L"a\\x1b[2K\\x9b\\x7f画像\u00e9.bmp");
}

#if defined(_WIN32)
// A console gets the line as UTF-16: the UTF-8 text in UTF-16, with the path
// whole and CR LF at its end.
TEST(LineForPerson, ConsoleGetsUtf16WithCrLf) {
    const Path korean(L"\uadf8\ub9bc.bmp");
    EXPECT_EQ(messages::line_for_person("%sが見つかりません\n", &korean),
              L"\uadf8\ub9bc.bmp\u304c\u898b\u3064\u304b\u308a\u307e\u305b\u3093\r\n");
    EXPECT_EQ(messages::line_for_person("引数が違います\n", nullptr),
              L"\u5f15\u6570\u304c\u9055\u3044\u307e\u3059\r\n");
}
#else
// A terminal gets the UTF-8 line with the name's control characters shown.
TEST(LineForPerson, TerminalGetsUtf8WithTheNameMadeVisible) {
    const Path name("a\x1b[2Jb.bmp");
    EXPECT_EQ(messages::line_for_person("%sが見つかりません\n", &name),
              "a\\x1b[2Jb.bmpが見つかりません\n");
    EXPECT_EQ(messages::line_for_person("引数が違います\n", nullptr), "引数が違います\n");
}
#endif

}  // namespace
}  // namespace palcrush
