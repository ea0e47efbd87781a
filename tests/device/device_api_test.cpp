// The device reader library through its API: valid sets, and every hostile
// case that matters.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include "device_support.h"
#include "reference_decoder.h"
#include "support/make_images.h"

namespace kopra::test {
namespace {

// Builds w × h pixels in which every index i with (i / 5) % 3 == 0 gets 0x1234 + i / 17 and every
// other index draws from an mt19937 seeded with seed, so one seed always gives the same picture.
// For example, i = 0..4 all give 0x1234, i = 5..14 are random, and i = 15, 16 give 0x1234 while i
// = 17..19 give 0x1235.
std::vector<uint16_t> pattern_pixels(int w, int h, uint32_t seed) {
    // The size is computed in size_t before multiplying, so w * h is not formed in int.
    std::vector<uint16_t> px(static_cast<size_t>(w) * h);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < px.size(); ++i) {
        // Runs and noise, so that both kinds of control occur.
        px[i] = (i / 5) % 3 == 0 ? static_cast<uint16_t>(0x1234 + (i / 17)) : static_cast<uint16_t>(rng());
    }
    return px;
}

// A generated set together with the index opened on its index bytes; ix is value-initialised so it
// starts zeroed before any open.
struct Opened {
    DevSet set;
    kopra_index ix{};
};

// Builds the set and opens its index with a non-fatal check, so a test still runs on, and reports,
// a set the library refuses.
Opened open_set(const std::vector<DevPicture>& pictures) {
    Opened o;
    o.set = make_dev_set(pictures);
    EXPECT_EQ(kopra_index_open(&o.ix, o.set.index.data(), o.set.index.size()), KOPRA_OK);
    return o;
}

// Two groups of two pictures each, menu before icons, mixing both image kinds; empty.bmp has width
// 0 so an empty picture is listed and decoded too.
std::vector<DevPicture> sample_pictures() {
    return {{"menu", "a.bmp", make_rle4(7, 5, pattern_pixels(7, 5, 1))},
            {"menu", "b.bmp", make_pri0(3, 3, pattern_pixels(3, 3, 2))},
            {"icons", "c.bmp", make_rle4(40, 9, pattern_pixels(40, 9, 3))},
            {"icons", "empty.bmp", make_rle4(0, 4, {})}};
}

TEST(DeviceIndex, OpensAndListsASet) {
    Opened o = open_set(sample_pictures());
    // A fatal check, because the lines below index groups 0 and 1.
    ASSERT_EQ(kopra_group_count(&o.ix), 2u);
    EXPECT_EQ(kopra_picture_count(&o.ix, 0), 2u);
    EXPECT_EQ(kopra_picture_count(&o.ix, 1), 2u);
    // A group index past the end gives a count of 0 rather than an error code.
    EXPECT_EQ(kopra_picture_count(&o.ix, 2), 0u);
    kopra_picture p{};
    ASSERT_EQ(kopra_picture_at(&o.ix, 1, 0, &p), KOPRA_OK);
    EXPECT_STREQ(p.name, "c.bmp");
    EXPECT_STREQ(p.group, "icons");
    // The library reports an offset into the theme file, so it must equal the host's span_start
    // for the same group and picture.
    EXPECT_EQ(p.offset, span_start(o.set.layout.groups[1], o.set.layout.groups[1].pictures[0]));
    EXPECT_EQ(p.span, o.set.layout.groups[1].pictures[0].span);
    // Picture 2 of a two-picture group and any picture of group 2 are out of range.
    EXPECT_EQ(kopra_picture_at(&o.ix, 1, 2, &p), KOPRA_E_NOT_FOUND);
    EXPECT_EQ(kopra_picture_at(&o.ix, 2, 0, &p), KOPRA_E_NOT_FOUND);
    // The set's own theme must pass the frame check against the opened index.
    EXPECT_EQ(kopra_theme_check(o.set.theme.data(), o.set.theme.size(), &o.ix), KOPRA_OK);
}

// The three pictures put one name, x.bmp, in two groups and give one group and one picture names
// too long to be stored whole.
TEST(DeviceIndex, FindComparesNamesAsStored) {
    const std::string long_group = "a group name longer than eleven";
    const std::string long_name(60, 'n');
    Opened o = open_set({{"menu", "x.bmp", make_rle4(2, 2, pattern_pixels(2, 2, 1))},
                         {long_group, long_name, make_rle4(2, 2, pattern_pixels(2, 2, 2))},
                         {"other", "x.bmp", make_rle4(2, 2, pattern_pixels(2, 2, 3))}});
    kopra_picture p{};
    ASSERT_EQ(kopra_find(&o.ix, "other", "x.bmp", &p), KOPRA_OK);
    EXPECT_STREQ(p.group, "other");
    // With a null group the search covers all groups; menu is group 0.
    ASSERT_EQ(kopra_find(&o.ix, nullptr, "x.bmp", &p), KOPRA_OK);  // the first in index order
    EXPECT_STREQ(p.group, "menu");
    // A query one byte shorter or one byte longer than a short stored name does not match, and
    // neither does a shortened group name.
    EXPECT_EQ(kopra_find(&o.ix, "menu", "x.bm", &p), KOPRA_E_NOT_FOUND);
    EXPECT_EQ(kopra_find(&o.ix, "menu", "x.bmpx", &p), KOPRA_E_NOT_FOUND);
    EXPECT_EQ(kopra_find(&o.ix, "men", "x.bmp", &p), KOPRA_E_NOT_FOUND);
    // A longer query whose first 11 / 39 bytes equal the stored name matches.
    ASSERT_EQ(kopra_find(&o.ix, long_group.c_str(), long_name.c_str(), &p), KOPRA_OK);
    // The stored group name is cut to its first 11 bytes and the picture name to its first 39.
    EXPECT_EQ(std::string(p.group), long_group.substr(0, 11));
    EXPECT_EQ(std::string(p.name), long_name.substr(0, 39));
    // The cut names themselves match as well.
    ASSERT_EQ(kopra_find(&o.ix, long_group.substr(0, 11).c_str(), long_name.substr(0, 39).c_str(), &p), KOPRA_OK);
    // A query shorter than the stored name fails even when it is a prefix of it: 10 bytes of group
    // or 38 of name.
    EXPECT_EQ(kopra_find(&o.ix, long_group.substr(0, 10).c_str(), long_name.c_str(), &p), KOPRA_E_NOT_FOUND);
    EXPECT_EQ(kopra_find(&o.ix, long_group.c_str(), long_name.substr(0, 38).c_str(), &p), KOPRA_E_NOT_FOUND);
    // Starts at 99 so the check below shows that kopra_find_group wrote the index.
    uint32_t g = 99;
    ASSERT_EQ(kopra_find_group(&o.ix, "other", &g), KOPRA_OK);
    EXPECT_EQ(g, 2u);
    EXPECT_EQ(kopra_find_group(&o.ix, "nothing", &g), KOPRA_E_NOT_FOUND);
}

// Every single byte of the index changed: the library refuses exactly what
// the host's set model refuses, apart from the host's own name rules.
TEST(DeviceIndex, SameVerdictAsTheSetModelOnEveryByteChange) {
    // Each byte of the index gets three changes, and the library's verdict on every result is
    // compared with the host's decode_index.
    const DevSet set = make_dev_set(sample_pictures());
    for (size_t i = 0; i < set.index.size(); ++i) {
        for (int delta : {1, 0x80, 0xFF}) {
            std::vector<uint8_t> bytes = set.index;
            // The addition wraps at 256, so + 0xFF acts as − 1; for example 0x00 + 0xFF gives 0xFF
            // and 0x10 + 0xFF gives 0x0F.
            bytes[i] = static_cast<uint8_t>(bytes[i] + delta);
            SetLayout layout;
            Error error;
            const bool host = decode_index(bytes, layout, error);
            // Refusals that come from the host's name rule are told apart by the text of its
            // message.
            const bool name_rule = !host && error.message.find("cannot be the name") != std::string::npos;
            kopra_index ix{};
            // The library opens the bytes even in cases skipped below, so it still parses every
            // changed index.
            const int dev = kopra_index_open(&ix, bytes.data(), bytes.size());
            if (name_rule) continue;
            EXPECT_EQ(dev == KOPRA_OK, host) << "byte " << i << " + " << delta << ": " << error.message;
        }
    }
    // Cut short at every length.
    for (size_t n = 0; n < set.index.size(); ++n) {
        kopra_index ix{};
        EXPECT_EQ(kopra_index_open(&ix, set.index.data(), n), KOPRA_E_FORMAT) << n;
    }
}

TEST(DeviceIndex, HostileCountsAndOffsets) {
    const DevSet set = make_dev_set(sample_pictures());
    kopra_index ix{};
    // Writes a little-endian 32-bit value at byte at of a fresh copy and opens it into the shared
    // ix, which keeps the state of the last open.
    auto with = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> b = set.index;
        store_le32(&b[at], value);
        return kopra_index_open(&ix, b.data(), b.size());
    };
    // Positions assume the sample set's shape: a 16-byte header and two 16-byte group entries put
    // the first group's record at 48, and its first picture entry 16 bytes later at 64.
    const size_t record0 = 16 + 2 * 16, entry0 = record0 + 16;
    EXPECT_EQ(with(8, 0xFFFFFFFFu), KOPRA_E_FORMAT);          // groups
    // 16 × 0x10000000 = 2^32, which is 0 in 32 bits.
    EXPECT_EQ(with(8, 0x10000000u), KOPRA_E_FORMAT);          // 16 * G wraps 32 bits
    EXPECT_EQ(with(record0, 0xFFFFFFFFu), KOPRA_E_FORMAT);    // pictures
    // 48 × 0x05555556 = 0x100000020, which wraps to 0x20 = 32 in 32 bits.
    EXPECT_EQ(with(record0, 0x05555556u), KOPRA_E_FORMAT);    // 48 * n wraps 32 bits
    EXPECT_EQ(with(16 + 12, 0xFFFFFFF0u), KOPRA_E_FORMAT);    // record offset
    EXPECT_EQ(with(record0 + 4, 0xFFFFFFF0u), KOPRA_E_FORMAT);  // data offset
    // Within a picture entry, the offset sits at byte 40 and the span at byte 44.
    EXPECT_EQ(with(entry0 + 44, 0xFFFFFFFCu), KOPRA_E_FORMAT);  // a span near 2^32 breaks the next offset
    EXPECT_EQ(with(entry0 + 40, 0xFFFFFFF0u), KOPRA_E_FORMAT);  // picture offset
    // A null data pointer with a nonzero size is refused, and so is a null index.
    EXPECT_EQ(kopra_index_open(&ix, nullptr, 100), KOPRA_E_FORMAT);
    EXPECT_EQ(kopra_index_open(nullptr, set.index.data(), set.index.size()), KOPRA_E_FORMAT);
    // A failed open leaves an index that finds nothing.
    kopra_picture p{};
    EXPECT_EQ(kopra_group_count(&ix), 0u);
    EXPECT_EQ(kopra_find(&ix, nullptr, "a.bmp", &p), KOPRA_E_NOT_FOUND);
}

