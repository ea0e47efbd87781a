// KOPRA --modern's pictures: PNG of every colour type and bit depth,
// interlaced or not, with tRNS or alpha over a matte; BMP with 108- and
// 124-byte headers; one picture from a PNG, a 124-byte BMP and a 40-byte
// BMP giving identical images; and the refusals with their reasons.

#include <gtest/gtest.h>

#if defined(KOPRA_HAS_PNG)

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <zlib.h>

#include "common/bytes.h"
#include "packager/picture/bmp.h"
#include "packager/picture/dither.h"
#include "packager/picture/load_picture.h"
#include "packager/picture/picture_reader.h"
#include "packager/picture/png_reader.h"
#include "format/rle.h"
#include "support/png_maker.h"
#include "support/test_support.h"

namespace kopra {
namespace {

using Bytes = std::vector<uint8_t>;
using test::PngFields;

// One decoded pixel as 8-bit channel values in 0..255. The fields are 32-bit, so products such as
// c * a (at most 255 * 255) stay in unsigned 32-bit arithmetic.
struct Rgba {
    uint32_t r, g, b, a;
};

// Scales a sample of `depth` bits to 0..255. Sixteen bits round to nearest: 0x8100 (33024) gives
// (33024 * 255 + 32767) / 65535 = 128. Depths 1, 2 and 4 divide 255 exactly, so a 2-bit 2 becomes
// 510 / 3 = 170. Eight bits pass through unchanged.
uint32_t to8(uint32_t v, int depth) {
    if (depth == 16) return (v * 255 + 32767) / 65535;
    if (depth == 8) return v;
    return v * 255 / ((1u << depth) - 1);
}

// What the reader must make of one pixel of `s`, before any matte.
Rgba expected_pixel(const PngFields& s, size_t pixel) {
    // `samples` holds one value per channel per pixel, row after row, so pixel k's channels start
    // at k * n.
    const size_t n = static_cast<size_t>(test::png_channels(s.colour_type));
    const uint16_t* v = &s.samples[pixel * n];
    const int d = s.bit_depth;
    switch (s.colour_type) {
        case PNG_COLOR_TYPE_GRAY: {
            // The tRNS grey is compared with the raw sample at the file's depth, before any
            // scaling. Only an exact match is clear; every other pixel is opaque.
            const bool clear = s.trns_colour && s.trns_colour->gray == v[0];
            return {to8(v[0], d), to8(v[0], d), to8(v[0], d), clear ? 0u : 255u};
        }
        case PNG_COLOR_TYPE_GRAY_ALPHA: return {to8(v[0], d), to8(v[0], d), to8(v[0], d), to8(v[1], d)};
        case PNG_COLOR_TYPE_RGB: {
            // An RGB pixel is clear only when all three raw samples equal the tRNS colour.
            const bool clear = s.trns_colour && s.trns_colour->red == v[0] && s.trns_colour->green == v[1] &&
                               s.trns_colour->blue == v[2];
            return {to8(v[0], d), to8(v[1], d), to8(v[2], d), clear ? 0u : 255u};
        }
        case PNG_COLOR_TYPE_RGB_ALPHA: return {to8(v[0], d), to8(v[1], d), to8(v[2], d), to8(v[3], d)};
        // For palettes the sample is an index. palette.at throws on an index past the palette, and
        // indices past the end of palette_alpha are fully opaque.
        default: {
            const png_color c = s.palette.at(v[0]);
            const uint32_t a = v[0] < s.palette_alpha.size() ? s.palette_alpha[v[0]] : 255u;
            return {c.red, c.green, c.blue, a};
        }
    }
}

// Lays p over the matte with rounding, then keeps the top 5, 6 and 5 bits of red, green and blue
// without rounding; the reader must give this value when not dithering. Alpha 255 gives c exactly,
// since (c * 255 + 127) / 255 = c, and alpha 0 gives the matte. For opaque r, g, b = 0xFF, 0x80,
// 0x10 the result is 0xF800 | 0x0400 | 0x0002 = 0xFC02.
uint16_t expected_565(Rgba p, const MatteColour& m) {
    auto over = [&](uint32_t c, uint32_t matte) { return (c * p.a + matte * (255 - p.a) + 127) / 255; };
    const uint32_t r = over(p.r, m.r), g = over(p.g, m.g), b = over(p.b, m.b);
    return static_cast<uint16_t>((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3);
}

// Samples that reach every value of small depths and spread over large ones.
PngFields png_fields(int colour_type, int depth, uint32_t w, uint32_t h, bool interlaced, bool translucent) {
    PngFields s;
    s.width = w;
    s.height = h;
    s.colour_type = colour_type;
    s.bit_depth = depth;
    s.interlaced = interlaced;
    const int n = test::png_channels(colour_type);
    // The largest sample at `depth`: 1 for one bit, 65535 for sixteen.
    const uint32_t top = (1u << depth) - 1;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            for (int c = 0; c < n; ++c) {
                const bool alpha = (colour_type & PNG_COLOR_MASK_ALPHA) && c == n - 1;
                // A multiplicative hash of position and channel, shifted right to drop its low
                // bits, so that neighbouring pixels and channels differ. Masking with top below
                // then keeps the value in range.
                uint32_t v = (x * 2654435761u + y * 40503u + static_cast<uint32_t>(c) * 977u) >> 7;
                // Alpha channels stay fully opaque (top) unless `translucent`. When translucent
                // they take the hashed value like any other channel.
                if (alpha) v = translucent ? v : top;
                // For palettes the sample is an index, reduced modulo the number of entries built
                // below.
                s.samples.push_back(static_cast<uint16_t>(colour_type == PNG_COLOR_TYPE_PALETTE ? v % (top + 1)
                                                                                              : v & top));
            }
        }
    }
    // One palette entry per possible index, 2 to 256 of them, so every index the samples hold is
    // in range. The uint8_t casts wrap the products.
    if (colour_type == PNG_COLOR_TYPE_PALETTE) {
        for (uint32_t i = 0; i <= top; ++i) {
            s.palette.push_back(png_color{static_cast<uint8_t>(i * 37), static_cast<uint8_t>(255 - i * 11),
                                          static_cast<uint8_t>(i * 5 + 3)});
        }
    }
    return s;
}

// Loads through load_picture with compression off and returns the PRI0 pixel bytes, two per pixel.
// The error is copied out whether or not the load succeeds. A refusal, or an image that is not a
// Pri0Header, gives an empty vector, which the tests read as refusal.
Bytes load_pixels(const std::filesystem::path& path, const PictureOptions& options, Error* error = nullptr) {
    Picture p;
    Error e;
    const bool ok = load_picture(test::read_file(path), path.filename().string(), false, options, p, e);
    if (error) *error = e;
    if (!ok) return {};
    const auto* pri0 = std::get_if<Pri0Header>(&p.image);
    return pri0 ? pri0->pixels : Bytes{};
}

// Options for --modern. Leaving the matte unset makes any translucent pixel a refusal. dither
// false selects cutting to 5-6-5.
PictureOptions modern(std::optional<MatteColour> matte = std::nullopt, bool dither = false) {
    PictureOptions o;
    o.modern = true;
    o.matte = matte;
    o.dither = dither;
    return o;
}

// The matte given to translucent cases. It is also passed to expected_565 for opaque pixels, where
// alpha 255 gives it no weight.
constexpr MatteColour MATTE{0x10, 0x80, 0xF0};

TEST(ModernPng, EveryColourTypeAndDepthGivesItsExpectedPixels) {
    struct Case {
        const char* what;
        int colour_type, depth;
        bool interlaced, translucent;
    } cases[] = {
        {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false, false},
        {"grey 2", PNG_COLOR_TYPE_GRAY, 2, false, false},
        {"grey 4", PNG_COLOR_TYPE_GRAY, 4, false, false},
        {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false, false},
        {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false, false},
        {"rgb 8", PNG_COLOR_TYPE_RGB, 8, false, false},
        {"rgb 16", PNG_COLOR_TYPE_RGB, 16, false, false},
        {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
        {"palette 2", PNG_COLOR_TYPE_PALETTE, 2, false, false},
        {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, false, false},
        {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, false, false},
        {"grey+alpha 8 opaque", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
        {"grey+alpha 16 opaque", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
        {"rgba 8 opaque", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
        {"rgba 16 opaque", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
        {"grey+alpha 8 over the matte", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, true},
        {"grey+alpha 16 over the matte", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, true},
        {"rgba 8 over the matte", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, true},
        {"rgba 16 over the matte", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, true},
        {"rgb 8 interlaced", PNG_COLOR_TYPE_RGB, 8, true, false},
        {"grey 2 interlaced", PNG_COLOR_TYPE_GRAY, 2, true, false},
        {"palette 4 interlaced", PNG_COLOR_TYPE_PALETTE, 4, true, false},
        {"rgba 16 interlaced over the matte", PNG_COLOR_TYPE_RGB_ALPHA, 16, true, true},
    };
    // One temporary directory serves every case; each case overwrites p.png.
    test::TempDir dir;
    for (const Case& c : cases) {
        // 11 x 9 reaches every pass of the interlacing with partial blocks.
        const PngFields s = png_fields(c.colour_type, c.depth, 11, 9, c.interlaced, c.translucent);
        test::write_file(dir / "p.png", test::make_png(s));
        Error e;
        // Only translucent cases get a matte. The opaque ones therefore also show that a picture
        // with alpha 255 everywhere needs none.
        const Bytes got = load_pixels(dir / "p.png", modern(c.translucent ? std::optional(MATTE) : std::nullopt), &e);
        // Two bytes per pixel: 11 * 9 * 2 = 198.
        ASSERT_EQ(got.size(), 11u * 9 * 2) << c.what << ": " << e.message;
        for (size_t i = 0; i < 11 * 9; ++i) {
            // Each pixel is read as a little-endian 5-6-5 value and compared with the expectation
            // built from the same samples. ASSERT stops at the first wrong pixel, so one fault
            // gives one message.
            ASSERT_EQ(load_le16(&got[i * 2]), expected_565(expected_pixel(s, i), MATTE)) << c.what << " pixel " << i;
        }
    }
}

TEST(ModernPng, TransparencyFromTrnsIsLaidOverTheMatte) {
    PngFields palette = png_fields(PNG_COLOR_TYPE_PALETTE, 2, 5, 3, false, false);
    // palette_alpha is shorter than the palette, so the entries past it read as opaque.
    palette.palette_alpha = {0, 128};  // index 0 clear, 1 half, 2 and 3 opaque
    PngFields grey = png_fields(PNG_COLOR_TYPE_GRAY, 4, 5, 3, false, false);
    // png_color_16 holds index, red, green, blue and gray in that order. The grey key is the third
    // sample, so pixel 2 and any pixel equal to it are clear.
    grey.trns_colour = png_color_16{0, 0, 0, 0, grey.samples[2]};
    PngFields rgb = png_fields(PNG_COLOR_TYPE_RGB, 16, 5, 3, false, false);
    // The RGB key is pixel 1's three samples, samples 3 to 5.
    rgb.trns_colour = png_color_16{0, rgb.samples[3], rgb.samples[4], rgb.samples[5], 0};
    test::TempDir dir;
    for (const PngFields* s : {&palette, &grey, &rgb}) {
        test::write_file(dir / "t.png", test::make_png(*s));
        Error e;
        // Without a matte each kind is refused, and the message must point the user at the --matte
        // option.
        EXPECT_TRUE(load_pixels(dir / "t.png", modern(), &e).empty());
        EXPECT_NE(e.message.find("--matte"), std::string::npos) << e.message;
        EXPECT_EQ(e.path, "") << "the reader names no file: the theme loader adds its path";
        // The same file over a matte is read, and every pixel must match the composite.
        const Bytes got = load_pixels(dir / "t.png", modern(MATTE), &e);
        ASSERT_EQ(got.size(), 5u * 3 * 2) << e.message;
        bool some_clear = false;
        for (size_t i = 0; i < 15; ++i) {
            const Rgba p = expected_pixel(*s, i);
            // some_clear proves that at least one pixel was fully transparent, so the matte really
            // took part.
            some_clear |= p.a == 0;
            EXPECT_EQ(load_le16(&got[i * 2]), expected_565(p, MATTE)) << i;
        }
        EXPECT_TRUE(some_clear);
    }
}

// A 16-bit channel is rounded to 8 bits, not cut: 0x8100 is nearer 0x80
// (0x8080) than 0x81 (0x8181), and 0x00FF nearer 0x01 (0x0101) than 0.
TEST(ModernPng, SixteenBitChannelsAreRounded) {
    // Height is left at PngFields's default. The four grey samples are each checked after
    // rounding: 0x8141 gives (33089 * 255 + 32767) / 65535 = 129 = 0x81, and 0xFFFF gives 255.
    PngFields s;
    s.width = 4;
    s.colour_type = PNG_COLOR_TYPE_GRAY;
    s.bit_depth = 16;
    s.samples = {0x8100, 0x8141, 0x00FF, 0xFFFF};
    Bgra8Picture p;
    Error e;
    ASSERT_TRUE(read_png(test::make_png(s), p, e)) << e.message;
    // Four bytes per pixel, alpha 255 because grey carries no alpha. Grey makes the channel order
    // irrelevant here.
    EXPECT_EQ(p.pixels, (Bytes{0x80, 0x80, 0x80, 255, 0x81, 0x81, 0x81, 255, 1, 1, 1, 255, 255, 255, 255, 255}));
}

// A small opaque 6 x 5 RGB PNG for the damage tests.
Bytes small_png() { return test::make_png(png_fields(PNG_COLOR_TYPE_RGB, 8, 6, 5, false, false)); }

TEST(ModernPng, EveryTruncatedPrefixIsRefusedWithLibpngsReason) {
    const Bytes whole = small_png();
    // Every length from 0 up to one byte short of the whole file, including the empty span.
    for (size_t n = 0; n < whole.size(); ++n) {
        Bgra8Picture p;
        Error e;
        ASSERT_FALSE(read_png(std::span<const uint8_t>(whole).first(n), p, e)) << n;
        // rfind(..., 0) == 0 checks that the message begins with "bad PNG: ". A refused read must
        // also leave no pixels behind.
        EXPECT_EQ(e.message.rfind("bad PNG: ", 0), 0u) << e.message;
        EXPECT_TRUE(p.pixels.empty());
    }
}

TEST(ModernPng, CorruptedBytesAreRefusedOrReadWhole) {
    const Bytes whole = small_png();
    for (size_t i = 0; i < whole.size(); ++i) {
        Bytes bad = whole;
        // Flips bits 0x41 of one byte at a time, over every byte of the file.
        bad[i] ^= 0x41;
        Bgra8Picture p;
        Error e;
        // A damaged file the reader still accepts must give exactly width * height * 4 bytes. One
        // it refuses must still call itself a bad PNG.
        if (read_png(bad, p, e)) {
            EXPECT_EQ(p.pixels.size(), static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4);
        } else {
            EXPECT_EQ(e.message.rfind("bad PNG: ", 0), 0u) << i << ": " << e.message;
        }
    }
}

TEST(ModernPng, RefusalsNameTheirReason) {
    Bytes bad_crc = small_png();
    // After the 8-byte signature come the IHDR's 4-byte length and 4-byte type, then its 13 data
    // bytes. Its CRC therefore starts at 8 + 8 + 13 = 29.
    bad_crc[8 + 8 + 13] ^= 1;  // IHDR's CRC
    Bytes huge;                 // IHDR of 20000 x 20000 with no data to speak of
    {
        PngFields s;
        s.width = 1;
        s.colour_type = PNG_COLOR_TYPE_GRAY;
        s.samples = {0};
        huge = test::make_png(s);
        // Width and height are big-endian at bytes 16 and 20, and 0x4E20 is 20000.
        const uint8_t dims[8] = {0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20};
        std::copy(dims, dims + 8, huge.begin() + 16);
        // A chunk's CRC covers its type and data, bytes 12 to 28, 17 in all. It is written back
        // big-endian, so only the size is wrong and not the CRC.
        const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), &huge[12], 17));
        const uint8_t c[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                              static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
        std::copy(c, c + 4, huge.begin() + 29);
    }
    Bytes too_many = huge;  // 60000 x 60000: more pixels than a picture may have
    // The low two bytes of width and height become 0xEA60, 60000. The CRC is then made anew in the
    // same way.
    too_many[18] = too_many[22] = 0xEA;
    too_many[19] = too_many[23] = 0x60;
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), &too_many[12], 17));
    for (int k = 0; k < 4; ++k) too_many[static_cast<size_t>(29 + k)] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    struct Case {
        const char* what;
        Bytes file;
        const char* reason;
    } cases[] = {
        {"too many pixels", too_many, "bad PNG: width x height too large"},
        {"a BMP", test::make_bmp24(2, 2, [](int, int) { return test::Rgb{}; }), "bad PNG: Not a PNG file"},
        {"empty", {}, "bad PNG: "},
        {"damaged header", bad_crc, "CRC"},
        {"more pixels than the file could hold", huge, "declares more image data than the file can hold"},
    };
    // Each reason is a substring searched for in the message. The empty file only has to carry the
    // "bad PNG: " prefix.
    for (const Case& c : cases) {
        Bgra8Picture p;
        Error e;
        EXPECT_FALSE(read_png(c.file, p, e)) << c.what;
        EXPECT_NE(e.message.find(c.reason), std::string::npos) << c.what << ": " << e.message;
    }
}

// A picture file named "png" is a PNG only under --modern; any other name
// is read as a BMP.
TEST(ModernPng, OnlyNamesEndingInPngUnderModernAreReadAsPng) {
    // Default options have modern off, so even a .png name is not a PNG name.
    PictureOptions classic;
    EXPECT_FALSE(is_png_picture_name("a.png", classic));
    EXPECT_TRUE(is_png_picture_name("a.png", modern()));
    // The name only has to end in "png", with no dot needed, and the case must match as written:
    // "apng" is a PNG name, "a.PNG" is not.
    EXPECT_TRUE(is_png_picture_name("apng", modern()));
    EXPECT_FALSE(is_png_picture_name("a.PNG", modern()));
    EXPECT_FALSE(is_png_picture_name("a.bmp", modern()));
}

// ---- BMP with 108- and 124-byte headers -----------------------------------

// The same 4 x 3 picture as a BMP with the given header and pixel layout.
Bytes layout_bmp(uint32_t header, uint16_t bits, uint32_t compression) {
    // A 4 x 3 picture whose pixels depend only on position and depth, so every header size
    // describes the same picture.
    test::BmpFields s;
    s.info_header_size = header;
    s.width = 4;
    s.height = 3;
    s.bits_per_pixel = bits;
    s.compression = compression;
    // Compressions 3 and 6 carry masks: 5-6-5 for 16 bits, and one byte each in the low three
    // bytes for 32 bits. Headers of 108 bytes or more add an alpha mask, which is zero for 16
    // bits.
    if (compression == 3 || compression == 6) {
        s.masks = bits == 16 ? std::vector<uint32_t>{0xF800, 0x07E0, 0x001F}
                             : std::vector<uint32_t>{0x00FF0000, 0x0000FF00, 0x000000FF};
        if (header >= 108) s.masks.push_back(bits == 16 ? 0 : 0xFF000000);
    }
    // Eight bits use a full 256-entry palette of four bytes per entry.
    if (bits == 8) {
        for (int i = 0; i < 256; ++i) s.palette.insert(s.palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0});
    }
    // Rows are padded to a multiple of four bytes. Four pixels of 24 bits make 12 bytes, of 16
    // bits 8, of 8 bits 4, and of 32 bits 16.
    const size_t row = (4 * bits / 8 + 3) & ~size_t{3};
    s.rows.assign(row * 3, 0);
    for (size_t y = 0; y < 3; ++y) {
        for (size_t x = 0; x < 4; ++x) {
            uint8_t* p = &s.rows[y * row + x * bits / 8];
            // At most 3 * 61 + 2 * 17 + 5 = 222, so v fits in a byte.
            const uint8_t v = static_cast<uint8_t>(x * 61 + y * 17 + 5);
            if (bits == 8) p[0] = v;
            else if (bits == 16) store_le16(p, static_cast<uint16_t>(v * 257));
            else {
                // For 24 and 32 bits the three bytes are derived from v, and a 32-bit pixel's
                // fourth byte is 255.
                p[0] = v;
                p[1] = static_cast<uint8_t>(v * 3);
                p[2] = static_cast<uint8_t>(255 - v);
                if (bits == 32) p[3] = 255;
            }
        }
    }
    return test::make_bmp(s);
}

