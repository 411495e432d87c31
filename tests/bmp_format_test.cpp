// The core's decision and colour-table pass, over images in memory, and the
// tool's own walk and write-out over them.
#include "bitmap/bmp_format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>

#include "bitmap/write_out.hpp"
#include "tests/bmp_fixtures.hpp"
#include "tests/case_names.hpp"

namespace palcrush {
namespace {

using testing::append;
using testing::bmp;
using testing::BmpShape;
using testing::Bytes;
using testing::cut;
using testing::masked;
using testing::PrintTo;
using testing::rle8;
using testing::with_u16;
using testing::with_u32;

TEST(MaskChannel, DropsTheLowFourBitsWithoutRounding) {
    EXPECT_EQ(mask_channel(0xFF), 0xF0);
    EXPECT_EQ(mask_channel(0xAB), 0xA0);
    EXPECT_EQ(mask_channel(0x9C), 0x90);
    EXPECT_EQ(mask_channel(0x80), 0x80);
    EXPECT_EQ(mask_channel(0x0F), 0x00);
}

TEST(Conversion, MasksTheDocumentedEntryAndNothingElse) {
    Bytes before = bmp();
    const std::size_t entry = 54 + 4 * 37;
    before[entry] = 0x12;
    before[entry + 1] = 0xAB;
    before[entry + 2] = 0xFF;
    before[entry + 3] = 0x07;

    const InMemory result = convert_in_memory(before);
    const Bytes& image = result.output;

    ASSERT_EQ(result.conversion.verdict, Verdict::convert);
    ASSERT_EQ(image.size(), before.size());
    EXPECT_EQ(image[entry], 0x10);
    EXPECT_EQ(image[entry + 1], 0xA0);
    EXPECT_EQ(image[entry + 2], 0xF0);
    EXPECT_EQ(image[entry + 3], 0x07);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 54), Bytes(before.begin(), before.begin() + 54));
    EXPECT_EQ(Bytes(image.begin() + 1078, image.end()), Bytes(before.begin() + 1078, before.end()));
}

// One input, and what the core must make of it. For Verdict::convert the
// bytes in [table_start, table_end) are masked three of every `entry_size`.
struct Case {
    std::string name;
    Bytes image;
    Verdict verdict;
    std::size_t write_size = 0;
    std::size_t table_start = 0;
    std::size_t table_end = 0;
    std::size_t entry_size = 4;
};

Case refused(std::string name, Bytes image, Verdict verdict) {
    return {std::move(name), std::move(image), verdict};
}

Case converted(std::string name, Bytes image, std::size_t table_start, std::size_t table_end,
               std::size_t entry_size = 4) {
    const std::size_t length = image.size();
    return {std::move(name), std::move(image), Verdict::convert, length,
            table_start,     table_end,        entry_size};
}

const Bytes eight_bit = bmp();  // 4x4, table 54..1078, pixels after
const Bytes one_bit = bmp({.bits = 1, .width = 64, .height = 300});  // table 54..62
const Bytes core_eight = bmp({.header_size = 12});                   // table 26..794
const Bytes core_one = bmp({.bits = 1, .header_size = 12, .width = 40, .height = 8});

