// A run changes its output set all together or not at all: every file
// operation of a three-theme run is failed in turn (and the run "killed"
// there, then the next run's recovery run), with the hand-off and without;
// the folder always holds exactly the earlier set or exactly the new one,
// and nothing else. Also the lock on the output folder and the removal of
// the other form's files of an earlier set.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "format/packed_file.h"
#include "format/theme_files.h"
#include "packager/driver.h"
#include "packager/set_commit.h"
#include "platform/faulty_file_system.h"
#include "platform/file_system.h"
#include "packing_launcher.h"
#include "support/test_support.h"

namespace kopra {
namespace {

namespace fs = std::filesystem;
using platform::FaultyFileSystem;
using platform::FileFault;
using platform::FileOp;
using test::TempDir;
using test::write_file;

// A process id that the faulty file system gives a run that "dies", and
// then reports as ended to the run after it.
constexpr uint64_t DEAD_RUN = 3999999;

using test::PackingLauncher;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome run(const fs::path& root, bool zip, PackingLauncher& launcher) {
    std::ostringstream out, err;
    ZipTools tools{launcher, fs::path("/nowhere/ORB_ZIP"), err};
    RunOptions options;
    options.zip = zip;
    Outcome o;
    o.status = run_packager(root, out, err, tools, options);
    o.out = out.str();
    o.err = err.str();
    return o;
}

Outcome run(const fs::path& root, bool zip) {
    PackingLauncher launcher;
    return run(root, zip, launcher);
}

// Themes 0, 1 and 2, two pictures each; `shade` changes every picture.
void make_themes(const fs::path& root, uint8_t shade) {
    for (int t = 0; t < 3; ++t) {
        for (const char* name : {"a.bmp", "b.bmp"}) {
            write_file(root / std::to_string(t) / "menu" / name,
                       test::make_bmp24(4, 3, [&](int32_t x, int32_t y) {
                           return test::Rgb{uint8_t(shade * 40), uint8_t((x + y) * 8), uint8_t(t * 60)};
                       }));
        }
    }
    write_file(root / "notes.txt", std::string("not ours"));
}

using Snapshot = test::FileSnapshot;

const std::vector<std::string> SET = {"Index.bin", "0/Theme.bin", "1/Theme.bin", "2/Theme.bin"};

// A folder with the earlier set (made in the form `zip` says) and the new
// pictures in place.
void prepare(const fs::path& root, bool earlier_zip) {
    make_themes(root, 1);
    ASSERT_EQ(run(root, earlier_zip).status, 0);
    make_themes(root, 2);
}

struct Expected {
    Snapshot old_set;
    Snapshot new_files;  // every file a new run may leave, both forms
};

Expected expected_sets(bool earlier_zip) {
    Expected e;
    TempDir dir;
    prepare(dir.path(), earlier_zip);
    e.old_set = test::snapshot_but_pictures(dir.path());
    for (bool zip : {false, true}) {
        TempDir fresh;
        make_themes(fresh.path(), 2);
        EXPECT_EQ(run(fresh.path(), zip).status, 0);
        for (auto& [name, bytes] : test::snapshot_but_pictures(fresh.path())) e.new_files[name] = bytes;
    }
    return e;
}

// The folder holds exactly the earlier set, or only files of the new one
// with each file of the set there in one form. Returns which.
enum class Held { old_set, new_set, mixed };
Held check_whole(const fs::path& root, const Expected& e) {
    const Snapshot now = test::snapshot_but_pictures(root);
    if (now == e.old_set) return Held::old_set;
    bool whole = true;
    for (const auto& [name, bytes] : now) {
        const auto it = e.new_files.find(name);
        if (it == e.new_files.end() || it->second != bytes) {
            ADD_FAILURE() << name << " is neither the earlier set's nor the new one's";
            whole = false;
        }
    }
    for (const std::string& name : SET) {
        if (!now.count(name) && !now.count(name + PACKED_SUFFIX)) {
            ADD_FAILURE() << name << " is missing in both forms";
            whole = false;
        }
    }
    return whole ? Held::new_set : Held::mixed;
}

// The next run's first step, on the real file system that now knows the
// run that died as ended.
void recover(const fs::path& root) {
    FaultyFileSystem next(platform::file_system());
    next.pretend_ended(DEAD_RUN);
    platform::UseFileSystem use(next);
    std::vector<Error> notes;
    Error error;
    EXPECT_TRUE(recover_output_folder(root, notes, error)) << error.message;
}

class FaultTable : public ::testing::TestWithParam<std::pair<bool, bool>> {};

// Copies the files and folders below `from` into the existing folder `to`,
// entry by entry: fs::copy of a folder into one that exists fails on
// Windows ("File exists").
void copy_folder(const fs::path& from, const fs::path& to) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
        const fs::path target = to / fs::relative(entry.path(), from);
        if (entry.is_directory()) {
            fs::create_directories(target);
        } else {
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
        }
    }
}