TEST(ModernBmp, HeadersOf108And124BytesReadLikeFortyWithItsMasks) {
    struct Case {
        const char* what;
        uint16_t bits;
        uint32_t compression;
    } cases[] = {{"24 bits", 24, 0},
                 {"32 bits", 32, 0},
                 {"32 bits, masks", 32, 3},
                 {"32 bits, alpha masks", 32, 6},
                 {"16 bits, 5-5-5", 16, 0},
                 {"16 bits, 5-6-5 masks", 16, 3},
                 {"8-bit palette", 8, 0}};
    test::TempDir dir;
    for (const Case& c : cases) {
        test::write_file(dir / "forty.bmp", layout_bmp(40, c.bits, c.compression));
        Error e;
        // The 40-byte file read without --modern is the reference: 4 * 3 pixels of two bytes each.
        const Bytes forty = load_pixels(dir / "forty.bmp", {}, &e);
        ASSERT_EQ(forty.size(), 24u) << c.what << ": " << e.message;
        for (uint32_t header : {108u, 124u}) {
            test::write_file(dir / "new.bmp", layout_bmp(header, c.bits, c.compression));
            // Each larger header under --modern must give the 40-byte file's bytes, both cut and
            // dithered.
            EXPECT_EQ(load_pixels(dir / "new.bmp", modern(), &e), forty) << c.what << ", " << header << ": " << e.message;
            EXPECT_EQ(load_pixels(dir / "new.bmp", modern(std::nullopt, true)),
                      load_pixels(dir / "forty.bmp", modern(std::nullopt, true)))
                << c.what << ", " << header << " dithered";
            // Without --modern the header is refused, as always.
            EXPECT_TRUE(load_pixels(dir / "new.bmp", {}, &e).empty());
            // The classic refusal names the header size it met.
            EXPECT_NE(e.message.find("info header size " + std::to_string(header) + " is not supported"),
                      std::string::npos);
        }
    }
}

