// Loading one picture from its file's bytes: the uncompressed PRI0 form, the
// RLE4 form kept at exactly its size, and every way a file fails to load.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "format/rle.h"
#include "packager/picture/load_picture.h"
#include "support/test_support.h"

namespace kopra {
namespace {

using test::BmpFields;
using test::make_bmp;
using Bytes = std::vector<uint8_t>;

// Loads the BMP file `bytes` under the classic options.
bool load(const Bytes& bytes, bool compress, Picture& p, Error& e) {
    // Loads under the default PictureOptions, so no dithering applies, and always under the name
    // "p.bmp"; only the compress flag varies between callers.
    return load_picture(bytes, "p.bmp", compress, PictureOptions{}, p, e);
}

// A 16-bit 5-6-5 BMP (compression 3, no masks) whose converted pixels are
// exactly `top_down_rows`, stored bottom-up.
Bytes bmp565(int32_t width, const std::vector<std::vector<uint16_t>>& top_down_rows) {
    BmpFields s;
    s.bits_per_pixel = 16;
    s.compression = 3;
    s.width = width;
    s.height = static_cast<int32_t>(top_down_rows.size());
    // BMP rows are padded to a multiple of 4 bytes: width 5 gives 10 bytes of pixels, rounded up
    // to 12, and the padding stays zero.
    const size_t row_len = (static_cast<size_t>(width) * 2 + 3) & ~size_t{3};
    // A positive height means the file stores rows bottom-up, so the given top-down rows are
    // written last to first.
    for (auto row = top_down_rows.rbegin(); row != top_down_rows.rend(); ++row) {
        Bytes stored(row_len, 0);
        for (size_t x = 0; x < row->size(); ++x) store_le16(&stored[x * 2], (*row)[x]);
        s.rows.insert(s.rows.end(), stored.begin(), stored.end());
    }
    return make_bmp(s);
}

TEST(LoadPicture, UncompressedKeepsThePri0Image) {
    auto colour = [](int x, int y) {
        return test::Rgb{static_cast<uint8_t>(x * 80), static_cast<uint8_t>(y * 90), static_cast<uint8_t>(x + y * 50)};
    };
    Picture p;
    Error e;
    ASSERT_TRUE(load(test::make_bmp24(3, 3, colour), false, p, e)) << e.message;
    EXPECT_EQ(p.width, 3);
    EXPECT_EQ(p.height, 3);
    // 34 bytes is the 16-byte PRI0 header plus 3 x 3 pixels at 2 bytes each.
    EXPECT_EQ(p.image_size, 34u);
    const auto* pri0 = std::get_if<Pri0Header>(&p.image);
    ASSERT_NE(pri0, nullptr);
    EXPECT_EQ(pri0->width, 3);
    EXPECT_EQ(pri0->height, 3);
    EXPECT_EQ(pri0->depth, 16);
    ASSERT_EQ(pri0->pixels.size(), 18u);
    for (int y = 0; y < 3; ++y) {
        // Pixels are kept top-down and row by row as little-endian 16-bit values, each equal to
        // the plain 5-6-5 cut of its source colour.
        for (int x = 0; x < 3; ++x) EXPECT_EQ(load_le16(&pri0->pixels[(y * 3 + x) * 2]), test::rgb565(colour(x, y)));
    }
    const auto header = p.image_header();
    // The header is the four signature bytes followed by width, height and depth, each as a
    // little-endian 32-bit value.
    EXPECT_EQ(Bytes(header.begin(), header.end()),
              (Bytes{'P', 'R', 'I', '0', 3, 0, 0, 0, 3, 0, 0, 0, 16, 0, 0, 0}));
}

TEST(LoadPicture, CompressedKeepsExactlyTheRle4Image) {
    Picture p;
    Error e;
    ASSERT_TRUE(load(bmp565(5, {{1, 1, 1, 2, 3}, {7, 7, 7, 7, 7}}), true, p, e)) << e.message;
    // 32 bytes is the 16-byte header plus the 16-byte body checked below; the block holds no spare
    // room beyond that.
    EXPECT_EQ(p.image_size, 32u);
    const auto* block = std::get_if<Bytes>(&p.image);
    ASSERT_NE(block, nullptr);
    const Bytes golden = {0x52, 0x4C, 0x45, 0x34, 5, 0, 0, 0, 2, 0, 0, 0, 0x10, 0, 0, 0,
                          0x03, 0x20, 0x01, 0x00, 0x02, 0x40, 0x02, 0x00, 0x03, 0x00,
                          0x05, 0xE0, 0x07, 0x00, 0x00, 0x00};
    EXPECT_EQ(*block, golden) << "the image is kept at its own size, not the encoder's room";
    EXPECT_EQ(p.image_body().size(), 16u);
}

TEST(LoadPicture, ZeroWidthGivesTheHeaderAlone) {
    BmpFields s;
    s.width = 0;
    s.height = 4;
    for (bool compress : {false, true}) {
        Picture p;
        Error e;
        ASSERT_TRUE(load(make_bmp(s), compress, p, e)) << e.message;
        // With no columns only the header is stored, yet it still records the height of 4 in its
        // third word.
        EXPECT_EQ(p.image_size, 16u);
        const auto header = p.image_header();
        EXPECT_EQ(std::string(header.begin(), header.begin() + 4), compress ? "RLE4" : "PRI0");
        EXPECT_EQ(load_le32(header.data() + 8), 4u);
        EXPECT_TRUE(p.image_body().empty());
    }
}

// The encoded image decodes to exactly the uncompressed one, for a
// top-down file with flat areas, gradients and noise.
TEST(LoadPicture, EncodedAndPlainFormsHoldTheSamePixels) {
    const int32_t w = 97, h = 31;
    BmpFields s;
    s.width = w;
    s.height = -h;
    // 97 pixels at 3 bytes make 291 bytes, padded to 292.
    const size_t row_len = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    s.rows.assign(row_len * h, 0);
    uint32_t noise = 12345;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* px = &s.rows[y * row_len + x * 3];
            // A fixed seed makes the noise, and so the test, the same on every run.
            noise = noise * 1103515245 + 12345;
            // Three vertical bands: flat colour for long repeats, a gradient, and noise that
            // leaves mostly literal stretches.
            if (x < 30) { px[0] = 200; px[1] = 10; px[2] = 10; }
            else if (x < 60) { px[0] = static_cast<uint8_t>(x * 4); px[1] = static_cast<uint8_t>(y * 8); px[2] = 0; }
            else { px[0] = static_cast<uint8_t>(noise >> 16); px[1] = static_cast<uint8_t>(noise >> 8); px[2] = static_cast<uint8_t>(noise >> 24); }
        }
    }
    const Bytes file = make_bmp(s);
    Picture plain, packed;
    Error e;
    ASSERT_TRUE(load(file, false, plain, e)) << e.message;
    ASSERT_TRUE(load(file, true, packed, e)) << e.message;
    EXPECT_EQ(plain.height, h);
    EXPECT_EQ(packed.height, h);
    const auto& block = std::get<Bytes>(packed.image);
    ASSERT_EQ(block.size(), packed.image_size);
    // The encoded image is padded to a multiple of 4 bytes and never exceeds rle4_bound for its
    // size.
    EXPECT_EQ(packed.image_size % 4, 0u);
    EXPECT_LE(packed.image_size, rle4_bound(w, h));
    DecodedImage decoded;
    ASSERT_TRUE(decode_rle4(block, decoded, e)) << e.message;
    // The decoder consumes the whole block, so no bytes trail the end-of-image control.
    EXPECT_EQ(decoded.size, block.size());
    const auto& pixels = std::get<Pri0Header>(plain.image).pixels;
    ASSERT_EQ(decoded.pixels16.size(), pixels.size() / 2);
    for (size_t i = 0; i < decoded.pixels16.size(); ++i) ASSERT_EQ(decoded.pixels16[i], load_le16(&pixels[i * 2])) << i;
}

