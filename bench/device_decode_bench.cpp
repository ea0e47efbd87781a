// The device library's decode speed against memcpy: every picture of theme 0
// of a realistic set (bench/kopra_theme_set.py: photo-like wallpapers,
// backgrounds of gradients and stripes, panels, icons), decoded into buffers
// of their size, against a memcpy of the same number of bytes from the theme
// buffer into the same buffers; and the host's decoding path (format/'s
// decode_image, which decodes RLE4 through the library, with its checks of
// the header and its allocation) for comparison.
// Compare the medians (…_median): the target is memcpy time / decode time
// of 0.15 or more.
//
//   KOPRA_DEVICE_BENCH_SET=<folder with Index.bin and 0/Theme.bin> device_decode_bench
//
// Without the variable the set is made in a temporary folder with
// bench/kopra_theme_set.py and this build's KOPRA --no-zip.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/image.h"
#include "format/theme_set.h"
#include "kopra_device.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Theme0 {
    std::vector<uint8_t> index, theme;
    std::vector<kopra_picture> pictures;
    std::vector<std::vector<uint16_t>> buffers;
    size_t pixels = 0;

    Theme0() {
        fs::path set;
        if (const char* s = std::getenv("KOPRA_DEVICE_BENCH_SET")) {
            set = s;
        } else {
            const fs::path tmp = fs::temp_directory_path() / ("kopra-device-bench-" + std::to_string(::getpid()));
            fs::create_directories(tmp);
            const std::string make = "python3 '" KOPRA_SOURCE_DIR "/bench/kopra_theme_set.py' '" + (tmp / "themes").string() +
                                     "' >/dev/null && '" KOPRA_BIN_DIR "/KOPRA' --no-zip --output '" +
                                     (tmp / "out").string() + "' '" + (tmp / "themes").string() + "' >/dev/null";
            if (std::system(make.c_str()) != 0) {
                std::fprintf(stderr, "device_decode_bench: could not make the set (%s)\n", make.c_str());
                std::exit(1);
            }
            set = tmp / "out";
        }
        index = read_all(set / "Index.bin");
        theme = read_all(set / "0" / "Theme.bin");
        kopra_index ix{};
        if (kopra_index_open(&ix, index.data(), index.size()) != KOPRA_OK ||
            kopra_theme_check(theme.data(), theme.size(), &ix) != KOPRA_OK) {
            std::fprintf(stderr, "device_decode_bench: the set is refused\n");
            std::exit(1);
        }
        for (uint32_t g = 0; g < kopra_group_count(&ix); ++g) {
            for (uint32_t i = 0; i < kopra_picture_count(&ix, g); ++i) {
                kopra_picture p{};
                kopra_picture_at(&ix, g, i, &p);
                struct kopra_image_info info{};
                kopra_image_info(theme.data(), theme.size(), &p, &info);
                pictures.push_back(p);
                buffers.emplace_back(static_cast<size_t>(info.width) * info.height);
                pixels += buffers.back().size();
            }
        }
    }
};

Theme0& theme0() {
    static Theme0 t;
    return t;
}

void finish(benchmark::State& state, const Theme0& t) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.pixels) * 2);
    state.counters["pictures"] = static_cast<double>(t.pictures.size());
}

void BM_DeviceDecode(benchmark::State& state) {
    Theme0& t = theme0();
    const unsigned flags = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        for (size_t k = 0; k < t.pictures.size(); ++k) {
            const int r = kopra_decode_ex(t.theme.data(), t.theme.size(), &t.pictures[k], t.buffers[k].data(),
                                          t.buffers[k].size(), flags, nullptr);
            benchmark::DoNotOptimize(r);
        }
        benchmark::ClobberMemory();
    }
    finish(state, t);
}

void BM_Memcpy(benchmark::State& state) {
    Theme0& t = theme0();
    for (auto _ : state) {
        for (size_t k = 0; k < t.pictures.size(); ++k) {
            const size_t n = t.buffers[k].size() * 2;
            // The same number of bytes from the theme buffer (from the span's
            // start on, wrapping where a span is shorter than the picture).
            const size_t from = t.pictures[k].offset;
            const size_t first = std::min(n, t.theme.size() - from);
            std::memcpy(t.buffers[k].data(), t.theme.data() + from, first);
            if (first < n) std::memcpy(reinterpret_cast<uint8_t*>(t.buffers[k].data()) + first, t.theme.data(), n - first);
        }
        benchmark::ClobberMemory();
    }
    finish(state, t);
}

void BM_HostDecoder(benchmark::State& state) {
    Theme0& t = theme0();
    kopra::DecodedImage image;
    kopra::Error error;
    for (auto _ : state) {
        for (const kopra_picture& p : t.pictures) {
            const bool ok = kopra::decode_image(std::span<const uint8_t>(t.theme).subspan(p.offset, p.span), image, error);
            benchmark::DoNotOptimize(ok);
        }
        benchmark::ClobberMemory();
    }
    finish(state, t);
}

BENCHMARK(BM_Memcpy)->Repetitions(15)->ReportAggregatesOnly(true)->MinTime(0.2);
BENCHMARK(BM_DeviceDecode)->Arg(0)->Arg(KOPRA_SWAP_BYTES)->Repetitions(15)->ReportAggregatesOnly(true)->MinTime(0.2);
BENCHMARK(BM_HostDecoder)->Repetitions(15)->ReportAggregatesOnly(true)->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
