#include "packager/zip_handoff.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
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

// The source is compared with the unpacked bytes this much at a time.
constexpr size_t COMPARE_BLOCK = size_t{1} << 20;
// The packed file is read this much at a time.
constexpr size_t READ_BLOCK = 64 * 1024;

// The packed file beside `source`: its name with PACKED_SUFFIX. (The
// compressor's packed_name takes narrow text; a path keeps a Windows name
// whole.)
fs::path packed_path_of(const fs::path& source) {
    fs::path packed = source;
    packed += PACKED_SUFFIX;
    return packed;
}

// The steps of the check of one packed file. Each returns true, or false
// with `error` saying what the check found; `packed_name` is the packed
// file's own name, as the messages give it.

Error mismatch(const std::string& packed_name, const std::string& what) {
    return Error(ErrorKind::format, packed_name + PACKED_MISMATCH + what);
}

Error no_memory_to_unpack(const std::string& packed_name) {
    return Error(ErrorKind::memory, "not enough memory to unpack " + packed_name + " and compare it with the file");
}

// Opens the source and gives its size. A source that is gone is told apart
// from one that cannot be read.
bool open_source(const fs::path& source, const std::string& packed_name, platform::FilePtr& in, uint64_t& size,
                 Error& error) {
    in = platform::open_file(source, "rb");
    std::error_code ec;
    size = in ? fs::file_size(source, ec) : 0;
    if (in && !ec) return true;
    const std::string reason = in ? ec.message() : platform::last_error_text();
    if (!fs::exists(source, ec) && !ec) return error = Error(ErrorKind::io, SOURCE_DISAPPEARED), false;
    error = Error(ErrorKind::io, "cannot read the file to compare it with " + packed_name + ": " + reason);
    return false;
}

// Reads the whole packed file.
bool read_packed(const fs::path& packed_path, const std::string& packed_name, std::vector<uint8_t>& packed,
                 Error& error) {
    platform::FilePtr in = platform::open_file(packed_path, "rb");
    if (!in) {
        return error = Error(ErrorKind::io, "the compressor reported success but wrote no " + packed_name + " (" +
                                                platform::last_error_text() + ")"),
               false;
    }
    std::array<uint8_t, READ_BLOCK> block;
    for (;;) {
        const size_t n = std::fread(block.data(), 1, block.size(), in.get());
        packed.insert(packed.end(), block.data(), block.data() + n);
        if (n < block.size()) break;
    }
    if (std::ferror(in.get())) {
        return error = Error(ErrorKind::io, "cannot read " + packed_name + ": " + platform::last_error_text()), false;
    }
    return true;
}

// The size field must give the source's size.
bool check_size_field(std::span<const uint8_t> packed, uint64_t size, const std::string& packed_name,
                      Error& error) {
    ByteReader reader(packed);
    uint32_t size_field = 0;
    if (!reader.u32(size_field)) {
        return error = mismatch(packed_name, "it is " + std::to_string(packed.size()) +
                                                 " bytes long, too short for a size field"),
               false;
    }
    if (size_field != size) {
        return error = mismatch(packed_name, "its size field gives " + std::to_string(size_field) +
                                                 " bytes, the file has " + std::to_string(size)),
               false;
    }
    return true;
}

// Unpacks the packed file into room of exactly the source's size (a stream
// that holds more cannot fit); the stream must fill it and end the file.
bool unpack_packed(std::span<const uint8_t> packed, uint64_t size, const std::string& packed_name,
                   std::unique_ptr<uint8_t[]>& room, Error& error) {
    try {
        room = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return error = no_memory_to_unpack(packed_name), false;
    }
    compressor::Unpacked unpacked;
    Error unpack_error;
    if (!compressor::unpack_into(packed, {room.get(), static_cast<size_t>(size)}, unpacked, unpack_error)) {
        if (unpack_error.kind == ErrorKind::room) {
            return error = mismatch(packed_name, "its stream unpacks to more than the file's " +
                                                     std::to_string(size) + " bytes"),
                   false;
        }
        if (unpack_error.kind == ErrorKind::memory) return error = no_memory_to_unpack(packed_name), false;
        return error = mismatch(packed_name, "its stream is damaged or cut short"), false;
    }
    if (unpacked.size != size) {
        return error = mismatch(packed_name, "its stream ends after " + std::to_string(unpacked.size) +
                                                 " of the file's " + std::to_string(size) + " bytes"),
               false;
    }
    if (unpacked.stream_end != packed.size()) {
        return error = mismatch(packed_name, std::to_string(packed.size() - unpacked.stream_end) +
                                                 " bytes follow its stream, from offset " +
                                                 std::to_string(unpacked.stream_end)),
               false;
    }
    return true;
}