struct FailCase {
    const char* what;
    Bytes file;
    std::string reason;  // the error's message
};

// A refusal names no file (the caller adds the path) and leaves the
// picture as it was.
TEST(LoadPicture, FailuresGiveTheReasonAndLeaveThePictureAlone) {
    BmpFields zero_height;
    zero_height.height = 0;
    // The text begins with 'B' but not the full BMP signature, so the check must look past the
    // first byte.
    const std::string text = "BA this is not a picture";
    // A flat line of 4096 pixels: one more than an RLE4 repeat holds.
    const Bytes wide = bmp565(4096, {std::vector<uint16_t>(4096, 0x1234)});

    const std::vector<FailCase> cases = {
        {"height 0", make_bmp(zero_height), "height is 0"},
        {"not a BMP", Bytes(text.begin(), text.end()), "not a BMP (signature)"},
        {"empty file", Bytes{}, "not a BMP (signature)"},
        {"a run longer than a control holds", wide,
         "a run or literal stretch is longer than the 4095 pixels an RLE4 control can hold"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.what);
        Picture p;
        // A name set beforehand shows that a failed load leaves the picture's existing fields
        // untouched.
        p.name = "kept.bmp";
        Error e;
        // Every case is loaded with compression on; only that way does the 4096-pixel run reach
        // the RLE4 limit.
        EXPECT_FALSE(load(c.file, true, p, e));
        EXPECT_EQ(e.message, c.reason);
        EXPECT_EQ(e.path, "");
        EXPECT_EQ(p.name, "kept.bmp");
        EXPECT_EQ(p.width, 0);
        EXPECT_EQ(p.image_size, 0u);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(p.image));
    }
    // The wide picture is fine without compression.
    Picture p;
    Error e;
    EXPECT_TRUE(load(wide, false, p, e)) << e.message;
    // Uncompressed, the same file is just the 16-byte header plus 4096 pixels of 2 bytes.
    EXPECT_EQ(p.image_size, 16u + 4096 * 2);
}

TEST(LoadPicture, LongestRepeatAnRle4ControlHoldsLoads) {
    Picture p;
    Error e;
    ASSERT_TRUE(load(bmp565(4095, {std::vector<uint16_t>(4095, 0xF800)}), true, p, e)) << e.message;
    // 20 bytes is the header, one control word and the single repeated pixel.
    EXPECT_EQ(p.image_size, 20u);
    const auto& block = std::get<Bytes>(p.image);
    // The only row is also the last, so its single control carries the count 4095 together with
    // the repeat, end-of-line and end-of-image flags.
    EXPECT_EQ(load_le16(&block[16]), 4095 | RLE4_REPEAT | RLE4_END_OF_LINE | RLE4_END_OF_IMAGE);
    EXPECT_EQ(load_le16(&block[18]), 0xF800);
}

}  // namespace
}  // namespace kopra
