#include "packager/zip_handoff.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "common/error.h"
#include "format/packed_file.h"
#include "format/theme_files.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/whole_file.h"
#include "platform/worker_pool.h"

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

// Reads the whole packed file.
bool read_packed(const fs::path& packed_path, const std::string& packed_name, std::vector<uint8_t>& packed,
                 Error& error) {
    size_t size = 0;
    Error why;
    switch (platform::read_whole_file(packed_path, packed, size, why)) {
        case platform::ReadFault::none:
            packed.resize(size);
            return true;
        case platform::ReadFault::cannot_open:
        case platform::ReadFault::not_regular:
            error = Error(ErrorKind::io,
                          "the compressor reported success but wrote no " + packed_name + " (" + why.message + ")");
            return false;
        case platform::ReadFault::no_memory:
            return error = no_memory_to_unpack(packed_name), false;
        case platform::ReadFault::cannot_read:
            break;
    }
    return error = Error(ErrorKind::io, "cannot read " + packed_name + ": " + why.message), false;
}

// Unpacks the packed file into room of exactly the written file's size: its
// size field must give that size, and its stream must fill the room, check
// its Adler-32 and end the packed file.
bool unpack_packed(std::span<const uint8_t> packed, size_t size, const std::string& packed_name,
                   std::unique_ptr<uint8_t[]>& room, Error& error) {
    using Fault = ExactUnpack::Fault;
    try {
        room = std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(size, 1));
    } catch (const std::bad_alloc&) {
        return error = no_memory_to_unpack(packed_name), false;
    }
    const ExactUnpack outcome = unpack_exact(packed, {room.get(), size});
    const std::string file_size = std::to_string(size);
    switch (outcome.fault) {
        case Fault::none:
            return true;
        case Fault::no_size_field:
            error = mismatch(packed_name, "it is " + std::to_string(packed.size()) +
                                              " bytes long, too short for a size field");
            break;
        case Fault::size_field:
            error = mismatch(packed_name, "its size field gives " + std::to_string(outcome.size_field) +
                                              " bytes, the file has " + file_size);
            break;
        case Fault::no_memory:
            error = no_memory_to_unpack(packed_name);
            break;
        case Fault::holds_more:
            error = mismatch(packed_name, "its stream unpacks to more than the file's " + file_size + " bytes");
            break;
        case Fault::damaged:
            error = mismatch(packed_name, "its stream is damaged or cut short");
            break;
        case Fault::ends_early:
            error = mismatch(packed_name, "its stream ends after " + std::to_string(outcome.unpacked) +
                                              " of the file's " + file_size + " bytes");
            break;
        case Fault::bytes_follow:
            error = mismatch(packed_name, std::to_string(packed.size() - outcome.stream_end) +
                                              " bytes follow its stream, from offset " +
                                              std::to_string(outcome.stream_end));
            break;
    }
    return false;
}

// The unpacked bytes must be the written ones.
bool compare_with_written(std::span<const uint8_t> unpacked, std::span<const uint8_t> written,
                          const std::string& packed_name, Error& error) {
    // memcmp first: it is many times faster than a byte loop, and a
    // difference is rare.
    if (unpacked.empty() || std::memcmp(unpacked.data(), written.data(), unpacked.size()) == 0) return true;
    const auto [mine, theirs] = std::mismatch(unpacked.begin(), unpacked.end(), written.begin());
    return error = mismatch(packed_name, "its unpacked bytes differ from the file's at offset " +
                                             std::to_string(mine - unpacked.begin())),
           false;
}

}  // namespace

CheckResult check_packed_bytes(const fs::path& source, std::span<const uint8_t> written, Error& error) {
    // A file that vanished while it was packed means someone else works in
    // the folder: its packed file is not trusted.
    platform::FileStatus status;
    Error unused;  // a file that cannot be looked at is not known to be gone
    if (platform::file_system().status(source, status, unused) && !status.exists) {
        error = Error(ErrorKind::io, SOURCE_DISAPPEARED);
        return CheckResult::source_gone;
    }
    const fs::path packed_path = packed_path_of(source);
    const std::string packed_name = packed_path.filename().string();
    std::vector<uint8_t> packed;
    std::unique_ptr<uint8_t[]> room;
    const bool holds = read_packed(packed_path, packed_name, packed, error) &&
                       unpack_packed(packed, written.size(), packed_name, room, error) &&
                       compare_with_written({room.get(), written.size()}, written, packed_name, error);
    return holds ? CheckResult::holds : CheckResult::differs;
}

namespace {

// The bytes of a file whose written bytes were not kept, as it is now.
bool read_written_file(const fs::path& source, std::vector<uint8_t>& bytes, Error& error) {
    size_t size = 0;
    Error why;
    const platform::ReadFault fault = platform::read_whole_file(source, bytes, size, why);
    if (fault == platform::ReadFault::none) {
        bytes.resize(size);
        return true;
    }
    if (fault == platform::ReadFault::no_memory) {
        return error = Error(ErrorKind::memory, "not enough memory to check the packed file"), false;
    }
    return error = Error(ErrorKind::io, "cannot read the file to compare it with its packed file: " + why.message),
           false;
}

}  // namespace

