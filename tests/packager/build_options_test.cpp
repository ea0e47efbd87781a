// KOPRA as a step of a build: --output, --depfile, --jobs and the progress
// line. The command line and the whole runs go through the real program
// where the console and the files left behind matter, in process where a
// launcher has to watch the compressor runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "format/packed_file.h"
#include "packager/command_line.h"
#include "packager/driver.h"
#include "packager/progress.h"
#include "platform/pending_file.h"
#include "platform/worker_pool.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace kopra {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::TempDir;

const std::string& BANNER = test::KOPRA_BANNER;

using test::seeded_bmp;

void make_set(const fs::path& root) { test::make_small_theme_tree(root); }

// Every file below `dir`, relative, sorted.
std::vector<std::string> files_below(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) out.push_back(e.path().lexically_relative(dir).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

RunResult kopra(const std::vector<std::string>& args, const fs::path& cwd) {
    return test::run_program(test::bin_path("KOPRA"), args, cwd);
}

// A wrong value of the new options is a wrong command line: the reason and
// the usage on standard error, status 2, no banner, nothing written (no
// output folder made, no dependency file).
TEST(BuildOptions, UsageErrors) {
    TempDir wf;
    make_set(wf.path());
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"--jobs", "0"}, "--jobs 0: the number of jobs must be a whole number, 1 or more"},
        {{"-j", "0"}, "-j 0: the number of jobs must be a whole number, 1 or more"},
        {{"-j0"}, "-j 0: the number of jobs must be a whole number, 1 or more"},
        {{"--jobs=-2"}, "--jobs -2: the number of jobs must be a whole number, 1 or more"},
        {{"--jobs", "two"}, "--jobs two: the number of jobs must be a whole number, 1 or more"},
        {{"-j", "3x"}, "-j 3x: the number of jobs must be a whole number, 1 or more"},
        {{"-j", "+3"}, "-j +3: the number of jobs must be a whole number, 1 or more"},
        {{"--jobs", "99999999999999999999"},
         "--jobs 99999999999999999999: the number of jobs must be a whole number, 1 or more"},
        {{"--jobs"}, "--jobs needs a number, 1 or more"},
        {{"-j"}, "-j needs a number, 1 or more"},
        {{"--output"}, "--output needs a folder"},
        {{"--output="}, "--output needs a folder"},
        {{"--output", "0/icons/home.bmp"}, "--output 0/icons/home.bmp: not a folder"},
        {{"--depfile"}, "--depfile needs a file name"},
        {{"--depfile="}, "--depfile needs a file name"},
        {{"--output", "out", "--depfile", "d.d", "--bogus"}, "unknown option --bogus"},
        {{"--output", "out", "--depfile", "d.d", "-j", "2", "missing"}, "missing: not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const RunResult r = kopra(c.args, wf.path());
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "KOPRA: " + c.reason + "\n" + console::USAGE);
        EXPECT_EQ(r.status, EXIT_USAGE);
        EXPECT_EQ(test::theme_set_files(wf.path()), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(wf / "out"));
        EXPECT_FALSE(fs::exists(wf / "d.d"));
    }
}

TEST(BuildOptions, EveryFormOfTheValuesIsRead) {
    const struct {
        std::vector<std::string> args;
        unsigned jobs;
        const char* output;
        const char* depfile;
    } cases[] = {
        {{}, 0, "", ""},
        {{"--jobs", "3"}, 3, "", ""},
        {{"--jobs=12"}, 12, "", ""},
        {{"-j", "1"}, 1, "", ""},
        {{"-j4", "-j", "2"}, 2, "", ""},  // a later one wins
        {{"--output", "o", "--depfile", "d"}, 0, "o", "d"},
        {{"--output=-o", "--depfile=-d"}, 0, "-o", "-d"},
        // After "--" every word is the folder, not an option.
        {{"--output", "--", "--"}, 0, "--", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args.front());
        const CommandLine line = parse_command_line(c.args);
        EXPECT_EQ(line.action, CommandLine::Action::run) << line.problem;
        EXPECT_EQ(line.options.jobs, c.jobs);
        EXPECT_EQ(line.options.output_folder, fs::path(c.output));
        EXPECT_EQ(line.options.depfile, fs::path(c.depfile));
    }
}