TEST(ModernBmp, EmbeddedJpegAndPngAreRefusedWithTheirReason) {
    test::TempDir dir;
    for (uint32_t header : {108u, 124u}) {
        // Compressions 4 and 5 are the embedded JPEG and PNG kinds named in the message.
        for (auto [compression, name] : {std::pair{4u, "JPEG"}, std::pair{5u, "PNG"}}) {
            test::write_file(dir / "e.bmp", layout_bmp(header, 24, compression));
            Error e;
            EXPECT_TRUE(load_pixels(dir / "e.bmp", modern(), &e).empty());
            EXPECT_EQ(e.message, "compression " + std::to_string(compression) + " (" + name + ") is not supported");
        }
    }
}

// ---- One picture, three kinds of file -------------------------------------

test::Rgb photo(int x, int y) {
    // A soft gradient with texture, some exact 5-6-5 colours, and clipping.
    const int t = (x * 13 + y * 7) % 23;
    // The three left columns are white and the top two rows are one fixed colour.
    if (x < 3) return test::Rgb{255, 255, 255};
    if (y < 2) return test::Rgb{33, 65, 132};
    // Red clips at 255 once 20 + x * 9 + t exceeds it. With t up to 22, x = 28 can reach 20 + 252
    // + 22 = 294.
    return test::Rgb{static_cast<uint8_t>(std::min(255, 20 + x * 9 + t)), static_cast<uint8_t>(90 + y * 5 + t),
                     static_cast<uint8_t>(200 - x * 3)};
}