// The last group's spans reaching 4 GiB: the host accepts the index (its
// offsets fit), and so does the library; no theme file can match it.
TEST(DeviceIndex, SpansUpTo4GiB) {
    // Builds the layout by hand, since no picture data of this size is generated.
    SetLayout layout;
    layout.groups.push_back(SetGroup{"g", 0, 0, {SetPicture{"a", 0, 0}, SetPicture{"b", 0, 0}}});
    // The group's record lies at byte 32 and its picture data starts at byte 16.
    layout.groups[0].record_offset = 32;
    layout.groups[0].data_offset = 16;
    // The first picture takes 2^31 bytes from the data start and the second follows straight after
    // it.
    layout.groups[0].pictures[0].span = 0x80000000u;
    layout.groups[0].pictures[1].offset = 0x80000000u;
    layout.groups[0].pictures[1].span = 0x7FFFFFECu;  // ends at 0xFFFFFFFC
    // Sums to 154 bytes.
    layout.index_size = 16 + 16 + 16 + 96 + 10;
    const auto index = encode_index(layout);
    SetLayout back;
    Error error;
    // The host must accept the offsets first, so that the library's acceptance below is a shared
    // verdict.
    ASSERT_TRUE(decode_index(index, back, error)) << error.message;
    kopra_index ix{};
    ASSERT_EQ(kopra_index_open(&ix, index.data(), index.size()), KOPRA_OK);
    kopra_picture p{};
    ASSERT_EQ(kopra_picture_at(&ix, 0, 1, &p), KOPRA_OK);
    // The absolute offset is the data offset 16 plus the picture's 0x80000000.
    EXPECT_EQ(p.offset, 0x80000010u);
    EXPECT_EQ(p.span, 0x7FFFFFECu);
    // A 64-byte theme beginning with the text Theme, far smaller than the spans the index claims.
    std::vector<uint8_t> theme(64, 0);
    std::memcpy(theme.data(), "Theme", 5);
    EXPECT_EQ(kopra_theme_check(theme.data(), theme.size(), &ix), KOPRA_E_FORMAT);
    // The span lies past the theme's end.
    uint16_t px[4];
    struct kopra_image_info info{};
    EXPECT_EQ(kopra_image_info(theme.data(), theme.size(), &p, &info), KOPRA_E_FORMAT);
    EXPECT_EQ(kopra_decode(theme.data(), theme.size(), &p, px, 4), KOPRA_E_FORMAT);
    // A 2 × 2 framebuffer with stride 2 at (0, 0).
    EXPECT_EQ(kopra_draw(theme.data(), theme.size(), &p, px, 2, 2, 2, 0, 0), KOPRA_E_FORMAT);
}

