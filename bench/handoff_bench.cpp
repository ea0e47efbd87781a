// What the hand-off's check costs: unpacking each packed file with the
// compressor's library and comparing it with its source, as KOPRA does
// before it deletes the source. Runs on a folder left by a load-and-write
// run whose files were then packed by hand, so that every "<file>" has its
// "<file>.gz" beside it (bench/kopra_bench.py makes one):
//
//   KOPRA_HANDOFF_FOLDER=DIR handoff_bench [--benchmark_repetitions=N]
//
// Figures are seconds per whole check of the folder's files, side by side
// as KOPRA checks them (wall time, and the processor time of all threads),
// and bytes of source per second.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace

BENCHMARK_MAIN();