// Whether a failed call, not a kill, has an outcome of its own that
// file_faults_test.cpp checks, where the folder holds neither set: a
// picture file that cannot be looked at, opened or read (theme 0's picture
// stands in for an own one), and a packed file the hand-off's check cannot
// look at or read back (the file stays uncompressed).
bool read_elsewhere(const FaultyFileSystem::Call& call, const std::string& err) {
    if (call.op != FileOp::status && call.op != FileOp::open && call.op != FileOp::read) return false;
    if (call.path.ends_with(".bmp")) return true;
    return call.path.ends_with(PACKED_SUFFIX) && err.find("the file stays uncompressed") != std::string::npos;
}

TEST_P(FaultTable, EveryFileOperationFailedInTurnLeavesOneWholeSet) {
    const auto [earlier_zip, zip] = GetParam();
    const Expected e = expected_sets(earlier_zip);

    // A run without faults, to count its calls.
    size_t calls = 0;
    {
        TempDir dir;
        prepare(dir.path(), earlier_zip);
        FaultyFileSystem files(platform::file_system());
        platform::UseFileSystem use(files);
        const Outcome o = run(dir.path(), zip);
        EXPECT_EQ(o.status, 0) << o.err;
        calls = files.calls().size();
        if (std::getenv("KOPRA_SHOW_CALLS")) {
            for (const auto& c : files.calls()) std::printf("%s %s\n", file_op_name(c.op), c.path.c_str());
        }
        EXPECT_EQ(check_whole(dir.path(), e), Held::new_set);
        EXPECT_EQ(test::snapshot_but_pictures(dir.path()).count("Index.bin.gz"), zip ? 1u : 0u);
    }
    ASSERT_GT(calls, 20u);

    TempDir prepared;
    prepare(prepared.path(), earlier_zip);
    for (size_t n = 1; n <= calls; ++n) {
        for (bool kills : {false, true}) {
            TempDir dir;
            copy_folder(prepared.path(), dir.path());
            FaultyFileSystem files(platform::file_system());
            files.add_fault({std::nullopt, "", static_cast<int>(n), EIO, kills});
            files.pretend_process_id(DEAD_RUN);
            Outcome o;
            {
                platform::UseFileSystem use(files);
                o = run(dir.path(), zip);
            }
            const auto log = files.calls();
            // The hand-off's checks run side by side: the n-th call is not
            // the same from run to run, so the call is taken from this run.
            if (!kills && read_elsewhere(log.at(n - 1), o.err)) continue;
            SCOPED_TRACE(std::string(kills ? "killed at" : "failed") + " call " + std::to_string(n) + ": " +
                         file_op_name(log.at(n - 1).op) + " " + log.at(n - 1).path);
            const bool left_for_next_run = o.err.find(ASIDE_LEFT) != std::string::npos ||
                                           o.err.find("of this run's commit") != std::string::npos;
            if (kills || left_for_next_run) recover(dir.path());
            const Held held = check_whole(dir.path(), e);
            EXPECT_NE(held, Held::mixed) << o.err;
            if (!kills) {
                // What the run says matches what it left. A theme folder
                // that cannot be looked at is taken as missing, and a
                // folder that cannot be listed leaves its theme with fewer
                // pictures: either refusal writes nothing.
                const bool refused = o.out.find(console::CANNOT_WRITE) != std::string::npos ||
                                     o.out.find(console::NO_PICTURES) != std::string::npos;
                EXPECT_EQ(refused, held == Held::old_set) << o.out << o.err;
                EXPECT_EQ(o.status != 0, refused) << o.out << o.err;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, FaultTable,
                         ::testing::Values(std::make_pair(true, true), std::make_pair(true, false),
                                           std::make_pair(false, true), std::make_pair(false, false)),
                         [](const auto& info) {
                             return std::string(info.param.first ? "Packed" : "Plain") + "Then" +
                                    (info.param.second ? "Packed" : "Plain");
                         });

// A Theme.bin that cannot be replaced (an immutable file) fails the run
// before any other file of the set changed.
TEST(SetCommit, ThemeFileThatCannotBeReplacedChangesNothing) {
    const Expected e = expected_sets(false);
    TempDir dir;
    prepare(dir.path(), false);
    FaultyFileSystem files(platform::file_system());
    files.add_fault({FileOp::rename, "1/Theme.bin.tmp-", 0, EPERM});
    Outcome o;
    {
        platform::UseFileSystem use(files);
        o = run(dir.path(), false);
    }
    EXPECT_EQ(o.status, EXIT_FAILED);
    EXPECT_NE(o.out.find(console::CANNOT_WRITE), std::string::npos);
    EXPECT_EQ(o.err.rfind("KOPRA: " + (dir / "1" / "Theme.bin").string() + ": ", 0), 0u) << o.err;
    EXPECT_EQ(test::snapshot_but_pictures(dir.path()), e.old_set);
}

// After any run the folder holds one form of the set: the other form's
// files of an earlier set go with it.
TEST(SetCommit, EarlierSetOfTheOtherFormIsRemoved) {
    TempDir dir;
    make_themes(dir.path(), 1);
    const std::vector<std::string> packed = {"0/Theme.bin.gz", "1/Theme.bin.gz", "2/Theme.bin.gz", "Index.bin.gz",
                                             "notes.txt"};
    const std::vector<std::string> plain = {"0/Theme.bin", "1/Theme.bin", "2/Theme.bin", "Index.bin", "notes.txt"};
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& [name, bytes] : test::snapshot_but_pictures(dir.path())) out.push_back(name);
        return out;
    };
    for (bool zip : {true, false, false, true, true}) {
        const Outcome o = run(dir.path(), zip);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(names(), zip ? packed : plain);
    }
}

// When a file cannot be packed, the run's files stay uncompressed and the
// earlier packed file of that name is not left to stand for it.
TEST(SetCommit, FileThatCannotBePackedDoesNotKeepTheEarlierPackedOne) {
    TempDir dir;
    make_themes(dir.path(), 1);
    ASSERT_EQ(run(dir.path(), true).status, 0);
    make_themes(dir.path(), 2);
    PackingLauncher launcher;
    launcher.refuse = {"1/Theme.bin"};
    const Outcome o = run(dir.path(), true, launcher);
    EXPECT_EQ(o.status, EXIT_FAILED);
    EXPECT_NE(o.out.find(console::ZIP_FAILED), std::string::npos);
    const Snapshot now = test::snapshot_but_pictures(dir.path());
    std::vector<std::string> names;
    for (const auto& [name, bytes] : now) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"0/Theme.bin.gz", "1/Theme.bin", "2/Theme.bin.gz", "Index.bin.gz",
                                               "notes.txt"}));
    EXPECT_NE(o.err.find("KOPRA: warning: " + (dir / "1" / "Theme.bin.gz").string() + ": " + STALE_PACKED_REMOVED),
              std::string::npos)
        << o.err;
}