Bytes v5_bmp(int w, int h) {
    test::BmpFields s;
    s.info_header_size = 124;
    s.width = w;
    s.height = -h;  // top-down, as some editors write
    s.bits_per_pixel = 32;
    s.compression = 3;
    // Four masks, with alpha in the top byte, as a 124-byte header allows.
    s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const test::Rgb c = photo(x, y);
            // Bytes blue, green, red, 255 form the little-endian word 0xFFRRGGBB that the masks
            // pick apart.
            s.rows.insert(s.rows.end(), {c.b, c.g, c.r, 255});
        }
    }
    return test::make_bmp(s);
}

TEST(ModernPictures, OnePictureFromPngV5BmpAndFortyByteBmpPacksToIdenticalImages) {
    // Odd width and height, so no dimension falls on a power of two.
    const int w = 29, h = 17;
    test::TempDir dir;
    // make_png_rgb's bool chooses whether the PNG has an alpha channel: p.png has none, and a.png
    // has one.
    test::write_file(dir / "p.png", test::make_png_rgb(w, h, false, [](uint32_t x, uint32_t y) {
        const test::Rgb c = photo(static_cast<int>(x), static_cast<int>(y));
        return std::array<uint16_t, 4>{c.r, c.g, c.b, 255};
    }));
    test::write_file(dir / "a.png", test::make_png_rgb(w, h, true, [](uint32_t x, uint32_t y) {
        const test::Rgb c = photo(static_cast<int>(x), static_cast<int>(y));
        return std::array<uint16_t, 4>{c.r, c.g, c.b, 255};  // an alpha channel, opaque everywhere
    }));
    test::write_file(dir / "v5.bmp", v5_bmp(w, h));
    test::write_file(dir / "forty.bmp", test::make_bmp24(w, h, photo));

    for (const bool dither : {false, true}) {
        for (const bool compress : {false, true}) {
            std::vector<Bytes> images;
            for (const char* name : {"forty.bmp", "v5.bmp", "p.png", "a.png"}) {
                Picture p;
                Error e;
                // The third argument asks for compression.
                ASSERT_TRUE(load_picture(test::read_file(dir / name), name, compress, modern(std::nullopt, dither), p, e))
                    << name << ": " << e.message;
                const auto header = p.image_header();
                // The header and body are joined into one image to compare.
                Bytes image(header.begin(), header.end());
                const auto body = p.image_body();
                image.insert(image.end(), body.begin(), body.end());
                // image_size must report exactly the joined length.
                EXPECT_EQ(image.size(), p.image_size);
                images.push_back(std::move(image));
            }
            for (size_t k = 1; k < images.size(); ++k) {
                // Every file must match forty.bmp byte for byte, in each mode.
                EXPECT_EQ(images[k], images[0]) << "file " << k << ", dither " << dither << ", compress " << compress;
            }
        }
    }
}

