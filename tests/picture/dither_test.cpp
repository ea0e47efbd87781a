// Error diffusion to 5-6-5: a worked row, exact colours kept with their
// runs, agreement with a plain reference on random pictures (both row
// directions, every edge), the block error against the plain cut, and
// 16-bit sources left alone when a picture is loaded with --dither.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <variant>
#include <vector>

#include "common/bytes.h"
#include "packager/picture/dither.h"
#include "packager/picture/load_picture.h"
#include "support/test_support.h"

namespace kopra {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bgrx_of(int32_t width, int32_t height, const std::function<test::Rgb(int, int)>& pixel) {
    Bytes out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const test::Rgb c = pixel(x, y);
            out.insert(out.end(), {c.b, c.g, c.r, 0});
        }
    }
    return out;
}

std::vector<uint16_t> dithered(const Bytes& bgrx, int32_t width, int32_t height) {
    Bytes out(static_cast<size_t>(width) * static_cast<size_t>(height) * 2, 0xEE);
    EXPECT_TRUE(dither_to_565(bgrx, width, height, out));
    std::vector<uint16_t> values;
    for (size_t i = 0; i + 1 < out.size(); i += 2) values.push_back(load_le16(&out[i]));
    return values;
}

// Floyd-Steinberg written the plain way: a whole picture of errors in
// sixteenths, rows walked in alternating directions, exact colours taken
// as they are; the nearest level found by search (ties to the lower code).
std::vector<uint16_t> reference(const Bytes& bgrx, int w, int h) {
    std::vector<int> err(static_cast<size_t>(w * h * 3), 0);
    std::vector<uint16_t> out(static_cast<size_t>(w * h));
    auto level = [](int code, int bits) { return bits == 5 ? (code << 3 | code >> 2) : (code << 2 | code >> 4); };
    auto is_level = [&](int v, int bits) {
        for (int c = 0; c < (1 << bits); ++c) {
            if (level(c, bits) == v) return true;
        }
        return false;
    };
    for (int y = 0; y < h; ++y) {
        const bool left_to_right = y % 2 == 0;
        for (int i = 0; i < w; ++i) {
            const int x = left_to_right ? i : w - 1 - i;
            const int dir = left_to_right ? 1 : -1;
            const size_t p = static_cast<size_t>(y * w + x);
            const int src[3] = {bgrx[p * 4 + 2], bgrx[p * 4 + 1], bgrx[p * 4]};  // R, G, B
            const int bits[3] = {5, 6, 5};
            if (is_level(src[0], 5) && is_level(src[1], 6) && is_level(src[2], 5)) {
                out[p] = static_cast<uint16_t>((src[0] >> 3) << 11 | (src[1] >> 2) << 5 | (src[2] >> 3));
                continue;
            }
            int codes[3];
            for (int c = 0; c < 3; ++c) {
                const int v = src[c] + static_cast<int>(std::floor((err[p * 3 + static_cast<size_t>(c)] + 8) / 16.0));
                const int clamped = std::clamp(v, 0, 255);
                int best = 0;
                for (int k = 1; k < (1 << bits[c]); ++k) {
                    if (std::abs(level(k, bits[c]) - clamped) < std::abs(level(best, bits[c]) - clamped)) best = k;
                }
                codes[c] = best;
                const int e = v - level(best, bits[c]);
                auto add = [&](int dx, int dy, int weight) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || nx >= w || ny >= h) return;
                    err[static_cast<size_t>((ny * w + nx) * 3 + c)] += e * weight;
                };
                add(dir, 0, 7);
                add(-dir, 1, 3);
                add(0, 1, 5);
                add(dir, 1, 1);
            }
            out[p] = static_cast<uint16_t>(codes[0] << 11 | codes[1] << 5 | codes[2]);
        }
    }
    return out;
}

TEST(Dither, LevelsAreTheViewersBitReplication) {
    EXPECT_EQ(level5(0), 0);
    EXPECT_EQ(level5(1), 8);
    EXPECT_EQ(level5(4), 33);
    EXPECT_EQ(level5(31), 255);
    EXPECT_EQ(level6(1), 4);
    EXPECT_EQ(level6(16), 65);
    EXPECT_EQ(level6(63), 255);
}

// Grey 4 in every channel: green 4 is a 6-bit level (code 1) and keeps no
// error; red and blue lie between the levels 0 and 8, coded 0 (a tie goes
// to the lower), then 1 once the error of 4 (7/16 of it, rounded: +2)
// arrives, then 0 again after the error -2 comes back as -1.
TEST(Dither, WorkedRow) {
    const Bytes grey = bgrx_of(3, 1, [](int, int) { return test::Rgb{4, 4, 4}; });
    EXPECT_EQ(dithered(grey, 3, 1), (std::vector<uint16_t>{0x0020, 0x0821, 0x0020}));
}

