// The theme set's two directions: a small set laid out and encoded, compared
// with bytes written out by hand, then decoded and checked back; and the
// span check's refusals, which come before anything is allocated.

#include "format/theme_set.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "format/rle.h"
#include "support/make_images.h"

namespace kopra {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

void append_le16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Two groups in two themes. "menu/a.bmp" is 2 x 1 pixels of 0x0005 in
// theme 0 (a literal of two: 24 bytes with its padding half-word) and
// 4 x 1 of 0x0001 in theme 1 (one repeat: 20 bytes), so its span is 24 and
// theme 1's image is followed by four fill bytes. "icons/c.bmp" is 1 x 1 of
// 0x51A2 in both (20 bytes).
const Bytes A0 = hex("52 4C 45 34 02 00 00 00 01 00 00 00 10 00 00 00  02 C0 05 00 05 00 00 00");
const Bytes A1 = hex("52 4C 45 34 04 00 00 00 01 00 00 00 10 00 00 00  04 E0 01 00");
const Bytes C = hex("52 4C 45 34 01 00 00 00 01 00 00 00 10 00 00 00  01 C0 A2 51");

const Bytes GOLDEN_INDEX = join({
    text("Index"), hex("00 00 00  02 00 00 00  10 00 00 00"),
    // group directory: name[11], 0x02, record offset
    text("menu"), hex("00 00 00 00 00 00 00  02  30 00 00 00"),
    text("icons"), hex("00 00 00 00 00 00  02  70 00 00 00"),
    // menu's record at 48: one picture, data at 16; its entry
    hex("01 00 00 00  10 00 00 00  00 00 00 00 00 00 00 00"),
    text("a.bmp"), Bytes(34, 0), hex("02  00 00 00 00  18 00 00 00"),
    // icons' record at 112: one picture, data at 16 + 24 = 40; its entry
    hex("01 00 00 00  28 00 00 00  00 00 00 00 00 00 00 00"),
    text("c.bmp"), Bytes(34, 0), hex("02  00 00 00 00  14 00 00 00"),
    text("EndOfIndex"),
});

const Bytes THEME_HEADER = join({text("Theme"), Bytes(11, 0)});
const Bytes GOLDEN_THEME0 = join({THEME_HEADER, A0, C, text("EndOfTheme")});
const Bytes GOLDEN_THEME1 = join({THEME_HEADER, A1, hex("50 50 50 50"), C, text("EndOfTheme")});

SetLayout named_layout() {
    SetLayout layout;
    layout.groups = {{"menu", 0, 0, {{"a.bmp", 0, 0}}}, {"icons", 0, 0, {{"c.bmp", 0, 0}}}};
    return layout;
}

Bytes encode_theme_bytes(const SetLayout& layout, const std::vector<const Bytes*>& images) {
    Bytes out;
    const auto image = [&](size_t n) {
        const std::span<const uint8_t> bytes(*images[n]);
        return ThemeImage{bytes.first(IMAGE_HEADER_SIZE), bytes.subspan(IMAGE_HEADER_SIZE)};
    };
    EXPECT_TRUE(encode_theme(layout, image, [&](std::span<const uint8_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
        return true;
    }));
    return out;
}

TEST(ThemeSet, SmallSetEncodesToItsBytesAndDecodesBack) {
    // The hand-written images are what the encoder makes of those pixels.
    EXPECT_EQ(test::make_rle4(2, 1, {5, 5}), A0);
    EXPECT_EQ(test::make_rle4(4, 1, {1, 1, 1, 1}), A1);
    EXPECT_EQ(test::make_rle4(1, 1, {0x51A2}), C);

    SetLayout layout = named_layout();
    const std::vector<std::vector<uint64_t>> sizes = {{A0.size(), C.size()}, {A1.size(), C.size()}};
    Error error;
    ASSERT_TRUE(lay_out_set(layout, sizes, false, error)) << error.message;
    EXPECT_EQ(layout.picture_count, 2u);
    EXPECT_EQ(layout.index_size, GOLDEN_INDEX.size());
    EXPECT_EQ(layout.theme_size, GOLDEN_THEME0.size());
    // a.bmp after the 16-byte header, c.bmp after a.bmp's 24-byte span, the
    // end marker after c.bmp's 20 bytes.
    EXPECT_EQ(part_starts(layout), (std::vector<uint64_t>{16, 40, 60}));
    EXPECT_EQ(encode_index(layout), GOLDEN_INDEX);
    EXPECT_EQ(encode_theme_bytes(layout, {&A0, &C}), GOLDEN_THEME0);
    EXPECT_EQ(encode_theme_bytes(layout, {&A1, &C}), GOLDEN_THEME1);

    SetLayout read;
    ASSERT_TRUE(decode_index(GOLDEN_INDEX, read, error)) << error.message;
    ASSERT_EQ(read.groups.size(), 2u);
    for (size_t g = 0; g < 2; ++g) {
        EXPECT_EQ(read.groups[g].name, layout.groups[g].name);
        EXPECT_EQ(read.groups[g].record_offset, layout.groups[g].record_offset);
        EXPECT_EQ(read.groups[g].data_offset, layout.groups[g].data_offset);
        ASSERT_EQ(read.groups[g].pictures.size(), 1u);
        EXPECT_EQ(read.groups[g].pictures[0].name, layout.groups[g].pictures[0].name);
        EXPECT_EQ(read.groups[g].pictures[0].offset, layout.groups[g].pictures[0].offset);
        EXPECT_EQ(read.groups[g].pictures[0].span, layout.groups[g].pictures[0].span);
    }
    EXPECT_EQ(read.theme_size, GOLDEN_THEME0.size());
    EXPECT_EQ(read.picture_count, 2u);

    // Every theme's frame and spans check, and give back their pictures.
    const struct {
        const Bytes* theme;
        std::vector<std::vector<uint16_t>> pixels;
    } themes[] = {{&GOLDEN_THEME0, {{5, 5}, {0x51A2}}}, {&GOLDEN_THEME1, {{1, 1, 1, 1}, {0x51A2}}}};
    for (const auto& t : themes) {
        ASSERT_TRUE(check_theme_frame(*t.theme, read, error)) << error.message;
        size_t n = 0;
        for (const SetGroup& group : read.groups) {
            for (const SetPicture& picture : group.pictures) {
                const auto span =
                    std::span<const uint8_t>(*t.theme).subspan(static_cast<size_t>(span_start(group, picture)), picture.span);
                DecodedImage image;
                ASSERT_TRUE(check_span(span, image, error)) << error.message;
                EXPECT_EQ(image.pixels16, t.pixels[n++]);
            }
        }
    }
}

// Uncompressed, a span is the largest PRI0 image raised to a multiple of 4.
TEST(ThemeSet, UncompressedSpansAreRaisedToWholeWords) {
    SetLayout layout = named_layout();
    const Bytes p = encode_pri0(1, 1, std::vector<uint16_t>{0x1234});  // 18 bytes
    EXPECT_EQ(p, hex("50 52 49 30 01 00 00 00 01 00 00 00 10 00 00 00 34 12"));
    Error error;
    ASSERT_TRUE(lay_out_set(layout, std::vector<std::vector<uint64_t>>{{18, 18}}, true, error));
    EXPECT_EQ(layout.groups[0].pictures[0].span, 20u);
    EXPECT_EQ(layout.groups[1].data_offset, 36u);
    EXPECT_EQ(encode_theme_bytes(layout, {&p, &p}),
              join({THEME_HEADER, p, hex("50 50"), p, hex("50 50"), text("EndOfTheme")}));
}

TEST(ThemeSet, FileHeaders) {
    const auto index = index_header(0x01020304);
    EXPECT_EQ(Bytes(index.begin(), index.end()), hex("49 6E 64 65 78 00 00 00 04 03 02 01 10 00 00 00"));
    const auto theme = theme_header();
    EXPECT_EQ(Bytes(theme.begin(), theme.end()), hex("54 68 65 6D 65 00 00 00 00 00 00 00 00 00 00 00"));
}

// A writer stops at the first piece its sink refuses.
TEST(ThemeSet, ThemeWritingStopsWhenTheSinkFails) {
    SetLayout layout = named_layout();
    Error error;
    ASSERT_TRUE(lay_out_set(layout, std::vector<std::vector<uint64_t>>{{A0.size(), C.size()}}, false, error));
    const auto image = [&](size_t n) {
        const std::span<const uint8_t> bytes(n == 0 ? A0 : C);
        return ThemeImage{bytes.first(IMAGE_HEADER_SIZE), bytes.subspan(IMAGE_HEADER_SIZE)};
    };
    for (int refuse_at = 0; refuse_at < 6; ++refuse_at) {
        int pieces = 0;
        EXPECT_FALSE(encode_theme(layout, image, [&](std::span<const uint8_t>) { return pieces++ < refuse_at; }));
        EXPECT_EQ(pieces, refuse_at + 1);
    }
}

// A span is refused at its first fault, offsets counted from the span's
// start. Kinds that have no place in a theme file are refused from their
// header, so a picture claiming 23170 x 23170 pixels takes no room.
TEST(ThemeSet, SpanCheckRefusesBeforeDecoding) {
    auto rle5_lines = [](int32_t w, int32_t h) {
        Bytes b = hex("52 4C 45 35");
        append_le32(b, static_cast<uint32_t>(w));
        append_le32(b, static_cast<uint32_t>(h));
        append_le32(b, 32);
        for (int32_t y = 0; y < h && y < 4; ++y) append_le32(b, RLE5_REPEAT | RLE5_END_OF_LINE | static_cast<uint32_t>(w));
        return b;
    };
    const Bytes deep = join({hex("50 52 49 30 01 00 00 00 01 00 00 00 20 00 00 00"), hex("01 02 03 04")});
    const struct {
        const char* title;
        Bytes span;
        uint64_t offset;
        std::string what;
        bool from_header = false;  // refused before any room is taken
    } cases[] = {
        {"RLE5 of 23170 x 23170", rle5_lines(23170, 23170), 0,
         "a RLE5 image of depth 32 has no place in a theme file", true},
        {"PRI0 of depth 32", deep, 0, "a PRI0 image of depth 32 has no place in a theme file", true},
        {"fill byte", join({C, hex("50 50 51 50")}), 22, "a fill byte after the image is not 0x50"},
        {"image past the span", Bytes(A0.begin(), A0.end() - 2), 22,
         "the data ends before the image's final half-word"},
        {"unknown magic", hex("58 58 58 58 01 00 00 00 01 00 00 00 10 00 00 00"), 0,
         "not an image (magic 0x58585858 is none of PRI0, RLE4, RLE5)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        DecodedImage image;
        Error error;
        ASSERT_FALSE(check_span(c.span, image, error));
        EXPECT_EQ(error.message, c.what);
        EXPECT_EQ(error.offset, c.offset);
        if (c.from_header) {
            EXPECT_EQ(image.pixels16.capacity(), 0u);
            EXPECT_EQ(image.units32.capacity(), 0u);
        }
    }
}

// A well-formed RLE4 header of a huge picture whose last control is wrong:
// checked without its pixels, the fault is found and nothing is allocated;
// a sound one is taken the same way.
TEST(ThemeSet, HugePictureIsCheckedWithoutItsPixels) {
    const int32_t side = 23170;
    Bytes image = hex("52 4C 45 34");
    append_le32(image, side);
    append_le32(image, side);
    append_le32(image, 16);
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t left = side; left > 0;) {
            const int32_t n = std::min<int32_t>(left, RLE4_COUNT_MASK);
            left -= n;
            uint16_t control = static_cast<uint16_t>(RLE4_REPEAT | n);
            if (left == 0) control |= RLE4_END_OF_LINE;
            if (left == 0 && y + 1 == side) control |= RLE4_END_OF_IMAGE;
            append_le16(image, control);
            append_le16(image, 0x1234);
        }
    }
    DecodedImage decoded;
    Error error;
    ASSERT_TRUE(check_span(image, decoded, error, DecodeOutput::check)) << error.message;
    EXPECT_EQ(decoded.width, side);
    EXPECT_EQ(decoded.size, image.size());
    EXPECT_EQ(decoded.pixels16.capacity(), 0u);

    image[image.size() - 3] &= 0x7F;  // the last control loses its end-of-image flag
    ASSERT_FALSE(check_span(image, decoded, error, DecodeOutput::check));
    EXPECT_EQ(error.offset, image.size() - 4);
    EXPECT_EQ(error.message, "control 0x6A87 of line 23169 ends the last line without the end-of-image flag");
    EXPECT_EQ(decoded.pixels16.capacity(), 0u);
}

}  // namespace
}  // namespace kopra
