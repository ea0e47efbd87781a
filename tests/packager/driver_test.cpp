// The packager's whole run, in process, with a launcher that packs with the
// compressor library instead of starting ORB_ZIP: exact console lines, exit
// status, what is left on disk, and what failures report on standard error.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "format/packed_file.h"
#include "packager/command_line.h"
#include "packager/driver.h"
#include "packager/picture/picture.h"
#include "format/rle.h"
#include "platform/worker_pool.h"
#include "format/theme_files.h"
#include "support/test_support.h"

#ifndef _WIN32
#include "discovery_test_tree.h"
#endif

namespace kopra {
namespace {

namespace fs = std::filesystem;
using test::Rgb;
using test::TempDir;
using test::write_file;

// Plays ORB_ZIP's part: on wait it packs the file into "<file>.gz" with the
// compressor library and exits 1, or refuses every start.
class PackingLauncher : public platform::ProcessLauncher {
public:
    bool refuse = false;
    std::vector<std::string> started;  // the file argument of each start, in order
    std::vector<std::string> levels;   // the level option of each start, in order

    int start(const fs::path&, const std::vector<std::string>& args, const fs::path& working_dir,
              Error& error, const platform::LaunchOptions&) override {
        started.push_back(args.empty() ? "" : args.back());
        levels.push_back(args.size() == 3 ? args[1] : "");
        if (refuse) {
            error = Error(ErrorKind::process, "cannot start");
            return -1;
        }
        dirs_.push_back(working_dir);
        files_.push_back(args.back());
        return static_cast<int>(files_.size() - 1);
    }
    platform::ProcessOutcome wait(int handle) override {
        const auto i = static_cast<size_t>(handle);
        const fs::path source = dirs_.at(i) / files_.at(i);
        std::vector<uint8_t> packed;
        platform::ProcessOutcome outcome;
        if (Error error; !pack_buffer(test::read_file(source), 9, packed, error)) return outcome;
        fs::path target = source;
        target += ".gz";
        write_file(target, packed);
        outcome.exited = true;
        outcome.exit_status = 1;
        return outcome;
    }

private:
    std::vector<fs::path> dirs_;
    std::vector<std::string> files_;
};

struct RunOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

// A packager run in `wf` with its own launcher.
struct Harness {
    PackingLauncher launcher;
    std::ostringstream out, err, diagnostics;
    ZipTools tools{launcher, fs::path("/nowhere/ORB_ZIP"), diagnostics};