// Compares the rest of the open source, a block at a time, with `unpacked`.
bool compare_with_source(std::FILE* in, std::span<const uint8_t> unpacked, const std::string& packed_name,
                         Error& error) {
    std::vector<uint8_t> block(std::min<size_t>(COMPARE_BLOCK, std::max<size_t>(unpacked.size(), 1)));
    for (size_t at = 0; at < unpacked.size();) {
        const size_t want = std::min(block.size(), unpacked.size() - at);
        const size_t got = std::fread(block.data(), 1, want, in);
        const auto [mine, theirs] = std::mismatch(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got),
                                                  unpacked.begin() + static_cast<std::ptrdiff_t>(at));
        if (mine != block.begin() + static_cast<std::ptrdiff_t>(got)) {
            return error = mismatch(packed_name, "its unpacked bytes differ from the file's at offset " +
                                                     std::to_string(at + static_cast<size_t>(mine - block.begin()))),
                   false;
        }
        if (got < want) {
            return error = Error(ErrorKind::io, "cannot read the file to compare it with " + packed_name + ": " +
                                                    (std::ferror(in) ? platform::last_error_text()
                                                                     : std::string("it became shorter"))),
                   false;
        }
        at += got;
    }
    return true;
}

}  // namespace

bool check_packed_file(const fs::path& source, Error& error) {
    const fs::path packed_path = packed_path_of(source);
    const std::string packed_name = packed_path.filename().string();
    platform::FilePtr in;
    uint64_t size = 0;
    std::vector<uint8_t> packed;
    std::unique_ptr<uint8_t[]> room;
    return open_source(source, packed_name, in, size, error) &&
           read_packed(packed_path, packed_name, packed, error) &&
           check_size_field(packed, size, packed_name, error) &&
           unpack_packed(packed, size, packed_name, room, error) &&
           compare_with_source(in.get(), {room.get(), static_cast<size_t>(size)}, packed_name, error);
}