bool check_packed_file(const fs::path& source, Error& error) {
    platform::FileStatus status;
    Error unused;  // a file that cannot be looked at is not known to be gone
    if (platform::file_system().status(source, status, unused) && !status.exists) {
        return error = Error(ErrorKind::io, SOURCE_DISAPPEARED), false;
    }
    std::vector<uint8_t> bytes;
    return read_written_file(source, bytes, error) && check_packed_bytes(source, bytes, error) == CheckResult::holds;
}

std::vector<std::optional<Error>> check_packed_files(const std::vector<fs::path>& sources) {
    std::vector<std::optional<Error>> faults(sources.size());
    platform::run_side_by_side(sources.size(), [&](size_t i) {
        try {
            Error error;
            if (!check_packed_file(sources[i], error)) faults[i] = std::move(error);
        } catch (const std::bad_alloc&) {
            faults[i] = Error(ErrorKind::memory, "not enough memory to check the packed file");
        }
    });
    return faults;
}

namespace {

// One compressor run of the hand-off.
struct Run {
    fs::path file;                // relative to the working folder
    std::vector<uint8_t> bytes;   // what was written into the file, until its check ends
    int handle = -1;              // -1: not started
    std::optional<Error> fault;   // why the run failed; empty while it has not
    bool source_gone = false;     // the file vanished while it was packed: it is not kept either
    std::string output;           // the compressor's own console output
    bool exited_well = false;     // exited with the success status: its packed file is to be checked
    bool wait_failed = false;     // waiting for it failed without a reason that could be kept
    platform::Deadline deadline;  // when the run is stopped if still going
    std::chrono::milliseconds limit{0};
};

// How the runs are started: where, with which level, how many at once.
struct Starts {
    const fs::path& working_folder;
    const char* level_option;
    size_t limit;  // runs under way at once
};

// Starts one run, with its time limit counted from its start.
void start_run(Run& run, const Starts& starts, ZipTools& tools) {
    if (tools.compressor.empty()) {
        run.fault = Error(ErrorKind::process, std::string(COMPRESSOR_PROGRAM) +
                                                  " was found neither beside the packager nor on the PATH");
        return;
    }
    Error reason;
    // The file holds what was written into it.
    run.limit = tools.time_limit.for_size(run.bytes.size());
    run.deadline = std::chrono::steady_clock::now() + run.limit;
    run.handle = tools.launcher.start(tools.compressor, {COMPRESS_OPTION, starts.level_option, run.file.string()},
                                      starts.working_folder, reason);
    if (run.handle < 0) {
        run.fault = Error(ErrorKind::process, "the compressor could not be started: " + reason.message);
    }
}

// Starts the first runs, as many as the limit, before waiting for any, so
// that they work at the same time; wait_and_check starts each later one as
// an earlier one ends.
void start_runs(std::vector<Run>& runs, const Starts& starts, ZipTools& tools) {
    for (size_t i = 0; i < runs.size() && i < starts.limit; ++i) start_run(runs[i], starts, tools);
}

// Waits for one started run, no later than its deadline, and keeps its output.
void wait_for_run(Run& run, ZipTools& tools) {
    try {
        platform::ProcessOutcome outcome = tools.launcher.wait_until(run.handle, run.deadline);
        run.output = std::move(outcome.output);
        if (outcome.stopped_at_deadline) {
            const auto seconds = std::chrono::duration<double>(run.limit).count();
            char shown[32];
            std::snprintf(shown, sizeof shown, "%g", seconds);
            run.fault = Error(ErrorKind::process, std::string("the compressor was stopped after ") + shown +
                                                      " s, its time limit");
        } else if (!outcome.exited) {
            run.fault = Error(ErrorKind::process, "the compressor did not end normally");
        } else if (outcome.exit_status != COMPRESSOR_SUCCESS_STATUS) {
            run.fault = Error(ErrorKind::process,
                              "the compressor failed (exit status " + std::to_string(outcome.exit_status) + ")");
        } else {
            run.exited_well = true;
        }
    } catch (const std::bad_alloc&) {
        run.fault = Error(ErrorKind::memory, "not enough memory to wait for the compressor");
    } catch (const std::exception& why) {
        run.fault = Error(ErrorKind::process, std::string("waiting for the compressor failed: ") + why.what());
    }
}

// Checks a run that exited well: its packed file must hold the bytes that
// were written, never whatever the file holds now. The bytes are let go
// after the check.
void check_run(Run& run, const fs::path& working_folder) {
    if (!run.exited_well) return;
    try {
        Error error;
        const CheckResult result = check_packed_bytes(working_folder / run.file, run.bytes, error);
        if (result != CheckResult::holds) run.fault = std::move(error);
        run.source_gone = result == CheckResult::source_gone;
    } catch (const std::bad_alloc&) {
        run.fault = Error(ErrorKind::memory, "not enough memory to check the packed file");
    } catch (const std::exception& why) {
        run.fault = Error(ErrorKind::io, std::string("the packed file could not be checked: ") + why.what());
    }
    std::vector<uint8_t>().swap(run.bytes);
}

// Waits for the runs in start order on the calling thread while the pool's
// workers check each packed file as soon as its run has ended, so that the
// checks overlap the runs still going.
// Once run i has ended, run i + limit starts. `themes_packed` counts the
// Theme.bin runs that have ended.
void wait_and_check(std::vector<Run>& runs, const Starts& starts, ZipTools& tools, unsigned jobs,
                    std::atomic<size_t>* themes_packed) {
    const fs::path& working_folder = starts.working_folder;
    std::mutex lock;
    std::condition_variable ended_changed;
    size_t ended = 0;  // runs[0 .. ended) have ended
    // Every run is marked ended whatever happens, or a worker would wait
    // for it forever.
    auto wait_all = [&]() noexcept {
        for (size_t i = 0; i < runs.size(); ++i) {
            try {
                if (runs[i].handle >= 0) wait_for_run(runs[i], tools);
            } catch (...) {
                runs[i].exited_well = false;  // no memory even for the reason: the run is not trusted
                runs[i].wait_failed = true;
            }
            if (themes_packed && runs[i].file != fs::path(INDEX_FILE_NAME)) ++*themes_packed;
            if (i + starts.limit < runs.size()) {
                Run& next = runs[i + starts.limit];
                try {
                    start_run(next, starts, tools);
                } catch (...) {
                    next.fault = Error(ErrorKind::process, "the compressor could not be started");
                }
            }
            {
                std::lock_guard guard(lock);
                ended = i + 1;
            }
            ended_changed.notify_all();
        }
    };
    auto check = [&](size_t i) {
        {
            std::unique_lock guard(lock);
            ended_changed.wait(guard, [&] { return ended > i; });
        }
        check_run(runs[i], working_folder);
    };
    // A worker that cannot be started leaves its checks to the others, the
    // calling thread at last: every check still runs.
    if (std::optional<Error> no_thread = platform::run_side_by_side(runs.size(), check, jobs, wait_all)) {
        tools.diagnostics << no_thread->to_line(HANDOFF_REPORTER) << '\n';
    }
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
        if (!run.fault && !run.wait_failed) {
            Error reason;
            if (!platform::file_system().remove(source, reason)) {
                // The packed file is complete; a leftover source harms nothing.
                diagnostics << Error(ErrorKind::io, "cannot remove the uncompressed file: " + reason.message,
                                     source.string())
                                   .to_line(HANDOFF_REPORTER)
                            << '\n';
            }
            continue;
        }
        all_packed = false;
        const std::string reason = run.fault ? run.fault->message : "waiting for the compressor failed";
        // A source that disappeared does not stay.
        diagnostics << Error(ErrorKind::process, reason + (run.source_gone ? "" : KEPT_UNCOMPRESSED),
                             source.string())
                           .to_line(HANDOFF_REPORTER)
                    << '\n';
        if (!run.output.empty()) report_output(run.output, diagnostics);
    }
    diagnostics.flush();
    return all_packed;
}

}  // namespace

