#include "packager/zip_handoff.h"

#include <cstdint>
#include <string>
#include <system_error>

#include "common/bytes.h"
#include "common/error.h"
#include "packager/theme_format.h"
#include "platform/file.h"

namespace kopra {

namespace fs = std::filesystem;

std::vector<fs::path> handoff_files(const std::array<int, THEME_SLOTS>& present) {
    std::vector<fs::path> files;
    if (present[0]) files.emplace_back(INDEX_FILE_NAME);
    for (int t = 0; t < THEME_SLOTS; ++t) {
        if (present[t]) files.push_back((fs::path(std::to_string(t)) / THEME_FILE_NAME).make_preferred());
    }
    return files;
}

namespace {

struct Run {
    fs::path file;          // relative to the working folder
    int handle = -1;        // -1: not started
    std::string problem;    // why the run failed; empty while it has not
    std::string output;     // the compressor's own console output
};

// Checks the packed file that a run reported as written: it exists and its
// size field gives the source's size, so a packed file of an earlier run
// cannot pass for this one's. Returns the problem, or empty.
std::string check_packed(const fs::path& source) {
    fs::path packed = source;
    packed += PACKED_SUFFIX;
    std::error_code ec;
    const uintmax_t size = fs::file_size(source, ec);
    if (ec) return "the file to pack has gone";
    platform::FilePtr in = platform::open_file(packed, "rb");
    if (!in) return "the compressor reported success but wrote no " + packed.filename().string();
    uint8_t field[4];
    if (std::fread(field, 1, sizeof field, in.get()) != sizeof field || load_le32(field) != size) {
        return "the compressor reported success but " + packed.filename().string() +
               " does not hold the file";
    }
    return {};
}

}  // namespace

int zip_theme_files(const std::array<int, THEME_SLOTS>& present, const fs::path& working_folder,
                    ZipTools& tools) {
    std::vector<Run> runs;
    for (fs::path& file : handoff_files(present)) {
        runs.emplace_back();
        runs.back().file = std::move(file);
    }

    // Start every run before waiting for any.
    for (Run& run : runs) {
        if (tools.compressor.empty()) {
            run.problem = std::string(COMPRESSOR_PROGRAM) +
                          " was found neither beside the packager nor on the PATH";
            continue;
        }
        std::string error;
        run.handle = tools.launcher.start(
            tools.compressor, {COMPRESS_OPTION, COMPRESS_LEVEL_OPTION, run.file.string()},
            working_folder, error);
        if (run.handle < 0) run.problem = "the compressor could not be started: " + error;
    }

    for (Run& run : runs) {
        if (run.handle < 0) continue;
        platform::ProcessOutcome outcome = tools.launcher.wait(run.handle);
        run.output = std::move(outcome.output);
        if (!outcome.exited) {
            run.problem = "the compressor did not end normally";
        } else if (outcome.exit_status != COMPRESSOR_SUCCESS_STATUS) {
            run.problem = "the compressor failed (exit status " + std::to_string(outcome.exit_status) + ")";
        } else {
            run.problem = check_packed(working_folder / run.file);
        }
    }

    int result = 1;
    for (Run& run : runs) {
        const fs::path source = working_folder / run.file;
        if (run.problem.empty()) {
            std::error_code ec;
            fs::remove(source, ec);
            if (ec) {
                // The packed file is complete; a leftover source harms nothing.
                tools.diagnostics << Error(ErrorKind::io, "cannot remove the uncompressed file: " + ec.message(),
                                           source.string())
                                         .to_line(HANDOFF_REPORTER)
                                  << '\n';
            }
            continue;
        }
        result = 0;
        tools.diagnostics << Error(ErrorKind::process, run.problem + "; the file stays uncompressed",
                                   source.string())
                                 .to_line(HANDOFF_REPORTER)
                          << '\n';
        if (!run.output.empty()) {
            // The captured text keeps the child's own line ends; the
            // diagnostics stream adds its own (CR LF in text mode on
            // Windows), so carriage returns are left out here.
            std::string text;
            text.reserve(run.output.size());
            for (char c : run.output) {
                if (c != '\r') text += c;
            }
            tools.diagnostics << text;
            if (!text.empty() && text.back() != '\n') tools.diagnostics << '\n';
        }
    }
    tools.diagnostics.flush();
    return result;
}

}  // namespace kopra
