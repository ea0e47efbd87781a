// The run-length encoder: golden encodings, the refusals, and the rules of
// the controls checked over many random pictures by decoding them again
// with the strict decoder beside it.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "format/rle.h"

namespace kopra {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t UNSET = 0xAB;  // fills destinations, so untouched bytes show

// The three ways to encode: RLE4 lines (16-bit pixels), RLE5 lines (32-bit
// pixels), and the RLE5 stream of whole words at any depth.
enum class Mode { rle4, rle5_lines, stream };

// `units` as a pixel array: 16-bit values at depth 16, 32-bit values otherwise.
Bytes pixel_array(int32_t depth, const std::vector<uint32_t>& units) {
    Bytes b;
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

// Room for any encoding of `pixels` (one unit more per line than the worst case).
Bytes room_for(const Bytes& pixels) { return Bytes(pixels.size() * 2 + 80, UNSET); }

struct Encoded {
    bool ok = false;
    int32_t words = -1;  // the image's size in 32-bit words, header included; -1 when refused
    Error error;
};

Encoded encode(Mode mode, uint32_t width, uint32_t height, uint32_t depth, const Bytes& pixels, Bytes& dst) {
    Encoded r;
    const PixelRows rows{pixels, width, height};
    size_t written = 0;
    switch (mode) {
        case Mode::rle4: r.ok = encode_rle4(rows, dst, written, r.error); break;
        case Mode::rle5_lines: r.ok = encode_rle5_lines(rows, dst, written, r.error); break;
        case Mode::stream: r.ok = encode_rle5_stream(rows, depth, dst, written, r.error); break;
    }
    if (r.ok) {
        EXPECT_EQ(written % 4, 0u);
        r.words = static_cast<int32_t>(written / 4);
    } else {
        EXPECT_FALSE(r.error.message.empty());
    }
    return r;
}

// An RLE4 image of 16-bit `units`, `width` x `height`.
Encoded encode16(uint32_t width, uint32_t height, const std::vector<uint32_t>& units, Bytes& dst) {
    return encode(Mode::rle4, width, height, 16, pixel_array(16, units), dst);
}

std::vector<uint32_t> units_of(const Bytes& dst, size_t unit, size_t from, size_t n) {
    std::vector<uint32_t> u;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = dst.data() + 16 + (from + i) * unit;
        u.push_back(unit == 2 ? load_le16(p) : load_le32(p));
    }
    return u;
}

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
        const uint32_t w = static_cast<uint32_t>(c.line.size());
        // The line first of two (a middle line), then alone (the last line).
        std::vector<uint32_t> two = c.line;
        two.push_back(0x0009);
        for (size_t k = 1; k < c.line.size(); ++k) two.push_back(0x0009);
        Bytes dst = room_for(pixel_array(16, two));
        ASSERT_GT(encode16(w, 2, two, dst).words, 4);
        EXPECT_EQ(units_of(dst, 2, 0, c.middle.size()), c.middle);

        dst = room_for(pixel_array(16, c.line));
        EXPECT_EQ(encode16(w, 1, c.line, dst).words, static_cast<int32_t>((c.last.size() + 1) / 2 + 4));
        EXPECT_EQ(units_of(dst, 2, 0, c.last.size()), c.last);
    }
}

TEST(RleEncode, WholeRle4ImageWithOddHalfWordCountEndsInZeroHalfWord) {
    const std::vector<uint32_t> units = {1, 1, 1, 2, 3, 7, 7, 7, 7, 7};
    Bytes dst = room_for(pixel_array(16, units));
    ASSERT_EQ(encode16(5, 2, units, dst).words, 8);
    const Bytes golden = {0x52, 0x4C, 0x45, 0x34, 5, 0, 0, 0, 2, 0, 0, 0, 0x10, 0, 0, 0,
                          0x03, 0x20, 0x01, 0x00, 0x02, 0x40, 0x02, 0x00, 0x03, 0x00,
                          0x05, 0xE0, 0x07, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 32), golden);
    EXPECT_EQ(dst[32], UNSET) << "nothing is written past the image";
}

