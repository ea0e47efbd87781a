#include "packager/zip_handoff.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "common/bytes.h"
#include "common/error.h"
#include "compressor/packed_file.h"
#include "format/theme_files.h"
#include "platform/file.h"

namespace kopra {

namespace fs = std::filesystem;

std::vector<fs::path> handoff_files(const std::array<bool, THEME_SLOTS>& present) {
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
    bool exited_well = false;  // exited with the success status: its packed file is to be checked
    bool source_missing = false;
};

// The source is compared with the unpacked bytes this much at a time.
constexpr size_t COMPARE_BLOCK = size_t{1} << 20;

// Reads the whole of an open file. False with the system's reason.
bool read_rest(std::FILE* in, std::vector<uint8_t>& bytes, std::string& reason) {
    std::array<uint8_t, 64 * 1024> block;
    for (;;) {
        const size_t n = std::fread(block.data(), 1, block.size(), in);
        bytes.insert(bytes.end(), block.data(), block.data() + n);
        if (n < block.size()) break;
    }
    if (std::ferror(in)) {
        reason = platform::last_error_text();
        return false;
    }
    return true;
}

}  // namespace

PackedCheck check_packed_file(const fs::path& source) {
    fs::path packed_path = source;
    packed_path += PACKED_SUFFIX;
    const std::string packed_name = packed_path.filename().string();
    PackedCheck check;
    auto mismatch = [&](const std::string& what) {
        check.problem = packed_name + PACKED_MISMATCH + what;
        return check;
    };

    platform::FilePtr in = platform::open_file(source, "rb");
    std::error_code ec;
    const uintmax_t size = in ? fs::file_size(source, ec) : 0;
    if (!in || ec) {
        const std::string reason = in ? ec.message() : platform::last_error_text();
        if (!fs::exists(source, ec) && !ec) {
            check.source_missing = true;
            check.problem = SOURCE_DISAPPEARED;
        } else {
            check.problem = "cannot read the file to compare it with " + packed_name + ": " + reason;
        }
        return check;
    }
    platform::FilePtr packed_file = platform::open_file(packed_path, "rb");
    if (!packed_file) {
        check.problem = "the compressor reported success but wrote no " + packed_name + " (" +
                        platform::last_error_text() + ")";
        return check;
    }

    std::vector<uint8_t> packed;
    std::string reason;
    if (!read_rest(packed_file.get(), packed, reason)) {
        check.problem = "cannot read " + packed_name + ": " + reason;
        return check;
    }
    if (packed.size() < PACKED_SIZE_FIELD) {
        return mismatch("it is " + std::to_string(packed.size()) + " bytes long, too short for a size field");
    }
    const uint32_t size_field = load_le32(packed.data());
    if (size_field != size) {
        return mismatch("its size field gives " + std::to_string(size_field) + " bytes, the file has " +
                        std::to_string(size));
    }

    // Room of exactly the file's size: a stream that holds more cannot fit.
    std::unique_ptr<uint8_t[]> room;
    try {
        room = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        check.problem = "not enough memory to unpack " + packed_name + " and compare it with the file";
        return check;
    }
    size_t unpacked = 0;
    size_t stream_end = 0;
    const int result = compressor::unpack_into(packed, {room.get(), static_cast<size_t>(size)}, unpacked,
                                               &stream_end);
    if (result == Z_BUF_ERROR) {
        return mismatch("its stream unpacks to more than the file's " + std::to_string(size) + " bytes");
    }
    if (result == Z_MEM_ERROR) {
        check.problem = "not enough memory to unpack " + packed_name + " and compare it with the file";
        return check;
    }
    if (result != Z_OK) return mismatch("its stream is damaged or cut short");
    if (unpacked != size) {
        return mismatch("its stream ends after " + std::to_string(unpacked) + " of the file's " +
                        std::to_string(size) + " bytes");
    }
    if (stream_end != packed.size()) {
        return mismatch(std::to_string(packed.size() - stream_end) + " bytes follow its stream, from offset " +
                        std::to_string(stream_end));
    }

    std::vector<uint8_t> block(std::min<size_t>(COMPARE_BLOCK, std::max<size_t>(unpacked, 1)));
    for (size_t at = 0; at < unpacked;) {
        const size_t want = std::min(block.size(), unpacked - at);
        const size_t got = std::fread(block.data(), 1, want, in.get());
        const auto [mine, theirs] = std::mismatch(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got),
                                                  room.get() + at);
        if (mine != block.begin() + static_cast<std::ptrdiff_t>(got)) {
            return mismatch("its unpacked bytes differ from the file's at offset " +
                            std::to_string(at + static_cast<size_t>(mine - block.begin())));
        }
        if (got < want) {
            check.problem = "cannot read the file to compare it with " + packed_name + ": " +
                            (std::ferror(in.get()) ? platform::last_error_text() : "it became shorter");
            return check;
        }
        at += got;
    }
    return check;
}

std::vector<PackedCheck> check_packed_files(const std::vector<fs::path>& sources) {
    std::vector<PackedCheck> checks(sources.size());
    std::vector<char> ran_out(sources.size(), 0);
    std::atomic<size_t> next{0};
    auto check_some = [&] {
        for (size_t i; (i = next.fetch_add(1)) < sources.size();) {
            try {
                checks[i] = check_packed_file(sources[i]);
            } catch (const std::exception&) {
                ran_out[i] = 1;  // nothing is allocated here: the text is made below
            }
        }
    };
    const size_t workers =
        std::min<size_t>(sources.size(), std::max(1u, std::thread::hardware_concurrency()));
    {
        std::vector<std::jthread> helpers;
        for (size_t k = 1; k < workers; ++k) helpers.emplace_back(check_some);
        check_some();
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        if (ran_out[i]) checks[i] = {false, "not enough memory to check the packed file"};
    }
    return checks;
}

int zip_theme_files(const std::array<bool, THEME_SLOTS>& present, const fs::path& working_folder,
                    ZipTools& tools, const char* level_option) {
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
            tools.compressor, {COMPRESS_OPTION, level_option, run.file.string()},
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
            run.exited_well = true;
        }
    }

    // Each packed file is checked against its source before anything is
    // deleted.
    std::vector<Run*> to_check;
    std::vector<fs::path> sources;
    for (Run& run : runs) {
        if (!run.exited_well) continue;
        to_check.push_back(&run);
        sources.push_back(working_folder / run.file);
    }
    std::vector<PackedCheck> checks = check_packed_files(sources);
    for (size_t i = 0; i < to_check.size(); ++i) {
        to_check[i]->problem = std::move(checks[i].problem);
        to_check[i]->source_missing = checks[i].source_missing;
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
        tools.diagnostics << Error(ErrorKind::process,
                                   run.problem + (run.source_missing ? "" : KEPT_UNCOMPRESSED),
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