bool zip_theme_files(std::vector<WrittenFile> written, const fs::path& working_folder, ZipTools& tools,
                     const char* level_option, unsigned jobs, std::atomic<size_t>* themes_packed) {
    std::vector<Run> runs(written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        runs[i].file = std::move(written[i].file);
        runs[i].bytes = std::move(written[i].bytes);
    }
    // Without a limit every run starts at once: the runs share nothing.
    const Starts starts{working_folder, level_option, jobs > 0 ? jobs : std::max<size_t>(runs.size(), 1)};
    start_runs(runs, starts, tools);
    wait_and_check(runs, starts, tools, jobs, themes_packed);
    return report_runs(runs, working_folder, tools.diagnostics);
}

bool zip_theme_files(const std::array<bool, THEME_SLOTS>& present, const fs::path& working_folder,
                     ZipTools& tools, const char* level_option) {
    std::vector<WrittenFile> written;
    for (fs::path& file : handoff_files(present)) {
        WrittenFile& w = written.emplace_back();
        w.file = std::move(file);
        Error error;
        if (!read_written_file(working_folder / w.file, w.bytes, error)) {
            // Nothing to compare with: the run is not even started.
            tools.diagnostics << Error(ErrorKind::io, error.message + KEPT_UNCOMPRESSED,
                                       (working_folder / w.file).string())
                                     .to_line(HANDOFF_REPORTER)
                              << '\n';
            return false;
        }
    }
    return zip_theme_files(std::move(written), working_folder, tools, level_option);
}

}  // namespace kopra
