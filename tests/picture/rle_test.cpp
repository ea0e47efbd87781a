// The run-length codec: golden encodings, the refusals, and the rules of
// the controls checked over many random pictures by decoding them again.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "packager/picture/picture.h"
#include "packager/picture/rle.h"
#include "picture/rle_test_decoder.h"

namespace kopra {
namespace {

constexpr uint8_t UNSET = 0xAB;  // fills destinations, so untouched bytes show

// A PRI0 image of the given header with `units` as its pixel array.
std::vector<uint8_t> pri0(int32_t width, int32_t height, int32_t depth, const std::vector<uint32_t>& units,
                          const char* magic = "PRI0") {
    // A 16-byte header of four magic bytes, then width, height and depth as little-endian 32-bit
    // words. Units follow as two little-endian bytes at depth 16 and four at any other depth.
    std::vector<uint8_t> b(magic, magic + 4);
    append_le32(b, static_cast<uint32_t>(width));
    append_le32(b, static_cast<uint32_t>(height));
    append_le32(b, static_cast<uint32_t>(depth));
    for (uint32_t u : units) {
        if (depth == 16) {
            b.push_back(static_cast<uint8_t>(u));
            b.push_back(static_cast<uint8_t>(u >> 8));
        } else {
            append_le32(b, u);
        }
    }
    return b;
}

// Room for any encoding of `src` (one unit more per line than the worst case).
std::vector<uint8_t> room_for(const std::vector<uint8_t>& src) { return std::vector<uint8_t>(src.size() * 2 + 64, UNSET); }

// Reads n units starting at unit `from`, past the 16-byte header of an encoding: two bytes each
// for RLE4 and four for RLE5.
std::vector<uint32_t> units_of(const std::vector<uint8_t>& dst, size_t unit, size_t from, size_t n) {
    std::vector<uint32_t> u;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = dst.data() + 16 + (from + i) * unit;
        u.push_back(unit == 2 ? load_le16(p) : load_le32(p));
    }
    return u;
}

// One line of 16-bit pixels and its expected RLE4 half-words. In these expectations 0x2000 marks a
// repeat, 0x4000 the end of a line, 0x8000 the last line, and the low bits the count. Runs shorter
// than three stay literal.
struct LineCase {
    const char* what;
    std::vector<uint32_t> line;
    std::vector<uint32_t> middle;  // encoded as a line that is not the last
    std::vector<uint32_t> last;    // encoded as the last line
};

TEST(RleEncode, WorkedLinesAsMiddleAndLastLine) {
    const std::vector<LineCase> cases = {
        {"repeat then literal", {1, 1, 1, 2, 3}, {0x2003, 1, 0x4002, 2, 3}, {0x2003, 1, 0xC002, 2, 3}},
        {"all different", {0x1111, 0x2222, 0x3333, 0x4444},
         {0x4004, 0x1111, 0x2222, 0x3333, 0x4444}, {0xC004, 0x1111, 0x2222, 0x3333, 0x4444}},
        {"one long repeat", std::vector<uint32_t>(7, 0xF800), {0x6007, 0xF800}, {0xE007, 0xF800}},
        {"literal then repeat to the end", {1, 2, 3, 3, 3}, {0x0002, 1, 2, 0x6003, 3}, {0x0002, 1, 2, 0xE003, 3}},
        {"two runs of two stay literal", {5, 5, 6, 6}, {0x4004, 5, 5, 6, 6}, {0xC004, 5, 5, 6, 6}},
        {"width 1", {9}, {0x4001, 9}, {0xC001, 9}},
        {"two equal of one value", {4, 4}, {0x4002, 4, 4}, {0xC002, 4, 4}},
        {"exactly three inside a line", {1, 7, 7, 7, 2}, {0x0001, 1, 0x2003, 7, 0x4001, 2}, {0x0001, 1, 0x2003, 7, 0xC001, 2}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t w = static_cast<int32_t>(c.line.size());
        // The line first of two (a middle line), then alone (the last line).
        std::vector<uint32_t> two = c.line;
        // The second line is all 0x0009, w of them, so the first line is a middle line.
        two.push_back(0x0009);
        for (size_t k = 1; k < c.line.size(); ++k) two.push_back(0x0009);
        auto src = pri0(w, 2, 16, two);
        auto dst = room_for(src);
        // The encoder returns the size in 32-bit words, the header's four included. Only the first
        // line's half-words are checked.
        ASSERT_GT(rle_encode_image(src.data(), dst.data(), 1), 4);
        EXPECT_EQ(units_of(dst, 2, 0, c.middle.size()), c.middle);

        src = pri0(w, 1, 16, c.line);
        dst = room_for(src);
        const int32_t words = rle_encode_image(src.data(), dst.data(), 1);
        // Four header words plus the half-words rounded up to whole words. "width 1" gives
        // {0xC001, 9}, two half-words, so 4 + 1 = 5. "repeat then literal" gives five, so 4 + 3 =
        // 7.
        EXPECT_EQ(words, static_cast<int32_t>((c.last.size() + 1) / 2 + 4));
        EXPECT_EQ(units_of(dst, 2, 0, c.last.size()), c.last);
    }
}

TEST(RleEncode, WholeRle4ImageWithOddHalfWordCountEndsInZeroHalfWord) {
    auto src = pri0(5, 2, 16, {1, 1, 1, 2, 3, 7, 7, 7, 7, 7});
    auto dst = room_for(src);
    ASSERT_EQ(rle_encode_image(src.data(), dst.data(), 1), 8);
    // Magic RLE4, width 5, height 2, depth 16, then 0x2003 1 0x4002 2 3 for the first line and
    // 0xE005 7 for the last. That is seven half-words, padded by one zero half-word to four words,
    // eight with the header.
    const std::vector<uint8_t> golden = {0x52, 0x4C, 0x45, 0x34, 5, 0, 0, 0, 2, 0, 0, 0, 0x10, 0, 0, 0,
                                         0x03, 0x20, 0x01, 0x00, 0x02, 0x40, 0x02, 0x00, 0x03, 0x00,
                                         0x05, 0xE0, 0x07, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 32), golden);
    EXPECT_EQ(dst[32], UNSET) << "nothing is written past the image";
}

TEST(RleEncode, EvenHalfWordCountAddsNothing) {
    // 6007 F800, E007 F800: four half-words, two words of data.
    auto src = pri0(7, 2, 16, std::vector<uint32_t>(14, 0xF800));
    auto dst = room_for(src);
    // Four header words plus two of data.
    ASSERT_EQ(rle_encode_image(src.data(), dst.data(), 1), 6);
    EXPECT_EQ(units_of(dst, 2, 0, 4), (std::vector<uint32_t>{0x6007, 0xF800, 0xE007, 0xF800}));
    // Byte 24 (16 + 8) is the first after the image.
    EXPECT_EQ(dst[24], UNSET);
}

TEST(RleEncode, Rle5LineAndStreamMode) {
    auto src = pri0(5, 1, 32, {0x00FF0000, 0x00FF0000, 0x00FF0000, 0x0000FF00, 0x000000FF});
    auto dst = room_for(src);
    // Five 32-bit units after the header give 4 + 5 = 9 words. In RLE5, 0x02000003 is a repeat of
    // three, and 0x0C000002 is a literal of two that ends the image.
    ASSERT_EQ(rle_encode_image(src.data(), dst.data(), 1), 5 + 4);
    EXPECT_EQ(std::string(dst.begin(), dst.begin() + 4), "RLE5");
    EXPECT_EQ(load_le32(dst.data() + 12), 32u);
    EXPECT_EQ(units_of(dst, 4, 0, 5),
              (std::vector<uint32_t>{0x02000003, 0x00FF0000, 0x0C000002, 0x0000FF00, 0x000000FF}));

    // Stream mode on a 16-bit picture: pairs of pixels as 32-bit units.
    src = pri0(2, 2, 16, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
    dst = room_for(src);
    // Stream mode: 2 x 2 16-bit pixels make two 32-bit words, written as a literal of two even
    // though they are equal. Three units plus four header words make 7; the magic is RLE5 while
    // the header keeps depth 16.
    ASSERT_EQ(rle_encode_image(src.data(), dst.data(), 0), 7);
    const std::vector<uint8_t> header = {0x52, 0x4C, 0x45, 0x35, 2, 0, 0, 0, 2, 0, 0, 0, 16, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 16), header);
    EXPECT_EQ(units_of(dst, 4, 0, 3), (std::vector<uint32_t>{0x0C000002, 0xFFFFFFFF, 0xFFFFFFFF}));
}

TEST(RleEncode, StreamModeKeepsAnyDepthLineModeRefusesIt) {
    for (int32_t depth : {24, 8}) {
        SCOPED_TRACE(depth);
        // 4 x 1 pixels: 4 * depth bits, read as whole words.
        std::vector<uint8_t> src = pri0(4, 1, depth, {});
        // Sixteen bytes of 0x11 after the header, enough for either depth.
        src.resize(16 + 16, 0x11);
        auto dst = room_for(src);
        EXPECT_EQ(rle_encode_image(src.data(), dst.data(), 1), -1);
        EXPECT_EQ(dst, room_for(src)) << "a refusal leaves the destination untouched";
        const int32_t words = rle_encode_image(src.data(), dst.data(), 0);
        // Words of the picture: depth 24 gives 96 bits, 3 words, and depth 8 gives 32 bits, 1
        // word.
        const uint32_t n = (4 * static_cast<uint32_t>(depth) + 31) / 32;
        ASSERT_GT(words, 4);
        EXPECT_EQ(std::string(dst.begin(), dst.begin() + 4), "RLE5");
        EXPECT_EQ(load_le32(dst.data() + 12), static_cast<uint32_t>(depth));
        // The decoder reads one line of n words.
        auto decoded = test::decode_rle_image(dst.data(), static_cast<size_t>(words) * 4, n, 1);
        ASSERT_EQ(decoded.error, "");
        EXPECT_EQ(decoded.values, std::vector<uint32_t>(n, 0x11111111));
    }
}

TEST(RleEncode, EmptyPicturesGiveTheHeaderAlone) {
    struct Case { int32_t w, h, depth, op; };
    for (const Case c : {Case{0, 3, 16, 1}, Case{3, 0, 16, 1}, Case{0, 0, 16, 1}, Case{0, 3, 32, 1},
                         Case{0, 3, 16, 0}, Case{4, 0, 32, 0}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " op " + std::to_string(c.op));
        auto src = pri0(c.w, c.h, c.depth, {});
        std::vector<uint8_t> dst(32, UNSET);
        // Four words, the header alone, whichever dimension is zero and in either mode.
        EXPECT_EQ(rle_encode_image(src.data(), dst.data(), c.op), 4);
        EXPECT_EQ(load_le32(dst.data() + 4), static_cast<uint32_t>(c.w));
        EXPECT_EQ(load_le32(dst.data() + 8), static_cast<uint32_t>(c.h));
        EXPECT_EQ(dst[16], UNSET);
    }
}

TEST(RleEncode, AnyNonZeroOpIsLineMode) {
    auto src = pri0(5, 2, 16, {1, 1, 1, 2, 3, 7, 7, 7, 7, 7});
    auto expected = room_for(src);
    ASSERT_EQ(rle_encode_image(src.data(), expected.data(), 1), 8);
    // Positive, negative and the smallest int32 values all select line mode and give exactly the
    // bytes of op 1.
    for (int32_t op : {7, -1, 2, INT32_MIN}) {
        auto dst = room_for(src);
        EXPECT_EQ(rle_encode_image(src.data(), dst.data(), op), 8) << op;
        EXPECT_EQ(dst, expected) << op;
    }
}

TEST(RleEncode, WrongMagicInAnyByteIsRefusedUntouched) {
    for (int k = 0; k < 4; ++k) {
        char magic[5] = "PRI0";
        // Flipping 0x20 changes one magic byte. Both modes must refuse before writing anything.
        magic[k] ^= 0x20;
        for (int32_t op : {0, 1}) {
            auto src = pri0(2, 1, 16, {1, 2}, magic);
            auto dst = room_for(src);
            EXPECT_EQ(rle_encode_image(src.data(), dst.data(), op), -1) << magic;
            EXPECT_EQ(dst, room_for(src));
        }
    }
}

// A stretch longer than a control's count field cannot be written: the
// encoder refuses the picture instead of writing a wrong count.
TEST(RleEncode, StretchLongerThanTheCountFieldIsRefused) {
    struct Case {
        const char* what;
        std::vector<uint32_t> line;
        int32_t expected;  // -1, or the words of the image
    };
    // Alternating 0 and 1 means no two neighbours are equal, so the whole line is one literal of
    // 4096.
    std::vector<uint32_t> alternating(4096);
    for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = static_cast<uint32_t>(i % 2);
    // The first 4095 alternating values, ending in 0, then three 9s: 4098 pixels encoded as a
    // literal of 4095 and a repeat of three.
    std::vector<uint32_t> literal4095(alternating.begin(), alternating.end() - 1);
    literal4095.insert(literal4095.end(), 3, 9);  // a repeat after it ends the line
    // Run of 4095: one control and one value make one word, so 4 + 1 = 5. Literal of 4095:
    // control, 4095 values, repeat control and value make 4098 half-words, rounded up to 2049
    // words, plus 4.
    const std::vector<Case> cases = {
        {"run of 4095", std::vector<uint32_t>(4095, 3), 4 + 1},
        {"run of 4096", std::vector<uint32_t>(4096, 3), -1},
        {"literal of 4095", literal4095, static_cast<int32_t>(4 + (4095 + 1 + 2 + 1) / 2)},
        {"literal of 4096", alternating, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto src = pri0(static_cast<int32_t>(c.line.size()), 1, 16, c.line);
        auto dst = room_for(src);
        EXPECT_EQ(rle_encode_image(src.data(), dst.data(), 1), c.expected);
    }
}

TEST(RleEncode, Rle5StreamLongerThanItsCountFieldIsRefused) {
    // 16,777,216 equal words in stream mode: one more than a control holds.
    const uint32_t words = RLE5_COUNT_MASK + 1;
    std::vector<uint8_t> src = pri0(static_cast<int32_t>(words), 1, 32, {});
    // Zero words fill a source of 16 header bytes plus 64 MB.
    src.resize(16 + size_t{words} * 4, 0);
    // 64 bytes are plenty: the accepted encoding is a single repeat of 6 words.
    std::vector<uint8_t> dst(64, UNSET);
    EXPECT_EQ(rle_encode_image(src.data(), dst.data(), 0), -1);
    src = pri0(static_cast<int32_t>(words - 1), 1, 32, {});
    src.resize(16 + size_t{words - 1} * 4, 0);
    // One count short is accepted as one control and one value, 4 + 2 words. The control carries
    // the full count with the repeat flag and both end flags.
    EXPECT_EQ(rle_encode_image(src.data(), dst.data(), 0), 4 + 2);
    EXPECT_EQ(load_le32(dst.data() + 16), RLE5_COUNT_MASK | RLE5_REPEAT | RLE5_END_OF_LINE | RLE5_END_OF_IMAGE);
}

// Random pictures with many short and long runs: every encoding decodes to
// its source, obeys every rule of the controls (checked by the decoder),
// stays within the size bound, and reports its size exactly.
TEST(RleEncode, RandomPicturesRoundTripUnderEveryRule) {
    // A fixed seed makes the random pictures the same on every run.
    std::mt19937 rng(20261215);
    struct Mode { int32_t depth, op; };
    for (const Mode mode : {Mode{16, 1}, Mode{32, 1}, Mode{16, 0}, Mode{32, 0}}) {
        for (int round = 0; round < 400; ++round) {
            // Widths 0 to 89 (zero included), heights 1 to 5, and 1 to 4 distinct values.
            const int32_t w = static_cast<int32_t>(rng() % 90);
            const int32_t h = static_cast<int32_t>(1 + rng() % 5);
            const uint32_t alphabet = 1 + rng() % 4;
            std::vector<uint32_t> px;
            while (px.size() < static_cast<size_t>(w) * h) {
                uint32_t v = rng() % alphabet;
                // Replicates the value into every nibble at depth 16 and every byte at depth 32.
                v = mode.depth == 16 ? (v * 0x1111u) : (v * 0x01010101u);
                // One time in four a stretch of 1 to 9 equal pixels, otherwise a single pixel.
                // Neighbouring stretches may share a value, so runs of many lengths appear.
                const size_t len = (rng() % 4 == 0) ? 1 + rng() % 9 : 1;
                for (size_t k = 0; k < len && px.size() < static_cast<size_t>(w) * h; ++k) px.push_back(v);
            }
            // Stream mode reads 16-bit pictures as whole 32-bit words, so an odd pixel count gets
            // a zero pixel.
            if (mode.op == 0 && mode.depth == 16 && px.size() % 2) px.push_back(0);  // whole words
            auto src = pri0(w, h, mode.depth, px);
            const size_t unit = mode.op == 0 || mode.depth == 32 ? 4 : 2;
            // In stream mode the whole picture is one line of (w * h * depth + 31) / 32 words. In
            // line mode each of the h lines has w units.
            const uint64_t line = mode.op == 0 ? (uint64_t{static_cast<uint32_t>(w)} * h * mode.depth + 31) / 32
                                               : static_cast<uint64_t>(w);
            const uint64_t lines = mode.op == 0 ? 1 : static_cast<uint64_t>(h);
            // The header plus, per line, one unit more than the line, rounded up to whole words.
            // At depth 16 in line mode with w = 5 and h = 2, that is 16 + 2 * 6 * 2 = 40 bytes.
            const size_t bound = (16 + lines * (line + 1) * unit + 3) / 4 * 4;
            std::vector<uint8_t> dst(bound + 8, UNSET);
            const int32_t words = rle_encode_image(src.data(), dst.data(), mode.op);
            ASSERT_GE(words, 4);
            ASSERT_LE(static_cast<size_t>(words) * 4, bound);
            // dst has 8 spare bytes, so a write past the reported size shows as a changed UNSET
            // byte.
            EXPECT_EQ(dst[static_cast<size_t>(words) * 4], UNSET) << "written past the reported size";
            // The test decoder checks every rule of the controls while it decodes.
            auto d = test::decode_rle_image(dst.data(), static_cast<size_t>(words) * 4, line, lines);
            ASSERT_EQ(d.error, "") << "depth " << mode.depth << " op " << mode.op << " " << w << "x" << h;
            std::vector<uint32_t> expected;
            if (mode.op == 0 && mode.depth == 16) {
                // Each pair of 16-bit pixels makes one word, with the first pixel in the low half.
                for (size_t i = 0; i + 1 < px.size(); i += 2) expected.push_back(px[i] | (px[i + 1] << 16));
            } else {
                expected = px;
            }
            EXPECT_EQ(d.values, expected);
        }
    }
}

}  // namespace
}  // namespace kopra
