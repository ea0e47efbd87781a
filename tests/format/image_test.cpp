// The picture images' readers: the RLE4 and RLE5 decoders and the PRI0 reader,
// against hand-made images and the format's own encoder.

#include "format/image.h"
#include "format/rle.h"

#include <gtest/gtest.h>

#include <random>

#include "format/pri0.h"
#include "support/make_images.h"

namespace kopra {
namespace {

using test::make_pri0;
using test::make_rle4;

std::vector<uint8_t> rle_header(const char* magic, int32_t w, int32_t h, int32_t depth) {
    std::vector<uint8_t> b(magic, magic + 4);
    append_le32(b, static_cast<uint32_t>(w));
    append_le32(b, static_cast<uint32_t>(h));
    append_le32(b, static_cast<uint32_t>(depth));
    return b;
}

std::vector<uint8_t> rle4(int32_t w, int32_t h, const std::vector<uint16_t>& units, bool pad = true) {
    auto b = rle_header("RLE4", w, h, 16);
    for (uint16_t u : units) {
        b.push_back(static_cast<uint8_t>(u));
        b.push_back(static_cast<uint8_t>(u >> 8));
    }
    if (pad && units.size() % 2) b.insert(b.end(), {0xAB, 0xCD});
    return b;
}

std::vector<uint8_t> rle5(int32_t w, int32_t h, int32_t depth, const std::vector<uint32_t>& units) {
    auto b = rle_header("RLE5", w, h, depth);
    for (uint32_t u : units) append_le32(b, u);
    return b;
}

// The worked line examples: the line, its encoding as a middle line and as
// the last line. Decoding an image of the middle encoding followed by the
// last encoding gives the line twice.
struct LineExample {
    std::vector<uint16_t> line;
    std::vector<uint16_t> middle;
    std::vector<uint16_t> last;
};

TEST(RleDecode, WorkedLineExamplesDecodeBackToTheirLines) {
    const std::vector<LineExample> examples = {
        {{1, 1, 1, 2, 3}, {0x2003, 1, 0x4002, 2, 3}, {0x2003, 1, 0xC002, 2, 3}},
        {{0x1111, 0x2222, 0x3333, 0x4444}, {0x4004, 0x1111, 0x2222, 0x3333, 0x4444}, {0xC004, 0x1111, 0x2222, 0x3333, 0x4444}},
        {std::vector<uint16_t>(7, 0xF800), {0x6007, 0xF800}, {0xE007, 0xF800}},
        {{1, 2, 3, 3, 3}, {0x0002, 1, 2, 0x6003, 3}, {0x0002, 1, 2, 0xE003, 3}},
        {{5, 5, 6, 6}, {0x4004, 5, 5, 6, 6}, {0xC004, 5, 5, 6, 6}},
        {{9}, {0x4001, 9}, {0xC001, 9}},
    };
    for (const auto& ex : examples) {
        SCOPED_TRACE(::testing::PrintToString(ex.line));
        std::vector<uint16_t> units = ex.middle;
        units.insert(units.end(), ex.last.begin(), ex.last.end());
        const auto w = static_cast<int32_t>(ex.line.size());
        DecodedImage img;
        Error error;
        ASSERT_TRUE(decode_rle4(rle4(w, 2, units), img, error)) << error.offset.value_or(0) << " " << error.message;
        std::vector<uint16_t> expected = ex.line;
        expected.insert(expected.end(), ex.line.begin(), ex.line.end());
        EXPECT_EQ(img.pixels16, expected);
        EXPECT_EQ(img.size, 16 + ((units.size() + 1) / 2) * 4);

        // The last-line encoding alone is a one-line image.
        ASSERT_TRUE(decode_rle4(rle4(w, 1, ex.last), img, error)) << error.message;
        EXPECT_EQ(img.pixels16, ex.line);
        // Our encoder makes exactly these units (the padding half-word, if
        // any, is free).
        const auto encoded = make_rle4(w, 1, ex.line);
        const auto by_hand = rle4(w, 1, ex.last, false);
        ASSERT_GE(encoded.size(), by_hand.size());
        EXPECT_TRUE(std::equal(by_hand.begin(), by_hand.end(), encoded.begin()));
    }
}

TEST(RleDecode, WholeRle4ImageExample) {
    const std::vector<uint8_t> bytes = {0x52, 0x4C, 0x45, 0x34, 5, 0, 0, 0, 2, 0, 0, 0, 16, 0, 0, 0,
                                        0x03, 0x20, 0x01, 0x00, 0x02, 0x40, 0x02, 0x00, 0x03, 0x00,
                                        0x05, 0xE0, 0x07, 0x00, 0x99, 0x99};
    DecodedImage img;
    Error error;
    ASSERT_TRUE(decode_rle4(bytes, img, error)) << error.message;
    EXPECT_EQ(img.width, 5);
    EXPECT_EQ(img.height, 2);
    EXPECT_EQ(img.size, 32u);
    EXPECT_EQ(img.pixels16, (std::vector<uint16_t>{1, 1, 1, 2, 3, 7, 7, 7, 7, 7}));
    // Bytes after the image are not part of it.
    auto longer = bytes;
    longer.insert(longer.end(), 8, 0x50);
    ASSERT_TRUE(decode_rle4(longer, img, error));
    EXPECT_EQ(img.size, 32u);
}

TEST(RleDecode, Rle5LineAndStreamExamples) {
    DecodedImage img;
    Error error;
    ASSERT_TRUE(decode_rle5(rle5(5, 1, 32, {0x02000003, 0x00FF0000, 0x0C000002, 0x0000FF00, 0x000000FF}),
                            Rle5Layout::lines, img, error)) << error.message;
    EXPECT_EQ(img.units32, (std::vector<uint32_t>{0x00FF0000, 0x00FF0000, 0x00FF0000, 0x0000FF00, 0x000000FF}));
    EXPECT_EQ(img.size, 36u);

    const auto stream = rle5(2, 2, 16, {0x0C000002, 0xFFFFFFFF, 0xFFFFFFFF});
    ASSERT_TRUE(decode_rle5(stream, Rle5Layout::stream, img, error)) << error.message;
    EXPECT_EQ(img.units32, (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_EQ(img.size, 28u);
    ASSERT_TRUE(decode_image(stream, img, error));  // depth 16: read as a stream
    EXPECT_EQ(img.kind, ImageKind::rle5);
}

TEST(RleDecode, RandomImagesEncodeAndDecodeBack) {
    std::mt19937 rng(20261215);
    for (int round = 0; round < 300; ++round) {
        const int32_t w = static_cast<int32_t>(rng() % 40);
        const int32_t h = static_cast<int32_t>(rng() % 6);
        // Few distinct values make runs of every length.
        const uint32_t palette = 1 + rng() % 4;
        std::vector<uint16_t> pixels(static_cast<size_t>(w) * h);
        for (auto& p : pixels) p = static_cast<uint16_t>(0x1111 * (rng() % palette));
        const auto image = make_rle4(w, h, pixels);
        ASSERT_FALSE(image.empty());
        DecodedImage img;
        Error error;
        ASSERT_TRUE(decode_rle4(image, img, error)) << w << "x" << h << ": " << error.offset.value_or(0) << " " << error.message;
        EXPECT_EQ(img.pixels16, pixels);
        EXPECT_EQ(img.size, image.size());
    }
    // One long line of one value needs more than one control's count.
    const std::vector<uint16_t> wide(5000, 0x7777);
    const auto image = make_rle4(5000, 1, wide);
    if (!image.empty()) {  // the encoder may refuse such a stretch
        DecodedImage img;
        Error error;
        ASSERT_TRUE(decode_rle4(image, img, error)) << error.message;
        EXPECT_EQ(img.pixels16, wide);
    }
}

TEST(RleDecode, EmptyPicturesHaveNoControls) {
    DecodedImage img;
    Error error;
    for (auto [w, h] : {std::pair{0, 3}, std::pair{4, 0}, std::pair{0, 0}}) {
        ASSERT_TRUE(decode_rle4(rle4(w, h, {}), img, error)) << error.message;
        EXPECT_TRUE(img.pixels16.empty());
        EXPECT_EQ(img.size, 16u);
    }
}

// Malformed images: each is refused at the named offset with a reason that
// names what is wrong.
struct Malformed {
    const char* label;
    std::vector<uint8_t> bytes;
    size_t offset;
    const char* what;
    ErrorKind kind = ErrorKind::format;
};

static_assert(uint64_t{8} * 67'108'863 == PICTURE_PIXELS_LIMIT);

TEST(RleDecode, MalformedImagesAreRefusedAtTheirFirstFault) {
    auto bad_magic = rle4(1, 1, {0xC001, 9});
    bad_magic[3] = '5';
    auto bad_depth = rle4(1, 1, {0xC001, 9});
    bad_depth[12] = 32;
    const std::vector<Malformed> cases = {
        {"empty", {}, 0, "too short"},
        {"half a header", {0x52, 0x4C, 0x45, 0x34, 1, 0}, 6, "ends inside the image header"},
        {"magic", bad_magic, 0, "magic"},
        {"depth", bad_depth, 12, "depth 32"},
        {"negative width", rle4(-1, 1, {}), 4, "negative width"},
        {"negative height", rle4(1, -2, {}), 8, "negative height"},
        {"too many pixels", rle4(0x10000, 0x10000, {}), 4, "more than a picture may have", ErrorKind::limit},
        // The writers' rule (8 x 67108863 is the limit itself): a picture of exactly PICTURE_PIXELS_LIMIT pixels
        // cannot be written, so it is refused; one pixel fewer is read on.
        {"exactly the pixel limit", rle4(8, 67'108'863, {}), 4, "8 x 67108863 pixels are more", ErrorKind::limit},
        {"one pixel below the limit", rle4(536'870'903, 1, {}, false), 16, "ends inside line 0"},
        {"zero count", rle4(2, 1, {0x4000, 1, 2}), 16, "count of 0"},
        {"reserved bit", rle4(1, 1, {0xD001, 9}), 16, "reserved bit"},
        {"stretch past the line", rle4(2, 2, {0x4003, 1, 2, 3}), 16, "3 pixels where 2 are left"},
        {"repeat past the line", rle4(4, 1, {0x0002, 1, 2, 0xE003, 3}), 22, "3 pixels where 2 are left"},
        {"no end of line", rle4(2, 2, {0x0002, 1, 2, 0xC002, 3, 4}), 16, "without the end-of-line flag"},
        {"end of line too early", rle4(3, 1, {0x4001, 1, 0xC002, 2, 3}), 16, "before its last pixel"},
        {"end of image on a middle line", rle4(1, 2, {0xC001, 1, 0xC001, 2}), 16, "before its last line"},
        {"end of image alone", rle4(2, 1, {0x8001, 1, 0xC001, 2}), 16, "end-of-image flag without"},
        {"last line without end of image", rle4(1, 2, {0x4001, 1, 0x4001, 2}), 20, "without the end-of-image flag"},
        {"data ends inside a line", rle4(3, 2, {0x4003, 1, 2, 3}, false), 24, "ends inside line 1"},
        {"repeat without value", rle4(3, 1, {0xE003}, false), 18, "before the value"},
        {"literal cut short", rle4(3, 1, {0xC003, 1, 2}, false), 18, "inside the 3 values"},
        {"no padding half-word", rle4(2, 1, {0xC002, 1, 2}, false), 22, "final half-word"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DecodedImage img;
        Error error;
        EXPECT_FALSE(decode_rle4(c.bytes, img, error));
        EXPECT_EQ(error.offset, c.offset);
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_NE(error.message.find(c.what), std::string::npos) << error.message;
    }
}

TEST(RleDecode, Rle5ControlFaults) {
    DecodedImage img;
    Error error;
    // Bits 28-31 and 24 are always 0.
    EXPECT_FALSE(decode_rle5(rle5(1, 1, 32, {0x1C000001, 5}), Rle5Layout::lines, img, error));
    EXPECT_NE(error.message.find("reserved bit"), std::string::npos);
    EXPECT_FALSE(decode_rle5(rle5(1, 1, 32, {0x0D000001, 5}), Rle5Layout::lines, img, error));
    EXPECT_FALSE(decode_rle5(rle5(1, 1, 16, {0x0C000001, 5}), Rle5Layout::lines, img, error));
    EXPECT_EQ(error.offset, 12u);
    // A stream's N words as one last line.
    EXPECT_FALSE(decode_rle5(rle5(3, 1, 16, {0x0C000001, 5}), Rle5Layout::stream, img, error));
    EXPECT_NE(error.message.find("before its last pixel"), std::string::npos);
    EXPECT_TRUE(decode_rle5(rle5(3, 1, 16, {0x0C000002, 5, 6}), Rle5Layout::stream, img, error)) << error.message;
}

// Every proper prefix of a valid image is refused, and every single-byte
// change is either refused or still gives width x height pixels.
TEST(RleDecode, TruncatedAndCorruptedImagesNeverDecodeWrongly) {
    std::vector<uint16_t> pixels(6 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i % 5 < 3 ? 0x0F0F : i);
    const auto image = make_rle4(6, 4, pixels);
    ASSERT_FALSE(image.empty());
    DecodedImage img;
    Error error;
    for (size_t n = 0; n < image.size(); ++n) {
        const std::span<const uint8_t> prefix(image.data(), n);
        EXPECT_FALSE(decode_rle4(prefix, img, error)) << "prefix of " << n << " bytes";
        EXPECT_LE(error.offset.value_or(UINT64_MAX), n);
    }
    for (size_t at = 0; at < image.size(); ++at) {
        for (uint8_t flip : {0x01, 0x10, 0x20, 0x40, 0x80, 0xFF}) {
            auto bad = image;
            bad[at] ^= flip;
            if (decode_rle4(bad, img, error)) {
                EXPECT_EQ(img.pixels16.size(), static_cast<size_t>(img.width) * img.height);
                EXPECT_LE(img.size, bad.size());
            } else {
                EXPECT_LE(error.offset.value_or(UINT64_MAX), bad.size());
            }
        }
    }
}

// Every line needs a control and a value for each 4095 pixels, so bytes
// too few for the lines claimed are refused at their first fault, before
// any room is taken for the pixels, in both outputs.
TEST(RleDecode, TooFewBytesForTheLinesTakeNoRoom) {
    struct Case {
        const char* title;
        std::vector<uint8_t> bytes;
        size_t offset;
        const char* what;
    };
    std::vector<uint16_t> lines;
    for (int y = 0; y < 150; ++y) lines.insert(lines.end(), {0x4001, 0x0007});
    const Case cases[] = {
        // 600 bytes of data could cover 614,250 pixels of long lines, but not 300,000 lines.
        {"one pixel a line", rle4(1, 300000, lines), 16 + 600, "the data ends inside line 150"},
        {"a line wider than a control", rle4(8190, 2, {0x2FFF, 1, 0x6FFF, 1, 0x2FFF, 1}), 28,
         "the data ends inside line 1"},
    };
    for (const Case& c : cases) {
        for (DecodeOutput output : {DecodeOutput::pixels, DecodeOutput::check}) {
            SCOPED_TRACE(c.title);
            DecodedImage img;
            Error error;
            ASSERT_FALSE(decode_rle4(c.bytes, img, error, output));
            EXPECT_EQ(error.offset, c.offset);
            EXPECT_EQ(error.message, c.what);
            EXPECT_EQ(img.pixels16.capacity(), 0u);
        }
    }
    // Enough bytes: the check takes none either, the pixels exactly the picture's.
    const auto sound = rle4(3, 2, {0x6003, 5, 0xE003, 6});
    DecodedImage img;
    Error error;
    ASSERT_TRUE(decode_rle4(sound, img, error, DecodeOutput::check)) << error.message;
    EXPECT_EQ(img.pixels16.capacity(), 0u);
    EXPECT_EQ(img.size, sound.size());
    ASSERT_TRUE(decode_rle4(sound, img, error, DecodeOutput::pixels)) << error.message;
    EXPECT_EQ(img.pixels16, (std::vector<uint16_t>{5, 5, 5, 6, 6, 6}));
}

TEST(Pri0Read, ExampleTruncationAndDepths) {
    const std::vector<uint8_t> example = {0x50, 0x52, 0x49, 0x30, 2, 0, 0, 0, 2, 0, 0, 0, 16, 0, 0, 0,
                                          0x00, 0x00, 0xFF, 0xFF, 0xA2, 0x51, 0x08, 0xFC};
    DecodedImage img;
    Error error;
    ASSERT_TRUE(read_pri0(example, img, error)) << error.message;
    EXPECT_EQ(img.pixels16, (std::vector<uint16_t>{0x0000, 0xFFFF, 0x51A2, 0xFC08}));
    EXPECT_EQ(img.size, 24u);
    ASSERT_TRUE(decode_image(example, img, error));
    EXPECT_EQ(img.kind, ImageKind::pri0);
    for (size_t n = 0; n < example.size(); ++n) {
        EXPECT_FALSE(read_pri0(std::span<const uint8_t>(example.data(), n), img, error)) << n;
    }
    auto deep = make_pri0(1, 1, {0x1234, 0x5678});  // four pixel bytes
    deep[12] = 32;
    ASSERT_TRUE(read_pri0(deep, img, error)) << error.message;
    EXPECT_EQ(img.units32, std::vector<uint32_t>{0x56781234});
    deep[12] = 24;
    EXPECT_FALSE(read_pri0(deep, img, error));
    EXPECT_EQ(error.offset, 12u);
}

}  // namespace
}  // namespace kopra