// With --output the files go under DIR, made as needed, and nothing is
// written in FOLDER; the files are the ones a run in FOLDER makes.
TEST(BuildOptions, OutputFolderHoldsTheFilesAndTheSetFolderNothing) {
    for (const bool zip : {true, false}) {
        SCOPED_TRACE(zip ? "packed" : "--no-zip");
        TempDir wf, plain;
        make_set(wf / "set");
        make_set(plain.path());
        const std::vector<std::string> sources = files_below(wf / "set");
        std::vector<std::string> args;
        if (!zip) args.push_back("--no-zip");
        const RunResult direct = kopra(args, plain.path());
        ASSERT_EQ(direct.status, EXIT_OK) << direct.err;

        args.insert(args.end(), {"--output", "build/deep/out", "set"});
        const RunResult r = kopra(args, wf.path());
        EXPECT_EQ(r.status, EXIT_OK) << r.err;
        EXPECT_EQ(r.out, direct.out);
        EXPECT_EQ(r.err, direct.err);
        EXPECT_EQ(files_below(wf / "set"), sources);
        const fs::path out = wf / "build" / "deep" / "out";
        const std::vector<std::string> made = test::theme_set_files(out);
        EXPECT_EQ(made, test::theme_set_files(plain.path()));
        EXPECT_EQ(made.size(), 3u);
        for (const std::string& file : made) EXPECT_EQ(test::read_file(out / file), test::read_file(plain / file)) << file;
    }
}

// A failed run with --output writes nothing there either, and a run that
// cannot make the output folder fails with the reason.
TEST(BuildOptions, OutputFolderOfAFailedRun) {
    TempDir wf;
    make_set(wf / "set");
    test::write_file(wf / "set" / "0" / "icons" / "zbroken.bmp", std::string("not a picture"));
    RunResult r = kopra({"--output", "out", "set"}, wf.path());
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.out, BANNER + console::CANNOT_WRITE + console::CLOSING_LINE);
    EXPECT_EQ(files_below(wf / "out"), std::vector<std::string>{});

    fs::remove(wf / "set" / "0" / "icons" / "zbroken.bmp");
    test::write_file(wf / "blocked" / "0", std::string("a file where theme 0's folder goes"));
    r = kopra({"--output", "blocked", "set"}, wf.path());
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.out, BANNER + console::CANNOT_WRITE + console::CLOSING_LINE);
    EXPECT_NE(r.err.find("cannot make the folder"), std::string::npos) << r.err;
    EXPECT_EQ(files_below(wf / "blocked"), std::vector<std::string>{"0"});
    EXPECT_EQ(test::theme_set_files(wf / "set"), std::vector<std::string>{});
}

