// Round trip through the real programs: KOPRA packs a generated tree of BMP
// pictures of many flavours in several themes, KOPRA_VIEW checks and
// extracts it, and every PNG holds exactly the source picture's colours cut
// to 5-6-5 and widened again by bit replication.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "png_check.h"
#include "support/test_support.h"

namespace kopra::test {
namespace {

// A BMP flavour: how the picture's colours are stored, and the 5-6-5 value
// that each colour must become.
enum class Flavour { bgr24, bgr24_top_down, bgr24_core, bgr24_v56, bgr24_gap, bgrx32, rgb555, rgb565_masks,
                     palette8, palette4, palette1 };

struct Source {
    std::string file;  // relative to the working folder
    Flavour flavour;
    int32_t width;
    int32_t height;
    uint32_t seed;
};

// Colours with long runs and noise, so that both repeats and literal
// stretches are made; palette flavours pick from a small table instead.
std::vector<Rgb> make_colours(const Source& s, const std::vector<Rgb>& table) {
    std::mt19937 rng(s.seed);
    std::vector<Rgb> c(static_cast<size_t>(s.width) * s.height);
    Rgb current{};
    for (size_t i = 0; i < c.size(); ++i) {
        if (rng() % 7 == 0 || i == 0) {
            if (!table.empty()) {
                current = table[rng() % table.size()];
            } else {
                current = Rgb{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
            }
        }
        c[i] = current;
    }
    // Pure white and black somewhere, which must stay pure.
    if (table.empty() && !c.empty()) {
        c.front() = Rgb{255, 255, 255};
        c.back() = Rgb{0, 0, 0};
    }
    return c;
}

std::vector<Rgb> palette_for(Flavour f, uint32_t seed) {
    size_t n = f == Flavour::palette8 ? 200 : f == Flavour::palette4 ? 16 : f == Flavour::palette1 ? 2 : 0;
    std::mt19937 rng(seed ^ 0x9E3779B9u);
    std::vector<Rgb> t(n);
    for (auto& c : t) c = Rgb{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    return t;
}

uint16_t rgb555_of(Rgb c) {
    return static_cast<uint16_t>(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
}

// The BMP file of the colours, and the 5-6-5 pixels KOPRA must make of it.
std::vector<uint8_t> make_source(const Source& s, std::vector<uint16_t>& expected) {
    const auto table = palette_for(s.flavour, s.seed);
    const auto colours = make_colours(s, table);
    expected.clear();
    BmpFields fields;
    fields.width = s.width;
    fields.height = s.height;
    int bits = 24;
    switch (s.flavour) {
    case Flavour::bgrx32: bits = 32; break;
    case Flavour::rgb555: bits = 16; break;
    case Flavour::rgb565_masks:
        bits = 16;
        fields.compression = 3;
        fields.masks = {0xF800, 0x07E0, 0x001F};
        break;
    case Flavour::palette8: bits = 8; break;
    case Flavour::palette4: bits = 4; break;
    case Flavour::palette1: bits = 1; break;
    case Flavour::bgr24_core: fields.info_header_size = 12; break;
    case Flavour::bgr24_v56:
        fields.info_header_size = 56;
        fields.masks = {0, 0, 0};
        break;
    case Flavour::bgr24_gap: fields.pixel_offset = 54 + 38; break;
    default: break;
    }
    fields.bits_per_pixel = static_cast<uint16_t>(bits);
    for (const Rgb& c : table) fields.palette.insert(fields.palette.end(), {c.b, c.g, c.r, 0});
    fields.colors_used = static_cast<uint32_t>(table.size());
    const bool top_down = s.flavour == Flavour::bgr24_top_down;
    if (top_down) fields.height = -s.height;

    const size_t row_len = ((static_cast<size_t>(s.width) * bits + 31) / 32) * 4;
    fields.rows.assign(row_len * static_cast<size_t>(s.height), 0);
    for (int32_t y = 0; y < s.height; ++y) {
        const int32_t stored = top_down ? y : s.height - 1 - y;
        uint8_t* row = &fields.rows[static_cast<size_t>(stored) * row_len];
        for (int32_t x = 0; x < s.width; ++x) {
            const Rgb c = colours[static_cast<size_t>(y) * s.width + x];
            switch (bits) {
            case 24: row[x * 3] = c.b; row[x * 3 + 1] = c.g; row[x * 3 + 2] = c.r; break;
            case 32: row[x * 4] = c.b; row[x * 4 + 1] = c.g; row[x * 4 + 2] = c.r; row[x * 4 + 3] = 0xA5; break;
            case 16:
                store_le16(row + x * 2, s.flavour == Flavour::rgb555 ? static_cast<uint16_t>(rgb555_of(c) | 0x8000)
                                                                     : rgb565(c));
                break;
            default: {
                const size_t index = static_cast<size_t>(std::find_if(table.begin(), table.end(), [&](const Rgb& t) {
                                         return t.r == c.r && t.g == c.g && t.b == c.b;
                                     }) - table.begin());
                const size_t bit = static_cast<size_t>(x) * bits;
                row[bit / 8] |= static_cast<uint8_t>(index << (8 - bits - bit % 8));
            }
            }
            if (s.flavour == Flavour::rgb555) {
                const uint16_t v = rgb555_of(c);
                expected.push_back(static_cast<uint16_t>(((v >> 10) << 11) | (((v >> 5) & 0x1F) << 6) | (v & 0x1F)));
            } else {
                expected.push_back(rgb565(c));
            }
        }
    }
    return make_bmp(fields);
}

TEST(RoundTrip, KopraPacksAndKopraViewExtractsEveryFlavour) {
    TempDir dir;
    const std::vector<Source> sources = {
        {"0/menu/plain24.bmp", Flavour::bgr24, 37, 21, 1},
        {"0/menu/topdown.bmp", Flavour::bgr24_top_down, 16, 9, 2},
        {"0/menu/core.bmp", Flavour::bgr24_core, 13, 7, 3},
        {"0/menu/v56.bmp", Flavour::bgr24_v56, 8, 8, 4},
        {"0/menu/gap.bmp", Flavour::bgr24_gap, 5, 3, 5},
        {"0/icons/x32.bmp", Flavour::bgrx32, 31, 17, 6},
        {"0/icons/f555.bmp", Flavour::rgb555, 19, 5, 7},
        {"0/icons/deep/f565.bmp", Flavour::rgb565_masks, 22, 11, 8},
        {"0/icons/deep/pal8.bmp", Flavour::palette8, 33, 12, 9},
        {"0/icons/deep/pal4.bmp", Flavour::palette4, 9, 6, 10},
        {"0/icons/deep/pal1.bmp", Flavour::palette1, 17, 4, 11},
        {"0/one.bmp", Flavour::bgr24, 1, 1, 12},
        {"0/menu/wide.bmp", Flavour::bgr24, 600, 40, 13},
        // Theme 1 holds its own version of two pictures, one at another size.
        {"1/menu/plain24.bmp", Flavour::bgrx32, 37, 21, 101},
        {"1/icons/deep/pal8.bmp", Flavour::bgr24, 40, 3, 102},
        // Theme 3 of one.
        {"3/one.bmp", Flavour::rgb555, 3, 2, 103},
    };
    std::map<std::string, std::vector<uint16_t>> expected;
    std::map<std::string, std::pair<int32_t, int32_t>> sizes;
    for (const auto& s : sources) {
        write_file(dir / s.file, make_source(s, expected[s.file]));
        sizes[s.file] = {s.width, s.height};
    }

    const auto packed = run_program(bin_path("KOPRA"), {}, dir.path());
    ASSERT_TRUE(fs::exists(dir / "Index.bin.gz")) << packed.out << packed.err;
    const auto viewed = run_program(bin_path("KOPRA_VIEW"), {"--extract", "out"}, dir.path());
    ASSERT_EQ(viewed.status, 0) << viewed.err;
    EXPECT_NE(viewed.out.find("Themes: 0 (0/Theme.bin.gz), 1 (1/Theme.bin.gz), 3 (3/Theme.bin.gz)"),
              std::string::npos) << viewed.out;
    EXPECT_NE(viewed.out.find("  plain24.bmp  at "), std::string::npos);
    EXPECT_NE(viewed.out.find("  37 x 21  RLE4  own: 1\n"), std::string::npos) << viewed.out;
    EXPECT_NE(viewed.out.find("  33 x 12  RLE4  own: 1 (40 x 3)\n"), std::string::npos) << viewed.out;
    EXPECT_NE(viewed.out.find("  1 x 1  RLE4  own: 3 (3 x 2)\n"), std::string::npos) << viewed.out;

    size_t checked = 0;
    for (int slot : {0, 1, 3}) {
        for (const auto& s : sources) {
            if (s.file[0] != '0') continue;
            // The theme's own file where it has one, theme 0's otherwise.
            std::string own = std::to_string(slot) + s.file.substr(1);
            const std::string& file = expected.count(own) ? own : s.file;
            const fs::path rel = fs::path(s.file).lexically_relative("0");
            const std::string group = rel.has_parent_path() ? rel.parent_path().filename().string() : "0";
            const fs::path png = dir / "out" / std::to_string(slot) / group / (rel.stem().string() + ".png");
            SCOPED_TRACE(png.string());
            const auto img = read_png_rgb(png);
            ASSERT_TRUE(img.ok);
            EXPECT_EQ(img.width, static_cast<uint32_t>(sizes[file].first));
            EXPECT_EQ(img.height, static_cast<uint32_t>(sizes[file].second));
            EXPECT_TRUE(img.rgb == expand_pixels(expected[file]));
            ++checked;
        }
    }
    EXPECT_EQ(checked, 3u * 13u);
}

// KOPRA takes group names from folder names and picture names from file
// names, and on Linux these may hold a backslash, a tab or a newline. Once
// KOPRA_VIEW refused such sets as damage; it reads them as they are and
// makes only its output file names safe, each still a file of its own.
TEST(RoundTrip, NamesKopraCanWriteAreReadBack) {
#ifdef _WIN32
    GTEST_SKIP() << "these names cannot be made on Windows";
#else
    TempDir dir;
    struct Named {
        std::string file;  // below theme folder 0
        std::string group;
        std::string picture;
        std::string png;   // where KOPRA_VIEW puts it, below out/0
        // How the listing shows the group and the picture: control bytes
        // escaped, so that each stays on its line.
        std::string listed_group;
        std::string listed_picture;
    };
    const std::vector<Named> pictures = {
        {"back\\slash/one.bmp", "back\\slash", "one.bmp", "back_slash/one.png", "back\\slash", "one.bmp"},
        {"back_slash/one.bmp", "back_slash", "one.bmp", "back_slash/one~2.png", "back_slash", "one.bmp"},
        {"new\nline/tab\there.bmp", "new\nline", "tab\there.bmp", "new_line/tab_here.png", "new\\nline",
         "tab\\there.bmp"},
    };
    uint8_t shade = 0;
    for (const Named& n : pictures) {
        shade = static_cast<uint8_t>(shade + 80);
        write_file(dir / "0" / n.file, make_bmp24(3, 2, [&](int32_t, int32_t) { return Rgb{shade, 0, 0}; }));
    }
    const auto packed = run_program(bin_path("KOPRA"), {}, dir.path());
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    const auto viewed = run_program(bin_path("KOPRA_VIEW"), {"--extract", "out"}, dir.path());
    ASSERT_EQ(viewed.status, 0) << viewed.err;
    EXPECT_EQ(viewed.err, "");
    shade = 0;
    for (const Named& n : pictures) {
        SCOPED_TRACE(n.png);
        shade = static_cast<uint8_t>(shade + 80);
        EXPECT_NE(viewed.out.find(": " + n.listed_group + ", data at "), std::string::npos) << viewed.out;
        EXPECT_NE(viewed.out.find("  " + n.listed_picture + "  at "), std::string::npos) << viewed.out;
        const auto img = read_png_rgb(dir / "out/0" / n.png);
        ASSERT_TRUE(img.ok);
        EXPECT_EQ(img.rgb, expand_pixels(std::vector<uint16_t>(6, rgb565(Rgb{shade, 0, 0}))));
    }
    EXPECT_NE(viewed.out.find("Pictures written: 3 PNG files in out\n"), std::string::npos) << viewed.out;
#endif
}

}  // namespace
}  // namespace kopra::test
