#pragma once
// Small theme sets built in memory for the viewer's tests, laid out the way
// the packager lays them out, with the real run-length encoder.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "compressor/packed_file.h"
#include "packager/picture/picture.h"
#include "packager/picture/rle.h"
#include "format/packed_file.h"
#include "format/pri0.h"
#include "format/rle.h"
#include "format/theme_files.h"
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

inline std::vector<uint8_t> make_pri0(int32_t width, int32_t height, const std::vector<uint16_t>& pixels) {
    const auto header = pri0_header_bytes(width, height);
    std::vector<uint8_t> img(header.begin(), header.end());
    img.resize(PRI0_HEADER_SIZE + pixels.size() * 2);
    for (size_t i = 0; i < pixels.size(); ++i) store_le16(&img[PRI0_HEADER_SIZE + 2 * i], pixels[i]);
    return img;
}

// The RLE4 image of the pixels, from the real encoder.
inline std::vector<uint8_t> make_rle4(int32_t width, int32_t height, const std::vector<uint16_t>& pixels) {
    const auto pri0 = make_pri0(width, height, pixels);
    std::vector<uint8_t> dst(4 * pri0.size() + 64, 0);
    const PixelRows rows{std::span<const uint8_t>(pri0).subspan(PRI0_HEADER_SIZE), static_cast<uint32_t>(width),
                         static_cast<uint32_t>(height)};
    size_t written = 0;
    Error error;
    if (!encode_rle4(rows, dst, written, error)) return {};
    dst.resize(written);
    return dst;
}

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

inline void put_name(uint8_t* field, size_t width, const std::string& name) {
    std::fill(field, field + width, 0);
    std::copy_n(name.begin(), std::min(width, name.size()), field);
}

// Lays out Index.bin and every slot's Theme.bin as the packager does.
inline BuiltSet build_set(const TestSet& set) {
    BuiltSet out;
    const uint32_t G = static_cast<uint32_t>(set.groups.size());
    out.index.assign(FILE_HEADER_SIZE + G * GROUP_DIRECTORY_ENTRY_SIZE, INDEX_FILL_BYTE);
    std::fill_n(out.index.begin(), HEADER_NAME_BYTES + 1, 0);
    std::copy_n(INDEX_NAME, std::strlen(INDEX_NAME), out.index.begin());
    store_le32(&out.index[HEADER_GROUP_COUNT_AT], G);
    store_le32(&out.index[HEADER_DIRECTORY_OFFSET_AT], GROUP_DIRECTORY_OFFSET);
    for (int slot : set.slots) {
        out.themes[slot].assign(FILE_HEADER_SIZE, 0);
        std::copy_n(THEME_NAME, std::strlen(THEME_NAME), out.themes[slot].begin());
    }
    uint32_t data = FILE_HEADER_SIZE;
    for (uint32_t g = 0; g < G; ++g) {
        const TestGroup& group = set.groups[g];
        uint8_t* entry = &out.index[FILE_HEADER_SIZE + g * GROUP_DIRECTORY_ENTRY_SIZE];
        put_name(entry, GROUP_NAME_FIELD, group.name);
        store_le32(entry + DIRECTORY_RECORD_OFFSET_AT, static_cast<uint32_t>(out.index.size()));
        append_le32(out.index, static_cast<uint32_t>(group.pictures.size()));
        append_le32(out.index, data);
        out.index.insert(out.index.end(), GROUP_RECORD_SIZE - RECORD_ZEROS_AT, 0);
        uint32_t offset = 0;
        for (const TestPicture& p : group.pictures) {
            std::map<int, std::vector<uint8_t>> images;
            size_t span = 0;
            for (int slot : set.slots) {
                if (!p.images.empty()) {
                    const auto ready = p.images.find(slot);
                    images[slot] = ready != p.images.end() ? ready->second : p.images.at(0);
                    span = std::max(span, images[slot].size());
                    continue;
                }
                const auto found = p.pixels.find(slot);
                const auto& pixels = found != p.pixels.end() ? found->second : p.pixels.at(0);
                auto size = std::make_pair(p.width, p.height);
                if (auto s = p.sizes.find(slot); s != p.sizes.end() && found != p.pixels.end()) size = s->second;
                images[slot] = set.compress ? make_rle4(size.first, size.second, pixels)
                                            : make_pri0(size.first, size.second, pixels);
                span = std::max(span, images[slot].size());
            }
            span = (span + SPAN_ALIGNMENT - 1) / SPAN_ALIGNMENT * SPAN_ALIGNMENT;
            for (int slot : set.slots) {
                auto& theme = out.themes[slot];
                theme.insert(theme.end(), images[slot].begin(), images[slot].end());
                theme.insert(theme.end(), span - images[slot].size(), SPAN_FILL_BYTE);
            }
            std::vector<uint8_t> e(PICTURE_ENTRY_SIZE, INDEX_FILL_BYTE);
            put_name(e.data(), PICTURE_NAME_FIELD, p.name);
            store_le32(&e[PICTURE_OFFSET_AT], offset);
            store_le32(&e[PICTURE_SPAN_SIZE_AT], static_cast<uint32_t>(span));
            out.index.insert(out.index.end(), e.begin(), e.end());
            offset += static_cast<uint32_t>(span);
        }
        data += offset;
    }
    out.index.insert(out.index.end(), INDEX_END_MARKER, INDEX_END_MARKER + END_MARKER_SIZE);
    for (auto& [slot, theme] : out.themes) theme.insert(theme.end(), THEME_END_MARKER, THEME_END_MARKER + END_MARKER_SIZE);
    return out;
}

// Writes the set's files into `dir`, packed (Index.bin.gz, N/Theme.bin.gz)
// or plain.
inline void write_set(const fs::path& dir, const BuiltSet& set, bool packed) {
    auto put = [&](const fs::path& path, const std::vector<uint8_t>& bytes) {
        if (!packed) return write_file(path, bytes);
        std::vector<uint8_t> gz;
        Error error;
        ASSERT_TRUE(compressor::pack_buffer(bytes, 9, gz, error)) << error.message;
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
