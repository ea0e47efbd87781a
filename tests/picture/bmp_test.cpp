// The BMP reader and pixel converter over small fixtures: every pixel kind
// at both output depths, every refusal with its reason, damaged files, and
// the shared BMP corpus.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "packager/picture/bmp.h"
#include "support/test_support.h"

namespace kopra {
namespace {

using test::BmpFields;
using test::make_bmp;
using Bytes = std::vector<uint8_t>;

// Fill byte for every output buffer, so a byte that a refusal wrote, or that a conversion left
// unwritten, stands out against it.
constexpr uint8_t UNSET = 0xAB;

// Outcome of one convert call: ok with the converted pixels, or the refusal's message in reason;
// width and height are copied from the accepted record, so they stay 0 when read_bmp_info refuses.
struct Converted {
    bool ok = false;
    std::string reason;
    int32_t width = 0, height = 0;
    Bytes out;
};

// read_bmp_info, then convert_bmp_pixels into a buffer sized from the
// picture, the way the loader calls them.
Converted convert(const Bytes& file, int depth) {
    // On a refusal by read_bmp_info only reason is set, and ok, width, height and out keep their
    // defaults.
    Converted c;
    BmpInfo info;
    // A sentinel that no accepted header yields, since negative widths are refused; if it is still
    // -7 after a refusal, the record was not written.
    info.width = -7;  // a refusal must leave the record as it was
    Error e;
    if (!read_bmp_info(file, BmpHeaders::classic, info, e)) {
        c.reason = e.message;
        EXPECT_EQ(info.width, -7) << "a refusal leaves the record unchanged";
        // A fresh record is expected to hold 0 rows, so a refusal must not have touched rows
        // either.
        EXPECT_EQ(info.rows, 0);
        return c;
    }
    c.width = info.width;
    c.height = info.rows;
    // Each factor is widened to size_t before multiplying, so a large accepted width times rows
    // cannot overflow int; for example 2 x 2 at depth 16 gives 2 * 2 * 2 = 8 bytes, and at depth
    // 32 gives 16.
    c.out.assign(static_cast<size_t>(info.width) * static_cast<size_t>(info.rows) * static_cast<size_t>(depth / 8),
                 UNSET);
    // A copy of the untouched buffer, all UNSET, against which a refused conversion is checked.
    const Bytes before = c.out;
    c.ok = convert_bmp_pixels(info, c.out, depth, e);
    if (!c.ok) {
        c.reason = e.message;
        EXPECT_EQ(c.out, before) << "a refusal writes nothing";
    }
    return c;
}

// The record of a BMP that read_bmp_info accepts; fails the test otherwise.
BmpInfo info_of(const Bytes& file) {
    BmpInfo info;
    Error e;
    EXPECT_TRUE(read_bmp_info(file, BmpHeaders::classic, info, e)) << e.message;
    return info;
}

// Packs each value low byte first, as load_le16 reads it back: 0x51A2 becomes A2 51.
Bytes le16s(std::initializer_list<uint16_t> v) {
    Bytes b;
    for (uint16_t x : v) {
        b.push_back(static_cast<uint8_t>(x));
        b.push_back(static_cast<uint8_t>(x >> 8));
    }
    return b;
}

// Builds a BMP whose only stored row is the given bytes, padded with zeros to a multiple of four:
// 3 bytes become 4, and 5 would become 8. Width and height are left at the BmpFields defaults,
// which the zero-height test shows give a width of 1.
BmpFields one_pixel(uint16_t bits, Bytes stored_row, uint32_t compression = 0) {
    BmpFields s;
    s.bits_per_pixel = bits;
    s.compression = compression;
    stored_row.resize((stored_row.size() + 3) / 4 * 4, 0);
    s.rows = stored_row;
    return s;
}

BmpFields with_header(BmpFields s, uint32_t header_size) {
    s.info_header_size = header_size;
    return s;
}
// With the default 40-byte header the masks are stored after the info header; with 56 they sit
// inside it, as the pixel cases named for each layout show.
BmpFields with_masks(BmpFields s, std::vector<uint32_t> masks, uint32_t header_size = 40) {
    s.masks = std::move(masks);
    s.info_header_size = header_size;
    return s;
}

// One BMP and the exact bytes expected from it at output depth 16 (little-endian 5-6-5 values) and
// at depth 32 (blue, green, red, then a zero byte per pixel).
struct PixelCase {
    const char* what;
    BmpFields bmp;
    Bytes depth16;
    Bytes depth32;
};

// Worked 5-6-5 value for blue 0x12, green 0x34, red 0x56: red 0x56 >> 3 = 10, green 0x34 >> 2 =
// 13, blue 0x12 >> 3 = 2, and (10 << 11) | (13 << 5) | 2 = 0x51A2. At depth 32 the bytes are
// copied as 12 34 56 with a zero fourth byte.
TEST(BmpConvert, PixelKindsAtBothDepths) {
    // 2 x 2, 24-bit, stored bottom row first with two bytes of padding each.
    BmpFields two_by_two;
    two_by_two.width = 2;
    two_by_two.height = 2;
    // Bottom stored row: (12 34 56) and (40 80 FF), then two padding bytes; top stored row: black
    // and white, then two padding bytes.
    two_by_two.rows = {0x12, 0x34, 0x56, 0x40, 0x80, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0};
    BmpFields top_down = two_by_two;
    top_down.height = -2;
    BmpFields core_2x2 = with_header(two_by_two, 12);
    BmpFields gap = two_by_two;  // pixel array well after the headers
    gap.pixel_offset = 200;

    // The 5-5-5 case 0x1234 traces as red 4, green 17, blue 20; at depth 16 green is doubled to
    // 34, giving 0x2000 | 0x440 | 0x14 = 0x2454; at depth 32 each channel is only shifted left by
    // 3 (A0 88 20), with no bit repeat. The 2-3-1 case reads red 3, green 7, blue 1 from 0x3F and
    // widens each by a shift alone: C0, E0 and 80 at depth 32. The 10-10-10 case reads 0x2AB,
    // 0x155 and 0x3FF and keeps the top 8 bits: AA, 55 and FF.
    const std::vector<PixelCase> cases = {
        {"24-bit", one_pixel(24, {0x12, 0x34, 0x56}), le16s({0x51A2}), {0x12, 0x34, 0x56, 0}},
        {"24-bit bright", one_pixel(24, {0x40, 0x80, 0xFF}), le16s({0xFC08}), {0x40, 0x80, 0xFF, 0}},
        {"24-bit, compression 3 plays no part", one_pixel(24, {0x12, 0x34, 0x56}, 3), le16s({0x51A2}), {0x12, 0x34, 0x56, 0}},
        {"32-bit, fourth byte ignored", one_pixel(32, {0xFF, 0xFE, 0xFD, 0xFC}), le16s({0xFFFF}), {0xFF, 0xFE, 0xFD, 0}},
        {"32-bit, compression 3 without masks", one_pixel(32, {0xFF, 0xFE, 0xFD, 0xFC}, 3), le16s({0xFFFF}), {0xFF, 0xFE, 0xFD, 0}},
        {"16-bit 5-5-5", one_pixel(16, {0x34, 0x12}), le16s({0x2454}), {0xA0, 0x88, 0x20, 0}},
        {"16-bit 5-5-5 white keeps green's low bit 0", one_pixel(16, {0xFF, 0x7F}), le16s({0xFFDF}), {0xF8, 0xF8, 0xF8, 0}},
        {"16-bit 5-5-5 top bit ignored", one_pixel(16, {0x00, 0x80}), le16s({0x0000}), {0, 0, 0, 0}},
        {"16-bit non-zero compression, no masks: 5-6-5", one_pixel(16, {0x00, 0xF8}, 3), le16s({0xF800}), {0, 0, 0xF8, 0}},
        {"16-bit 5-6-5 green", one_pixel(16, {0xE0, 0x07}, 3), le16s({0x07E0}), {0, 0xFC, 0, 0}},
        {"16-bit 5-6-5 masks in a 56-byte header",
         with_masks(one_pixel(16, {0xE0, 0x07}, 3), {0xF800, 0x07E0, 0x001F}, 56), le16s({0x07E0}), {0, 0xFC, 0, 0}},
        {"16-bit 5-5-5 masks after a 40-byte header",
         with_masks(one_pixel(16, {0x34, 0x12}, 3), {0x7C00, 0x03E0, 0x001F}), le16s({0x2454}), {0xA0, 0x88, 0x20, 0}},
        {"16-bit 5-5-5 masks, compression 6",
         with_masks(one_pixel(16, {0xFF, 0x7F}, 6), {0x7C00, 0x03E0, 0x001F}), le16s({0xFFDF}), {0xF8, 0xF8, 0xF8, 0}},
        {"16-bit 2-3-1 masks widened by a shift alone",
         with_masks(one_pixel(16, {0x3F, 0x00}, 3), {0x30, 0x0E, 0x01}), le16s({0xC710}), {0x80, 0xE0, 0xC0, 0}},
        {"32-bit standard masks", with_masks(one_pixel(32, {0x12, 0x34, 0x56, 0x99}, 3), {0xFF0000, 0xFF00, 0xFF}),
         le16s({0x51A2}), {0x12, 0x34, 0x56, 0}},
        {"32-bit red in the top byte", with_masks(one_pixel(32, {0x99, 0x12, 0x34, 0x56}, 3), {0xFF000000, 0xFF0000, 0xFF00}),
         le16s({0x51A2}), {0x12, 0x34, 0x56, 0}},
        {"32-bit 10-10-10 masks cut", with_masks(one_pixel(32, {0xFF, 0x57, 0xB5, 0x2A}, 3), {0x3FF00000, 0x000FFC00, 0x3FF}),
         le16s({0xAABF}), {0xFF, 0x55, 0xAA, 0}},
        {"core header 24-bit", with_header(one_pixel(24, {0x12, 0x34, 0x56}), 12), le16s({0x51A2}), {0x12, 0x34, 0x56, 0}},
        {"core header 16-bit is 5-5-5", with_header(one_pixel(16, {0x34, 0x12}), 12), le16s({0x2454}), {0xA0, 0x88, 0x20, 0}},
        {"56-byte header 24-bit", with_header(one_pixel(24, {0x12, 0x34, 0x56}), 56), le16s({0x51A2}), {0x12, 0x34, 0x56, 0}},
        {"2 x 2 bottom-up: second stored row first", two_by_two, {0x00, 0x00, 0xFF, 0xFF, 0xA2, 0x51, 0x08, 0xFC},
         {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0x12, 0x34, 0x56, 0, 0x40, 0x80, 0xFF, 0}},
        {"2 x 2 top-down: first stored row first", top_down, {0xA2, 0x51, 0x08, 0xFC, 0x00, 0x00, 0xFF, 0xFF},
         {0x12, 0x34, 0x56, 0, 0x40, 0x80, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}},
        {"2 x 2 core header", core_2x2, {0x00, 0x00, 0xFF, 0xFF, 0xA2, 0x51, 0x08, 0xFC},
         {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0x12, 0x34, 0x56, 0, 0x40, 0x80, 0xFF, 0}},
        {"2 x 2 pixel array after a gap", gap, {0x00, 0x00, 0xFF, 0xFF, 0xA2, 0x51, 0x08, 0xFC},
         {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0x12, 0x34, 0x56, 0, 0x40, 0x80, 0xFF, 0}},
    };
    // Each file is converted twice, so that both depths are drawn from the same record read by
    // read_bmp_info.
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = make_bmp(c.bmp);
        Converted d16 = convert(file, 16);
        ASSERT_TRUE(d16.ok) << d16.reason;
        EXPECT_EQ(d16.out, c.depth16);
        Converted d32 = convert(file, 32);
        ASSERT_TRUE(d32.ok) << d32.reason;
        EXPECT_EQ(d32.out, c.depth32);
    }
}

// Rows of every width take their padding; pixels of rows wider than the
// converter's four-pixel step land in the right place.
TEST(BmpConvert, RowPaddingNeverReachesTheOutput) {
    // Widths on both sides of multiples of the four-pixel step, plus single-pixel and odd widths,
    // so every remainder of the step and every padding length of 0 to 3 bytes is met.
    for (int32_t w : {1, 2, 3, 4, 5, 7, 8, 9, 13, 17, 18, 19, 33, 34, 50, 127}) {
        SCOPED_TRACE(w);
        auto colour = [](int32_t x, int32_t y) {
            return test::Rgb{static_cast<uint8_t>(x * 37 + y), static_cast<uint8_t>(x * 11 + 200 * y),
                             static_cast<uint8_t>(255 - x * 19)};
        };
        const Bytes file24 = test::make_bmp24(w, 3, colour);
        Converted c = convert(file24, 16);
        ASSERT_TRUE(c.ok) << c.reason;
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                // Output pixels are packed row after row, with no padding, two bytes each at depth
                // 16.
                const size_t at = (static_cast<size_t>(y) * w + x) * 2;
                EXPECT_EQ(load_le16(&c.out[at]), test::rgb565(colour(x, y))) << x << "," << y;
            }
        }
    }
    // 16-bit, 3 wide: stored rows of 8 bytes whose last two must not show.
    BmpFields s;
    s.bits_per_pixel = 16;
    s.compression = 3;
    s.width = 3;
    s.height = 2;
    // Each stored row holds three 2-byte pixels and two 0xEE padding bytes. Compression 3 without
    // masks reads them as 5-6-5, so at depth 16 the values come out unchanged, with the second
    // stored row first.
    s.rows = {1, 0, 2, 0, 3, 0, 0xEE, 0xEE, 4, 0, 5, 0, 6, 0, 0xEE, 0xEE};
    Converted c = convert(make_bmp(s), 16);
    ASSERT_TRUE(c.ok) << c.reason;
    EXPECT_EQ(c.out, le16s({4, 5, 6, 1, 2, 3}));
}