TEST(RleEncode, EvenHalfWordCountAddsNothing) {
    // 6007 F800, E007 F800: four half-words, two words of data.
    const std::vector<uint32_t> units(14, 0xF800);
    Bytes dst = room_for(pixel_array(16, units));
    ASSERT_EQ(encode16(7, 2, units, dst).words, 6);
    EXPECT_EQ(units_of(dst, 2, 0, 4), (std::vector<uint32_t>{0x6007, 0xF800, 0xE007, 0xF800}));
    EXPECT_EQ(dst[24], UNSET);
}

TEST(RleEncode, Rle5LineAndStreamMode) {
    Bytes src = pixel_array(32, {0x00FF0000, 0x00FF0000, 0x00FF0000, 0x0000FF00, 0x000000FF});
    Bytes dst = room_for(src);
    ASSERT_EQ(encode(Mode::rle5_lines, 5, 1, 32, src, dst).words, 5 + 4);
    EXPECT_EQ(std::string(dst.begin(), dst.begin() + 4), "RLE5");
    EXPECT_EQ(load_le32(dst.data() + 12), 32u);
    EXPECT_EQ(units_of(dst, 4, 0, 5),
              (std::vector<uint32_t>{0x02000003, 0x00FF0000, 0x0C000002, 0x0000FF00, 0x000000FF}));

    // Stream mode on a 16-bit picture: pairs of pixels as 32-bit units.
    src = pixel_array(16, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
    dst = room_for(src);
    ASSERT_EQ(encode(Mode::stream, 2, 2, 16, src, dst).words, 7);
    const Bytes header = {0x52, 0x4C, 0x45, 0x35, 2, 0, 0, 0, 2, 0, 0, 0, 16, 0, 0, 0};
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 16), header);
    EXPECT_EQ(units_of(dst, 4, 0, 3), (std::vector<uint32_t>{0x0C000002, 0xFFFFFFFF, 0xFFFFFFFF}));
}

TEST(RleEncode, StreamModeKeepsAnyDepth) {
    for (uint32_t depth : {24u, 8u}) {
        SCOPED_TRACE(depth);
        // 4 x 1 pixels: 4 * depth bits, read as whole words.
        const Bytes src(16, 0x11);
        Bytes dst = room_for(src);
        const Encoded r = encode(Mode::stream, 4, 1, depth, src, dst);
        const uint32_t n = (4 * depth + 31) / 32;
        ASSERT_GT(r.words, 4);
        EXPECT_EQ(std::string(dst.begin(), dst.begin() + 4), "RLE5");
        EXPECT_EQ(load_le32(dst.data() + 12), depth);
        DecodedImage decoded;
        Error error;
        ASSERT_TRUE(decode_rle5(std::span<const uint8_t>(dst).first(static_cast<size_t>(r.words) * 4),
                                Rle5Layout::stream, decoded, error))
            << error.message;
        EXPECT_EQ(decoded.size, static_cast<size_t>(r.words) * 4);
        EXPECT_EQ(decoded.units32, std::vector<uint32_t>(n, 0x11111111));
    }
}

TEST(RleEncode, EmptyPicturesGiveTheHeaderAlone) {
    struct Case { uint32_t w, h, depth; Mode mode; };
    for (const Case c : {Case{0, 3, 16, Mode::rle4}, Case{3, 0, 16, Mode::rle4}, Case{0, 0, 16, Mode::rle4},
                         Case{0, 3, 32, Mode::rle5_lines}, Case{0, 3, 16, Mode::stream},
                         Case{4, 0, 32, Mode::stream}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " mode " +
                     std::to_string(static_cast<int>(c.mode)));
        Bytes dst(32, UNSET);
        EXPECT_EQ(encode(c.mode, c.w, c.h, c.depth, {}, dst).words, 4);
        EXPECT_EQ(load_le32(dst.data() + 4), c.w);
        EXPECT_EQ(load_le32(dst.data() + 8), c.h);
        EXPECT_EQ(load_le32(dst.data() + 12), c.depth);
        EXPECT_EQ(dst[16], UNSET);
    }
}