// A second run on a folder that a run holds ends at once, changes nothing
// and says who holds it.
TEST(SetCommit, FolderHeldByAnotherRunIsLeftAlone) {
    TempDir dir;
    prepare(dir.path(), true);
    const Snapshot before = test::snapshot_but_pictures(dir.path());
    Error error;
    std::unique_ptr<platform::FolderLock> held = lock_output_folder(dir.path(), error);
    ASSERT_TRUE(held) << error.message;
    PackingLauncher launcher;
    const Outcome o = run(dir.path(), true, launcher);
    EXPECT_EQ(o.status, EXIT_FAILED);
    EXPECT_EQ(o.out, std::string(console::BANNER_RULE) + console::BANNER_TITLE + console::BANNER_RULE +
                         console::CANNOT_WRITE + console::CLOSING_LINE);
    EXPECT_NE(o.err.find("KOPRA: " + dir.path().string() + ": " + FOLDER_BUSY_BEFORE + " (process " +
                         std::to_string(platform::file_system().process_id()) + ")" + FOLDER_BUSY_AFTER),
              std::string::npos)
        << o.err;
    EXPECT_TRUE(launcher.started.empty());
    held.reset();
    EXPECT_EQ(test::snapshot_but_pictures(dir.path()), before);
}

}  // namespace
}  // namespace kopra