// One palette BMP and the 16-bit values it must convert to, one per pixel, so that widths not
// filling a byte are checked pixel by pixel.
struct PaletteCase {
    const char* what;
    BmpFields bmp;
    std::vector<uint16_t> expected;  // depth 16
};

TEST(BmpConvert, PalettePicturesThroughTheirColourTable) {
    // Table: 0 black, 1 white, 2 (B 12, G 34, R 56), 3 (B 40, G 80, R FF).
    const Bytes table4 = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0x12, 0x34, 0x56, 0, 0x40, 0x80, 0xFF, 0};
    // The core-header form of the same first three colours: three bytes per entry with no fourth
    // byte.
    const Bytes table3 = {0, 0, 0, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x40, 0x80, 0xFF};
    // A colours-used value of 0 leaves the number of table entries to be found from the space
    // before the pixel array.
    auto palette = [](uint16_t bits, int32_t width, Bytes table, Bytes rows, uint32_t used = 0) {
        BmpFields s;
        s.bits_per_pixel = bits;
        s.width = width;
        s.height = 1;
        s.palette = std::move(table);
        s.colors_used = used;
        s.rows = std::move(rows);
        return s;
    };
    BmpFields core = palette(8, 4, table3, {3, 2, 1, 0});
    core.info_header_size = 12;
    // Worked unpacking: for 4 bits the bytes 0x23 0x10 give indices 2, 3, 1 with the high nibble
    // first; for 2 bits 0b11100100 gives 3, 2, 1, 0 and the next byte's top pair gives 1; for 1
    // bit the ten pixels come from the top bits of two bytes, read through a two-entry table.
    const std::vector<PaletteCase> cases = {
        {"8-bit", palette(8, 4, table4, {3, 2, 1, 0}, 4), {0xFC08, 0x51A2, 0xFFFF, 0}},
        {"8-bit, colours used 0, table cut by the pixel array offset", palette(8, 4, table4, {3, 2, 1, 0}), {0xFC08, 0x51A2, 0xFFFF, 0}},
        {"4-bit, high nibble first", palette(4, 3, table4, {0x23, 0x10, 0, 0}, 4), {0x51A2, 0xFC08, 0xFFFF}},
        {"2-bit", palette(2, 5, table4, {0b11100100, 0b01000000, 0, 0}), {0xFC08, 0x51A2, 0xFFFF, 0, 0xFFFF}},
        {"1-bit", palette(1, 10, Bytes(table4.begin(), table4.begin() + 8), {0b10110000, 0b01000000, 0, 0}),
         {0xFFFF, 0, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0xFFFF}},
        {"core header, 3-byte entries", core, {0xFC08, 0x51A2, 0xFFFF, 0}},
    };
    for (const PaletteCase& c : cases) {
        SCOPED_TRACE(c.what);
        Converted d = convert(make_bmp(c.bmp), 16);
        ASSERT_TRUE(d.ok) << d.reason;
        std::vector<uint16_t> got;
        for (size_t i = 0; i + 1 < d.out.size(); i += 2) got.push_back(load_le16(&d.out[i]));
        EXPECT_EQ(got, c.expected);
    }
    // At depth 32 a palette pixel is its table entry's blue, green and red bytes, followed by a
    // zero byte.
    Converted d32 = convert(make_bmp(palette(8, 2, table4, {3, 2, 0, 0})), 32);
    ASSERT_TRUE(d32.ok) << d32.reason;
    EXPECT_EQ(d32.out, (Bytes{0x40, 0x80, 0xFF, 0, 0x12, 0x34, 0x56, 0}));
}