// --quiet: a run that ends with status 0 prints nothing on standard output;
// any other run prints its lines as without it. Standard error, the status
// and the files are those of the same run without --quiet.
TEST(BuildOptions, QuietHoldsBackTheLinesOfASuccessfulRunOnly) {
    const struct {
        const char* what;
        void (*make)(const fs::path& root);
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"packed", make_set, {}, EXIT_OK},
        {"not packed, with a warning",
         [](const fs::path& root) {
             make_set(root);
             test::write_file(root / "1" / "icons" / "extra.bmp", seeded_bmp(2, 2, 4));
         },
         {"--no-zip", "--output", "out"}, EXIT_OK},
        {"a picture that fails",
         [](const fs::path& root) {
             make_set(root);
             test::write_file(root / "0" / "icons" / "zbroken.bmp", std::string("not a picture"));
         },
         {}, EXIT_FAILED},
        {"no theme folder", [](const fs::path& root) { test::write_file(root / "notes.txt", std::string("x")); }, {},
         EXIT_FAILED},
        {"over budget", make_set, {"--budget", "10"}, EXIT_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir plain, quiet;
        c.make(plain.path());
        c.make(quiet.path());
        const RunResult expected = kopra(c.args, plain.path());
        ASSERT_EQ(expected.status, c.status) << expected.err;
        std::vector<std::string> args = {"--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = kopra(args, quiet.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.status == EXIT_OK ? "" : expected.out);
        // Standard error names the folder of each run: the same once it is named alike.
        std::string err = expected.err;
        for (size_t at; (at = err.find(plain.path().string())) != std::string::npos;) {
            err.replace(at, plain.path().string().size(), quiet.path().string());
        }
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(files_below(quiet.path()), files_below(plain.path()));
    }
}

// The hand-off and its tidying work in DIR: the compressor starts there,
// and a temporary file that a dead run left there is removed.
TEST(BuildOptions, HandOffRunsInTheOutputFolder) {
    TempDir wf;
    make_set(wf / "set");
    const fs::path out = wf / "out";
    fs::create_directories(out);
    // No process has this id: the file is left over from a killed run.
    const std::string stale = "Index.bin" + platform::PendingFile::temporary_suffix(4194303, 0xabcdef01);
    test::write_file(out / stale, std::string("left over"));
    const RunResult r = kopra({"--output", "out", "set"}, wf.path());
    EXPECT_EQ(r.status, EXIT_OK) << r.err;
    EXPECT_EQ(files_below(out), (std::vector<std::string>{"0/Theme.bin.gz", "1/Theme.bin.gz", "Index.bin.gz"}));
    EXPECT_EQ(test::theme_set_files(wf / "set"), std::vector<std::string>{});
}

// Starts nothing: each "run" packs its file with the library when waited
// for, and the launcher notes how many runs were under way at once and the
// folder each started in.
class CountingLauncher : public platform::ProcessLauncher {
public:
    std::vector<fs::path> folders;
    size_t most_at_once = 0;
    std::vector<std::string> events;  // "start <file>" / "end <file>", in order

    int start(const fs::path&, const std::vector<std::string>& args, const fs::path& working_dir, Error&,
              const platform::LaunchOptions&) override {
        folders.push_back(working_dir);
        files_.push_back(working_dir / args.back());
        events.push_back("start " + args.back());
        ++running_;
        most_at_once = std::max(most_at_once, running_);
        return static_cast<int>(files_.size() - 1);
    }
    platform::ProcessOutcome wait(int handle) override {
        const fs::path& source = files_.at(static_cast<size_t>(handle));
        --running_;
        events.push_back("end " + source.lexically_relative(folders.at(static_cast<size_t>(handle))).string());
        std::vector<uint8_t> packed;
        platform::ProcessOutcome outcome;
        if (Error error; !pack_buffer(test::read_file(source), 9, packed, error)) return outcome;
        fs::path target = source;
        target += ".gz";
        test::write_file(target, packed);
        outcome.exited = true;
        outcome.exit_status = 1;
        return outcome;
    }

private:
    std::vector<fs::path> files_;
    size_t running_ = 0;
};

TEST(BuildOptions, JobsLimitTheCompressorRunsAtOnce) {
    const struct {
        unsigned jobs;
        size_t most;
    } cases[] = {
        {1, 1},
        {2, 2},
        {3, 3},
        {40, 5},  // never more than there are files
        {0, 5},  // no limit: every run at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jobs);
        TempDir wf;
        for (const char* theme : {"0", "1", "2", "3"}) test::write_file(wf / theme / "a.bmp", seeded_bmp(3, 2, 1));
        CountingLauncher launcher;
        std::ostringstream out, err, diagnostics;
        ZipTools tools{launcher, fs::path("/nowhere/ORB_ZIP"), diagnostics};
        RunOptions options;
        options.jobs = c.jobs;
        options.output_folder = wf / "out";
        ASSERT_EQ(run_packager(wf.path(), out, err, tools, options), EXIT_OK) << err.str() << diagnostics.str();
        EXPECT_EQ(launcher.most_at_once, c.most);
        EXPECT_EQ(launcher.folders, std::vector<fs::path>(5, wf / "out"));
        EXPECT_EQ(test::theme_set_files(wf / "out").size(), 5u);
        if (c.jobs == 1) {
            // One at a time, in the hand-off's order.
            const std::vector<std::string> expected = {
                "start Index.bin", "end Index.bin",
                "start " + fs::path("0/Theme.bin").make_preferred().string(),
                "end " + fs::path("0/Theme.bin").make_preferred().string(),
                "start " + fs::path("1/Theme.bin").make_preferred().string(),
                "end " + fs::path("1/Theme.bin").make_preferred().string(),
                "start " + fs::path("2/Theme.bin").make_preferred().string(),
                "end " + fs::path("2/Theme.bin").make_preferred().string(),
                "start " + fs::path("3/Theme.bin").make_preferred().string(),
                "end " + fs::path("3/Theme.bin").make_preferred().string()};
            EXPECT_EQ(launcher.events, expected);
        }
    }
}

// --jobs 100000 started one loading thread per picture: the loads are
// processor work, so their threads stop at the processor count whatever
// --jobs asks (the compressor runs keep their limit, above).
TEST(BuildOptions, JobsNeverStartMoreLoadingThreadsThanProcessors) {
    const size_t processors = platform::processor_count();
    TempDir wf;
    const size_t pictures = 3 * processors + 4;
    for (size_t i = 0; i < pictures; ++i) {
        test::write_file(wf / "0" / "icons" / ("p" + std::to_string(i) + ".bmp"),
                         seeded_bmp(3, 2, static_cast<uint8_t>(i)));
    }
    for (const unsigned jobs : {100000u, 2u, 0u}) {
        SCOPED_TRACE(jobs);
        std::atomic<size_t> started{0};
        platform::set_thread_starter([&](std::function<void()> work, std::thread& thread, Error& error) {
            ++started;
            return platform::start_system_thread(std::move(work), thread, error);
        });
        CountingLauncher launcher;
        std::ostringstream out, err, diagnostics;
        ZipTools tools{launcher, fs::path("/nowhere/ORB_ZIP"), diagnostics};
        RunOptions options;
        options.zip = false;  // the loads' threads alone
        options.jobs = jobs;
        options.output_folder = wf / ("out" + std::to_string(jobs));
        const int status = run_packager(wf.path(), out, err, tools, options);
        platform::set_thread_starter({});
        ASSERT_EQ(status, EXIT_OK) << err.str();
        // The calling thread is one of the workers.
        const size_t workers = jobs == 0 ? processors : std::min<size_t>(jobs, processors);
        EXPECT_EQ(started.load(), workers - 1);
        EXPECT_TRUE(fs::exists(wf / ("out" + std::to_string(jobs)) / "Index.bin"));
    }
}

// The dependency file of a successful run: the outputs, then every folder
// listed and every picture read. A failed run writes none and leaves an
// earlier one as it was.
TEST(BuildOptions, DepfileIsWrittenOnlyAfterASuccessfulRun) {
    TempDir wf;
    make_set(wf / "set");
    fs::create_directories(wf / "set" / "0" / "empty");
    fs::create_directories(wf / "set" / "notes");  // not a theme folder: not listed below
    RunResult r = kopra({"--output", "out", "--depfile", "set.d", "set"}, wf.path());
    ASSERT_EQ(r.status, EXIT_OK) << r.err;
    const auto p = [&](const char* relative) { return (wf / fs::path(relative).make_preferred()).string(); };
    const std::string expected = p("out/Index.bin.gz") + " " + p("out/0/Theme.bin.gz") + " " +
                                 p("out/1/Theme.bin.gz") + ": \\\n " + p("set") + " \\\n " + p("set/0") +
                                 " \\\n " + p("set/0/empty") + " \\\n " + p("set/0/icons") + " \\\n " +
                                 p("set/0/menu") + " \\\n " + p("set/1") + " \\\n " + p("set/1/icons") +
                                 " \\\n " + p("set/0/icons/home.bmp") + " \\\n " + p("set/0/menu/bar.bmp") +
                                 " \\\n " + p("set/1/icons/home.bmp") + "\n";
    EXPECT_EQ(test::read_text(wf / "set.d"), expected);
    EXPECT_EQ(files_below(wf.path()).size(), files_below(wf / "set").size() + 3 + 1) << "no temporary file is left";

    // --no-zip: the .bin files are the targets.
    r = kopra({"--no-zip", "--output", "bins", "--depfile", "bins.d", "set"}, wf.path());
    ASSERT_EQ(r.status, EXIT_OK) << r.err;
    EXPECT_EQ(test::read_text(wf / "bins.d").rfind(p("bins/Index.bin") + " " + p("bins/0/Theme.bin") + " " +
                                                       p("bins/1/Theme.bin") + ": \\\n",
                                                   0),
              0u);

    test::write_file(wf / "set" / "0" / "menu" / "broken.bmp", std::string("not a picture"));
    r = kopra({"--output", "out", "--depfile", "set.d", "set"}, wf.path());
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(test::read_text(wf / "set.d"), expected);

    // A dependency file that cannot be written (its name is taken by a
    // folder) fails the run before the set is committed: the earlier
    // outputs stay as they were. (A folder of it that is not there is a
    // wrong command line: output_refusal_test.cpp.)
    fs::remove(wf / "set" / "0" / "menu" / "broken.bmp");
    test::write_file(wf / "set" / "0" / "menu" / "bar.bmp", seeded_bmp(3, 2, 9));
    const test::FileSnapshot earlier_outputs = test::snapshot_but_pictures(wf / "out");
    fs::create_directories(wf / "taken" / "set.d" / "inside");
    r = kopra({"--output", "out", "--depfile", "taken/set.d", "set"}, wf.path());
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.out, BANNER + console::CANNOT_WRITE + console::CLOSING_LINE);
    EXPECT_EQ(test::snapshot_but_pictures(wf / "out"), earlier_outputs);
    // (The name is the one given, in the system's own separators.)
    EXPECT_NE(r.err.find("KOPRA: taken"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("set.d: "), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(wf / "taken" / "set.d" / "inside"));
}

#ifndef _WIN32
// A name that no Make rule can hold stops the run before anything is
// written, like a picture that fails.
TEST(BuildOptions, NameWithALineBreakStopsADepfileRun) {
    TempDir wf;
    make_set(wf / "set");
    test::write_file(wf / "set" / "0" / "menu" / "two\nlines.bmp", seeded_bmp(2, 2, 4));
    const RunResult r = kopra({"--output", "out", "--depfile", "set.d", "set"}, wf.path());
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.out, BANNER + console::CANNOT_WRITE + console::CLOSING_LINE);
    EXPECT_NE(r.err.find("cannot be named in a dependency file"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(wf / "out"));
    EXPECT_FALSE(fs::exists(wf / "set.d"));
    // Without --depfile the same set packs.
    EXPECT_EQ(kopra({"--output", "out", "set"}, wf.path()).status, EXIT_OK);
}
#endif

// What the terminal shows after `raw`: carriage returns go back to the line's
// start, other bytes overwrite, line feeds start a new line.
std::vector<std::string> screen_lines(const std::string& raw) {
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (char c : raw) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column >= line.size()) line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    return lines;
}