TEST(DeviceTheme, FrameChecks) {
    Opened o = open_set(sample_pictures());
    const auto& t = o.set.theme;
    // The theme is refused when it is one byte short or one byte long.
    EXPECT_EQ(kopra_theme_check(t.data(), t.size() - 1, &o.ix), KOPRA_E_FORMAT);
    std::vector<uint8_t> longer = t;
    longer.push_back(0);
    EXPECT_EQ(kopra_theme_check(longer.data(), longer.size(), &o.ix), KOPRA_E_FORMAT);
    // A single low-bit flip at the start, at bytes 5 and 9, at the last byte or at the tenth from
    // the end must each be refused.
    for (size_t at : {size_t{0}, size_t{5}, size_t{9}, t.size() - 1, t.size() - 10}) {
        std::vector<uint8_t> b = t;
        b[at] ^= 1;
        EXPECT_EQ(kopra_theme_check(b.data(), b.size(), &o.ix), KOPRA_E_FORMAT) << at;
    }
    std::vector<uint8_t> b = t;
    b[7] = 0x55;  // free to readers
    EXPECT_EQ(kopra_theme_check(b.data(), b.size(), &o.ix), KOPRA_OK);
    // A size of 0 is refused even with a valid pointer.
    EXPECT_EQ(kopra_theme_check(t.data(), 0, &o.ix), KOPRA_E_FORMAT);
}