TEST(BmpConvert, ZeroSizesAndOutputDepths) {
    BmpFields zero_width;
    // A zero width is accepted and converts to an empty buffer while the height is still reported.
    zero_width.width = 0;
    zero_width.height = 5;
    Converted c = convert(make_bmp(zero_width), 16);
    EXPECT_TRUE(c.ok) << c.reason;
    EXPECT_EQ(c.height, 5);
    EXPECT_TRUE(c.out.empty());

    BmpFields zero_height = one_pixel(24, {1, 2, 3});
    zero_height.height = 0;
    const Bytes flat = make_bmp(zero_height);
    const BmpInfo flat_info = info_of(flat);  // the header itself is fine
    EXPECT_EQ(flat_info.width, 1);
    EXPECT_EQ(flat_info.rows, 0);
    Error e;
    Bytes out(8, UNSET);
    // A zero-height header passes read_bmp_info, but the converter refuses it.
    EXPECT_FALSE(convert_bmp_pixels(flat_info, out, 16, e));
    EXPECT_EQ(e.message, "height is 0");

    const Bytes file = make_bmp(one_pixel(24, {1, 2, 3}));
    const BmpInfo info = info_of(file);
    // Only depths 16 and 32 are converted; each other depth is refused by name, and the buffer is
    // left untouched.
    for (int depth : {24, 8, 0, 15}) {
        Bytes room(8, UNSET);
        EXPECT_FALSE(convert_bmp_pixels(info, room, depth, e)) << depth;
        EXPECT_EQ(e.message, "output depth " + std::to_string(depth) + " is not supported");
        EXPECT_EQ(room, Bytes(8, UNSET));
    }
    // A single-pixel picture at depth 16 needs 2 bytes, so a 1-byte buffer is refused with the
    // room kind, before any byte is written.
    Bytes small(1, UNSET);
    EXPECT_FALSE(convert_bmp_pixels(info, small, 16, e)) << "an output buffer too small is refused";
    EXPECT_EQ(e.kind, ErrorKind::room);
    EXPECT_EQ(small, Bytes(1, UNSET));
}