// The whole picture's image the way it was made before pictures were read
// row by row: every pixel decoded, laid over the matte, cut or dithered as
// one block, then encoded.
Bytes whole_picture_image(const Bytes& png, const PictureOptions& options, bool compress) {
    Bgra8Picture decoded;
    Error e;
    EXPECT_TRUE(read_png(png, decoded, e)) << e.message;
    // Decodes the whole picture, flattens it over the matte, then cuts or dithers all rows at once
    // into 5-6-5.
    EXPECT_TRUE(flatten_alpha(decoded, options.matte, e)) << e.message;
    const auto w = static_cast<uint32_t>(decoded.width), h = static_cast<uint32_t>(decoded.height);
    // Two bytes per pixel. Converting to size_t first keeps w * h from wrapping in 32 bits.
    Bytes pixels(size_t{w} * h * 2);
    if (options.dither) EXPECT_TRUE(dither_to_565(decoded.pixels, decoded.width, decoded.height, pixels));
    else EXPECT_TRUE(cut_to_565(decoded.pixels, decoded.width, decoded.height, pixels));
    // Uncompressed: the PRI0 header for the size, then the pixels.
    if (!compress) {
        const auto header = pri0_header_bytes(decoded.width, decoded.height);
        Bytes image(header.begin(), header.end());
        image.insert(image.end(), pixels.begin(), pixels.end());
        return image;
    }
    // rle4_bound gives room for any RLE4 encoding of w x h pixels. The buffer is then trimmed to
    // what encode_rle4 reports having written.
    Bytes room(static_cast<size_t>(rle4_bound(w, h)));
    size_t written = 0;
    EXPECT_TRUE(encode_rle4(PixelRows{pixels, w, h}, room, written, e)) << e.message;
    room.resize(written);
    return room;
}