// Decoding every picture gives the host decoder's pixels.
TEST(DeviceDecode, AgreesWithTheHostDecoder) {
    Opened o = open_set(sample_pictures());
    // The loops take their bounds from the library's own counts.
    for (uint32_t g = 0; g < kopra_group_count(&o.ix); ++g) {
        for (uint32_t i = 0; i < kopra_picture_count(&o.ix, g); ++i) {
            kopra_picture p{};
            ASSERT_EQ(kopra_picture_at(&o.ix, g, i, &p), KOPRA_OK);
            DecodedImage host;
            Error error;
            // The host decodes the same subspan of the theme, which gives the expected size, kind
            // and pixels.
            ASSERT_TRUE(check_span(std::span<const uint8_t>(o.set.theme).subspan(p.offset, p.span), host, error));
            struct kopra_image_info info{};
            ASSERT_EQ(kopra_image_info(o.set.theme.data(), o.set.theme.size(), &p, &info), KOPRA_OK);
            EXPECT_EQ(info.width, static_cast<uint32_t>(host.width));
            EXPECT_EQ(info.height, static_cast<uint32_t>(host.height));
            EXPECT_EQ(info.kind, host.kind == ImageKind::pri0 ? KOPRA_PRI0 : KOPRA_RLE4);
            // One extra element, filled with 0xBEEF, catches any write past width × height.
            std::vector<uint16_t> px(host.pixels16.size() + 1, 0xBEEF);
            ASSERT_EQ(kopra_decode(o.set.theme.data(), o.set.theme.size(), &p, px.data(), px.size()), KOPRA_OK);
            EXPECT_EQ(px.back(), 0xBEEF);  // nothing past the picture
            px.pop_back();
            EXPECT_EQ(px, host.pixels16) << p.name;
            // A third decoder, read independently from the format's rule, must give the same
            // pixels.
            EXPECT_EQ(px, reference_decode(std::span<const uint8_t>(o.set.theme).subspan(p.offset, p.span)).pixels);
            // Byte-swapped.
            ASSERT_EQ(kopra_decode_ex(o.set.theme.data(), o.set.theme.size(), &p, px.data(), px.size(),
                                      KOPRA_SWAP_BYTES, nullptr),
                      KOPRA_OK);
            // Each swapped pixel is the host pixel with its two bytes exchanged, for example
            // 0x1234 becomes 0x3412.
            for (size_t k = 0; k < px.size(); ++k) {
                ASSERT_EQ(px[k], static_cast<uint16_t>(host.pixels16[k] << 8 | host.pixels16[k] >> 8));
            }
            // Check only: no buffer.
            EXPECT_EQ(kopra_decode_ex(o.set.theme.data(), o.set.theme.size(), &p, nullptr, 0, KOPRA_CHECK_ONLY,
                                      nullptr),
                      KOPRA_OK);
            // Too small a buffer: nothing written.
            if (!px.empty()) {
                // One element short must give KOPRA_E_ROOM with the buffer untouched; this is
                // skipped for the empty picture, where size() − 1 would wrap.
                std::vector<uint16_t> small(px.size() - 1, 0xBEEF);
                EXPECT_EQ(kopra_decode(o.set.theme.data(), o.set.theme.size(), &p, small.data(), small.size()),
                          KOPRA_E_ROOM);
                EXPECT_EQ(small, std::vector<uint16_t>(px.size() - 1, 0xBEEF));
            }
        }
    }
}

// Drawing at every position around and inside a framebuffer equals the
// decoded picture cut to the framebuffer, and nothing else is touched.
TEST(DeviceDraw, ClipsAtEveryPosition) {
    // The 9 × 6 pictures are larger than the 7 × 5 framebuffer in both directions, so every
    // position clips on some side.
    const int w = 9, h = 6;
    Opened o = open_set({{"g", "r", make_rle4(w, h, pattern_pixels(w, h, 7))},
                         {"g", "p", make_pri0(w, h, pattern_pixels(w, h, 8))}});
    for (const char* name : {"r", "p"}) {
        kopra_picture p{};
        ASSERT_EQ(kopra_find(&o.ix, "g", name, &p), KOPRA_OK);
        std::vector<uint16_t> pic(w * h);
        ASSERT_EQ(kopra_decode(o.set.theme.data(), o.set.theme.size(), &p, pic.data(), pic.size()), KOPRA_OK);
        // The stride of 10 leaves columns 7..9 of each row outside the framebuffer; they must stay
        // 0xAAAA.
        const int fw = 7, fh = 5, stride = 10;
        // y runs from −7 to 6 and x from −10 to 8, covering pictures fully outside, partly inside
        // and fully inside on every side.
        for (int y = -h - 1; y <= fh + 1; ++y) {
            for (int x = -w - 1; x <= fw + 1; ++x) {
                for (unsigned flags : {0u, unsigned{KOPRA_SWAP_BYTES}}) {
                    std::vector<uint16_t> fb(stride * fh, 0xAAAA), want = fb;
                    // The expected framebuffer copies only the pixels that land inside. For
                    // example, at x = −2, y = 4 the columns c = 2..8 and only row r = 0 are
                    // copied, giving 7 pixels on framebuffer row 4.
                    for (int r = 0; r < h; ++r)
                        for (int c = 0; c < w; ++c)
                            if (x + c >= 0 && x + c < fw && y + r >= 0 && y + r < fh) {
                                const uint16_t v = pic[r * w + c];
                                want[(y + r) * stride + x + c] = flags ? static_cast<uint16_t>(v << 8 | v >> 8) : v;
                            }
                    ASSERT_EQ(kopra_draw_ex(o.set.theme.data(), o.set.theme.size(), &p, fb.data(), fw, fh, stride, x, y,
                                            flags, nullptr),
                              KOPRA_OK);
                    ASSERT_EQ(fb, want) << name << " at " << x << ", " << y;
                }
            }
        }
        std::vector<uint16_t> fb(4);
        // With y always at an extreme of int, the picture never reaches the framebuffer, and each
        // call must still return KOPRA_OK.
        const int big = std::numeric_limits<int>::max(), small = std::numeric_limits<int>::min();
        for (int x : {big, small, 0}) {
            for (int y : {big, small}) {
                EXPECT_EQ(kopra_draw(o.set.theme.data(), o.set.theme.size(), &p, fb.data(), 2, 2, 2, x, y), KOPRA_OK);
            }
        }
        // A stride of 1, smaller than the width of 2, and a negative width are refused.
        EXPECT_EQ(kopra_draw(o.set.theme.data(), o.set.theme.size(), &p, fb.data(), 2, 2, 1, 0, 0), KOPRA_E_FORMAT);
        EXPECT_EQ(kopra_draw(o.set.theme.data(), o.set.theme.size(), &p, fb.data(), -1, 2, 2, 0, 0), KOPRA_E_FORMAT);
        // An empty framebuffer with a null pointer is accepted.
        EXPECT_EQ(kopra_draw(o.set.theme.data(), o.set.theme.size(), &p, nullptr, 0, 0, 0, 0, 0), KOPRA_OK);
    }
}