// A damaged or unsupported file and the exact message its refusal must carry.
struct RefusalCase {
    const char* what;
    Bytes file;
    std::string reason;
};

TEST(BmpRefuse, EachRefusalSaysWhy) {
    auto fields = [](auto change) {
        BmpFields s = one_pixel(24, {1, 2, 3});
        change(s);
        return make_bmp(s);
    };
    // Dropping the last byte removes only padding, yet the file is refused, so the stored row
    // length counted includes its padding.
    Bytes cut = make_bmp(one_pixel(24, {1, 2, 3}));
    cut.pop_back();
    Bytes core_short = make_bmp(with_header(one_pixel(24, {1, 2, 3}), 12));
    // 14 bytes of file header and only 6 of the 12-byte core header.
    core_short.resize(20);
    // A zero-width picture whose stored pixel array offset is patched.
    auto with_offset = [](uint32_t offset) {
        BmpFields s = one_pixel(24, {});
        s.width = 0;
        Bytes f = make_bmp(s);
        store_le32(&f[10], offset);
        return f;
    };
    // Three pixels using indices 0, 1 and 2 against a table that declares 2 colours, so the third
    // index is out of range.
    BmpFields bad_index;
    bad_index.bits_per_pixel = 8;
    bad_index.width = 3;
    bad_index.palette = {1, 2, 3, 0, 4, 5, 6, 0};
    bad_index.colors_used = 2;
    bad_index.rows = {0, 1, 2, 0};

    // The two pixel-limit cases differ by one in width: the larger one is refused by the size
    // check, and the smaller one passes it and is then refused because the file holds too few
    // pixel bytes.
    const std::vector<RefusalCase> cases = {
        {"signature", fields([](BmpFields& s) { s.signature[0] = 'B'; s.signature[1] = 'A'; }), "not a BMP (signature)"},
        {"empty file", {}, "not a BMP (signature)"},
        {"signature alone", {'B', 'M'}, "file too short for the BMP file header"},
        {"header 108", fields([](BmpFields& s) { s.info_header_size = 108; }), "info header size 108 is not supported; give --modern to read it, or save the picture with a 40-byte info header"},
        {"header 124", fields([](BmpFields& s) { s.info_header_size = 124; }), "info header size 124 is not supported; give --modern to read it, or save the picture with a 40-byte info header"},
        {"header 64", fields([](BmpFields& s) { s.info_header_size = 64; }), "info header size 64 is not supported"},
        {"core header cut", core_short, "file too short for its 12-byte info header"},
        {"negative width", fields([](BmpFields& s) { s.width = -1; }), "width -1 is negative"},
        {"height out of range", fields([](BmpFields& s) { s.width = 0; s.height = INT32_MIN; }),
         "height -2147483648 is out of range"},
        {"at the pixel limit", fields([](BmpFields& s) { s.width = 536870904; }), "width x height too large (536870904 x 1)"},
        {"far beyond the pixel limit", fields([](BmpFields& s) { s.width = 3000000; s.height = -2000000; }),
         "width x height too large (3000000 x 2000000)"},
        {"just below the pixel limit, file too short", fields([](BmpFields& s) { s.width = 536870903; }),
         "pixel array ends past the end of the file"},
        {"pixel array cut by one byte", cut, "pixel array ends past the end of the file"},
        {"pixel array offset past the end", with_offset(4000), "pixel array ends past the end of the file"},
        {"pixel array offset inside the headers", with_offset(40), "pixel array offset 40 lies inside the headers"},
        {"pixel array offset at the signature", with_offset(0), "pixel array offset 0 lies inside the headers"},
        {"RLE8", fields([](BmpFields& s) { s.bits_per_pixel = 8; s.compression = 1; }), "compression 1 (run-length) is not supported"},
        {"RLE4", fields([](BmpFields& s) { s.bits_per_pixel = 4; s.compression = 2; }), "compression 2 (run-length) is not supported"},
        {"run-length on 24 bits", fields([](BmpFields& s) { s.compression = 1; }), "compression 1 (run-length) is not supported"},
        {"JPEG", fields([](BmpFields& s) { s.bits_per_pixel = 0; s.compression = 4; }), "compression 4 (JPEG) is not supported"},
        {"PNG", fields([](BmpFields& s) { s.bits_per_pixel = 0; s.compression = 5; }), "compression 5 (PNG) is not supported"},
        {"palette with bit fields", fields([](BmpFields& s) { s.bits_per_pixel = 8; s.compression = 3; }),
         "compression 3 is not supported for a palette picture"},
        {"0 bits", fields([](BmpFields& s) { s.bits_per_pixel = 0; }), "bits per pixel 0 is not supported"},
        {"64 bits", fields([](BmpFields& s) { s.bits_per_pixel = 64; }), "bits per pixel 64 is not supported"},
        {"30000 bits", fields([](BmpFields& s) { s.bits_per_pixel = 30000; }), "bits per pixel 30000 is not supported"},
        {"zero mask", make_bmp(with_masks(one_pixel(16, {0, 0}, 3), {0xFF00, 0x00FF, 0})), "blue colour mask is zero"},
        {"mask with a gap", make_bmp(with_masks(one_pixel(16, {0, 0}, 3), {0xF800, 0x07C1, 0x1E})),
         "green colour mask 0x000007C1 is not one run of bits"},
        {"mask wider than a 16-bit pixel", make_bmp(with_masks(one_pixel(16, {0, 0}, 3), {0x1F0000, 0x07E0, 0x1F})),
         "red colour mask 0x001F0000 does not fit a 16-bit pixel"},
        {"32-bit mask with a gap", make_bmp(with_masks(one_pixel(32, {0, 0, 0, 0}, 6), {0xFF0000, 0xFF00, 0x80000001}, 56)),
         "blue colour mask 0x80000001 is not one run of bits"},
        {"palette index beyond the table", make_bmp(bad_index), "palette index 2 is beyond the colour table of 2 entries"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        Converted r = convert(c.file, 16);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, c.reason);
    }
}