// Flat areas of colours that 5-6-5 holds exactly stay flat, even beside
// colours that spread error onto them, and come out as the plain cut does.
TEST(Dither, ExactColoursKeepTheirCodesAndRuns) {
    struct Case {
        const char* what;
        test::Rgb exact;
    } cases[] = {{"black", {0, 0, 0}}, {"white", {255, 255, 255}}, {"mid levels", {33, 65, 132}},
                 {"red", {255, 0, 0}}};
    for (const Case& c : cases) {
        // Left half a non-exact gradient, right half the exact colour.
        const Bytes picture = bgrx_of(16, 8, [&](int x, int y) {
            return x < 8 ? test::Rgb{static_cast<uint8_t>(100 + x * 3 + y), 101, 13} : c.exact;
        });
        const std::vector<uint16_t> out = dithered(picture, 16, 8);
        const uint16_t code = test::rgb565(c.exact);
        for (int y = 0; y < 8; ++y) {
            for (int x = 8; x < 16; ++x) EXPECT_EQ(out[static_cast<size_t>(y * 16 + x)], code) << c.what;
        }
    }
}

TEST(Dither, AgreesWithThePlainReferenceInBothDirectionsAndAtEveryEdge) {
    std::mt19937 random(13);
    struct Size {
        int w, h;
    } sizes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {5, 4}, {33, 17}, {64, 3}};
    for (const Size& s : sizes) {
        for (int kind = 0; kind < 3; ++kind) {
            const Bytes picture = bgrx_of(s.w, s.h, [&](int x, int y) {
                if (kind == 0) return test::Rgb{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                                static_cast<uint8_t>(random())};
                if (kind == 1) return test::Rgb{static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(x + y * 5),
                                                static_cast<uint8_t>(200 - x)};
                // Mixed exact and near-exact colours, and the channel extremes.
                const uint8_t v[] = {0, 1, 254, 255, 8, 9, 33, 34};
                return test::Rgb{v[random() % 8], v[random() % 8], v[random() % 8]};
            });
            EXPECT_EQ(dithered(picture, s.w, s.h), reference(picture, s.w, s.h)) << s.w << "x" << s.h << " kind " << kind;
        }
    }
}

// The figure that motivates the option: on a soft gradient the mean colour
// of every 8 x 8 block stays far closer to the source than the plain cut's.
TEST(Dither, BlockMeansStayCloseToTheSource) {
    const int w = 64, h = 64;
    const Bytes picture = bgrx_of(w, h, [](int x, int y) {
        return test::Rgb{static_cast<uint8_t>(40 + x / 2), static_cast<uint8_t>(90 + (x + y) / 4),
                         static_cast<uint8_t>(200 - y / 3)};
    });
    Bytes cut(static_cast<size_t>(w * h * 2));
    ASSERT_TRUE(cut_to_565(picture, w, h, cut));
    std::vector<uint16_t> plain;
    for (size_t i = 0; i < cut.size(); i += 2) plain.push_back(load_le16(&cut[i]));
    const std::vector<uint16_t> diffused = dithered(picture, w, h);

    auto block_error = [&](const std::vector<uint16_t>& out) {
        double total = 0;
        for (int by = 0; by < h; by += 8) {
            for (int bx = 0; bx < w; bx += 8) {
                double diff[3] = {0, 0, 0};
                for (int y = by; y < by + 8; ++y) {
                    for (int x = bx; x < bx + 8; ++x) {
                        const size_t p = static_cast<size_t>(y * w + x);
                        const uint16_t v = out[p];
                        diff[0] += level5(v >> 11) - picture[p * 4 + 2];
                        diff[1] += level6((v >> 5) & 0x3F) - picture[p * 4 + 1];
                        diff[2] += level5(v & 0x1F) - picture[p * 4];
                    }
                }
                total += std::sqrt(diff[0] * diff[0] + diff[1] * diff[1] + diff[2] * diff[2]) / 64;
            }
        }
        return total / ((w / 8) * (h / 8));
    };
    const double plain_error = block_error(plain), dither_error = block_error(diffused);
    EXPECT_GT(plain_error, 2.0);
    EXPECT_LE(dither_error, plain_error / 3) << "plain " << plain_error << ", dithered " << dither_error;
}

TEST(Dither, RefusesSpansTooShortForThePicture) {
    Bytes source(4 * 4 * 4), out(4 * 4 * 2, 0x5A);
    EXPECT_FALSE(dither_to_565(std::span<const uint8_t>(source).first(63), 4, 4, out));
    EXPECT_FALSE(dither_to_565(source, 4, 4, std::span<uint8_t>(out).first(31)));
    EXPECT_FALSE(cut_to_565(source, -1, 4, out));
    EXPECT_EQ(out, Bytes(32, 0x5A));
    EXPECT_TRUE(dither_to_565(source, 0, 4, out));
}

