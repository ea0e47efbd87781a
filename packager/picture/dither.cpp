#include "packager/picture/dither.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/bytes.h"

namespace kopra {

namespace {

// A channel plus the error that reaches it stays within 4 of 0..255 (no
// level is more than 4 from the value coded, so no spread error exceeds 4);
// the tables cover a far wider range and clamp beyond it.
constexpr int NEAR_OFFSET = 128;
constexpr int NEAR_SIZE = 512;

struct Tables {
    std::array<uint8_t, NEAR_SIZE> near5{};  // value + NEAR_OFFSET -> nearest 5-bit code
    std::array<uint8_t, NEAR_SIZE> near6{};
    std::array<uint8_t, 256> exact5{};       // 1 where the value is a 5-bit level
    std::array<uint8_t, 256> exact6{};
};

constexpr uint8_t nearest(int value, int bits) {
    const int clamped = value < 0 ? 0 : value > 255 ? 255 : value;
    const int codes = 1 << bits;
    int best = 0, best_distance = 1 << 20;
    for (int code = 0; code < codes; ++code) {
        const int level = bits == 5 ? level5(static_cast<uint32_t>(code)) : level6(static_cast<uint32_t>(code));
        const int distance = clamped > level ? clamped - level : level - clamped;
        if (distance < best_distance) {  // strict: ties keep the lower code
            best = code;
            best_distance = distance;
        }
    }
    return static_cast<uint8_t>(best);
}

constexpr Tables make_tables() {
    Tables t;
    for (int i = 0; i < NEAR_SIZE; ++i) {
        t.near5[static_cast<size_t>(i)] = nearest(i - NEAR_OFFSET, 5);
        t.near6[static_cast<size_t>(i)] = nearest(i - NEAR_OFFSET, 6);
    }
    for (uint32_t code = 0; code < 32; ++code) t.exact5[level5(code)] = 1;
    for (uint32_t code = 0; code < 64; ++code) t.exact6[level6(code)] = 1;
    return t;
}

constexpr Tables TABLES = make_tables();

bool sizes_fit(std::span<const uint8_t> bgrx, int32_t width, int32_t height, std::span<uint8_t> out) {
    if (width < 0 || height < 0) return false;
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    return bgrx.size() / 4 >= pixels && out.size() / 2 >= pixels;
}

inline int index_of(int value) {
    const int i = value + NEAR_OFFSET;
    return i < 0 ? 0 : i >= NEAR_SIZE ? NEAR_SIZE - 1 : i;
}

// One row in direction Dir (+1 left to right, -1 right to left). `cur`
// holds the errors (in sixteenths) reaching this row, `below` those reaching
// the next one; both have a spare slot of three channels at each end, so
// that error spread outside the picture lands there and is dropped.
template <int Dir>
void dither_row(const uint8_t* src, uint8_t* dst, size_t width, int32_t* cur, int32_t* below) {
    const Tables& t = TABLES;
    for (size_t i = 0; i < width; ++i) {
        const size_t x = Dir > 0 ? i : width - 1 - i;
        const uint8_t* s = src + x * 4;
        const uint32_t b = s[0], g = s[1], r = s[2];
        if (t.exact5[r] & t.exact6[g] & t.exact5[b]) {
            store_le16(dst + x * 2, static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)));
            continue;
        }
        int32_t* here = cur + (x + 1) * 3;
        const int vb = static_cast<int>(b) + ((here[0] + 8) >> 4);
        const int vg = static_cast<int>(g) + ((here[1] + 8) >> 4);
        const int vr = static_cast<int>(r) + ((here[2] + 8) >> 4);
        const uint32_t cb = t.near5[static_cast<size_t>(index_of(vb))];
        const uint32_t cg = t.near6[static_cast<size_t>(index_of(vg))];
        const uint32_t cr = t.near5[static_cast<size_t>(index_of(vr))];
        store_le16(dst + x * 2, static_cast<uint16_t>(cr << 11 | cg << 5 | cb));
        const int32_t e[3] = {vb - level5(cb), vg - level6(cg), vr - level5(cr)};
        int32_t* ahead = here + Dir * 3;
        int32_t* under = below + (x + 1) * 3;
        for (int c = 0; c < 3; ++c) {
            ahead[c] += e[c] * 7;
            under[c - Dir * 3] += e[c] * 3;
            under[c] += e[c] * 5;
            under[c + Dir * 3] += e[c];
        }
    }
}

}  // namespace

void cut_row_to_565(const uint8_t* bgrx, size_t width, uint8_t* out) {
    for (size_t i = 0; i < width; ++i) {
        const uint8_t* s = bgrx + i * 4;
        store_le16(out + i * 2, static_cast<uint16_t>((s[2] & 0xF8) << 8 | (s[1] & 0xFC) << 3 | s[0] >> 3));
    }
}

bool cut_to_565(std::span<const uint8_t> bgrx, int32_t width, int32_t height, std::span<uint8_t> out) {
    if (!sizes_fit(bgrx, width, height, out)) return false;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    cut_row_to_565(bgrx.data(), pixels, out.data());
    return true;
}

RowDitherer::RowDitherer(size_t width) : width_(width), errors_((width + 2) * 3 * 2, 0) {}

void RowDitherer::next_row(const uint8_t* bgrx, uint8_t* out) {
    const size_t row_slots = (width_ + 2) * 3;
    int32_t* cur = errors_.data() + (y_ % 2) * row_slots;
    int32_t* below = errors_.data() + ((y_ + 1) % 2) * row_slots;
    std::fill(below, below + row_slots, 0);
    if (y_ % 2 == 0) dither_row<1>(bgrx, out, width_, cur, below);
    else dither_row<-1>(bgrx, out, width_, cur, below);
    ++y_;
}

bool dither_to_565(std::span<const uint8_t> bgrx, int32_t width, int32_t height, std::span<uint8_t> out) {
    if (!sizes_fit(bgrx, width, height, out)) return false;
    if (width == 0 || height == 0) return true;
    const size_t w = static_cast<size_t>(width);
    RowDitherer ditherer(w);
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        ditherer.next_row(bgrx.data() + y * w * 4, out.data() + y * w * 2);
    }
    return true;
}

}  // namespace kopra