    RunOutcome run(const fs::path& wf) {
        RunOutcome r;
        r.status = run_packager(wf, out, err, tools);
        r.out = out.str();
        r.err = err.str() + diagnostics.str();
        return r;
    }
};

std::string banner() {
    return std::string(console::BANNER_RULE) + console::BANNER_TITLE + console::BANNER_RULE;
}
std::string console_of(const std::string& outcome) {
    return banner() + outcome + console::CLOSING_LINE;
}

std::vector<uint8_t> picture(int32_t w, int32_t h, uint8_t blue565 = 3) {
    return test::make_bmp24(w, h, [&](int32_t x, int32_t) {
        return Rgb{0, 0, uint8_t(((x % 2) ? blue565 : 1) << 3)};
    });
}
std::vector<uint8_t> not_a_bmp() { return {'P', 'N', 'G', 0, 0, 0, 0, 0}; }

// Relative paths with the system's separator.
std::vector<std::string> native(std::initializer_list<const char*> paths) {
    std::vector<std::string> out;
    for (const char* p : paths) out.push_back(fs::path(p).make_preferred().string());
    return out;
}

// Every file below `dir`, relative, sorted.
std::vector<std::string> files_below(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) out.push_back(e.path().lexically_relative(dir).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// --max starts every compressor run at its strongest level; nothing else
// of the run changes.
TEST(Driver, MaxStartsEveryRunAtTheStrongestLevel) {
    const struct {
        std::vector<std::string> args;
        const char* level;
    } cases[] = {{{}, "-9"}, {{"--max"}, "-12"}, {{"--max", "--strict"}, "-12"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        TempDir wf;
        write_file(wf / "0" / "menu" / "a.bmp", picture(4, 3));
        write_file(wf / "2" / "menu" / "a.bmp", picture(4, 3, 9));
        PackingLauncher launcher;
        std::ostringstream out, err, diagnostics;
        ZipTools tools{launcher, fs::path("/nowhere/ORB_ZIP"), diagnostics};
        std::vector<std::string> args = c.args;
        args.push_back(wf.path().string());
        EXPECT_EQ(run_command_line(args, fs::current_path(), out, err, tools), EXIT_OK) << err.str();
        EXPECT_EQ(out.str(), console_of(console::ZIP_CREATED));
        EXPECT_EQ(launcher.started, native({"Index.bin", "0/Theme.bin", "2/Theme.bin"}));
        EXPECT_EQ(launcher.levels, std::vector<std::string>(3, c.level));
    }
}

TEST(Driver, BannerAndClosingLineTexts) {
    EXPECT_EQ(std::string(console::BANNER_RULE), std::string(48, '-') + "\n");
    EXPECT_EQ(banner(),
              "------------------------------------------------\n"
              " VELA Theme Resource Packager V0.1 (2008.08.22) \n"
              "------------------------------------------------\n");
    std::ostringstream out, err;
    Console c{out, err};
    print_banner(c);
    print_closing_line(c);
    EXPECT_EQ(out.str(), banner() + "All of processing is complented.\n");
    EXPECT_EQ(err.str(), "");
}

// A theme whose load is stopped by an exception: only a failed allocation
// is "not enough memory"; anything else is named in its own words. (Every
// exception was once reported as not enough memory.)
TEST(Driver, WhatStoppedALoadIsNamedAsWhatItIs) {
    const fs::path theme = fs::path("w") / "3";
    const Error memory = load_stopped(std::bad_alloc(), theme);
    EXPECT_EQ(memory.kind, ErrorKind::memory);
    EXPECT_EQ(memory.to_line("KOPRA"), "KOPRA: " + theme.string() + ": " + console::OUT_OF_MEMORY);

    const Error other = load_stopped(std::runtime_error("a name the system cannot convert"), theme);
    EXPECT_NE(other.kind, ErrorKind::memory);
    EXPECT_EQ(other.to_line("KOPRA"), "KOPRA: " + theme.string() +
                                          ": loading the theme's pictures stopped: a name the system cannot convert");
}

TEST(Driver, NoThemeFolder) {
    TempDir wf;
    write_file(wf / "1" , std::string("a file named by a digit"));
    write_file(wf / "x" / "a.bmp", picture(2, 2));
    Harness h;
    const RunOutcome r = h.run(wf.path());
    EXPECT_EQ(r.out, console_of(std::string(console::NO_THEME_FOLDER) + console::NOTHING_LOADED));
    EXPECT_EQ(r.status, EXIT_FAILED);
    // The outcome line names no folder; standard error names the one looked in.
    EXPECT_EQ(r.err, "KOPRA: " + wf.path().string() + ": " + console::NO_THEME_FOLDER_HERE + "\n");
    EXPECT_EQ(files_below(wf.path()), (std::vector<std::string>{"1", "x/a.bmp"}));
    EXPECT_TRUE(h.launcher.started.empty());
}

TEST(Driver, ThemeZeroWithoutPictures) {
    TempDir wf;
    write_file(wf / "0" / "menu" / "a.BMP", picture(2, 2));  // capitals: not a picture
    write_file(wf / "0" / "readme.txt", std::string("text"));
    fs::create_directories(wf / "4");
    Harness h;
    const RunOutcome r = h.run(wf.path());
    EXPECT_EQ(r.out, console_of(console::NO_PICTURES));
    EXPECT_EQ(r.status, EXIT_FAILED);
    // The capitals are what leaves the theme without pictures: the author is told.
    EXPECT_EQ(r.err, std::string(console::WARNING_REPORTER) + ": " + (wf / "0" / "menu" / "a.BMP").string() +
                         ": " + console::NOT_TAKEN + "\n" + console::WARNING_REPORTER + ": " +
                         console::ONE_WARNING + "\n");
    EXPECT_FALSE(fs::exists(wf / "Index.bin"));
    EXPECT_FALSE(fs::exists(wf / "0" / "Theme.bin"));
    EXPECT_TRUE(h.launcher.started.empty());
}

TEST(Driver, SuccessfulRunPacksEveryFileAndPrintsFiveLines) {
    TempDir wf;
    write_file(wf / "0" / "menu" / "a.bmp", picture(4, 3));
    write_file(wf / "0" / "menu" / "b.bmp", picture(2, 2));
    write_file(wf / "0" / "top.bmp", picture(1, 1));
    write_file(wf / "3" / "menu" / "a.bmp", picture(4, 3, 9));
    write_file(wf / "1", std::string("not a theme"));
    const fs::path before = fs::current_path();

    Harness h;
    // A trailing separator names the same folder.
    const RunOutcome r = h.run(wf.path().string() + "/");
    EXPECT_EQ(r.out, console_of(console::ZIP_CREATED));
    EXPECT_EQ(r.status, EXIT_OK);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fs::current_path(), before);  // the run never changes the current directory
    EXPECT_EQ(h.launcher.started, native({"Index.bin", "0/Theme.bin", "3/Theme.bin"}));
    EXPECT_EQ(files_below(wf.path()),
              (std::vector<std::string>{"0/Theme.bin.gz", "0/menu/a.bmp", "0/menu/b.bmp",
                                        "0/top.bmp", "1", "3/Theme.bin.gz", "3/menu/a.bmp",
                                        "Index.bin.gz"}));

    // Both themes hold every picture at the same offsets; theme 3's own a.bmp
    // differs from theme 0's, its b.bmp and top.bmp are theme 0's.
    std::vector<uint8_t> index, theme0, theme3;
    Error error;
    ASSERT_TRUE(unpack_buffer(test::read_file(wf / "Index.bin.gz"), index, error)) << error.message;
    ASSERT_TRUE(unpack_buffer(test::read_file(wf / "0" / "Theme.bin.gz"), theme0, error)) << error.message;
    ASSERT_TRUE(unpack_buffer(test::read_file(wf / "3" / "Theme.bin.gz"), theme3, error)) << error.message;
    EXPECT_EQ(load_le32(&index[8]), 2u);  // groups "menu" and "0"
    ASSERT_EQ(theme0.size(), theme3.size());
    EXPECT_NE(theme0, theme3);
    EXPECT_EQ(load_le32(&theme0[16]), RLE4_MAGIC_WORD);
}

// A worker thread that cannot be started (no memory for its stack, a
// process limit) is reported and the run goes on with the threads it has:
// the same lines, status and files as a run with every thread, never an
// abort. Here no thread at all can be started.
TEST(Driver, RunWithoutWorkerThreadsGivesTheSameSet) {
    auto make_tree = [](const fs::path& wf) {
        write_file(wf / "0" / "menu" / "a.bmp", picture(4, 3));
        write_file(wf / "0" / "menu" / "b.bmp", picture(2, 2));
        write_file(wf / "2" / "menu" / "a.bmp", picture(4, 3, 9));
        write_file(wf / "5" / "menu" / "b.bmp", picture(2, 2, 7));
    };
    TempDir with_threads, without;
    make_tree(with_threads.path());
    make_tree(without.path());
    Harness normal;
    const RunOutcome expected = normal.run(with_threads.path());
    ASSERT_EQ(expected.status, EXIT_OK) << expected.err;

    int refused = 0;
    platform::set_thread_starter([&](std::function<void()>, std::thread&, Error& error) {
        ++refused;
        error = Error(ErrorKind::process, "cannot start a worker thread: Resource temporarily unavailable");
        return false;
    });
    Harness h;
    const RunOutcome r = h.run(without.path());
    platform::set_thread_starter({});

    EXPECT_GT(refused, 0);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.status, EXIT_OK);
    // One line for each pool that could not start its threads (the loads,
    // with more than one processor, and the hand-off's checks), nothing else.
    const std::string line = "KOPRA: cannot start a worker thread: Resource temporarily unavailable\n";
    const std::string expected_err = platform::processor_count() > 1 ? line + line : line;
    EXPECT_EQ(r.err, expected_err);
    EXPECT_EQ(files_below(without.path()), files_below(with_threads.path()));
    for (const char* file : {"Index.bin.gz", "0/Theme.bin.gz", "2/Theme.bin.gz", "5/Theme.bin.gz"}) {
        EXPECT_EQ(test::read_file(without / file), test::read_file(with_threads / file)) << file;
    }
}

TEST(Driver, ThemesAreHandledInSlotOrder) {
    TempDir wf;
    for (const char* t : {"5", "0", "2"}) write_file(wf / t / "g" / "p.bmp", picture(2, 1));
    Harness h;
    std::ostringstream out, err;
    Console c{out, err};
    const RunOptions options;
    const LoadedThemes state = load_themes(wf.path(), options, c);
    EXPECT_EQ(state.theme_count, 3);
    EXPECT_TRUE(state.loaded);
    EXPECT_EQ(state.present,
              (std::array<bool, THEME_SLOTS>{true, false, true, false, false, true, false, false, false, false}));
    for (int n : {0, 2, 5}) {
        EXPECT_EQ(state.group_tables[static_cast<size_t>(n)].count(), 1u) << n;
        EXPECT_EQ(state.group_tables[static_cast<size_t>(n)].groups[0].pictures.at(0).path,
                  wf / std::to_string(n) / "g" / "p.bmp");
    }
    EXPECT_EQ(build_theme_files(state, options, h.tools, c), EXIT_OK);
    EXPECT_EQ(h.launcher.started,
              native({"Index.bin", "0/Theme.bin", "2/Theme.bin", "5/Theme.bin"}));
    EXPECT_EQ(out.str(), console::ZIP_CREATED);
}

TEST(Driver, MissingThemeZeroIsReported) {
    TempDir wf;
    write_file(wf / "3" / "menu" / "a.bmp", picture(2, 2));
    Harness h;
    const RunOutcome r = h.run(wf.path());
    EXPECT_EQ(r.out, console_of(console::NO_PICTURES));
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.err, "KOPRA: " + (wf / "0").string() + ": " + console::PATTERN_MISSING + "\n");
    EXPECT_FALSE(fs::exists(wf / "Index.bin"));
}

// A tree with a bad picture must never produce a silently shorter theme:
// every failure is named on standard error and no file is written.
TEST(Driver, FailedPicturesAreReportedAndNothingIsWritten) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
        std::string outcome;
        std::vector<std::string> bad;  // files named on standard error, in order
    };
    const std::vector<Case> cases = {
        {"theme 0's second picture",
         {{"0/menu/a.bmp", picture(2, 2)}, {"0/menu/b.bmp", not_a_bmp()}, {"0/menu/c.bmp", picture(2, 2)}},
         console::CANNOT_WRITE,
         {"0/menu/b.bmp"}},
        {"theme 0's only picture: the theme has no group",
         {{"0/menu/a.bmp", not_a_bmp()}},
         console::NO_PICTURES,
         {"0/menu/a.bmp"}},
        {"theme 2's own version of a picture",
         {{"0/menu/a.bmp", picture(2, 2)}, {"0/menu/b.bmp", picture(2, 2)}, {"2/menu/b.bmp", not_a_bmp()}},
         console::CANNOT_WRITE,
         {"2/menu/b.bmp"}},
        {"one bad picture in two themes",
         {{"0/a.bmp", picture(2, 2)}, {"0/b.bmp", picture(2, 2)}, {"1/b.bmp", not_a_bmp()},
          {"4/b.bmp", not_a_bmp()}},
         console::CANNOT_WRITE,
         {"1/b.bmp", "4/b.bmp"}},
        {"theme 0's bad picture stands in for theme 5's: named once",
         {{"0/a.bmp", picture(2, 2)}, {"0/b.bmp", not_a_bmp()}, {"5/a.bmp", picture(2, 2)}},
         console::CANNOT_WRITE,
         {"0/b.bmp"}},
        // One run names every bad picture, not only the first of each theme;
        // the outcome line stays the one the first failure gives.
        {"theme 0's first and third pictures",
         {{"0/menu/a.bmp", not_a_bmp()}, {"0/menu/b.bmp", picture(2, 2)}, {"0/menu/c.bmp", not_a_bmp()}},
         console::NO_PICTURES,
         {"0/menu/a.bmp", "0/menu/c.bmp"}},
        {"several bad pictures in several themes, each named once",
         {{"0/menu/a.bmp", picture(2, 2)}, {"0/menu/b.bmp", not_a_bmp()}, {"0/menu/c.bmp", not_a_bmp()},
          {"0/menu/d.bmp", picture(2, 2)}, {"1/menu/d.bmp", not_a_bmp()}, {"4/menu/a.bmp", picture(2, 2)},
          {"4/menu/d.bmp", not_a_bmp()}, {"5/notes.txt", {'x'}}},
         console::CANNOT_WRITE,
         {"0/menu/b.bmp", "0/menu/c.bmp", "1/menu/d.bmp", "4/menu/d.bmp"}},
    };
    for (const Case& c : cases) {
        TempDir wf;
        for (const auto& [name, bytes] : c.files) write_file(wf / name, bytes);
        Harness h;
        const RunOutcome r = h.run(wf.path());
        EXPECT_EQ(r.out, console_of(c.outcome)) << c.what;
        EXPECT_EQ(r.status, EXIT_FAILED) << c.what;
        std::istringstream lines(r.err);
        std::string line;
        size_t i = 0;
        while (std::getline(lines, line)) {
            ASSERT_LT(i, c.bad.size()) << c.what << ": " << line;
            const std::string prefix =
                "KOPRA: " + (wf / fs::path(c.bad[i]).make_preferred()).string() + ": ";
            EXPECT_EQ(line.substr(0, prefix.size()), prefix) << c.what;
            EXPECT_GT(line.size(), prefix.size()) << c.what << ": the reason is missing";
            ++i;
        }
        EXPECT_EQ(i, c.bad.size()) << c.what;
        EXPECT_FALSE(fs::exists(wf / "Index.bin")) << c.what;
        for (const char* t : {"0", "1", "2", "4", "5"}) {
            EXPECT_FALSE(fs::exists(wf / t / "Theme.bin")) << c.what;
        }
        EXPECT_TRUE(h.launcher.started.empty()) << c.what;
    }
}