// Loading with --dither: 16-bit files are stored exactly as without it;
// a 24-bit file is dithered; a file of exact colours is unchanged.
TEST(Dither, LoadingDithersOnlyEightBitSources) {
    test::TempDir dir;
    test::BmpFields s16;
    s16.bits_per_pixel = 16;  // 5-5-5, not every value a 5-6-5 level once widened
    s16.width = 2;
    s16.height = 2;
    s16.rows = {0x34, 0x12, 0xFF, 0x7F, 0x01, 0x02, 0x10, 0x20};
    test::write_file(dir / "s16.bmp", test::make_bmp(s16));
    test::write_file(dir / "grey.bmp", test::make_bmp24(3, 1, [](int, int) { return test::Rgb{4, 4, 4}; }));
    test::write_file(dir / "exact.bmp",
                     test::make_bmp24(5, 5, [](int x, int) { return test::Rgb{x ? uint8_t{255} : uint8_t{33}, 65, 0}; }));

    PictureOptions dither;
    dither.dither = true;
    auto pixels = [&](const char* name, const PictureOptions& options) {
        Picture p;
        Error e;
        EXPECT_TRUE(load_picture(test::read_file(dir / name), name, false, options, p, e)) << e.message;
        const auto* pri0 = std::get_if<Pri0Header>(&p.image);
        return pri0 ? pri0->pixels : Bytes{};
    };
    EXPECT_EQ(pixels("s16.bmp", dither), pixels("s16.bmp", {}));
    EXPECT_EQ(pixels("exact.bmp", dither), pixels("exact.bmp", {}));
    EXPECT_EQ(pixels("grey.bmp", dither), (Bytes{0x20, 0x00, 0x21, 0x08, 0x20, 0x00}));
    EXPECT_EQ(pixels("grey.bmp", {}), (Bytes{0x20, 0x00, 0x20, 0x00, 0x20, 0x00}));
}

// A BMP under --dither was converted to a 32-bit copy of the whole picture
// before it was diffused (4 bytes a pixel whatever the file's depth); it is
// now converted and diffused a band of rows at a time. Pictures of several
// bands, stored bottom-up and top-down, give the whole picture's bytes, and
// a palette index beyond the table is still refused naming the largest.
TEST(Dither, BmpDitheredInBandsGivesTheWholePicturesBytes) {
    const int32_t w = 400, h = 1500;  // 1.6 KB a row at 32 bits: three bands of 1 MiB
    const auto colour = [](int x, int y) {
        return test::Rgb{static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(x ^ y), static_cast<uint8_t>(y * 3)};
    };
    test::BmpFields paletted;
    paletted.width = w;
    paletted.height = -h;  // top-down
    paletted.bits_per_pixel = 8;
    for (int i = 0; i < 256; ++i) {
        const test::Rgb c = colour(i, 255 - i);
        paletted.palette.insert(paletted.palette.end(), {c.b, c.g, c.r, 0});
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) paletted.rows.push_back(static_cast<uint8_t>(x * 3 + y));
    }
    const auto palette_colour = [&](int x, int y) {
        const uint8_t i = static_cast<uint8_t>(x * 3 + y);
        return test::Rgb{paletted.palette[i * 4u + 2], paletted.palette[i * 4u + 1], paletted.palette[i * 4u]};
    };

    PictureOptions options;
    options.dither = true;
    const struct {
        const char* what;
        Bytes file;
        std::function<test::Rgb(int, int)> pixel;
    } cases[] = {
        {"24-bit, bottom-up", test::make_bmp24(w, h, colour), colour},
        {"8-bit palette, top-down", test::make_bmp(paletted), palette_colour},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Picture p;
        Error e;
        ASSERT_TRUE(load_picture(c.file, "p.bmp", false, options, p, e)) << e.message;
        const auto* pri0 = std::get_if<Pri0Header>(&p.image);
        ASSERT_NE(pri0, nullptr);
        Bytes expected(static_cast<size_t>(w) * h * 2);
        ASSERT_TRUE(dither_to_565(bgrx_of(w, h, c.pixel), w, h, expected));
        EXPECT_TRUE(pri0->pixels == expected);
    }

    test::BmpFields bad = paletted;
    bad.palette.resize(4 * 200);  // 200 entries: indices up to 255 are used
    Picture p;
    Error e;
    EXPECT_FALSE(load_picture(test::make_bmp(bad), "p.bmp", false, options, p, e));
    EXPECT_EQ(e.message, "palette index 255 is beyond the colour table of 200 entries");
}

}  // namespace
}  // namespace kopra