// Four small files that are accepted, covering a 24-bit picture, masks inside a 56-byte header, a
// 4-bit palette and a core-header 8-bit palette; the damage tests start from these.
std::vector<std::pair<const char*, Bytes>> valid_files() {
    BmpFields masked = with_masks(one_pixel(16, {0x34, 0x12, 0x34, 0x12}, 3), {0x7C00, 0x3E0, 0x1F}, 56);
    // The 4-byte stored row of one_pixel holds two 16-bit pixels, so the width is raised to 2.
    masked.width = 2;
    BmpFields pal4;
    pal4.bits_per_pixel = 4;
    pal4.width = 3;
    pal4.height = 2;
    pal4.palette = {1, 2, 3, 0, 4, 5, 6, 0};
    pal4.colors_used = 2;
    pal4.rows = {0x01, 0x10, 0, 0, 0x10, 0x00, 0, 0};
    BmpFields core8;
    core8.info_header_size = 12;
    core8.bits_per_pixel = 8;
    core8.width = 2;
    core8.height = 2;
    core8.palette = {1, 2, 3, 4, 5, 6};
    core8.rows = {0, 1, 0, 0, 1, 0, 0, 0};
    return {
        {"24-bit 3 x 2", test::make_bmp24(3, 2, [](int x, int y) { return test::Rgb{uint8_t(x), uint8_t(y), 9}; })},
        {"16-bit masks in a 56-byte header", make_bmp(masked)},
        {"4-bit palette", make_bmp(pal4)},
        {"core 8-bit palette", make_bmp(core8)},
    };
}