#ifndef _WIN32
// A folder of theme 0's tree that cannot be listed would leave its pictures
// out of every theme: it is named and nothing is written.
TEST(Driver, FolderThatCannotBeListedStopsTheBuild) {
    TempDir wf;
    write_file(wf / "0" / "a" / "first.bmp", picture(2, 2));
    const fs::path top = test::make_too_deep_tree(wf / "0" / "b", picture(2, 2));
    ASSERT_FALSE(top.empty());
    Harness h;
    const RunOutcome r = h.run(wf.path());
    test::remove_too_deep_tree(top);
    EXPECT_EQ(r.out, console_of(console::CANNOT_WRITE));
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.err.rfind("KOPRA: " + top.string() + "/", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(": cannot list the folder: "), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_FALSE(fs::exists(wf / "Index.bin"));
    EXPECT_TRUE(h.launcher.started.empty());
}
#endif

TEST(Driver, FilesThatCannotBeWritten) {
    TempDir wf;
    write_file(wf / "0" / "a.bmp", picture(2, 2));
    write_file(wf / "Index.bin" / "keep", std::string("a folder stands where Index.bin goes"));
    Harness h;
    const RunOutcome r = h.run(wf.path());
    EXPECT_EQ(r.out, console_of(console::CANNOT_WRITE));
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.err.rfind("KOPRA: " + (wf / "Index.bin").string() + ": ", 0), 0u) << r.err;
    EXPECT_TRUE(h.launcher.started.empty());
}

