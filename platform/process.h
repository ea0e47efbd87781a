#pragma once
// Starting helper programs and waiting for them, behind one small interface
// so that tests can replace the operating system with a fake that records
// every start and fails on demand. One source per operating system
// implements make_os_launcher(), executable_dir() and find_program().

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace kopra::platform {

// Variables for a started program: each NAME, VALUE pair is set in its
// environment on top of the launcher's own, replacing a variable of that
// name (on Windows names are compared without regard to case).
using Environment = std::vector<std::pair<std::string, std::string>>;

// Whether every name of `settings` can be a variable's name: not empty and
// without "=". False with the reason in `error` for the first that cannot.
inline bool check_variable_names(const Environment& settings, Error& error) {
    for (const auto& setting : settings) {
        const std::string& name = setting.first;
        if (name.empty() || name.find('=') != std::string::npos) {
            error = Error(ErrorKind::process, "cannot set the variable \"" + name + "\": not a variable name");
            return false;
        }
    }
    return true;
}

// How a program is started. The default is what the packager needs: both
// output streams in one capture, the launcher's own environment.
struct LaunchOptions {
    // Standard error goes to ProcessOutcome::error_output instead of output.
    bool separate_error = false;
    // Set in the program's environment; a name that is empty or holds "="
    // makes the start fail.
    Environment environment = {};
};

// A program's captured output is kept in memory up to this many bytes from
// its start and as many from its end, however much it wrote; what lies
// between is left out, and output_cut_note says how much.
inline constexpr uint64_t OUTPUT_KEPT_AT_EACH_END = 1024 * 1024;

// The line put where output was left out.
inline std::string output_cut_note(uint64_t left_out) {
    return "\n[... " + std::to_string(left_out) + " bytes of output left out ...]\n";
}

// A captured output of `size` bytes as it is kept: all of it, or its first
// and last OUTPUT_KEPT_AT_EACH_END bytes with output_cut_note between, so
// that no output can take more memory than that. `read_part(offset, count,
// out)` appends that many bytes of the capture from that offset.
template <typename ReadPart>
std::string kept_output(uint64_t size, ReadPart read_part) {
    std::string out;
    if (size <= 2 * OUTPUT_KEPT_AT_EACH_END) {
        read_part(0, size, out);
        return out;
    }
    read_part(0, OUTPUT_KEPT_AT_EACH_END, out);
    out += output_cut_note(size - 2 * OUTPUT_KEPT_AT_EACH_END);
    read_part(size - OUTPUT_KEPT_AT_EACH_END, OUTPUT_KEPT_AT_EACH_END, out);
    return out;
}

// What became of one started program. Both texts are the bytes the program
// wrote, line ends untouched; on POSIX systems a program ended by a signal
// has the line "ended by signal N" added after what it wrote to standard
// error.
struct ProcessOutcome {
    bool exited = false;  // false when waiting failed or the program was killed by a signal
    int exit_status = -1; // the program's exit status when exited
    // What it wrote to standard output, and to standard error too unless
    // that was asked for separately (its first and last part when it wrote
    // more than twice OUTPUT_KEPT_AT_EACH_END).
    std::string output;
    std::string error_output;  // standard error with LaunchOptions::separate_error; else empty
    // The program was still going at the deadline of wait_until and was
    // stopped (killed); `exited` is then false.
    bool stopped_at_deadline = false;
};

using Deadline = std::chrono::steady_clock::time_point;

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;

    // Starts `program` with `args` (argv[1..], passed as they are, never
    // through a shell) and `working_dir` as its current directory, with its
    // standard input empty and its standard output and standard error
    // captured as `options` say. `program` is taken as it is: no PATH search
    // (find_program does that). Returns a handle >= 0 to wait on, or -1 with
    // the reason in `error` (kind process). Does not wait.
    virtual int start(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& working_dir, Error& error,
                      const LaunchOptions& options = {}) = 0;

    // Waits for a started program to end and returns its outcome. Each
    // handle is waited for once.
    virtual ProcessOutcome wait(int handle) = 0;

    // Waits as wait() does, but no later than `deadline`: a program still
    // going then is killed, waited for, and its outcome says
    // stopped_at_deadline (with what it wrote until then). A launcher that
    // cannot stop programs (a test's fake) only waits.
    virtual ProcessOutcome wait_until(int handle, Deadline deadline) {
        (void)deadline;
        return wait(handle);
    }
};

// The launcher of the running operating system.
std::unique_ptr<ProcessLauncher> make_os_launcher();

// The folder that holds the running program's own executable (empty when it
// cannot be told).
std::filesystem::path executable_dir();

// Finds a program by its base name (".exe" is added on Windows): first in
// `beside` when that is not empty, then in the folders of PATH. Empty when
// it is found nowhere.
std::filesystem::path find_program(const std::string& name, const std::filesystem::path& beside);

}  // namespace kopra::platform
