// Speed of the picture floor on a typical 800 x 480 user-interface picture
// (flat panels, gradients, some noise): 24-bit BMP to 5-6-5 conversion and
// RLE4 encoding, each against a plain memcpy of the same input bytes.
// Figures are bytes of input per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "packager/picture/bmp.h"
#include "packager/picture/dither.h"
#include "packager/picture/picture.h"
#include "packager/picture/rle.h"

namespace {

using namespace kopra;

constexpr int32_t WIDTH = 800;
constexpr int32_t HEIGHT = 480;

// A 24-bit bottom-up BMP with a 40-byte header: a flat title bar, a
// vertical gradient background, flat buttons with borders, and a photo-like
// noisy panel.
std::vector<uint8_t> make_ui_bmp() {
    const size_t row_len = (WIDTH * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> f(54 + row_len * HEIGHT, 0);
    f[0] = 'B';
    f[1] = 'M';
    store_le32(&f[2], static_cast<uint32_t>(f.size()));
    store_le32(&f[10], 54);
    store_le32(&f[14], 40);
    store_le32(&f[18], WIDTH);
    store_le32(&f[22], HEIGHT);
    store_le16(&f[26], 1);
    store_le16(&f[28], 24);
    uint32_t noise = 2026;
    for (int32_t y = 0; y < HEIGHT; ++y) {
        uint8_t* row = &f[54 + static_cast<size_t>(HEIGHT - 1 - y) * row_len];
        for (int32_t x = 0; x < WIDTH; ++x) {
            uint8_t b, g, r;
            if (y < 40) {  // title bar
                b = 120; g = 60; r = 20;
            } else if (x >= 500 && y >= 100 && y < 400) {  // photo
                noise = noise * 1664525 + 1013904223;
                b = static_cast<uint8_t>(noise >> 24);
                g = static_cast<uint8_t>((noise >> 16) / 2 + x / 8);
                r = static_cast<uint8_t>(y / 2 + (noise >> 29));
            } else if ((x / 120) % 2 == 0 && (y / 60) % 2 == 0) {  // buttons
                const bool border = x % 120 < 2 || y % 60 < 2;
                b = border ? 0 : 230; g = border ? 0 : 230; r = border ? 0 : 240;
            } else {  // background gradient
                b = static_cast<uint8_t>(255 - y / 2);
                g = static_cast<uint8_t>(128 + y / 4);
                r = static_cast<uint8_t>(x / 4);
            }
            row[x * 3] = b;
            row[x * 3 + 1] = g;
            row[x * 3 + 2] = r;
        }
    }
    return f;
}

const std::vector<uint8_t>& ui_bmp() {
    static const std::vector<uint8_t> bmp = make_ui_bmp();
    return bmp;
}

const std::vector<uint8_t>& ui_pri0() {
    static const std::vector<uint8_t> block = [] {
        std::vector<uint8_t> b(PRI0_HEADER_SIZE + size_t{WIDTH} * HEIGHT * 2);
        std::memcpy(b.data(), PRI0_MAGIC.data(), 4);
        store_le32(&b[4], WIDTH);
        store_le32(&b[8], HEIGHT);
        store_le32(&b[12], 16);
        convert_bmp_pixels(ui_bmp(), std::span<uint8_t>(b).subspan(PRI0_HEADER_SIZE), 16);
        return b;
    }();
    return block;
}

constexpr size_t BMP_PIXEL_BYTES = size_t{WIDTH} * 3 * HEIGHT;
constexpr size_t PRI0_PIXEL_BYTES = size_t{WIDTH} * 2 * HEIGHT;

void BM_ConvertBmp24To565(benchmark::State& state) {
    const auto& bmp = ui_bmp();
    std::vector<uint8_t> out(PRI0_PIXEL_BYTES);
    for (auto _ : state) {
        benchmark::DoNotOptimize(convert_bmp_pixels(bmp, out, 16));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(BMP_PIXEL_BYTES));
}
BENCHMARK(BM_ConvertBmp24To565);

// KOPRA --dither: the 24-bit picture to 5-6-5 with error diffusion, through
// the converter's 8-bit B, G, R, 0 form, and the diffusion alone on that
// form. Figures are bytes of the 24-bit source pixels per second.
void BM_DitherBmp24To565(benchmark::State& state) {
    const auto& bmp = ui_bmp();
    std::vector<uint8_t> bgrx(size_t{WIDTH} * HEIGHT * 4), out(PRI0_PIXEL_BYTES);
    for (auto _ : state) {
        benchmark::DoNotOptimize(convert_bmp_pixels(bmp, bgrx, 32));
        benchmark::DoNotOptimize(dither_to_565(bgrx, WIDTH, HEIGHT, out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(BMP_PIXEL_BYTES));
}
BENCHMARK(BM_DitherBmp24To565);

void BM_DitherOnly(benchmark::State& state) {
    std::vector<uint8_t> bgrx(size_t{WIDTH} * HEIGHT * 4), out(PRI0_PIXEL_BYTES);
    convert_bmp_pixels(ui_bmp(), bgrx, 32);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dither_to_565(bgrx, WIDTH, HEIGHT, out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(BMP_PIXEL_BYTES));
}
BENCHMARK(BM_DitherOnly);

void BM_MemcpyBmp24Bytes(benchmark::State& state) {
    const auto& bmp = ui_bmp();
    std::vector<uint8_t> out(BMP_PIXEL_BYTES);
    for (auto _ : state) {
        std::memcpy(out.data(), bmp.data() + 54, BMP_PIXEL_BYTES);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(BMP_PIXEL_BYTES));
}
BENCHMARK(BM_MemcpyBmp24Bytes);

void BM_EncodeRle4(benchmark::State& state) {
    const auto& src = ui_pri0();
    std::vector<uint8_t> dst(16 + size_t{HEIGHT} * (WIDTH + 1) * 2 + 4);
    int32_t words = 0;
    for (auto _ : state) {
        words = rle_encode_image(src.data(), dst.data(), 1);
        benchmark::DoNotOptimize(words);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(PRI0_PIXEL_BYTES));
    state.counters["ratio"] = static_cast<double>(words) * 4 / static_cast<double>(src.size());
}
BENCHMARK(BM_EncodeRle4);

void BM_MemcpyPri0Bytes(benchmark::State& state) {
    const auto& src = ui_pri0();
    std::vector<uint8_t> out(PRI0_PIXEL_BYTES);
    for (auto _ : state) {
        std::memcpy(out.data(), src.data() + PRI0_HEADER_SIZE, PRI0_PIXEL_BYTES);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(PRI0_PIXEL_BYTES));
}
BENCHMARK(BM_MemcpyPri0Bytes);

}  // namespace

BENCHMARK_MAIN();