size_t job_limit(unsigned jobs) {
    if (jobs > 0) return jobs;
    return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<std::optional<Error>> check_packed_files(const std::vector<fs::path>& sources, size_t jobs) {
    std::vector<std::optional<Error>> faults(sources.size());
    std::vector<char> ran_out(sources.size(), 0);  // char, not bool: each worker writes its own
    std::atomic<size_t> next{0};
    auto check_some = [&] {
        for (size_t i; (i = next.fetch_add(1)) < sources.size();) {
            try {
                Error error;
                if (!check_packed_file(sources[i], error)) faults[i] = std::move(error);
            } catch (const std::exception&) {
                ran_out[i] = 1;  // nothing is allocated here: the error is made below
            }
        }
    };
    const size_t workers = std::min<size_t>(sources.size(), job_limit(static_cast<unsigned>(jobs)));
    {
        std::vector<std::jthread> helpers;
        for (size_t k = 1; k < workers; ++k) helpers.emplace_back(check_some);
        check_some();
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        if (ran_out[i]) faults[i] = Error(ErrorKind::memory, "not enough memory to check the packed file");
    }
    return faults;
}

namespace {

// One compressor run of the hand-off.
struct Run {
    fs::path file;                // relative to the working folder
    int handle = -1;              // -1: not started
    std::optional<Error> fault;   // why the run failed; empty while it has not
    std::string output;           // the compressor's own console output
    bool exited_well = false;     // exited with the success status: its packed file is to be checked
};

// Starts one run.
void start_run(Run& run, const fs::path& working_folder, ZipTools& tools, const char* level_option) {
    if (tools.compressor.empty()) {
        run.fault = Error(ErrorKind::process, std::string(COMPRESSOR_PROGRAM) +
                                                  " was found neither beside the packager nor on the PATH");
        return;
    }
    Error reason;
    run.handle = tools.launcher.start(tools.compressor, {COMPRESS_OPTION, level_option, run.file.string()},
                                      working_folder, reason);
    if (run.handle < 0) {
        run.fault = Error(ErrorKind::process, "the compressor could not be started: " + reason.message);
    }
}

// Waits for one started run and keeps its output.
void wait_for_run(Run& run, ZipTools& tools) {
    platform::ProcessOutcome outcome = tools.launcher.wait(run.handle);
    run.output = std::move(outcome.output);
    if (!outcome.exited) {
        run.fault = Error(ErrorKind::process, "the compressor did not end normally");
    } else if (outcome.exit_status != COMPRESSOR_SUCCESS_STATUS) {
        run.fault = Error(ErrorKind::process,
                          "the compressor failed (exit status " + std::to_string(outcome.exit_status) + ")");
    } else {
        run.exited_well = true;
    }
}

// Starts the runs in order, at most `jobs` at a time, and waits for each:
// before a start that would pass the limit, the earliest run still going is
// waited for. `themes_packed` (when given) counts the theme files whose run
// has ended.
void run_all(std::vector<Run>& runs, const fs::path& working_folder, ZipTools& tools, const char* level_option,
             size_t jobs, std::atomic<size_t>* themes_packed) {
    size_t running = 0;
    size_t next_to_wait = 0;
    const auto wait_earliest = [&] {
        for (; next_to_wait < runs.size(); ++next_to_wait) {
            Run& run = runs[next_to_wait];
            if (run.handle < 0) continue;
            wait_for_run(run, tools);
            --running;
            if (themes_packed && run.file != fs::path(INDEX_FILE_NAME)) ++*themes_packed;
            ++next_to_wait;
            return;
        }
    };
    for (size_t i = 0; i < runs.size(); ++i) {
        while (running >= jobs) wait_earliest();
        start_run(runs[i], working_folder, tools, level_option);
        if (runs[i].handle >= 0) ++running;
    }
    while (running > 0) wait_earliest();
}

// Checks the packed file of every run that exited well against its source,
// before anything is deleted.
void check_runs(std::vector<Run>& runs, const fs::path& working_folder, size_t jobs) {
    std::vector<Run*> to_check;
    std::vector<fs::path> sources;
    for (Run& run : runs) {
        if (!run.exited_well) continue;
        to_check.push_back(&run);
        sources.push_back(working_folder / run.file);
    }
    std::vector<std::optional<Error>> faults = check_packed_files(sources, jobs);
    for (size_t i = 0; i < to_check.size(); ++i) to_check[i]->fault = std::move(faults[i]);
}

// The compressor's own output on the diagnostics stream. The captured text
// keeps the child's own line ends; the diagnostics stream adds its own (CR
// LF in text mode on Windows), so carriage returns are left out here.
void report_output(const std::string& output, std::ostream& diagnostics) {
    std::string text;
    text.reserve(output.size());
    for (char c : output) {
        if (c != '\r') text += c;
    }
    diagnostics << text;
    if (!text.empty() && text.back() != '\n') diagnostics << '\n';
}

// Removes the source of every run that succeeded and names every run that
// failed. True when every run succeeded.
bool report_runs(const std::vector<Run>& runs, const fs::path& working_folder, std::ostream& diagnostics) {
    bool all_packed = true;
    for (const Run& run : runs) {
        const fs::path source = working_folder / run.file;
        if (!run.fault) {
            std::error_code ec;
            fs::remove(source, ec);
            if (ec) {
                // The packed file is complete; a leftover source harms nothing.
                diagnostics << Error(ErrorKind::io, "cannot remove the uncompressed file: " + ec.message(),
                                     source.string())
                                   .to_line(HANDOFF_REPORTER)
                            << '\n';
            }
            continue;
        }
        all_packed = false;
        // A source that disappeared does not stay.
        const bool source_gone = run.fault->message == SOURCE_DISAPPEARED;
        diagnostics << Error(ErrorKind::process, run.fault->message + (source_gone ? "" : KEPT_UNCOMPRESSED),
                             source.string())
                           .to_line(HANDOFF_REPORTER)
                    << '\n';
        if (!run.output.empty()) report_output(run.output, diagnostics);
    }
    diagnostics.flush();
    return all_packed;
}

}  // namespace

bool zip_theme_files(const std::array<bool, THEME_SLOTS>& present, const fs::path& working_folder,
                     ZipTools& tools, const char* level_option, unsigned jobs,
                     std::atomic<size_t>* themes_packed) {
    std::vector<Run> runs;
    for (fs::path& file : handoff_files(present)) {
        runs.emplace_back();
        runs.back().file = std::move(file);
    }
    // Without a limit every run starts at once, as the runs share nothing.
    run_all(runs, working_folder, tools, level_option, jobs > 0 ? jobs : std::max<size_t>(runs.size(), 1),
            themes_packed);
    check_runs(runs, working_folder, job_limit(jobs));
    return report_runs(runs, working_folder, tools.diagnostics);
}

}  // namespace kopra