std::vector<Case> cases() {
    std::vector<Case> c;
    // Signature and header bounds.
    c.push_back(refused("Empty", {}, Verdict::not_bmp));
    c.push_back(refused("OneByte", cut(eight_bit, 1), Verdict::not_bmp));
    c.push_back(refused("SignatureOnly", cut(eight_bit, 2), Verdict::not_bmp));
    c.push_back(
        refused("LowerCaseSignature", with_u16(eight_bit, 0, 'b' | 'm' << 8), Verdict::not_bmp));
    c.push_back(
        refused("SwappedSignature", with_u16(eight_bit, 0, 'M' | 'B' << 8), Verdict::not_bmp));
    // Each of the two bytes counts on its own.
    c.push_back(refused("SignatureFirstByteOnly", with_u16(eight_bit, 0, 'B' | 'X' << 8),
                        Verdict::not_bmp));
    c.push_back(refused("SignatureSecondByteOnly", with_u16(eight_bit, 0, 'X' | 'M' << 8),
                        Verdict::not_bmp));
    c.push_back(refused("CutBeforeBiSize", cut(eight_bit, 17), Verdict::not_bmp));
    c.push_back(refused("CutBeforeBitCount", cut(eight_bit, 29), Verdict::not_bmp));
    c.push_back(refused("CutAtEndOfBitCount", cut(eight_bit, 30), Verdict::not_bmp));
    c.push_back(refused("CutInsideInfoHeader", cut(eight_bit, 54), Verdict::not_bmp));
    c.push_back(refused("BiSizeAllOnes", with_u32(eight_bit, 14, 0xFFFFFFFF), Verdict::not_bmp));
    c.push_back(refused("TableStartsAtEnd", with_u32(eight_bit, 14, eight_bit.size() - 14),
                        Verdict::not_bmp));
    c.push_back(converted("TableStartsOneBeforeEnd", with_u32(eight_bit, 14, eight_bit.size() - 15),
                          eight_bit.size() - 1, eight_bit.size()));
    // Depths: only 1 and 8 bits are converted.
    // The bit count is 16 bits wide: 0x0101 and 0x0108 are not 1 and 8.
    for (const std::uint16_t bits : {0, 2, 4, 16, 24, 32, 0x0101, 0x0108}) {
        c.push_back(refused("Depth" + std::to_string(bits), with_u16(eight_bit, 28, bits),
                            Verdict::depth_refused));
    }
    c.push_back(refused("DepthBeforeTableBounds",
                        with_u32(with_u16(eight_bit, 28, 24), 14, 0xFFFFFFFF),
                        Verdict::depth_refused));
    c.push_back(converted("EightBitFullTable", eight_bit, 54, 1078));
    c.push_back(converted("OneBitTwoEntries", one_bit, 54, 62));
    c.push_back(converted("OneBitInEightBitFile", with_u16(eight_bit, 28, 1), 54, 62));
    // biClrUsed limits the table only when smaller than the depth allows.
    c.push_back(converted("ClrUsedSmaller", with_u32(eight_bit, 46, 16), 54, 54 + 16 * 4));
    c.push_back(converted("ClrUsedOne", with_u32(eight_bit, 46, 1), 54, 58));
    c.push_back(converted("ClrUsedEqual", with_u32(eight_bit, 46, 256), 54, 1078));
    c.push_back(converted("ClrUsedLarger", with_u32(eight_bit, 46, 300), 54, 1078));
    c.push_back(converted("ClrUsedAllOnes", with_u32(eight_bit, 46, 0xFFFFFFFF), 54, 1078));
    c.push_back(converted("ClrUsedLargerOneBit", with_u32(one_bit, 46, 7), 54, 62));
    c.push_back(converted("ShortTableDeclared",
                          bmp({.width = 64, .height = 64, .entries = 16, .colours_used = 16}), 54,
                          118));
    // Headers shorter than 40 bytes have no biClrUsed: offset 46 is the table.
    c.push_back(
        converted("SixteenByteHeader", with_u32(with_u32(eight_bit, 14, 16), 46, 2), 30, 1054));
    c.push_back(converted("V5Header", bmp({.header_size = 124}), 138, 1162));
    // A header size below the core header's 12 is no core header: the bit
    // count stays at offset 28 and the table starts right after the header.
    c.push_back(converted("HeaderSizeEight", with_u32(eight_bit, 14, 8), 22, 22 + 1024));
    c.push_back(converted("Os2Header", bmp({.header_size = 64}), 78, 1102));
    // bfOffBits cuts the table short only when it lies inside it.
    c.push_back(converted("OffBitsInsideTable", with_u32(eight_bit, 10, 54 + 4 * 10 + 2), 54,
                          54 + 4 * 10 + 2));
    c.push_back(converted("OffBitsAtTableStart", with_u32(eight_bit, 10, 54), 54, 1078));
    c.push_back(converted("OffBitsZero", with_u32(eight_bit, 10, 0), 54, 1078));
    c.push_back(converted("OffBitsPastEnd", with_u32(eight_bit, 10, 0xFFFFFFFF), 54, 1078));
    // A file cut inside the table: only bytes inside the file are touched.
    c.push_back(converted("CutInsideTable", cut(eight_bit, 54 + 4 * 7 + 1), 54, 54 + 4 * 7 + 1));
    c.push_back(converted("CutAfterTableStart", cut(eight_bit, 55), 54, 55));
    // The 12-byte core header: bit count at 24, 3-byte entries from offset 26.
    c.push_back(converted("CoreEightBit", core_eight, 26, 26 + 768, 3));
    c.push_back(converted("CoreOneBit", core_one, 26, 32, 3));
    c.push_back(converted("CoreOffBitsInsideTable", with_u32(core_eight, 10, 26 + 3 * 5 + 1), 26,
                          26 + 3 * 5 + 1, 3));
    c.push_back(
        converted("CoreCutInsideTable", cut(core_eight, 26 + 3 * 9 + 2), 26, 26 + 3 * 9 + 2, 3));
    // Where bfOffBits does not cut it, the core table is still 256 entries of
    // 3 bytes, not of 4.
    c.push_back(converted("CoreOffBitsZero", with_u32(core_eight, 10, 0), 26, 26 + 768, 3));
    c.push_back(converted("CoreOffBitsPastTable", with_u32(append(core_eight, 600, 0x33), 10, 2000),
                          26, 26 + 768, 3));
    c.push_back(refused("CoreDepth4", with_u16(core_eight, 24, 4), Verdict::depth_refused));
    c.push_back(
        refused("CoreDepth0x0101", with_u16(core_eight, 24, 0x0101), Verdict::depth_refused));
    c.push_back(refused("CoreDepth24", with_u16(core_one, 24, 24), Verdict::depth_refused));
    c.push_back(refused("CoreCutBeforeBitCount", cut(core_eight, 25), Verdict::not_bmp));
    c.push_back(refused("CoreTableStartsAtEnd", cut(core_eight, 26), Verdict::not_bmp));
    return c;
}