// Refuses every start, as a compressor that cannot be found would.
class RefusingLauncher : public platform::ProcessLauncher {
public:
    int start(const fs::path&, const std::vector<std::string>&, const fs::path&, Error& error,
              const platform::LaunchOptions&) override {
        error = Error(ErrorKind::process, "no such program");
        return -1;
    }
    platform::ProcessOutcome wait(int) override { return {}; }
};

// A hand-off that fails at a terminal: its lines come after the progress
// line is erased, each whole on its own line of the screen.
TEST(BuildOptions, HandOffLinesFollowTheErasedProgressLine) {
    TempDir wf;
    make_set(wf.path());
    RefusingLauncher launcher;
    std::ostringstream out, terminal;  // standard error and the diagnostics are one terminal
    ZipTools tools{launcher, fs::path("/nowhere/ORB_ZIP"), terminal};
    RunOptions options;
    options.progress = true;
    EXPECT_EQ(run_packager(wf.path(), out, terminal, tools, options), EXIT_FAILED);
    EXPECT_EQ(out.str(), BANNER + console::ZIP_FAILED + console::CLOSING_LINE);
    const std::vector<std::string> screen = screen_lines(terminal.str());
    ASSERT_EQ(screen.size(), 4u) << terminal.str();  // three failed runs and the empty last line
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(screen[i].rfind("KOPRA: " + wf.path().string(), 0), 0u) << screen[i];
        EXPECT_NE(screen[i].find("could not be started: no such program"), std::string::npos) << screen[i];
        EXPECT_EQ(screen[i].find("pictures loaded"), std::string::npos) << screen[i];
    }
    EXPECT_EQ(screen[3].find_first_not_of(' '), std::string::npos) << screen[3];
}

