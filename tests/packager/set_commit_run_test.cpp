// The output set's commit and lock with the real programs: two runs on one
// folder at once, and a run ended by SIGTERM while its files are being
// packed. A stand-in ORB_ZIP beside a copy of KOPRA holds the first run or
// sends the signal; the others are packed by the real ORB_ZIP.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "packager/set_commit.h"
#include "support/test_support.h"

namespace kopra {
namespace {

#ifndef _WIN32

namespace fs = std::filesystem;
using test::TempDir;

const std::string& BANNER = test::KOPRA_BANNER;
const std::string& CLOSING = test::KOPRA_CLOSING;
const std::string CANNOT_WRITE = "Error: Can't write Bin File\n";

using Snapshot = test::FileSnapshot;

std::vector<std::string> names(const Snapshot& files) {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : files) out.push_back(name);
    return out;
}

// Three themes of one picture each; `shade` changes every picture.
void make_themes(const fs::path& root, uint8_t shade) {
    for (int t = 0; t < 3; ++t) {
        test::write_file(root / std::to_string(t) / "g" / "p.bmp", test::make_bmp24(8, 4, [&](int32_t x, int32_t) {
                             return test::Rgb{uint8_t(shade * 50), uint8_t(x * 20), uint8_t(t * 70)};
                         }));
    }
}

bool wait_for(const fs::path& path) {
    for (int i = 0; i < 600 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(path);
}

class SetCommitRun : public ::testing::Test {
protected:
    // A copy of KOPRA with `script` as the ORB_ZIP beside it; the script's
    // {real} becomes the real ORB_ZIP.
    fs::path kopra_with(std::string script) {
        const std::string real = test::shell_quote(test::bin_path("ORB_ZIP").string());
        for (size_t at; (at = script.find("{real}")) != std::string::npos;) script.replace(at, 6, real);
        test::write_file(bin / "ORB_ZIP", "#!/bin/sh\nPATH=/usr/bin:/bin\n" + script);
        fs::permissions(bin / "ORB_ZIP", fs::perms::owner_all);
        const fs::path copy = bin / "KOPRA";
        fs::copy_file(test::bin_path("KOPRA"), copy, fs::copy_options::overwrite_existing);
        return copy;
    }
    TempDir bin;
};

// While one run packs, a second run on the same folder ends at once with
// the write failure line and status 1 and changes nothing; the first run's
// set is the one that stands.
TEST_F(SetCommitRun, SecondRunOnAHeldFolderEndsAtOnce) {
    TempDir dir;
    make_themes(dir.path(), 1);
    const fs::path holding = bin / "holding", release = bin / "release";
    // Every compressor run waits for the test's word, so that nothing in the
    // folder changes meanwhile.
    const fs::path kopra = kopra_with("touch " + test::shell_quote(holding.string()) + "; i=0; while [ ! -f " +
                                      test::shell_quote(release.string()) +
                                      " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\nexec {real} \"$@\"\n");
    std::unique_ptr<platform::ProcessLauncher> launcher = platform::make_os_launcher();
    Error error;
    const int first = launcher->start(kopra, {}, dir.path(), error);
    ASSERT_GE(first, 0) << error.message;
    ASSERT_TRUE(wait_for(holding));
    const Snapshot during = test::snapshot_but_pictures(dir.path());

    const test::RunResult second = test::run_program(kopra, {"--no-zip"}, dir.path());
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, BANNER + CANNOT_WRITE + CLOSING);
    EXPECT_NE(second.err.find("KOPRA: " + dir.path().string() + ": " + FOLDER_BUSY_BEFORE + " (process "),
              std::string::npos)
        << second.err;
    EXPECT_EQ(test::snapshot_but_pictures(dir.path()), during);

    test::write_file(release, std::string());
    const platform::ProcessOutcome outcome = launcher->wait(first);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.output;
    EXPECT_EQ(names(test::snapshot_but_pictures(dir.path())),
              (std::vector<std::string>{"0/Theme.bin.gz", "1/Theme.bin.gz", "2/Theme.bin.gz", "Index.bin.gz"}));
}

// SIGTERM while the new files are being packed: the run leaves its new
// files, the earlier set aside and its commit record; the next run puts the
// earlier set back before anything else, then writes its own.
TEST_F(SetCommitRun, RunEndedBySigtermDuringItsCommitIsUndoneByTheNextRun) {
    TempDir dir;
    make_themes(dir.path(), 1);
    ASSERT_EQ(test::run_program(test::bin_path("KOPRA"), {}, dir.path()).status, 0);
    const Snapshot earlier = test::snapshot_but_pictures(dir.path());
    make_themes(dir.path(), 2);

    // The last file's compressor waits for the others' packed files, then
    // ends KOPRA (its parent).
    const fs::path kopra = kopra_with(
        "if [ \"$3\" = 2/Theme.bin ]; then i=0; while { [ ! -f Index.bin.gz ] || [ ! -f 0/Theme.bin.gz ] || "
        "[ ! -f 1/Theme.bin.gz ]; } && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; kill -TERM $PPID; exit 0; fi\n"
        "exec {real} \"$@\"\n");
    const test::RunResult killed = test::run_program(kopra, {}, dir.path());
    EXPECT_NE(killed.status, 0);
    EXPECT_EQ(killed.out.find("Succe"), std::string::npos) << killed.out;  // no outcome line
    const std::vector<std::string> left = names(test::snapshot_but_pictures(dir.path()));
    const bool has_record = std::any_of(left.begin(), left.end(), [](const std::string& name) {
        return name.rfind(TRANSACTION_RECORD_PREFIX, 0) == 0;
    });
    EXPECT_TRUE(has_record) << ::testing::PrintToString(left);

    std::vector<Error> notes;
    Error error;
    ASSERT_TRUE(recover_output_folder(dir.path(), notes, error)) << error.message;
    EXPECT_EQ(test::snapshot_but_pictures(dir.path()), earlier);
    EXPECT_FALSE(notes.empty());

    // A whole run after it: only its own packed set.
    const test::RunResult next = test::run_program(test::bin_path("KOPRA"), {}, dir.path());
    EXPECT_EQ(next.status, 0) << next.err;
    const Snapshot now = test::snapshot_but_pictures(dir.path());
    EXPECT_EQ(names(now), names(earlier));
    EXPECT_NE(now.at("0/Theme.bin.gz"), earlier.at("0/Theme.bin.gz"));
}

// A Theme.bin that cannot be replaced (immutable, where the file system and
// the rights allow making it so): the run fails and every file of the
// earlier set is as it was.
TEST_F(SetCommitRun, ImmutableThemeFileChangesNothing) {
    TempDir dir;
    make_themes(dir.path(), 1);
    ASSERT_EQ(test::run_program(test::bin_path("KOPRA"), {"--no-zip"}, dir.path()).status, 0);
    const Snapshot earlier = test::snapshot_but_pictures(dir.path());
    make_themes(dir.path(), 2);
    const std::string target = test::shell_quote((dir / "1" / "Theme.bin").string());
    if (std::system(("chattr +i " + target + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "chattr +i is not possible here";
    }
    const test::RunResult r = test::run_program(test::bin_path("KOPRA"), {"--no-zip"}, dir.path());
    EXPECT_EQ(std::system(("chattr -i " + target).c_str()), 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER + CANNOT_WRITE + CLOSING);
    EXPECT_NE(r.err.find("KOPRA: " + (dir / "1" / "Theme.bin").string() + ": "), std::string::npos) << r.err;
    EXPECT_EQ(test::snapshot_but_pictures(dir.path()), earlier);
}

#endif

}  // namespace
}  // namespace kopra