class ConversionCase : public ::testing::TestWithParam<Case> {};

TEST_P(ConversionCase, DecidesAndMasksExactlyTheTable) {
    const Case& c = GetParam();

    const InMemory result = convert_in_memory(c.image);

    EXPECT_EQ(result.conversion.verdict, c.verdict);
    EXPECT_EQ(result.conversion.outcome, platform::Outcome::done);
    EXPECT_EQ(result.output.size(), c.write_size);
    if (c.verdict == Verdict::convert) {
        EXPECT_EQ(result.output,
                  masked(c.image, c.table_start, c.table_end, c.entry_size, c.write_size));
    } else {
        EXPECT_TRUE(result.output.empty()) << "nothing is written for a refused image";
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ConversionCase, ::testing::ValuesIn(cases()), testing::CaseName{});

// How long the output is: min(length, max(bfSize, end of the pixel data)).
struct SizeCase {
    std::string name;
    Bytes image;
    std::size_t write_size;
};

// Some RLE8 codes: a run, an odd literal with its pad byte, a delta, an end
// of line, then the end-of-bitmap marker: 16 bytes, for 8 raw pixel bytes.
const Bytes rle_codes = {0x03, 0x07, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00,
                         0x00, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01};
const Bytes rle_image = rle8(rle_codes);
constexpr std::uint32_t raw_bfsize = 1078 + 4 * 2;        // what a writer counting raw pixels puts
const Bytes unpadded = bmp({.width = 33, .height = 17});  // rows of 33 bytes padded to 36
constexpr std::uint32_t unpadded_bfsize = 1078 + 33 * 17;
const Bytes core_wide = bmp({.header_size = 12, .width = 300, .height = 260});
const Bytes rle_lone_byte = rle8({0x03, 0x07, 0x05});
// A run of two, an end of line, and the end-of-bitmap marker.
const Bytes rle_width_codes = {0x02, 0x05, 0x00, 0x00, 0x00, 0x01};

Bytes with_height(Bytes image, std::int32_t height) {
    return with_u32(std::move(image), 22, static_cast<std::uint32_t>(height));
}

std::vector<SizeCase> size_cases() {
    const std::size_t full = unpadded.size();  // 1078 + 36 * 17
    std::vector<SizeCase> c = {
        {"BfSizeIsTheFile", unpadded, full},
        {"BfSizeLargerIsClamped", with_u32(unpadded, 2, 0xFFFFFFFF), full},
        {"RowsCountedWithoutPadding", with_u32(unpadded, 2, unpadded_bfsize), full},
        {"BfSizeZero", with_u32(unpadded, 2, 0), full},
        {"BfSizeHeadersOnly", with_u32(unpadded, 2, 54), full},
        {"CoreBfSizeHeadersOnly", with_u32(core_eight, 2, 26), core_eight.size()},
        {"OneBitBfSizeZero", with_u32(one_bit, 2, 0), one_bit.size()},
        {"TopDown", with_height(with_u32(unpadded, 2, unpadded_bfsize), -17), full},
        // What follows the pixel data is left out when bfSize leaves it out.
        {"TrailerExcluded", append(unpadded, 100, 0xEE), full},
        {"TrailerBfSizeZero", with_u32(append(unpadded, 100, 0xEE), 2, 0), full},
        {"TrailerIncluded", with_u32(append(unpadded, 100, 0xEE), 2, full + 40), full + 40},
        {"BfSizeInsideTrailer", with_u32(append(unpadded, 100, 0xEE), 2, full + 100), full + 100},
        // A header that claims more pixels than the file holds, or absurd ones.
        {"HeightPastTheFile", with_u32(with_height(unpadded, 1000), 2, 54), full},
        {"HostileWidthAndHeight",
         with_u32(with_height(with_u32(unpadded, 18, 0x7FFFFFFF), INT32_MIN), 2, 54), full},
        {"OffBitsPastTheEnd", with_u32(with_u32(unpadded, 10, 0xFFFFFFFF), 2, 54), full},
        {"OffBitsAllOnesBfSizeZero", with_u32(with_u32(unpadded, 10, 0xFFFFFFFF), 2, 0), full},
        // No end can be told: bfSize stands when it reaches past bfOffBits
        // (1078 here, 62 for one_bit); otherwise the whole file is kept.
        {"WidthZero", with_u32(with_u32(unpadded, 18, 0), 2, 1100), 1100},
        {"WidthZeroBfSizeHeadersOnly", with_u32(with_u32(unpadded, 18, 0), 2, 54), full},
        {"WidthNegative", with_u32(with_u32(unpadded, 18, 0xFFFFFFFF), 2, 1200), 1200},
        {"WidthNegativeBfSizeSmall", with_u32(with_u32(unpadded, 18, 0xFFFFFFFF), 2, 100), full},
        {"Rle4", with_u32(with_u32(unpadded, 30, 2), 2, 1100), 1100},
        {"Rle4BfSizeZero", with_u32(with_u32(unpadded, 30, 2), 2, 0), full},
        {"BitfieldsBfSizeOnePastOffBits", with_u32(with_u32(unpadded, 30, 3), 2, 1079), 1079},
        {"BitfieldsBfSizeAtOffBits", with_u32(with_u32(unpadded, 30, 3), 2, 1078), full},
        {"Rle8OnOneBit", with_u32(with_u32(one_bit, 30, 1), 2, 63), 63},
        {"Rle8OnOneBitBfSizeBeforePixels", with_u32(with_u32(one_bit, 30, 1), 2, 60),
         one_bit.size()},
        {"UnknownEndOffBitsZero", with_u32(with_u32(with_u32(unpadded, 30, 2), 10, 0), 2, 0), full},
        // A 16-byte header has no compression field: offset 30 is its table.
        {"ShortHeaderHasNoCompression",
         with_u32(with_u32(with_u32(unpadded, 14, 16), 30, 1), 2, 54), full},
        // A 20-byte header has one, at offset 30.
        {"TwentyByteHeaderHasCompression",
         with_u32(with_u32(with_u32(unpadded, 14, 20), 30, 3), 2, 1100), 1100},
        // The core header's width and height are 16 bits wide: 300 is not 44,
        // and 260 is not 4.
        {"CoreWideAndTall", with_u32(append(core_wide, 100, 0xEE), 2, 26), core_wide.size()},
        // RLE8: the end of the end-of-bitmap marker.
        {"Rle8AsWritten", rle_image, 1094},
        {"Rle8BfSizeRaw", with_u32(rle_image, 2, raw_bfsize), 1094},
        {"Rle8BfSizeZero", with_u32(rle_image, 2, 0), 1094},
        {"Rle8TrailerExcluded", with_u32(append(rle_image, 50, 0xEE), 2, raw_bfsize), 1094},
        {"Rle8NoMarker", with_u32(cut(rle_image, 1092), 2, raw_bfsize), 1092},
        {"Rle8LiteralPastTheEnd", with_u32(rle8({0x00, 0xFF, 0x01}), 2, 1078), 1081},
        {"Rle8OffBitsPastTheEnd",
         with_u32(with_u32(append(rle_image, 10, 0), 10, 0xFFFFFFFF), 2, 1080), 1104},
        {"Rle8MarkerBeforeBfSize", with_u32(append(rle_image, 50, 0xEE), 2, 1100), 1100},
        {"Rle8FirstCodeIsTheMarker", with_u32(append(rle8({0x00, 0x01}), 50, 0xEE), 2, 0), 1080},
        // A delta that moves only down: 00 02 00 05 is one 4-byte code.
        {"Rle8VerticalDelta",
         with_u32(append(rle8({0x00, 0x02, 0x00, 0x05, 0x00, 0x01}), 50, 0xEE), 2, 0), 1084},
        // Codes that end on a lone byte, with no marker: the data runs to the
        // file's end.
        {"Rle8EndsOnALoneByte", with_u32(rle_lone_byte, 2, 0), rle_lone_byte.size()},
        // Without a width no end is known, RLE8 or not: its marker counts for
        // nothing, bfSize stands past bfOffBits, and otherwise the whole file.
        {"Rle8WidthZeroBfSizeZero", with_u32(append(rle8(rle_width_codes, 0), 4000, 0), 2, 0),
         1084 + 4000},
        {"Rle8WidthNegativeBfSizePastOffBits",
         with_u32(append(rle8(rle_width_codes, -3), 4000, 0), 2, 2000), 2000},
    };
    return c;
}

class WriteSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WriteSize, CoversThePixelDataWhateverBfSizeSays) {
    const SizeCase& c = GetParam();

