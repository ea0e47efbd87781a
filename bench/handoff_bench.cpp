// What the hand-off's check costs: unpacking each packed file and comparing
// it with its source, as KOPRA does before it deletes the source, and the
// unpacking alone with zlib and with libdeflate. Runs on a folder left by a load-and-write
// run whose files were then packed by hand, so that every "<file>" has its
// "<file>.gz" beside it (bench/kopra_bench.py makes one):
//
//   KOPRA_HANDOFF_FOLDER=DIR handoff_bench [--benchmark_repetitions=N]
//
// Figures are seconds per whole check of the folder's files, side by side
// as KOPRA checks them (wall time, and the processor time of all threads),
// and bytes of source per second.

#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "format/packed_file.h"
#include "format/theme_files.h"
#include "packager/zip_handoff.h"

namespace {

namespace fs = std::filesystem;
using namespace kopra;

// Index.bin and every theme's Theme.bin in the folder that has its packed file.
std::vector<fs::path> packed_sources(const fs::path& folder) {
    std::vector<fs::path> files;
    auto add = [&](const fs::path& source) {
        fs::path packed = source;
        packed += PACKED_SUFFIX;
        if (fs::is_regular_file(source) && fs::is_regular_file(packed)) files.push_back(source);
    };
    add(folder / INDEX_FILE_NAME);
    for (int t = 0; t < THEME_SLOTS; ++t) add(folder / std::to_string(t) / THEME_FILE_NAME);
    return files;
}

void BM_CheckPackedFiles(benchmark::State& state) {
    const char* folder = std::getenv("KOPRA_HANDOFF_FOLDER");
    if (!folder) {
        state.SkipWithError("KOPRA_HANDOFF_FOLDER is not set");
        return;
    }
    const std::vector<fs::path> files = packed_sources(folder);
    if (files.empty()) {
        state.SkipWithError("no file with its packed file beside it");
        return;
    }
    uint64_t bytes = 0;
    for (const fs::path& f : files) bytes += fs::file_size(f);
    for (auto _ : state) {
        const std::vector<std::optional<Error>> faults = check_packed_files(files);
        for (size_t i = 0; i < files.size(); ++i) {
            if (faults[i]) {
                state.SkipWithError((files[i].string() + ": " + faults[i]->message).c_str());
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    state.counters["files"] = static_cast<double>(files.size());
}
// Processor time of every thread, since the checks run side by side.
BENCHMARK(BM_CheckPackedFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The unpacking alone, one file after another on one thread, with zlib (the
// compressor's own unpacking) and with libdeflate (the check's): which one
// the check uses is decided by these two figures.
void unpack_each(benchmark::State& state, bool with_libdeflate) {
    const char* folder = std::getenv("KOPRA_HANDOFF_FOLDER");
    if (!folder) {
        state.SkipWithError("KOPRA_HANDOFF_FOLDER is not set");
        return;
    }
    std::vector<std::vector<uint8_t>> packed;
    std::vector<size_t> sizes;
    for (const fs::path& source : packed_sources(folder)) {
        fs::path p = source;
        p += PACKED_SUFFIX;
        std::ifstream in(p, std::ios::binary);
        packed.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        sizes.push_back(static_cast<size_t>(fs::file_size(source)));
    }
    if (packed.empty()) {
        state.SkipWithError("no file with its packed file beside it");
        return;
    }
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    uint64_t bytes = 0;
    for (size_t size : sizes) bytes += size;
    std::vector<uint8_t> room(*std::max_element(sizes.begin(), sizes.end()) + 1);
    for (auto _ : state) {
        for (size_t i = 0; i < packed.size(); ++i) {
            bool ok = false;
            if (with_libdeflate) {
                size_t used = 0, got = 0;
                ok = libdeflate_zlib_decompress_ex(d, packed[i].data() + PACKED_SIZE_FIELD,
                                                   packed[i].size() - PACKED_SIZE_FIELD, room.data(), sizes[i],
                                                   &used, &got) == LIBDEFLATE_SUCCESS &&
                     got == sizes[i];
            } else {
                Unpacked unpacked;
                Error error;
                ok = unpack_into(packed[i], {room.data(), sizes[i]}, unpacked, error) &&
                     unpacked.size == sizes[i];
            }
            if (!ok) {
                state.SkipWithError("a packed file does not unpack to its file's size");
                break;
            }
        }
        benchmark::DoNotOptimize(room.data());
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
void BM_UnpackZlib(benchmark::State& state) { unpack_each(state, false); }
void BM_UnpackLibdeflate(benchmark::State& state) { unpack_each(state, true); }
BENCHMARK(BM_UnpackZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackLibdeflate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