// A one-picture set whose span holds `image` (padded to a multiple of 4).
struct OnePicture {
    DevSet set;
    kopra_picture p{};
};

// Builds the set and opens its index into a local ix, then copies picture 0 of group 0 into o.p;
// both steps are checked non-fatally.
OnePicture one(std::vector<uint8_t> image) {
    OnePicture o;
    o.set = make_dev_set({{"g", "p", std::move(image)}});
    kopra_index ix{};
    EXPECT_EQ(kopra_index_open(&ix, o.set.index.data(), o.set.index.size()), KOPRA_OK);
    EXPECT_EQ(kopra_picture_at(&ix, 0, 0, &o.p), KOPRA_OK);
    return o;
}

// A 16-byte RLE4 header: the four magic bytes, then width, height and depth as little-endian
// 32-bit fields at bytes 4, 8 and 12.
std::vector<uint8_t> rle4_header(uint32_t w, uint32_t h, uint32_t depth = 16) {
    std::vector<uint8_t> b(16);
    std::memcpy(b.data(), "RLE4", 4);
    store_le32(&b[4], w);
    store_le32(&b[8], h);
    store_le32(&b[12], depth);
    return b;
}

// Appends each unit low byte first, for example 0xC003 becomes 0x03 0xC0.
void add16(std::vector<uint8_t>& b, std::initializer_list<uint16_t> units) {
    for (uint16_t u : units) {
        b.push_back(static_cast<uint8_t>(u));
        b.push_back(static_cast<uint8_t>(u >> 8));
    }
}

// The return code of kopra_decode_ex and the fault record it filled.
struct Verdict {
    int code;
    kopra_fault fault;
};

// Decodes into a 1024-pixel buffer and returns that verdict. It then checks that check-only
// decoding, a clipped draw, the host decoder and the reference decoder all reach the same verdict.
Verdict decode_one(const std::vector<uint8_t>& image) {
    OnePicture o = one(image);
    std::vector<uint16_t> px(1024);
    Verdict v{};
    v.code = kopra_decode_ex(o.set.theme.data(), o.set.theme.size(), &o.p, px.data(), px.size(), 0, &v.fault);
    // Draw and check-only agree.
    kopra_fault f{};
    EXPECT_EQ(kopra_decode_ex(o.set.theme.data(), o.set.theme.size(), &o.p, nullptr, 0, KOPRA_CHECK_ONLY, &f), v.code);
    std::vector<uint16_t> fb(9);
    // A 3 × 3 framebuffer drawn at (1, 1) shows only part of the picture, yet the draw must return
    // the same code as a full decode.
    EXPECT_EQ(kopra_draw(o.set.theme.data(), o.set.theme.size(), &o.p, fb.data(), 3, 3, 3, 1, 1), v.code);
    // The host decoder agrees on the verdict.
    DecodedImage host;
    Error error;
    const bool ok = decode_image(std::span<const uint8_t>(o.set.theme).subspan(o.p.offset, o.p.span), host, error);
    EXPECT_EQ(ok, v.code == KOPRA_OK) << error.message;
    // And the format's decoding rule read independently, pixels too.
    const ReferenceImage ref = reference_decode(std::span<const uint8_t>(o.set.theme).subspan(o.p.offset, o.p.span));
    EXPECT_EQ(ref.ok, v.code == KOPRA_OK);
    if (ref.ok && v.code == KOPRA_OK) {
        // Only the first ref.pixels.size() entries of the 1024-pixel buffer are compared.
        EXPECT_TRUE(std::equal(ref.pixels.begin(), ref.pixels.end(), px.begin()));
    }
    // Fault offsets are compared only when both sides refuse, the host gives an offset and the
    // fault is not in the header.
    if (!ok && v.code != KOPRA_OK && error.offset && v.fault.what != KOPRA_FAULT_HEADER) {
        EXPECT_EQ(*error.offset, v.fault.offset) << error.message << " / " << v.fault.reason;
    }
    return v;
}

