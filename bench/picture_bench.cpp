// Speed of the picture floor on a typical 800 x 480 user-interface picture
// (flat panels, gradients, some noise): 24-bit BMP to 5-6-5 conversion and
// RLE4 encoding, each against a plain memcpy of the same input bytes.
// Figures are bytes of input per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "format/pri0.h"
#include "format/rle.h"
#include "packager/picture/bmp.h"
#include "packager/picture/dither.h"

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

// The picture's BMP headers, read once.
const BmpInfo& ui_info() {
    static const BmpInfo info = [] {
        BmpInfo read;
        Error error;
        if (!read_bmp_info(ui_bmp(), BmpHeaders::classic, read, error)) std::abort();
        return read;
    }();
    return info;
}

// The picture converted to 5-6-5 pixels, as the encoder reads them.
const std::vector<uint8_t>& ui_pixels() {
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(size_t{WIDTH} * HEIGHT * 2);
        Error error;
        if (!convert_bmp_pixels(ui_info(), p, 16, error)) std::abort();
        return p;
    }();
    return pixels;
}

constexpr size_t BMP_PIXEL_BYTES = size_t{WIDTH} * 3 * HEIGHT;
constexpr size_t PRI0_PIXEL_BYTES = size_t{WIDTH} * 2 * HEIGHT;

void BM_ConvertBmp24To565(benchmark::State& state) {
    const BmpInfo& info = ui_info();
    std::vector<uint8_t> out(PRI0_PIXEL_BYTES);
    Error error;
    for (auto _ : state) {
        benchmark::DoNotOptimize(convert_bmp_pixels(info, out, 16, error));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(BMP_PIXEL_BYTES));
}
BENCHMARK(BM_ConvertBmp24To565);

// KOPRA --dither: the 24-bit picture to 5-6-5 with error diffusion, through
// the converter's 8-bit B, G, R, 0 form, and the diffusion alone on that
// form. Figures are bytes of the 24-bit source pixels per second.
void BM_DitherBmp24To565(benchmark::State& state) {
    const BmpInfo& info = ui_info();
    std::vector<uint8_t> bgrx(size_t{WIDTH} * HEIGHT * 4), out(PRI0_PIXEL_BYTES);
    Error error;
    for (auto _ : state) {
        benchmark::DoNotOptimize(convert_bmp_pixels(info, bgrx, 32, error));
        benchmark::DoNotOptimize(dither_to_565(bgrx, WIDTH, HEIGHT, out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(BMP_PIXEL_BYTES));
}
BENCHMARK(BM_DitherBmp24To565);

void BM_DitherOnly(benchmark::State& state) {
    std::vector<uint8_t> bgrx(size_t{WIDTH} * HEIGHT * 4), out(PRI0_PIXEL_BYTES);
    Error error;
    if (!convert_bmp_pixels(ui_info(), bgrx, 32, error)) std::abort();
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
    const PixelRows source{ui_pixels(), WIDTH, HEIGHT};
    std::vector<uint8_t> dst(static_cast<size_t>(rle4_bound(WIDTH, HEIGHT)));
    size_t written = 0;
    Error error;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode_rle4(source, dst, written, error));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(PRI0_PIXEL_BYTES));
    state.counters["ratio"] = static_cast<double>(written) / static_cast<double>(PRI0_HEADER_SIZE + PRI0_PIXEL_BYTES);
}
BENCHMARK(BM_EncodeRle4);

void BM_MemcpyPri0Bytes(benchmark::State& state) {
    const auto& src = ui_pixels();
    std::vector<uint8_t> out(PRI0_PIXEL_BYTES);
    for (auto _ : state) {
        std::memcpy(out.data(), src.data(), PRI0_PIXEL_BYTES);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(PRI0_PIXEL_BYTES));
}
BENCHMARK(BM_MemcpyPri0Bytes);

}  // namespace

BENCHMARK_MAIN();
