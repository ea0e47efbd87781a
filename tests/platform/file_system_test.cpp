// The file system seam: the test file system fails exactly the calls it is
// told to, a written file stays whole whichever call fails, and the lock on
// a folder keeps a second holder out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/faulty_file_system.h"
#include "platform/file_system.h"
#include "platform/pending_file.h"
#include "support/test_support.h"

namespace kopra::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Calls that need no file to exist: status and removal of names that are
// not there succeed on the real file system.
bool call(FileSystem& files, FileOp op, const fs::path& path, Error& error) {
    FileStatus status;
    return op == FileOp::status ? files.status(path, status, error) : files.remove(path, error);
}

TEST(FaultyFileSystem, FailsTheChosenCallsWithTheChosenReason) {
    test::TempDir dir;
    struct Step {
        FileOp op;
        const char* name;
    };
    const std::vector<Step> steps = {{FileOp::status, "a"}, {FileOp::remove, "b"}, {FileOp::status, "b"},
                                     {FileOp::remove, "a"}, {FileOp::status, "a"}, {FileOp::remove, "c"}};
    struct Case {
        const char* what;
        FileFault fault;
        std::vector<bool> fails;  // per step
    } cases[] = {
        {"the second status call", {FileOp::status, "", 2, ENOSPC}, {false, false, true, false, false, false}},
        {"every call on b", {std::nullopt, "/b", 0, EACCES}, {false, true, true, false, false, false}},
        {"the first removal of a", {FileOp::remove, "/a", 1, EROFS}, {false, false, false, true, false, false}},
        {"a kill at the third call stops everything after", {std::nullopt, "", 3, EIO, true},
         {false, false, true, true, true, true}},
        {"a fault that never matches", {FileOp::list, "", 1, EIO}, {false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultyFileSystem files(file_system());
        files.add_fault(c.fault);
        for (size_t i = 0; i < steps.size(); ++i) {
            Error error;
            const bool passed = call(files, steps[i].op, dir / steps[i].name, error);
            EXPECT_EQ(passed, !c.fails[i]) << "step " << i;
            if (!passed) {
                EXPECT_EQ(error.message, std::strerror(c.fault.reason)) << "step " << i;
            }
        }
        const auto calls = files.calls();
        ASSERT_EQ(calls.size(), steps.size());
        for (size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(calls[i].op, steps[i].op);
            EXPECT_EQ(calls[i].path, (dir / steps[i].name).generic_string());
            EXPECT_EQ(calls[i].failed, c.fails[i]);
        }
        EXPECT_EQ(files.killed(), c.fault.kills);
    }
}

// Calls on an open file are told apart by the file's path.
TEST(FaultyFileSystem, CallsOnAnOpenFileCarryItsPath) {
    test::TempDir dir;
    test::write_file(dir / "in.txt", std::string(100000, 'x'));
    FaultyFileSystem files(file_system());
    files.add_fault({FileOp::read, "in.txt", 2, EIO});
    UseFileSystem use(files);
    std::vector<uint8_t> bytes;
    Error error;
    EXPECT_FALSE(read_whole_file(dir / "in.txt", bytes, error));
    EXPECT_EQ(error.message, std::strerror(EIO));
    const auto calls = files.calls();
    ASSERT_EQ(calls.size(), 3u);  // open, a read that works, the read that fails
    EXPECT_EQ(calls[2].op, FileOp::read);
    EXPECT_EQ(calls[2].path, (dir / "in.txt").generic_string());

    files.add_fault({FileOp::open, "in.txt", 0, ENOENT});  // every later open
    EXPECT_FALSE(read_whole_file(dir / "in.txt", bytes, error));
    EXPECT_FALSE(error.message.empty());
}

// Whichever call of a pending file fails, the destination keeps its earlier
// bytes, no temporary file stays, and the failure names the system's reason.
TEST(FileSystemSeam, PendingFileStaysWholeWhicheverCallFails) {
    const struct {
        FileOp op;
        const char* step;
    } cases[] = {{FileOp::create, "cannot create a temporary file beside it"},
                 {FileOp::write, "cannot write the file"},
                 {FileOp::close, "cannot write the file"},
                 {FileOp::rename, "cannot put the finished file in place"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(file_op_name(c.op));
        test::TempDir dir;
        test::write_file(dir / "out.bin", std::string("earlier"));
        FaultyFileSystem files(file_system());
        // Every call of that kind in the folder: a temporary name that
        // cannot be made falls back to a short one there.
        files.add_fault({c.op, dir.path().generic_string() + "/", 0, ENOSPC});
        UseFileSystem use(files);
        {
            PendingFile file;
            const bool done = file.open(dir / "out.bin") && file.write("new bytes", 9) && file.close() && file.commit();
            EXPECT_FALSE(done);
            EXPECT_EQ(file.failure(), std::string(c.step) + ": " + std::strerror(ENOSPC));
        }
        EXPECT_EQ(test::read_text(dir / "out.bin"), "earlier");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
    }
}

TEST(FileSystemSeam, FolderLockKeepsASecondHolderOut) {
    test::TempDir dir;
    FileSystem& files = file_system();
    bool busy = true;
    uint64_t holder = 1;
    Error error;
    {
        // A lock file left by a process that was killed holds nothing.
        test::write_file(dir / LOCK_FILE_NAME, std::string("999999\n"));
        std::unique_ptr<FolderLock> first = files.lock_folder(dir.path(), busy, holder, error);
        ASSERT_TRUE(first) << error.message;
        EXPECT_FALSE(busy);

        std::unique_ptr<FolderLock> second = files.lock_folder(dir.path(), busy, holder, error);
        EXPECT_FALSE(second);
        EXPECT_TRUE(busy);
        EXPECT_EQ(holder, files.process_id());
    }
    // Released: the lock file is gone and the folder can be taken again.
    EXPECT_TRUE(names_in(dir.path()).empty());
    std::unique_ptr<FolderLock> again = files.lock_folder(dir.path(), busy, holder, error);
    EXPECT_TRUE(again) << error.message;
    EXPECT_FALSE(busy);

    // A folder that is not there cannot be taken, and is not busy.
    std::unique_ptr<FolderLock> missing = files.lock_folder(dir / "nowhere", busy, holder, error);
    EXPECT_FALSE(missing);
    EXPECT_FALSE(busy);
    EXPECT_FALSE(error.message.empty());
}

}  // namespace
}  // namespace kopra::platform