// Every proper prefix of a valid file lacks part of its pixel array (or
// more), so every one is refused, and none is read past its end.
TEST(BmpRefuse, EveryTruncatedPrefixIsRefused) {
    // Each file is first checked to convert, so every refusal below comes from the cut alone.
    for (const auto& [what, file] : valid_files()) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(convert(file, 16).ok);
        for (size_t n = 0; n < file.size(); ++n) {
            // A copy of exactly n bytes, so that a read past its end shows under ASan.
            const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
            BmpInfo info;
            Error e;
            EXPECT_FALSE(read_bmp_info(prefix, BmpHeaders::classic, info, e)) << n;
            EXPECT_FALSE(e.message.empty());
            // An accepted record would point at pixel data, so an empty pixel array shows that the
            // refusal left the record alone.
            EXPECT_TRUE(info.pixel_array.empty()) << "a refusal leaves the record unchanged";
        }
    }
}

// Every single damaged byte of the headers is either refused or converted;
// what read_bmp_info accepts with rows, the converter converts too.
TEST(BmpRefuse, SingleDamagedBytesAreRefusedOrConverted) {
    for (const auto& [what, file] : valid_files()) {
        SCOPED_TRACE(what);
        // The headers and tables of these files lie within their first 80 bytes; shorter files are
        // damaged in full.
        const size_t header_bytes = std::min<size_t>(file.size(), 80);
        for (size_t at = 0; at < header_bytes; ++at) {
            // Zero, one, both sides of the sign bit and all ones: the values most likely to push a
            // size, offset or count across a range check.
            for (uint8_t value : {uint8_t{0}, uint8_t{1}, uint8_t{0x7F}, uint8_t{0x80}, uint8_t{0xFF}}) {
                Bytes damaged = file;
                damaged[at] = value;
                BmpInfo info;
                Error e;
                if (!read_bmp_info(damaged, BmpHeaders::classic, info, e)) continue;
                // Sized from the accepted record at depth 16; a damaged width or row count can
                // make this large, as long as read_bmp_info accepted it.
                Bytes out(static_cast<size_t>(info.width) * static_cast<size_t>(info.rows) * 2, UNSET);
                const bool ok = convert_bmp_pixels(info, out, 16, e);
                // An accepted zero-row header must still be refused by the converter, as the
                // zero-height test shows.
                if (info.rows == 0) {
                    EXPECT_FALSE(ok);
                } else if (!ok) {
                    // Only the palette index test lies beyond read_bmp_info.
                    EXPECT_NE(e.message.find("palette index"), std::string::npos) << at << ": " << e.message;
                }
            }
        }
    }
}

