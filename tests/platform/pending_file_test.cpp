// Temporary files: whose they are, and which ones a later run may remove.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/cleanup.h"
#include "platform/pending_file.h"
#include "support/test_support.h"

namespace kopra::platform {
namespace {

namespace fs = std::filesystem;

// A process id that no running process has: high ids are free on a test
// machine, checked rather than assumed.
uint64_t pid_not_running() {
    for (uint64_t pid = 4000000; pid > 3000000; pid -= 7919) {
        if (!process_is_running(pid)) return pid;
    }
    ADD_FAILURE() << "no free process id found";
    return 0;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PendingFile, TemporaryNamesTellWhoseTheyAre) {
    const std::string suffix = PendingFile::temporary_suffix(4242, 0xbeef);
    EXPECT_EQ(suffix, ".tmp-4242-0000beef");
    struct Case {
        std::string name;
        bool temporary;
        uint64_t pid;
    };
    const Case cases[] = {
        {"Index.bin" + suffix, true, 4242},
        {"pending.tmp-1-00000000", true, 1},
        {"a.tmp-4294967295-ffffffff", true, 4294967295u},
        {".tmp-7-0123abcd", false, 0},            // no name before the mark
        {"x.tmp-12-abc", false, 0},               // short tag
        {"x.tmp-12-0000ABCD", false, 0},          // upper-case tag
        {"x.tmp--00000000", false, 0},            // no process id
        {"x.tmp12-00000000", false, 0},           // no dash after "tmp"
        {"x.tmp-42949672950-00000000", false, 0},  // more digits than a process id has
        {"notes.tmp", false, 0},
        {"Theme.bin.gz", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t pid = 0;
        EXPECT_EQ(PendingFile::is_temporary_name(c.name, pid), c.temporary);
        if (c.temporary) {
            EXPECT_EQ(pid, c.pid);
        }
    }
}

// A run killed outright leaves its temporary files; a later run writing in
// the folder removes them, but never those of a run still going (here: this
// process, and process 1 where it is init) nor files that only look alike.
TEST(PendingFile, FirstOpenInAFolderRemovesTemporariesOfEndedRuns) {
    test::TempDir dir;
    const uint64_t dead = pid_not_running();
    const std::string dead_suffix = PendingFile::temporary_suffix(dead, 0x1234abcd);
    const std::string live_suffix = PendingFile::temporary_suffix(current_process_id(), 0x1234abcd);
    std::vector<std::string> kept = {"Index.bin" + live_suffix, "notes.tmp",
                                     "keep.tmp-" + std::to_string(dead)};
#ifndef _WIN32
    kept.push_back("Index.bin" + PendingFile::temporary_suffix(1, 0x1234abcd));
#endif
    std::vector<std::string> names = {"Index.bin" + dead_suffix, "pending" + dead_suffix,
                                      "other.dat" + dead_suffix};
    names.insert(names.end(), kept.begin(), kept.end());
    for (const std::string& name : names) test::write_file(dir / name, std::string("x"));
    fs::create_directory(dir / ("folder" + dead_suffix));

    PendingFile file;
    ASSERT_TRUE(file.open(dir / "Index.bin"));
    ASSERT_TRUE(file.write("new", 3));
    ASSERT_TRUE(file.close());
    ASSERT_TRUE(file.commit());
    kept.push_back("Index.bin");
    kept.push_back("folder" + dead_suffix);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(dir.path()), kept);
    EXPECT_TRUE(process_is_running(current_process_id()));
}

// Every failed step says why, in the system's words.
TEST(PendingFile, FailuresSayWhatFailedAndWhy) {
    test::TempDir dir;
    PendingFile missing_folder;
    EXPECT_FALSE(missing_folder.open(dir / "no such folder" / "x.bin"));
    EXPECT_TRUE(missing_folder.failure().starts_with("cannot create a temporary file beside it: "))
        << missing_folder.failure();

    fs::create_directory(dir / "taken");
    fs::create_directory(dir / "taken" / "inside");
    PendingFile over_folder;
    ASSERT_TRUE(over_folder.open(dir / "taken"));
    ASSERT_TRUE(over_folder.write("x", 1));
    ASSERT_TRUE(over_folder.close());
    EXPECT_TRUE(over_folder.failure().empty());
    EXPECT_FALSE(over_folder.commit());
    EXPECT_TRUE(over_folder.failure().starts_with("cannot put the finished file in place: "))
        << over_folder.failure();
    over_folder.discard();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace kopra::platform