TEST(BuildOptions, ProgressText) {
    using std::chrono::milliseconds;
    const struct {
        size_t loaded, pictures, packed, themes;
        milliseconds passed;
        const char* text;
    } cases[] = {
        {0, 480, 0, 3, milliseconds(0), "KOPRA: 0/480 pictures loaded, 0/3 themes packed, 0.0 s"},
        {120, 480, 1, 3, milliseconds(2449), "KOPRA: 120/480 pictures loaded, 1/3 themes packed, 2.4 s"},
        {7, 7, 0, 0, milliseconds(61050), "KOPRA: 7/7 pictures loaded, 61.0 s"},  // --no-zip: no hand-off
    };
    for (const auto& c : cases) {
        EXPECT_EQ(progress_text(c.loaded, c.pictures, c.packed, c.themes, c.passed), c.text);
    }
}

// The line is drawn in place with a carriage return, a shorter text covers
// what is left of a longer one with spaces, and hiding leaves the line
// empty. A disabled line writes nothing at all.
TEST(BuildOptions, ProgressLineDrawsInPlaceAndErases) {
    std::ostringstream terminal;
    {
        ProgressLine line(terminal, true);
        line.counts.pictures_total = 12;
        line.counts.pictures_loaded = 10;
        line.show();
        line.hide();
        const std::string drawn = terminal.str();
        ASSERT_EQ(drawn.rfind("\rKOPRA: 10/12 pictures loaded, ", 0), 0u) << drawn;
        const size_t length = drawn.find('\r', 1) - 1;
        EXPECT_EQ(drawn.substr(length + 1), "\r" + std::string(length, ' ') + "\r");
    }
    std::ostringstream pipe;
    {
        ProgressLine line(pipe, false);
        line.counts.pictures_total = 3;
        line.show();
        std::this_thread::sleep_for(ProgressLine::REDRAW_INTERVAL * 2);
        line.hide();
    }
    EXPECT_EQ(pipe.str(), "");
}