// ---- The shared corpus -------------------------------------------------

namespace fs = std::filesystem;

// Reads the whole file into memory and runs it through the same checks as the built fixtures.
Converted convert_file(const fs::path& path, int depth) { return convert(test::read_file(path), depth); }

// The corpus folder is fixed at build time through KOPRA_BMPSUITE_DIR; the tests below skip when
// it is missing.
fs::path corpus(const std::string& name) { return fs::path(KOPRA_BMPSUITE_DIR) / name; }

TEST(BmpCorpus, GoodFilesConvertOrAreRefusedForTheirKind) {
    if (!fs::exists(corpus("g"))) GTEST_SKIP() << "corpus not present";
    // Files in folder g that are refused on purpose, with the message each must give; every other
    // file there must convert.
    const std::map<std::string, std::string> refused = {
        {"pal4rle.bmp", "compression 2 (run-length) is not supported"},
        {"pal8rle.bmp", "compression 1 (run-length) is not supported"},
        {"pal8v4.bmp", "info header size 108 is not supported; give --modern to read it, or save the picture with a 40-byte info header"},
        {"pal8v5.bmp", "info header size 124 is not supported; give --modern to read it, or save the picture with a 40-byte info header"},
    };
    int seen = 0;
    for (const auto& item : fs::directory_iterator(corpus("g"))) {
        const std::string name = item.path().filename().string();
        SCOPED_TRACE(name);
        ++seen;
        for (int depth : {16, 32}) {
            Converted c = convert_file(item.path(), depth);
            if (auto it = refused.find(name); it != refused.end()) {
                EXPECT_FALSE(c.ok);
                EXPECT_EQ(c.reason, it->second);
            } else {
                EXPECT_TRUE(c.ok) << c.reason;
                EXPECT_GT(c.width, 0);
                EXPECT_GT(c.height, 0);
            }
        }
    }
    // Guards against an empty folder passing the test without checking anything.
    EXPECT_GT(seen, 0);
}

// The corpus holds one picture drawn in many formats: files of the same
// colours must convert to exactly the same pixels.
TEST(BmpCorpus, SamePictureInDifferentFormatsGivesTheSamePixels) {
    if (!fs::exists(corpus("g"))) GTEST_SKIP() << "corpus not present";
    struct Group {
        std::vector<int> depths;
        std::vector<std::string> files;
    };
    // Each group lists files of identical pixels in different encodings, together with the depths
    // at which they must agree; the first file of each group is the reference.
    const std::vector<Group> groups = {
        {{16, 32}, {"g/rgb24.bmp", "g/rgb24pal.bmp", "g/rgb32.bmp", "g/rgb32bf.bmp", "g/rgb32bfdef.bmp",
                    "q/rgb24largepal.bmp", "q/rgb32fakealpha.bmp"}},
        // 11-11-10 bit channels: the same colours once cut to 5-6-5.
        {{16}, {"g/rgb24.bmp", "q/rgb32-111110.bmp"}},
        {{16, 32}, {"g/rgb16.bmp", "g/rgb16bfdef.bmp", "q/rgb16faketrns.bmp"}},
        {{16, 32}, {"g/rgb16-565.bmp", "g/rgb16-565pal.bmp"}},
        {{16, 32}, {"g/pal8.bmp", "g/pal8-0.bmp", "g/pal8os2.bmp", "g/pal8topdown.bmp", "q/pal8offs.bmp",
                    "q/pal8oversizepal.bmp", "q/pal8os2sp.bmp", "q/pal8os2v2-40sz.bmp"}},
    };
    for (const Group& group : groups) {
        for (int depth : group.depths) {
            // The reference is converted once per depth, and every other file in the group is
            // compared with it at that depth.
            Converted first = convert_file(corpus(group.files[0]), depth);
            ASSERT_TRUE(first.ok) << group.files[0] << ": " << first.reason;
            for (size_t i = 1; i < group.files.size(); ++i) {
                SCOPED_TRACE(group.files[i] + " at depth " + std::to_string(depth));
                Converted other = convert_file(corpus(group.files[i]), depth);
                ASSERT_TRUE(other.ok) << other.reason;
                EXPECT_EQ(other.width, first.width);
                EXPECT_EQ(other.height, first.height);
                // EXPECT_TRUE on == rather than EXPECT_EQ, so that a mismatch does not print two
                // whole pixel buffers.
                EXPECT_TRUE(other.out == first.out) << "pixels differ from " << group.files[0];
            }
        }
    }
}