TEST(DeviceDecode, StrictRunLength) {
    auto img = [](uint32_t w, uint32_t h, std::initializer_list<uint16_t> units) {
        // The units are padded with zero bytes to a multiple of 4, as the span of a one-picture
        // set holds.
        auto b = rle4_header(w, h);
        add16(b, units);
        while (b.size() % 4) b.push_back(0);
        return b;
    };
    // Valid: two lines of 3, a repeat and a literal.
    EXPECT_EQ(decode_one(img(3, 2, {0x6003, 0x1111, 0xC003, 1, 2, 3})).code, KOPRA_OK);
    struct Case {
        std::vector<uint8_t> image;
        int what;
    };
    // Each case must be refused with exactly this fault kind; the last one is a bare header with
    // depth 32 and no data.
    const std::vector<Case> cases = {
        {img(3, 1, {0x0000, 0xC003, 1, 2, 3}), KOPRA_FAULT_COUNT_ZERO},
        {img(3, 1, {0xC004, 1, 2, 3, 4}), KOPRA_FAULT_PAST_LINE},         // past its line
        {img(3, 1, {0x0002, 1, 2, 0xC002, 1, 2}), KOPRA_FAULT_PAST_LINE},   // past the line and the image
        {img(3, 1, {0xD003, 1, 2, 3}), KOPRA_FAULT_RESERVED},
        {img(3, 1, {0x4002, 1, 2, 0xC001, 3}), KOPRA_FAULT_EARLY_EOL},
        {img(3, 1, {0x0003, 1, 2, 3}), KOPRA_FAULT_MISSING_EOL},
        {img(3, 2, {0x8002, 1, 2, 0x4001, 3, 0xC003, 1, 2, 3}), KOPRA_FAULT_EOI_NO_EOL},
        {img(3, 2, {0xC003, 1, 2, 3, 0xC003, 1, 2, 3}), KOPRA_FAULT_EARLY_EOI},
        {img(3, 2, {0x4003, 1, 2, 3, 0x4003, 1, 2, 3}), KOPRA_FAULT_MISSING_EOI},
        {img(3, 2, {0x4003, 1, 2, 3}), KOPRA_FAULT_DATA_END},
        {img(2, 2, {0x4002, 1, 2, 0xE002}), KOPRA_FAULT_VALUE_END},
        {img(5, 1, {0xC005, 1}), KOPRA_FAULT_VALUES_END},
        {rle4_header(3, 1, 32), KOPRA_FAULT_HEADER},
    };
    // The index i in each message identifies the failing case.
    for (size_t i = 0; i < cases.size(); ++i) {
        const Verdict v = decode_one(cases[i].image);
        EXPECT_EQ(v.code, KOPRA_E_FORMAT) << i;
        EXPECT_EQ(v.fault.what, cases[i].what) << i << ": " << (v.fault.reason ? v.fault.reason : "");
        // Every refusal must also carry a reason text.
        EXPECT_NE(v.fault.reason, nullptr);
    }
}

// The span ends inside the image: the decoder stops at the span, not at the
// theme file's end.
TEST(DeviceDecode, StretchPastTheSpan) {
    // Picture a claims four values but holds two, and b follows it in the theme; reading b's bytes
    // would let a decoder that ignores the span end finish a.
    auto a = rle4_header(4, 1);
    add16(a, {0xC004, 1, 2});  // two of the four values; the next span follows
    auto b = rle4_header(1, 1);
    add16(b, {0xC001, 7});
    DevSet set = make_dev_set({{"g", "a", a}, {"g", "b", b}});
    kopra_index ix{};
    ASSERT_EQ(kopra_index_open(&ix, set.index.data(), set.index.size()), KOPRA_OK);
    kopra_picture p{};
    ASSERT_EQ(kopra_picture_at(&ix, 0, 0, &p), KOPRA_OK);
    uint16_t px[4];
    EXPECT_EQ(kopra_decode(set.theme.data(), set.theme.size(), &p, px, 4), KOPRA_E_FORMAT);
    // A span that claims more than the file.
    p.span = static_cast<uint32_t>(set.theme.size());
    EXPECT_EQ(kopra_decode(set.theme.data(), set.theme.size(), &p, px, 4), KOPRA_E_FORMAT);
    // 0xFFFFFFFC + 8 wraps to 4 in 32 bits, so this span must be refused rather than read near the
    // file's start.
    p.offset = 0xFFFFFFFCu;
    p.span = 8;
    EXPECT_EQ(kopra_decode(set.theme.data(), set.theme.size(), &p, px, 4), KOPRA_E_FORMAT);
}

TEST(DeviceDecode, HeaderAgainstSpan) {
    // A PRI0 image whose pixels run past its span.
    auto pri0 = make_pri0(3, 3, pattern_pixels(3, 3, 1));
    // Bytes 8..11 hold the height.
    store_le32(&pri0[8], 4);  // 4 rows claimed, 3 stored
    EXPECT_EQ(decode_one(pri0).fault.what, KOPRA_FAULT_PIXELS_END);
    // Width x height overflowing 32 and 64 bits, and negative sizes.
    for (auto [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0x10000, 0x10000}, {0x7FFFFFFF, 0x7FFFFFFF}, {0x80000000u, 1}, {1, 0xFFFFFFFFu}, {23170, 23171}}) {
        auto img = rle4_header(w, h);
        add16(img, {0xC001, 1});
        const Verdict v = decode_one(img);
        EXPECT_EQ(v.code, KOPRA_E_FORMAT) << w << " x " << h;
        EXPECT_EQ(v.fault.what, KOPRA_FAULT_HEADER);
        // kopra_image_info must refuse the same headers on its own, without a decode.
        OnePicture o = one(img);
        struct kopra_image_info info{};
        EXPECT_EQ(kopra_image_info(o.set.theme.data(), o.set.theme.size(), &o.p, &info), KOPRA_E_FORMAT);
    }
    // An RLE4 header that needs more bytes than its span holds.
    auto big = rle4_header(100000, 1000);
    add16(big, {0x0001, 1});
    OnePicture o = one(big);
    struct kopra_image_info info{};
    EXPECT_EQ(kopra_image_info(o.set.theme.data(), o.set.theme.size(), &o.p, &info), KOPRA_E_FORMAT);
    // Room: width x height more than the buffer holds, nothing written.
    auto valid = make_rle4(20, 20, pattern_pixels(20, 20, 4));
    OnePicture v = one(valid);
    std::vector<uint16_t> px(399, 0x5555);
    EXPECT_EQ(kopra_decode(v.set.theme.data(), v.set.theme.size(), &v.p, px.data(), px.size()), KOPRA_E_ROOM);
    EXPECT_EQ(px, std::vector<uint16_t>(399, 0x5555));
    // Not an image.
    std::vector<uint8_t> junk(32, 0x50);
    EXPECT_EQ(decode_one(junk).fault.what, KOPRA_FAULT_HEADER);
}