// Pictures are read a row at a time and encoded in bands of rows; the bands
// are joined into one image. Tall pictures of several bands, interlaced or
// not, with runs and without, over a matte, dithered or cut, give the same
// bytes as the whole picture made at once.
TEST(ModernPng, RowByRowLoadingGivesTheWholePicturesBytes) {
    const uint32_t w = 300, h = 1000;  // about three bands of rows
    // Rows with y % 7 below 3 are one flat colour. The fourth value is the alpha, used where the
    // PNG is made with an alpha channel.
    const auto photo_pixel = [](uint32_t x, uint32_t y) {
        const test::Rgb c = photo(static_cast<int>(x), static_cast<int>(y));
        // Flat stretches too, so that runs cross nothing but their own rows.
        if (y % 7 < 3) return std::array<uint16_t, 4>{40, 80, 120, 255};
        return std::array<uint16_t, 4>{c.r, c.g, c.b, static_cast<uint16_t>((x * 7 + y) % 256)};
    };
    // The interlaced case uses png_fields's hashed samples rather than photo.
    PngFields interlaced = png_fields(PNG_COLOR_TYPE_RGB, 8, w, h, true, false);
    const struct {
        const char* what;
        Bytes file;
        std::optional<MatteColour> matte;
    } cases[] = {
        {"opaque", test::make_png_rgb(w, h, false, photo_pixel), std::nullopt},
        {"translucent over a matte", test::make_png_rgb(w, h, true, photo_pixel), MATTE},
        {"interlaced", test::make_png(interlaced), std::nullopt},
        {"one row", test::make_png_rgb(w, 1, false, photo_pixel), std::nullopt},
    };
    for (const auto& c : cases) {
        for (const bool dither : {false, true}) {
            for (const bool compress : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (dither ? ", dithered" : ", cut") +
                             (compress ? ", RLE4" : ", PRI0"));
                const PictureOptions options = modern(c.matte, dither);
                Picture p;
                Error e;
                ASSERT_TRUE(load_picture(c.file, "p.png", compress, options, p, e)) << e.message;
                const auto header = p.image_header();
                Bytes image(header.begin(), header.end());
                const auto body = p.image_body();
                image.insert(image.end(), body.begin(), body.end());
                EXPECT_EQ(image.size(), p.image_size);
                // Compared with == inside EXPECT_TRUE, so a failure does not print both images,
                // which can be hundreds of kilobytes.
                EXPECT_TRUE(image == whole_picture_image(c.file, options, compress));
            }
        }
    }
}

