// Every picture of sets that KOPRA makes (RLE4 and PRI0, every option that
// changes the pictures or the packing) decodes through the device library
// identically to the host's decoder (and to an independent reading of the
// format's rule, tests/device/reference_decoder.h); the packed files unpack through the
// library to the host's bytes; the library and the host's set model read the
// same structure.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "device_support.h"
#include "reference_decoder.h"
#include "support/test_support.h"
#ifdef KOPRA_TEST_HAVE_PNG
#include "support/png_maker.h"
#endif

namespace kopra::test {
namespace {

// A photo-like picture: smooth gradients with grain, so that dithering and
// short literals occur.
Rgb photo(int x, int y, int seed) {
    const double v = 127 + 60 * std::sin((x + seed) * 0.07) + 50 * std::cos((y - seed) * 0.05);
    const int grain = static_cast<int>((x * 7919 + y * 104729 + seed) % 9) - 4;
    auto c = [&](double k) { return static_cast<uint8_t>(std::clamp(static_cast<int>(v * k) + grain, 0, 255)); };
    return Rgb{c(1.0), c(0.8), c(0.6)};
}

// Flat areas with text-like strokes: long repeats and short literals.
Rgb ui(int x, int y, int seed) {
    // Exact 5-6-5 colours, which dithering keeps flat.
    if ((x / 3 + y / 4 + seed) % 11 == 0 && y % 8 < 5) return Rgb{248, 252, 248};
    return Rgb{static_cast<uint8_t>((2 + seed) * 8), 40, 88};
}

void write_bmp(const fs::path& file, int w, int h, Rgb (*fn)(int, int, int), int seed) {
    fs::create_directories(file.parent_path());
    write_file(file, make_bmp24(w, h, [&](int x, int y) { return fn(x, y, seed); }));
}

// Three themes (1 overrides some pictures, 2 lacks some), groups nested and
// flat, pictures from 1 x 1 to lines of 4095 pixels of one literal and lines
// of 5000 pixels.
void make_tree(const fs::path& root, bool translucent) {
    for (int t : {0, 1, 2}) {
        const fs::path th = root / std::to_string(t);
        write_bmp(th / "wall" / "photo.bmp", 120, 80, photo, t);
        write_bmp(th / "menu" / "button.bmp", 64, 20, ui, t);
        if (t != 2) write_bmp(th / "menu" / "text.bmp", 33, 9, ui, 5 + t);
        write_bmp(th / "icons" / "small" / "dot.bmp", 1, 1, photo, t);
    }
    write_bmp(root / "0" / "icons" / "wide.bmp", 4095, 2, photo, 3);
    write_bmp(root / "0" / "icons" / "longer.bmp", 5000, 3, ui, 1);
    write_bmp(root / "0" / "icons" / "odd.bmp", 3, 3, photo, 9);
    write_bmp(root / "0" / "a group name longer than eleven" / "a picture name that is longer than thirty-nine bytes.bmp",
              7, 5, photo, 4);
#ifdef KOPRA_TEST_HAVE_PNG
    // PNG pictures (taken under --modern), translucent for --matte.
    for (int t : {0, 1}) {
        write_file(root / std::to_string(t) / "icons" / "glass.png",
                   make_png_rgb(21, 13, true, [&](uint32_t x, uint32_t y) {
                       const Rgb c = photo(static_cast<int>(x), static_cast<int>(y), t);
                       return std::array<uint16_t, 4>{c.r, c.g, c.b, static_cast<uint16_t>(translucent ? (x * 12 + y * 7) % 256 : 255)};
                   }));
    }
#endif
}

struct WriteTo {
    std::vector<uint8_t>* bytes;
};

int append(void* ctx, const void* bytes, size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(ctx);
    out->insert(out->end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
    return 0;
}

// The unpacked bytes of a packed file, through the library (streamed and
// whole), compared with the host's unpacking.
std::vector<uint8_t> unpack_both(const fs::path& file) {
    const auto packed = read_file(file);
    std::vector<uint8_t> host;
    Error error;
    EXPECT_TRUE(unpack_buffer(packed, host, error)) << file << ": " << error.message;
    static std::vector<uint8_t> work(KOPRA_UNPACK_WORK_SIZE);
    std::vector<uint8_t> streamed;
    EXPECT_EQ(kopra_unpack_to(packed.data(), packed.size(), append, &streamed, work.data(), work.size()), KOPRA_OK)
        << file;
    EXPECT_EQ(streamed, host) << file;
    uint32_t size = 0;
    EXPECT_EQ(kopra_unpacked_size(packed.data(), packed.size(), &size), KOPRA_OK);
    std::vector<uint8_t> whole(size);
    EXPECT_EQ(kopra_unpack(packed.data(), packed.size(), whole.data(), whole.size(), work.data(), work.size()),
              KOPRA_OK);
    EXPECT_EQ(whole, host) << file;
    return host;
}

// Every picture of every theme of the set in `out`: the same pixels from the
// library (decode, byte-swapped decode, draw) as from the host decoder.
// Tells the number of pictures compared, and which kinds were seen.
void compare_set(const fs::path& out, bool packed, bool& saw_rle4, bool& saw_pri0, size_t& compared) {
    const auto index = packed ? unpack_both(out / "Index.bin.gz") : read_file(out / "Index.bin");
    SetLayout layout;
    Error error;
    EXPECT_TRUE(decode_index(index, layout, error)) << error.message;
    kopra_index ix{};
    EXPECT_EQ(kopra_index_open(&ix, index.data(), index.size()), KOPRA_OK);
    EXPECT_EQ(kopra_group_count(&ix), layout.groups.size());
    compared = 0;
    for (int t = 0; t <= 9; ++t) {
        const fs::path file = out / std::to_string(t) / (packed ? "Theme.bin.gz" : "Theme.bin");
        if (!fs::exists(file)) continue;
        const auto theme = packed ? unpack_both(file) : read_file(file);
        EXPECT_TRUE(check_theme_frame(theme, layout, error)) << error.message;
        EXPECT_EQ(kopra_theme_check(theme.data(), theme.size(), &ix), KOPRA_OK) << file;
        for (uint32_t g = 0; g < layout.groups.size(); ++g) {
            const SetGroup& group = layout.groups[g];
            EXPECT_EQ(kopra_picture_count(&ix, g), group.pictures.size());
            for (uint32_t i = 0; i < group.pictures.size(); ++i) {
                kopra_picture p{};
                EXPECT_EQ(kopra_picture_at(&ix, g, i, &p), KOPRA_OK);
                EXPECT_EQ(p.offset, span_start(group, group.pictures[i]));
                EXPECT_EQ(p.span, group.pictures[i].span);
                EXPECT_EQ(std::string(p.name), group.pictures[i].name);
                EXPECT_EQ(std::string(p.group), group.name);
                kopra_picture found{};
                EXPECT_EQ(kopra_find(&ix, group.name.c_str(), group.pictures[i].name.c_str(), &found), KOPRA_OK);
                DecodedImage host;
                ASSERT_TRUE(check_span(std::span<const uint8_t>(theme).subspan(p.offset, p.span), host, error))
                    << error.message;
                (host.kind == ImageKind::pri0 ? saw_pri0 : saw_rle4) = true;
                struct kopra_image_info info{};
                ASSERT_EQ(kopra_image_info(theme.data(), theme.size(), &p, &info), KOPRA_OK);
                EXPECT_EQ(info.width, static_cast<uint32_t>(host.width));
                EXPECT_EQ(info.height, static_cast<uint32_t>(host.height));
                std::vector<uint16_t> px(host.pixels16.size());
                ASSERT_EQ(kopra_decode(theme.data(), theme.size(), &p, px.data(), px.size()), KOPRA_OK) << p.name;
                EXPECT_TRUE(px == host.pixels16) << file << ": " << p.group << "/" << p.name;
                // And the format's decoding rule read independently.
                const ReferenceImage ref = reference_decode(std::span<const uint8_t>(theme).subspan(p.offset, p.span));
                EXPECT_TRUE(ref.ok && ref.pixels == px) << file << ": " << p.group << "/" << p.name;
                std::vector<uint16_t> swapped(px.size());
                ASSERT_EQ(kopra_decode_ex(theme.data(), theme.size(), &p, swapped.data(), swapped.size(),
                                          KOPRA_SWAP_BYTES, nullptr),
                          KOPRA_OK);
                for (size_t k = 0; k < px.size(); ++k) {
                    ASSERT_EQ(swapped[k], static_cast<uint16_t>(px[k] >> 8 | px[k] << 8));
                }
                // Drawn at (3, 2) into a framebuffer 5 pixels wider and 4 higher.
                const int fw = host.width + 5, fh = host.height + 4;
                std::vector<uint16_t> fb(static_cast<size_t>(fw) * fh, 0x0841);
                ASSERT_EQ(kopra_draw(theme.data(), theme.size(), &p, fb.data(), fw, fh, fw, 3, 2), KOPRA_OK);
                bool same = true;
                for (int y = 0; y < fh && same; ++y) {
                    for (int x = 0; x < fw; ++x) {
                        const bool inside = x >= 3 && x < 3 + host.width && y >= 2 && y < 2 + host.height;
                        const uint16_t want =
                            inside ? host.pixels16[static_cast<size_t>(y - 2) * host.width + (x - 3)] : 0x0841;
                        if (fb[static_cast<size_t>(y) * fw + x] != want) same = false;
                    }
                }
                EXPECT_TRUE(same) << "draw " << p.name;
                ++compared;
            }
        }
    }
}

class DeviceSets : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(DeviceSets, DecodeLikeTheHost) {
    TempDir dir;
    const std::vector<std::string>& options = GetParam();
    make_tree(dir / "themes", std::find(options.begin(), options.end(), "--matte") != options.end());
    for (bool packed : {true, false}) {
        std::vector<std::string> args = GetParam();
        if (!packed) args.push_back("--no-zip");
        const fs::path out = dir / (packed ? "packed" : "plain");
        args.insert(args.end(), {"--output", out.string(), (dir / "themes").string()});
        const RunResult r = run_program(bin_path("KOPRA"), args, dir.path());
        ASSERT_TRUE(fs::exists(out / (packed ? "Index.bin.gz" : "Index.bin"))) << r.out << r.err;
        bool rle4 = false, pri0 = false;
        size_t n = 0;
        compare_set(out, packed, rle4, pri0, n);
        EXPECT_GE(n, 3u * 7u);
        const bool raw = std::find(args.begin(), args.end(), "--raw") != args.end();
        EXPECT_EQ(pri0, raw);
        EXPECT_EQ(rle4, !raw);
    }
}

INSTANTIATE_TEST_SUITE_P(Options, DeviceSets,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--raw"},
                                           std::vector<std::string>{"--dither"},
                                           std::vector<std::string>{"--max"},
                                           std::vector<std::string>{"--modern"},
                                           std::vector<std::string>{"--modern", "--matte", "336699"},
                                           std::vector<std::string>{"--raw", "--dither", "--modern"},
                                           std::vector<std::string>{"--modern", "--dither", "--max"}));

// The bundled sample set, as KOPRA packs it.
TEST(DeviceSample, DecodesLikeTheHost) {
    TempDir dir;
    fs::copy(fs::path(KOPRA_SOURCE_DIR) / "examples" / "sample", dir / "sample", fs::copy_options::recursive);
    const RunResult r = run_program(bin_path("KOPRA"), {"--output", (dir / "out").string(), (dir / "sample").string()},
                                    dir.path());
    ASSERT_TRUE(fs::exists(dir / "out" / "Index.bin.gz")) << r.out << r.err;
    bool rle4 = false, pri0 = false;
    size_t n = 0;
    compare_set(dir / "out", true, rle4, pri0, n);
    EXPECT_GT(n, 0u);
    EXPECT_TRUE(rle4);
}

}  // namespace
}  // namespace kopra::test