// Each encoder writes only into the room it was given: a destination shorter
// than the bound for the picture, a pixel array shorter than the picture, or
// a picture too large to size, is refused before a byte is written.
TEST(RleEncode, TooLittleRoomOrTooFewPixelsIsRefusedUntouched) {
    struct Case {
        const char* what;
        Mode mode;
        uint32_t w, h, depth;
        size_t bound;
    };
    const std::vector<Case> cases = {
        {"RLE4", Mode::rle4, 5, 2, 16, static_cast<size_t>(rle4_bound(5, 2))},
        {"RLE4 odd", Mode::rle4, 3, 1, 16, static_cast<size_t>(rle4_bound(3, 1))},
        {"RLE5 lines", Mode::rle5_lines, 5, 2, 32, static_cast<size_t>(rle5_lines_bound(5, 2))},
        {"stream", Mode::stream, 3, 3, 16, static_cast<size_t>(rle5_stream_bound(5))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t pixel_bytes = c.mode == Mode::stream ? (size_t{c.w} * c.h * c.depth + 31) / 32 * 4
                                                          : size_t{c.w} * c.h * c.depth / 8;
        const Bytes pixels(pixel_bytes, 0x42);
        Bytes exact(c.bound, UNSET);
        ASSERT_TRUE(encode(c.mode, c.w, c.h, c.depth, pixels, exact).ok) << "the bound itself is room enough";

        Bytes short_room(c.bound - 1, UNSET);
        Encoded r = encode(c.mode, c.w, c.h, c.depth, pixels, short_room);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.kind, ErrorKind::room);
        EXPECT_EQ(short_room, Bytes(c.bound - 1, UNSET));

        const Bytes few(pixel_bytes - 1, 0x42);
        Bytes room(c.bound, UNSET);
        r = encode(c.mode, c.w, c.h, c.depth, few, room);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.kind, ErrorKind::argument);
        EXPECT_EQ(room, Bytes(c.bound, UNSET));

        // A size whose byte counts would wrap around 64 bits must not pass
        // for a small picture that the spans could hold.
        for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{UINT32_MAX, UINT32_MAX},
                                   std::pair<uint32_t, uint32_t>{1u << 31, 1u << 31}}) {
            r = encode(c.mode, w, h, c.depth, pixels, room);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error.kind, ErrorKind::limit);
            EXPECT_EQ(r.error.message, "width x height too large (" + std::to_string(w) + " x " + std::to_string(h) + ")");
            EXPECT_EQ(room, Bytes(c.bound, UNSET));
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
    std::vector<uint32_t> alternating(4096);
    for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = static_cast<uint32_t>(i % 2);
    std::vector<uint32_t> literal4095(alternating.begin(), alternating.end() - 1);
    literal4095.insert(literal4095.end(), 3, 9);  // a repeat after it ends the line
    const std::vector<Case> cases = {
        {"run of 4095", std::vector<uint32_t>(4095, 3), 4 + 1},
        {"run of 4096", std::vector<uint32_t>(4096, 3), -1},
        {"literal of 4095", literal4095, static_cast<int32_t>(4 + (4095 + 1 + 2 + 1) / 2)},
        {"literal of 4096", alternating, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes dst = room_for(pixel_array(16, c.line));
        const Encoded r = encode16(static_cast<uint32_t>(c.line.size()), 1, c.line, dst);
        EXPECT_EQ(r.words, c.expected);
        if (!r.ok) {
            EXPECT_EQ(r.error.kind, ErrorKind::limit);
            EXPECT_EQ(r.error.message,
                      "a run or literal stretch is longer than the 4095 pixels an RLE4 control can hold");
        }
    }
}

