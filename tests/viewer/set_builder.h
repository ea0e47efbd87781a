#pragma once
// Small theme sets built in memory for the viewer's tests, laid out and
// encoded by the theme set's own writer, with the real run-length encoder.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "format/packed_file.h"
#include "format/packed_file.h"
#include "format/pri0.h"
#include "format/rle.h"
#include "format/theme_files.h"
#include "format/theme_set.h"
#include "support/make_images.h"
#include "support/test_support.h"

namespace kopra::test {

struct TestPicture {
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    // 5-6-5 pixels per theme slot; a slot missing here uses theme 0's picture.
    std::map<int, std::vector<uint16_t>> pixels;
    std::map<int, std::pair<int32_t, int32_t>> sizes;  // a slot's own size, when it differs
    // Ready-made images per slot, taken instead of `pixels` when given (a
    // slot missing here uses theme 0's image).
    std::map<int, std::vector<uint8_t>> images;
};

struct TestGroup {
    std::string name;
    std::vector<TestPicture> pictures;
};

struct TestSet {
    std::vector<int> slots = {0};
    std::vector<TestGroup> groups;
    bool compress = true;
};

struct BuiltSet {
    std::vector<uint8_t> index;
    std::map<int, std::vector<uint8_t>> themes;
};

// An RLE4 image of one colour per line made of repeat controls only, built
// without holding its pixels: a few bytes stand for a picture of any size.
// `colour(y)` gives line y's colour.
template <class ColourFn>
std::vector<uint8_t> make_repeat_rle4(int32_t width, int32_t height, ColourFn colour) {
    const auto header = pri0_header_bytes(width, height);  // an RLE4 header but for its magic
    std::vector<uint8_t> img(header.begin(), header.end());
    std::copy(RLE4_MAGIC.begin(), RLE4_MAGIC.end(), img.begin());
    auto unit = [&](uint16_t v) {
        img.push_back(static_cast<uint8_t>(v));
        img.push_back(static_cast<uint8_t>(v >> 8));
    };
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t left = width; left > 0;) {
            const int32_t count = std::min<int32_t>(left, RLE4_COUNT_MASK);
            left -= count;
            uint16_t control = static_cast<uint16_t>(RLE4_REPEAT | count);
            if (left == 0) control |= RLE4_END_OF_LINE;
            if (left == 0 && y == height - 1) control |= RLE4_END_OF_IMAGE;
            unit(control);
            unit(colour(y));
        }
    }
    return img;  // a control and its value per stretch: never a padding half-word
}

// Lays out and encodes Index.bin and every slot's Theme.bin with the theme
// set's writer, as the packager does.
inline BuiltSet build_set(const TestSet& set) {
    SetLayout layout;
    std::map<int, std::vector<std::vector<uint8_t>>> images;  // per slot, per picture in group order
    for (const TestGroup& group : set.groups) {
        SetGroup& g = layout.groups.emplace_back();
        g.name = group.name;
        for (const TestPicture& p : group.pictures) {
            g.pictures.push_back({p.name, 0, 0});
            for (int slot : set.slots) {
                if (!p.images.empty()) {
                    const auto ready = p.images.find(slot);
                    images[slot].push_back(ready != p.images.end() ? ready->second : p.images.at(0));
                    continue;
                }
                const auto found = p.pixels.find(slot);
                const auto& pixels = found != p.pixels.end() ? found->second : p.pixels.at(0);
                auto size = std::make_pair(p.width, p.height);
                if (auto s = p.sizes.find(slot); s != p.sizes.end() && found != p.pixels.end()) size = s->second;
                images[slot].push_back(set.compress ? make_rle4(size.first, size.second, pixels)
                                                    : make_pri0(size.first, size.second, pixels));
            }
        }
    }
    // Ready-made images of any size get whole-word spans, as encoded ones have.
    std::vector<std::vector<uint64_t>> sizes;
    for (int slot : set.slots) {
        auto& mine = sizes.emplace_back();
        for (const auto& image : images[slot]) mine.push_back((image.size() + SPAN_ALIGNMENT - 1) / SPAN_ALIGNMENT * SPAN_ALIGNMENT);
    }
    BuiltSet out;
    Error error;
    EXPECT_TRUE(lay_out_set(layout, sizes, !set.compress, error)) << error.message;
    out.index = encode_index(layout);
    for (int slot : set.slots) {
        const auto& mine = images[slot];
        auto& theme = out.themes[slot];
        const auto image = [&](size_t n) {
            const std::span<const uint8_t> bytes(mine[n]);
            return ThemeImage{bytes.first(std::min<size_t>(bytes.size(), PRI0_HEADER_SIZE)),
                              bytes.subspan(std::min<size_t>(bytes.size(), PRI0_HEADER_SIZE))};
        };
        encode_theme(layout, image, [&](std::span<const uint8_t> bytes) {
            theme.insert(theme.end(), bytes.begin(), bytes.end());
            return true;
        });
    }
    return out;
}

// Writes the set's files into `dir`, packed (Index.bin.gz, N/Theme.bin.gz)
// or plain.
inline void write_set(const fs::path& dir, const BuiltSet& set, bool packed) {
    auto put = [&](const fs::path& path, const std::vector<uint8_t>& bytes) {
        if (!packed) return write_file(path, bytes);
        std::vector<uint8_t> gz;
        Error error;
        ASSERT_TRUE(pack_buffer(bytes, 9, gz, error)) << error.message;
        write_file(fs::path(path.string() + PACKED_SUFFIX), gz);
    };
    put(dir / INDEX_FILE_NAME, set.index);
    for (const auto& [slot, bytes] : set.themes) put(dir / std::to_string(slot) / THEME_FILE_NAME, bytes);
}

// A small set of two groups and three pictures in themes 0 and 2; theme 2
// holds its own version of the first picture, at another size.
inline TestSet small_test_set() {
    TestSet s;
    s.slots = {0, 2};
    TestPicture a{"a.bmp", 5, 2, {}, {}, {}};
    a.pixels[0] = {0x0001, 0x0001, 0x0001, 0x0002, 0x0003, 0x0007, 0x0007, 0x0007, 0x0007, 0x0007};
    a.pixels[2] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x1234, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006};
    a.sizes[2] = {6, 2};
    TestPicture b{"b.bmp", 4, 3, {}, {}, {}};
    b.pixels[0] = std::vector<uint16_t>(12, 0xFFFF);
    b.pixels[0][5] = 0x0000;
    TestPicture c{"c.bmp", 1, 1, {}, {}, {}};
    c.pixels[0] = {0x51A2};
    s.groups = {{"menu", {a, b}}, {"icons", {c}}};
    return s;
}

}  // namespace kopra::test