// A palette index beyond the palette was read as black; it is refused, in
// every row, interlaced or not, whichever form the picture is loaded into.
TEST(ModernPng, PaletteIndexBeyondThePaletteIsRefused) {
    for (const bool interlaced : {false, true}) {
        PngFields s = png_fields(PNG_COLOR_TYPE_PALETTE, 2, 5, 9, interlaced, false);
        s.palette.resize(3);  // indices 0 to 2; the samples reach 3
        const Bytes file = test::make_png(s);
        Bgra8Picture decoded;
        Error e;
        // read_png refuses with a message naming the first bad index and the palette's size.
        EXPECT_FALSE(read_png(file, decoded, e));
        EXPECT_EQ(e.message, "bad PNG: palette index 3 is beyond the palette of 3 entries");
        for (const bool compress : {false, true}) {
            Picture p;
            Error load_error;
            // Both compression forms of load_picture must give the same message as read_png.
            EXPECT_FALSE(load_picture(file, "p.png", compress, modern(MATTE), p, load_error));
            EXPECT_EQ(load_error.message, e.message);
        }
        // With the whole palette it is read.
        s.palette = png_fields(PNG_COLOR_TYPE_PALETTE, 2, 5, 9, interlaced, false).palette;
        // With the full four-entry palette restored, the same samples are readable.
        EXPECT_TRUE(read_png(test::make_png(s), decoded, e)) << e.message;
    }
}