TEST(RleEncode, Rle5StreamLongerThanItsCountFieldIsRefused) {
    // 16,777,216 equal words in stream mode: one more than a control holds.
    const uint32_t words = RLE5_COUNT_MASK + 1;
    const Bytes src(size_t{words} * 4, 0);
    Bytes dst(static_cast<size_t>(rle5_stream_bound(words)), UNSET);
    const Encoded refused = encode(Mode::stream, words, 1, 32, src, dst);
    EXPECT_EQ(refused.words, -1);
    EXPECT_EQ(refused.error.kind, ErrorKind::limit);
    const Bytes fewer(size_t{words - 1} * 4, 0);
    EXPECT_EQ(encode(Mode::stream, words - 1, 1, 32, fewer, dst).words, 4 + 2);
    EXPECT_EQ(load_le32(dst.data() + 16), RLE5_COUNT_MASK | RLE5_REPEAT | RLE5_END_OF_LINE | RLE5_END_OF_IMAGE);
}

// Random pictures with many short and long runs: every encoding decodes to
// its source, obeys every rule of the controls (checked by the decoder),
// stays within the size bound, and reports its size exactly.
TEST(RleEncode, RandomPicturesRoundTripUnderEveryRule) {
    std::mt19937 rng(20261215);
    struct Case { uint32_t depth; Mode mode; };
    for (const Case mode : {Case{16, Mode::rle4}, Case{32, Mode::rle5_lines}, Case{16, Mode::stream},
                            Case{32, Mode::stream}}) {
        const bool stream = mode.mode == Mode::stream;
        for (int round = 0; round < 400; ++round) {
            const uint32_t w = rng() % 90;
            const uint32_t h = 1 + rng() % 5;
            const uint32_t alphabet = 1 + rng() % 4;
            std::vector<uint32_t> px;
            while (px.size() < size_t{w} * h) {
                uint32_t v = rng() % alphabet;
                v = mode.depth == 16 ? (v * 0x1111u) : (v * 0x01010101u);
                const size_t len = (rng() % 4 == 0) ? 1 + rng() % 9 : 1;
                for (size_t k = 0; k < len && px.size() < size_t{w} * h; ++k) px.push_back(v);
            }
            if (stream && mode.depth == 16 && px.size() % 2) px.push_back(0);  // whole words
            const Bytes src = pixel_array(static_cast<int32_t>(mode.depth), px);
            const size_t unit = stream || mode.depth == 32 ? 4 : 2;
            const uint64_t line = stream ? (uint64_t{w} * h * mode.depth + 31) / 32 : uint64_t{w};
            const uint64_t lines = stream ? 1 : uint64_t{h};
            const size_t bound = (16 + lines * (line + 1) * unit + 3) / 4 * 4;
            Bytes dst(bound + 8, UNSET);
            const int32_t words = encode(mode.mode, w, h, mode.depth, src, dst).words;
            ASSERT_GE(words, 4);
            ASSERT_LE(static_cast<size_t>(words) * 4, bound);
            EXPECT_EQ(dst[static_cast<size_t>(words) * 4], UNSET) << "written past the reported size";
            // The decoder is strict: taking the image proves every control well formed.
            const auto image = std::span<const uint8_t>(dst).first(static_cast<size_t>(words) * 4);
            DecodedImage d;
            Error error;
            const bool decoded = mode.mode == Mode::rle4 ? decode_rle4(image, d, error)
                                 : decode_rle5(image, stream ? Rle5Layout::stream : Rle5Layout::lines, d, error);
            ASSERT_TRUE(decoded) << error.message << " at " << error.offset.value_or(0) << ": depth " << mode.depth
                                 << " stream " << stream << " " << w << "x" << h;
            EXPECT_EQ(d.size, image.size()) << "the image takes exactly the bytes the encoder reports";
            std::vector<uint32_t> values(d.units32.begin(), d.units32.end());
            if (mode.mode == Mode::rle4) values.assign(d.pixels16.begin(), d.pixels16.end());
            std::vector<uint32_t> expected;
            if (stream && mode.depth == 16) {
                for (size_t i = 0; i + 1 < px.size(); i += 2) expected.push_back(px[i] | (px[i + 1] << 16));
            } else {
                expected = px;
            }
            EXPECT_EQ(values, expected);
        }
    }
}

}  // namespace
}  // namespace kopra