// The 16-bit files hold the 24-bit file's colours rounded to 5-6-5 or to
// 5-5-5. Read through their masks (or the 5-5-5 rule), every channel stays
// within one 5-bit step of the 24-bit colour; a file read with the wrong
// channel layout is far off.
TEST(BmpCorpus, SixteenBitFilesKeepTheirIntendedColours) {
    if (!fs::exists(corpus("g"))) GTEST_SKIP() << "corpus not present";
    Converted reference = convert_file(corpus("g/rgb24.bmp"), 16);
    ASSERT_TRUE(reference.ok);
    // Green is shifted by 6 instead of 5 so that it drops its lowest bit; both 5-5-5 and 5-6-5
    // sources are then compared on 5-bit channels.
    auto channels = [](uint16_t v) {
        return std::array<int, 3>{v >> 11, (v >> 6) & 0x1F, v & 0x1F};  // green cut to 5 bits
    };
    for (const char* name : {"g/rgb16-565.bmp", "g/rgb16bfdef.bmp", "g/rgb16.bmp", "g/rgb16-565pal.bmp"}) {
        SCOPED_TRACE(name);
        Converted c = convert_file(corpus(name), 16);
        ASSERT_TRUE(c.ok) << c.reason;
        ASSERT_EQ(c.out.size(), reference.out.size());
        for (size_t i = 0; i < c.out.size(); i += 2) {
            const auto got = channels(load_le16(&c.out[i]));
            const auto want = channels(load_le16(&reference.out[i]));
            // A difference of at most 1 allows for rounding to 5 bits; a channel layout read
            // wrongly moves the values far beyond that.
            for (int k = 0; k < 3; ++k) ASSERT_LE(std::abs(got[k] - want[k]), 1) << "pixel " << i / 2 << " channel " << k;
        }
    }
}

TEST(BmpCorpus, BadAndQuestionableFilesAreRefusedOrConvertedCleanly) {
    if (!fs::exists(corpus("b"))) GTEST_SKIP() << "corpus not present";
    // Files of folders b, q and x whose refusal message is fixed; all other files there may either
    // convert or be refused, as long as a refusal gives a reason.
    const std::map<std::string, std::string> expected = {
        {"b/badbitcount.bmp", "bits per pixel 30000 is not supported"},
        {"b/badheadersize.bmp", "info header size 66 is not supported"},
        {"b/badwidth.bmp", "width -127 is negative"},
        {"b/reallybig.bmp", "width x height too large (3000000 x 2000000)"},
        {"b/rgb16-880.bmp", "blue colour mask is zero"},
        {"b/shortfile.bmp", "pixel array ends past the end of the file"},
        {"b/rletopdown.bmp", "compression 1 (run-length) is not supported"},
        {"b/badrle.bmp", "compression 1 (run-length) is not supported"},
        {"b/badrle4.bmp", "compression 2 (run-length) is not supported"},
        {"x/ba-bm.bmp", "not a BMP (signature)"},
        {"q/rgb24jpeg.bmp", "info header size 124 is not supported; give --modern to read it, or save the picture with a 40-byte info header"},
        {"q/pal8os2v2-16.bmp", "info header size 16 is not supported"},
        {"q/rgba64.bmp", "bits per pixel 64 is not supported"},
    };
    int checked = 0;
    for (const char* folder : {"b", "q", "x"}) {
        for (const auto& item : fs::directory_iterator(corpus(folder))) {
            const std::string name = std::string(folder) + "/" + item.path().filename().string();
            SCOPED_TRACE(name);
            for (int depth : {16, 32}) {
                Converted c = convert_file(item.path(), depth);
                if (!c.ok) {
                    EXPECT_FALSE(c.reason.empty());
                }
                if (auto it = expected.find(name); it != expected.end()) {
                    EXPECT_FALSE(c.ok);
                    EXPECT_EQ(c.reason, it->second);
                    // Counted once per depth, so each listed file adds 2.
                    ++checked;
                }
            }
        }
    }
    // Equals twice the size of the map only if every listed file was found and checked at both
    // depths.
    EXPECT_EQ(checked, static_cast<int>(expected.size()) * 2);
}

}  // namespace
}  // namespace kopra