// Random damage to valid images: never a read or write outside the buffers
// (the sanitizer build watches), and the same verdict as the host decoder.
TEST(DeviceDecode, RandomDamageSameVerdictAsHost) {
    // A fixed seed makes every round repeat from run to run.
    std::mt19937 rng(5);
    const auto base = make_rle4(13, 7, pattern_pixels(13, 7, 9));
    for (int round = 0; round < 3000; ++round) {
        auto img = base;
        const int changes = 1 + static_cast<int>(rng() % 3);
        // One to three single-bit flips, placed only after the 16-byte header.
        for (int k = 0; k < changes; ++k) img[16 + rng() % (img.size() - 16)] ^= static_cast<uint8_t>(1 << (rng() % 8));
        // In about one round in four, the image is also cut to a random length at or past the
        // header.
        if (rng() % 4 == 0) img.resize(16 + rng() % (img.size() - 16));
        decode_one(img);
    }
}

// --- Packed files --------------------------------------------------------

struct Collect {
    // Collects what the write callback receives.
    std::vector<uint8_t> bytes;
    int calls = 0;
    // -1 never matches a call number, so no call fails.
    int fail_at = -1;  // the call that fails
};

// Counts every call before checking it, so with fail_at 0 the first call fails and stores nothing.
// A nonzero return marks the failure; each chunk must be at most KOPRA_UNPACK_CHUNK bytes.
int collect(void* ctx, const void* bytes, size_t n) {
    auto* c = static_cast<Collect*>(ctx);
    if (c->calls++ == c->fail_at) return 1;
    EXPECT_LE(n, KOPRA_UNPACK_CHUNK);
    c->bytes.insert(c->bytes.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
    return 0;
}

// Alternates 100-byte blocks: even blocks hold random values 0..3 and odd blocks hold the low byte
// of i, so the data mixes easy and harder packing.
std::vector<uint8_t> source_bytes(size_t n) {
    std::vector<uint8_t> s(n);
    std::mt19937 rng(3);
    for (size_t i = 0; i < n; ++i) s[i] = (i / 100) % 2 ? static_cast<uint8_t>(i) : static_cast<uint8_t>(rng() % 4);
    return s;
}

TEST(DeviceUnpack, UnpacksWholeAndStreamed) {
    // One byte extra, so work.data() + 1 is an odd address that still has the full
    // KOPRA_UNPACK_WORK_SIZE.
    std::vector<uint8_t> work(KOPRA_UNPACK_WORK_SIZE + 1);
    // Sizes from empty to larger than one chunk, each packed at four levels.
    for (size_t n : {size_t{0}, size_t{1}, size_t{5000}, size_t{200000}}) {
        const auto src = source_bytes(n);
        for (int level : {0, 1, 9, 12}) {
            const auto packed = packed_of(src, level);
            uint32_t size = 0;
            // kopra_unpacked_size must report the source length without unpacking.
            ASSERT_EQ(kopra_unpacked_size(packed.data(), packed.size(), &size), KOPRA_OK);
            EXPECT_EQ(size, n);
            // Three spare bytes of 0xEE; out[n] must keep it, so nothing is written past the
            // unpacked size.
            std::vector<uint8_t> out(n + 3, 0xEE);
            // The work area needs no alignment.
            ASSERT_EQ(kopra_unpack(packed.data(), packed.size(), out.data(), out.size(), work.data() + 1,
                                   KOPRA_UNPACK_WORK_SIZE),
                      KOPRA_OK)
                << n << " at " << level;
            EXPECT_TRUE(std::equal(src.begin(), src.end(), out.begin()));
            EXPECT_EQ(out[n], 0xEE);
            Collect c;
            ASSERT_EQ(kopra_unpack_to(packed.data(), packed.size(), collect, &c, work.data() + 1, KOPRA_UNPACK_WORK_SIZE),
                      KOPRA_OK);
            EXPECT_EQ(c.bytes, src);
        }
    }
}

TEST(DeviceUnpack, RefusesDamageAndSmallRoom) {
    std::vector<uint8_t> work(KOPRA_UNPACK_WORK_SIZE);
    const auto src = source_bytes(30000);
    const auto packed = packed_of(src);
    std::vector<uint8_t> out(src.size() + 100);
    // Both entry points run on each damaged file and must agree.
    auto whole = [&](const std::vector<uint8_t>& p) {
        return kopra_unpack(p.data(), p.size(), out.data(), out.size(), work.data(), work.size());
    };
    auto streamed = [&](const std::vector<uint8_t>& p) {
        Collect c;
        return kopra_unpack_to(p.data(), p.size(), collect, &c, work.data(), work.size());
    };
    // Truncated at every length near the ends and a few inside.
    for (size_t n : {size_t{0}, size_t{3}, size_t{4}, size_t{5}, size_t{6}, packed.size() / 2, packed.size() - 4,
                     packed.size() - 1}) {
        std::vector<uint8_t> cut(packed.begin(), packed.begin() + static_cast<long>(n));
        EXPECT_EQ(whole(cut), KOPRA_E_DAMAGED) << n;
        EXPECT_EQ(streamed(cut), KOPRA_E_DAMAGED) << n;
    }
    // Size field one less, one more, zero.
    for (uint32_t s : {uint32_t(src.size() - 1), uint32_t(src.size() + 1), 0u}) {
        auto p = packed;
        store_le32(p.data(), s);
        EXPECT_EQ(whole(p), KOPRA_E_DAMAGED) << s;
        EXPECT_EQ(streamed(p), KOPRA_E_DAMAGED) << s;
    }
    // The Adler-32, a byte of the stream, a byte after the stream.
    for (size_t at : {packed.size() - 1, packed.size() - 4, size_t{4}, size_t{5}, packed.size() / 2}) {
        auto p = packed;
        p[at] ^= 0x20;
        EXPECT_EQ(whole(p), KOPRA_E_DAMAGED) << at;
        EXPECT_EQ(streamed(p), KOPRA_E_DAMAGED) << at;
    }
    // A single trailing byte after a complete file is damage too.
    auto after = packed;
    after.push_back(0);
    EXPECT_EQ(whole(after), KOPRA_E_DAMAGED);
    EXPECT_EQ(streamed(after), KOPRA_E_DAMAGED);
    // Room: an output smaller than the size field, a work area one byte short.
    EXPECT_EQ(kopra_unpack(packed.data(), packed.size(), out.data(), src.size() - 1, work.data(), work.size()),
              KOPRA_E_ROOM);
    EXPECT_EQ(kopra_unpack(packed.data(), packed.size(), out.data(), out.size(), work.data(), work.size() - 1),
              KOPRA_E_ROOM);
    Collect c;
    EXPECT_EQ(kopra_unpack_to(packed.data(), packed.size(), collect, &c, work.data(), work.size() - 1), KOPRA_E_ROOM);
    // The short work area is refused before any write call.
    EXPECT_EQ(c.calls, 0);
    // Even a damaged file with a small work area is ROOM.
    EXPECT_EQ(kopra_unpack(nullptr, 0, out.data(), out.size(), work.data(), 10), KOPRA_E_ROOM);
    uint32_t size = 0;
    // Three bytes cannot hold the 4-byte size field.
    EXPECT_EQ(kopra_unpacked_size(packed.data(), 3, &size), KOPRA_E_DAMAGED);
}

TEST(DeviceUnpack, AFailingWriteIsNotCalledAgain) {
    std::vector<uint8_t> work(KOPRA_UNPACK_WORK_SIZE);
    const auto src = source_bytes(50000);
    const auto packed = packed_of(src);
    // The first, second and sixth write fail in turn.
    for (int fail_at : {0, 1, 5}) {
        Collect c;
        c.fail_at = fail_at;
        EXPECT_EQ(kopra_unpack_to(packed.data(), packed.size(), collect, &c, work.data(), work.size()), KOPRA_E_WRITE);
        // Exactly fail_at + 1 calls mean the callback was not called again after it failed.
        EXPECT_EQ(c.calls, fail_at + 1);
    }
}

// Random damage to a packed file never reads or writes outside the buffers.
TEST(DeviceUnpack, RandomDamage) {
    std::vector<uint8_t> work(KOPRA_UNPACK_WORK_SIZE);
    const auto src = source_bytes(3000);
    const auto packed = packed_of(src);
    std::mt19937 rng(11);
    std::vector<uint8_t> out(src.size());
    // Each round flips one random bit anywhere in the packed file, header and checksum included.
    for (int round = 0; round < 2000; ++round) {
        auto p = packed;
        const size_t flip_at = rng() % p.size();
        p[flip_at] ^= static_cast<uint8_t>(1 << (rng() % 8));
        // Any of the three codes is allowed; the check is that no out-of-bounds access occurs.
        const int r = kopra_unpack(p.data(), p.size(), out.data(), out.size(), work.data(), work.size());
        EXPECT_TRUE(r == KOPRA_E_DAMAGED || r == KOPRA_E_ROOM || r == KOPRA_OK);
        // (A flipped bit may pass: Adler-32 misses some changes of short,
        // repetitive data, as zlib itself does.)
        Collect c;
        const int s = kopra_unpack_to(p.data(), p.size(), collect, &c, work.data(), work.size());
        // KOPRA_E_ROOM counts as KOPRA_E_DAMAGED on both sides. out is exactly src.size() long, so
        // a larger damaged size field gives ROOM in the whole unpack, while the streamed one has
        // no output limit.
        EXPECT_EQ(r == KOPRA_E_ROOM ? KOPRA_E_DAMAGED : r, s == KOPRA_E_ROOM ? KOPRA_E_DAMAGED : s);
    }
}

}  // namespace
}  // namespace kopra::test