    const InMemory result = convert_in_memory(c.image);

    ASSERT_EQ(result.conversion.verdict, Verdict::convert);
    EXPECT_EQ(result.output.size(), c.write_size);
}

INSTANTIATE_TEST_SUITE_P(Images, WriteSize, ::testing::ValuesIn(size_cases()), testing::CaseName{});

// How long a head says its file is, for a reader told less by its file
// system: bfSize, nothing for a head that is no BMP's, and more than the
// head holds where it is too short to say.
TEST(DeclaredLength, IsBfSizeWhereTheHeadCanSayIt) {
    const Bytes image = with_u32(bmp(), 2, 123456);
    constexpr std::uint64_t limit = 65536;
    struct {
        Bytes head;
        std::uint64_t length;
    } const rows[] = {
        {image, 123456},
        {cut(image, 6), 123456},          // bfSize's last byte is the head's last
        {cut(image, 5), limit},           // bfSize cut: read on
        {cut(image, 1), limit},           // "B" alone may still be a BMP
        {Bytes{}, limit},                 // nothing read yet
        {with_u16(image, 0, 0x4142), 0},  // "BA": no BMP, nothing more is needed
        {Bytes{'X'}, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(declared_length(row.head, limit), row.length) << row.head.size() << " bytes";
    }
    // A limit below a short head's size still asks for more than it holds.
    EXPECT_GT(declared_length(cut(image, 4), 2), 4u);
}

// Codes that end inside the head are walked as the head is planned: nothing
// past it is read for them.
TEST(PlanImage, WalksTheCodesInsideTheHead) {
    const Bytes file = with_u32(append(rle_image, 3000, 0xEE), 2, 0);
    const Plan plan = plan_image(file, file.size());
    EXPECT_FALSE(plan.rle_walk);
    EXPECT_EQ(plan.write_size, 1094u);
}

// The core decides from a head and walks RLE8 codes window by window; any
// split of the file into a head and windows gives the whole file's answer.
TEST(WalkRle, AnySplitGivesTheWholeFilesAnswer) {
    const Bytes long_literals = rle8({0x00, 0x40, 0x00, 0x02, 0x00, 0x00, 0x05, 0x01});
    Bytes codes;
    for (int i = 0; i < 40; ++i) {
        codes.insert(codes.end(), {0x00, 0x05, 1, 2, 3, 4, 5, 0x00, 0x02, 0x09});
    }
    codes.insert(codes.end(), {0x00, 0x01});
    for (const Bytes& file :
         {with_u32(append(rle8(codes), 30, 0xEE), 2, 0), with_u32(cut(rle8(codes), 1300), 2, 54),
          with_u32(append(long_literals, 64, 0), 2, 1078), with_u32(rle_lone_byte, 2, 0)}) {
        const std::uint64_t expected = convert_in_memory(file).output.size();
        for (const std::size_t head : {std::size_t{54}, std::size_t{1078}, std::size_t{1081}}) {
            for (const std::size_t window : {std::size_t{2}, std::size_t{3}, std::size_t{64}}) {
                Plan plan =
                    plan_image(std::span(file).first(std::min(head, file.size())), file.size());
                // Every window moves the walk on by at least one code, or ends it.
                std::size_t windows = 0;
                while (plan.rle_walk) {
                    ASSERT_LT(++windows, file.size()) << "the walk makes no progress";
                    const std::size_t at = static_cast<std::size_t>(plan.rle_position);
                    ASSERT_LT(at, file.size());
                    const std::size_t size = std::min(window, file.size() - at);
                    walk_rle(plan, std::span(file).subspan(at, size), at);
                }
                EXPECT_EQ(plan.write_size, expected) << "head " << head << ", window " << window;
            }
        }
    }
}

// Each window the walk asks for starts at its next code and holds that
// code's first two bytes, even where the caller's window is smaller.
TEST(NextRead, AsksForTheNextCodeUpToTheFilesEnd) {
    const Bytes file = with_u32(append(rle_image, 3000, 0xEE), 2, 0);
    Plan plan = plan_image(std::span(file).first(1081), file.size());
    ASSERT_TRUE(plan.rle_walk);
    const std::uint64_t at = plan.rle_position;  // 1080: 03 07 is in the head
    ASSERT_EQ(at, 1080u);
    const std::uint64_t rest = file.size() - at;
    struct {
        std::uint64_t window;
        std::uint64_t size;
    } const rows[] = {{0, 2},
                      {1, 2},
                      {2, 2},
                      {3, 3},
                      {rest - 1, rest - 1},
                      {rest, rest},
                      {rest + 1, rest},
                      {UINT64_MAX, rest}};
    for (const auto& row : rows) {
        const WalkStep step = next_read(plan, row.window);
        EXPECT_EQ(step.offset, at) << "window " << row.window;
        EXPECT_EQ(step.size, row.size) << "window " << row.window;
    }
    walk_rle(plan, std::span(file).subspan(at), at);
    ASSERT_FALSE(plan.rle_walk);
    EXPECT_EQ(next_read(plan, 64).size, 0u) << "a walk that is over asks for nothing";
}

// How the output is put together around the table part past the head. The
// parts follow one another, so four offsets tell them all: the head's part
// ends at `head_part`, the copy before the table at `table_from`, the table
// part at `table_to`, the copy after it at `end`, the write size.
struct LayoutCase {
    std::string name;
    Bytes image;
    std::size_t head_size;
    std::uint64_t head_part;
    std::uint64_t table_from;
    std::uint64_t table_to;
    std::uint64_t end;
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

// bfSize 600, no rows and bfOffBits 0: the pixel data ends at 0, so the
// output ends at 600, inside the table.
const Bytes cut_by_bfsize = with_u32(with_u32(with_height(eight_bit, 0), 10, 0), 2, 600);

std::vector<LayoutCase> layout_cases() {
    const std::uint64_t size = eight_bit.size();        // 1094; table 54..1078
    const std::uint64_t core_size = core_eight.size();  // table 26..794
    return {
        {"WholeFileIsTheHead", eight_bit, eight_bit.size(), size, size, size, size},
        {"HeadLargerThanTheFile", eight_bit, 4000, size, size, size, size},
        {"HeadEndsBeforeTheTable", eight_bit, 50, 50, 54, 1078, size},
        {"HeadEndsAtTheTablesStart", eight_bit, 54, 54, 54, 1078, size},
        {"HeadEndsInsideTheTable", eight_bit, 55, 55, 55, 1078, size},
        {"HeadEndsOneBeforeTheTablesEnd", eight_bit, 1077, 1077, 1077, 1078, size},
        {"HeadEndsAtTheTablesEnd", eight_bit, 1078, 1078, 1078, 1078, size},
        {"CoreTableInsideTheHead", core_eight, 800, 800, 800, 800, core_size},
        {"CoreHeadInsideTheTable", core_eight, 100, 100, 100, 794, core_size},
        // The output's end cuts the table: what lies past it is neither read
        // nor written, and a head past it is written only up to it.
        {"OutputEndsInsideTheTablePart", cut_by_bfsize, 100, 100, 100, 600, 600},
        {"OutputEndsInsideTheHead", cut_by_bfsize, 700, 600, 600, 600, 600},
        {"OutputEndsBeforeTheTable", with_u32(cut_by_bfsize, 2, 52), 50, 50, 50, 50, 52},
    };
}

class OutputLayoutCase : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(OutputLayoutCase, TilesTheOutputAroundTheTablePastTheHead) {
    const LayoutCase& c = GetParam();
    const std::size_t head = std::min(c.head_size, c.image.size());
    const Plan plan = plan_image(std::span(c.image).first(head), c.image.size());
    ASSERT_EQ(plan.verdict, Verdict::convert);

    const OutputLayout layout = output_layout(plan, head);

    EXPECT_EQ(layout.head_part, c.head_part);
    EXPECT_EQ(layout.copy_before.from, c.head_part);
    EXPECT_EQ(layout.copy_before.to, c.table_from);
    EXPECT_EQ(layout.table.from, c.table_from);
    EXPECT_EQ(layout.table.to, c.table_to);
    EXPECT_EQ(layout.copy_after.from, c.table_to);
    EXPECT_EQ(layout.copy_after.to, c.end);
}

INSTANTIATE_TEST_SUITE_P(Heads, OutputLayoutCase, ::testing::ValuesIn(layout_cases()),
                         testing::CaseName{});

// The tool's walk and write-out, with a head and windows smaller than the
// file, write what the whole file as its head writes.
TEST(Conversion, ByStepsWritesWhatTheWholeFileWrites) {
    // The codes made whole at once: GCC 12 on s390x warns falsely
    // (-Wstringop-overflow) of a vector grown piece by piece here.
    constexpr std::array<std::uint8_t, 10> piece = {0x00, 0x05, 1, 2, 3, 4, 5, 0x00, 0x02, 0x09};
    Bytes codes(30 * piece.size() + 2);
    for (std::size_t at = 0; at + 2 < codes.size(); at += piece.size()) {
        std::copy(piece.begin(), piece.end(), codes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    codes[codes.size() - 2] = 0x00;  // the end-of-bitmap marker
    codes[codes.size() - 1] = 0x01;
    const Bytes rle_long = with_u32(append(rle8(codes), 40, 0xEE), 2, 0);
    for (const Bytes& file : {eight_bit, core_eight, cut_by_bfsize, rle_long}) {
        const InMemory expected = convert_in_memory(file);
        ASSERT_EQ(expected.conversion.verdict, Verdict::convert);
        for (const std::size_t head : {std::size_t{50}, std::size_t{55}, std::size_t{1077}}) {
            for (const std::size_t window : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
                const InMemory result = convert_in_memory(file, head, window);
                EXPECT_EQ(result.conversion.verdict, Verdict::convert);
                EXPECT_EQ(result.output, expected.output)
                    << "head " << head << ", window " << window;
            }
        }
    }
}

}  // namespace
}  // namespace palcrush