TEST(Driver, HandOffThatFails) {
    TempDir wf;
    write_file(wf / "0" / "a.bmp", picture(2, 2));
    Harness h;
    h.launcher.refuse = true;
    const RunOutcome r = h.run(wf.path());
    EXPECT_EQ(r.out, console_of(console::ZIP_FAILED));
    EXPECT_EQ(r.status, EXIT_FAILED);  // not every packed file is there
    EXPECT_NE(r.err, "");
    EXPECT_TRUE(fs::exists(wf / "Index.bin"));  // the written files stay
    EXPECT_TRUE(fs::exists(wf / "0" / "Theme.bin"));
}

// The build without the compressor, with and without encoding.
TEST(Driver, ZipAndCompressOff) {
    for (bool compress : {false, true}) {
        TempDir wf;
        write_file(wf / "0" / "menu" / "a.bmp", picture(3, 3));
        Harness h;
        std::ostringstream out, err;
        Console c{out, err};
        RunOptions options;
        options.zip = false;
        options.compress = compress;
        print_banner(c);
        const LoadedThemes state = load_themes(wf.path(), options, c);
        const int status = build_theme_files(state, options, h.tools, c);
        print_closing_line(c);

        // No line end after the outcome: the closing line follows on the same line.
        EXPECT_EQ(out.str(), banner() + "Succees: Bin file is created!!All of processing is complented.\n");
        EXPECT_EQ(status, EXIT_OK);
        EXPECT_EQ(err.str(), "");
        EXPECT_TRUE(h.launcher.started.empty());
        ASSERT_TRUE(fs::exists(wf / "Index.bin"));
        const std::vector<uint8_t> theme = test::read_file(wf / "0" / "Theme.bin");
        ASSERT_GE(theme.size(), 16u + 16u);
        if (!compress) {
            // The PRI0 image of a 3 x 3 picture, 34 bytes, stands unencoded.
            EXPECT_EQ(load_le32(&theme[16]), PRI0_MAGIC_WORD);
            EXPECT_EQ(load_le32(&theme[20]), 3u);
            EXPECT_EQ(load_le32(&theme[24]), 3u);
            EXPECT_EQ(load_le32(&theme[28]), 16u);
            ASSERT_GE(theme.size(), 16u + 34u);
            EXPECT_EQ(load_le16(&theme[32]), 1u);  // first pixel, blue 1
            EXPECT_EQ(load_le16(&theme[34]), 3u);
        } else {
            EXPECT_EQ(load_le32(&theme[16]), RLE4_MAGIC_WORD);
        }
    }
}

TEST(Driver, NothingLoadedWhenTheWorkingFolderIsUnknown) {
    Harness h;
    const RunOutcome r = h.run(fs::path());
    EXPECT_EQ(r.out, console_of(std::string(console::NO_THEME_FOLDER) + console::NOTHING_LOADED));
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.err, std::string("KOPRA: ") + console::WORKING_FOLDER_UNKNOWN + "\n");
}

// The real program, started in a folder without themes: exact output and status.
TEST(Driver, ProgramWithoutThemeFolders) {
    TempDir wf;
    const test::RunResult r = test::run_program(test::bin_path("KOPRA"), {}, wf.path());
    EXPECT_EQ(r.out, console_of(std::string(console::NO_THEME_FOLDER) + console::NOTHING_LOADED));
    EXPECT_EQ(r.err, "KOPRA: " + wf.path().string() + ": holds no theme folder: KOPRA packs the folders 0 to 9 in it\n");
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_TRUE(files_below(wf.path()).empty());
}

}  // namespace
}  // namespace kopra