// The bound on what a file can declare counted the whole file, so an
// ancillary chunk of padding let a tiny image claim a huge picture; only
// the image data counts now. A picture whose image data can hold its rows
// is read whatever else the file holds.
TEST(ModernPng, DeclaredSizeIsBoundByTheImageDataAlone) {
    // 4000 x 36000 at 1 bit needs 18 MB of filtered rows: at least 17.5 KB
    // of image data. The bomb has two rows' worth and 512 KB of padding.
    const Bytes padding(512 * 1024, 'p');
    // 500 bytes is one row's width at 1 bit per pixel (4000 / 8). The "zzPd" chunk carries the 512
    // KB of padding.
    const Bytes tiny_rows =
        test::make_png_of_rows(4000, 2, 1, PNG_COLOR_TYPE_GRAY, Bytes(500, 0), {{"zzPd", padding}});
    Bytes bomb = tiny_rows;
    // 0x8CA0 is 36000, written into the height at bytes 20 to 23.
    const uint8_t height[4] = {0, 0, 0x8C, 0xA0};  // 36000 rows, with the IHDR's CRC made anew
    std::copy(height, height + 4, bomb.begin() + 20);
    // The CRC over the IHDR's type and data is written back big-endian, as before.
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), &bomb[12], 17));
    for (int k = 0; k < 4; ++k) bomb[static_cast<size_t>(29 + k)] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    // Like tiny_rows but 2000 rows tall, with image data for every row.
    const Bytes padded =
        test::make_png_of_rows(4000, 2000, 1, PNG_COLOR_TYPE_GRAY, Bytes(500, 0), {{"zzPd", padding}});

    Picture p;
    Error e;
    // The bomb's padding would satisfy a bound counted over the whole file, but its image data
    // cannot hold 36000 rows.
    EXPECT_FALSE(load_picture(bomb, "p.png", true, modern(), p, e));
    EXPECT_EQ(e.message, "bad PNG: declares more image data than the file can hold");
    // A file whose image data holds its rows is read, padding and all.
    Error honest;
    EXPECT_TRUE(load_picture(padded, "p.png", true, modern(), p, honest)) << honest.message;
    EXPECT_EQ(p.width, 4000);
    EXPECT_EQ(p.height, 2000);
}

}  // namespace
}  // namespace kopra

#endif