#ifndef _WIN32
// Runs KOPRA in `cwd` with standard error on a pseudo-terminal and standard
// output into a pipe; gives what each received and the exit status.
RunResult run_on_terminal(const std::vector<std::string>& args, const fs::path& cwd) {
    RunResult result;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
    int out_pipe[2];
    if (pipe(out_pipe) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, master);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const std::string program = test::bin_path("KOPRA").string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(slave);
    close(out_pipe[1]);
    if (spawned != 0) return result;
    // Standard output is small; it is read after the terminal has closed.
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            result.err.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child has closed the terminal
        }
    }
    for (ssize_t n; (n = read(out_pipe[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, static_cast<size_t>(n));
    close(master);
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// At a terminal the line shows while the run works and is gone at the end;
// in a pipe standard error gets not one byte more.
TEST(BuildOptions, ProgressOnATerminalOnly) {
    TempDir wf;
    make_set(wf / "set");
    const RunResult tty = run_on_terminal({"--output", "tty", "set"}, wf.path());
    ASSERT_EQ(tty.status, EXIT_OK) << tty.err;
    EXPECT_EQ(tty.out, BANNER + console::ZIP_CREATED + console::CLOSING_LINE);
    EXPECT_NE(tty.err.find("\rKOPRA: 0/3 pictures loaded, 0/2 themes packed, "), std::string::npos) << tty.err;
    EXPECT_NE(tty.err.find("3/3 pictures loaded"), std::string::npos) << tty.err;
    const std::vector<std::string> screen = screen_lines(tty.err);
    ASSERT_EQ(screen.size(), 1u) << tty.err;
    EXPECT_EQ(screen[0].find_first_not_of(' '), std::string::npos) << "the line is erased: " << screen[0];

    const RunResult piped = kopra({"--output", "piped", "set"}, wf.path());
    EXPECT_EQ(piped.status, EXIT_OK);
    EXPECT_EQ(piped.out, tty.out);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(test::read_file(wf / "piped" / "Index.bin.gz"), test::read_file(wf / "tty" / "Index.bin.gz"));
}
#endif

// --quiet draws no progress line where standard error is a terminal.
TEST(BuildOptions, QuietDrawsNoProgressLine) {
    TempDir wf;
    make_set(wf.path());
    RefusingLauncher launcher;
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "--quiet" : "without --quiet");
        std::ostringstream out, terminal;
        ZipTools tools{launcher, fs::path("/nowhere/ORB_ZIP"), terminal};
        std::vector<std::string> args = {"--no-zip"};
        if (quiet) args.push_back("--quiet");
        EXPECT_EQ(run_command_line(args, wf.path(), out, terminal, tools, true), EXIT_OK);
        EXPECT_EQ(out.str(), quiet ? "" : BANNER + console::BIN_CREATED + console::CLOSING_LINE);
        EXPECT_EQ(terminal.str().find("pictures loaded") != std::string::npos, !quiet) << terminal.str();
    }
}

}  // namespace
}  // namespace kopra
