// The file system seam: the test file system fails exactly the calls it is
// told to, a written file stays whole whichever call fails, and the lock on
// a folder keeps a second holder out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/faulty_file_system.h"
#include "platform/file_system.h"
#include "platform/pending_file.h"
#include "platform/whole_file.h"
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

// Calls on an open file are told apart by the file's path. The one reader
// of a whole file looks at the file, opens it, then reads it.
TEST(FaultyFileSystem, CallsOnAnOpenFileCarryItsPath) {
    test::TempDir dir;
    test::write_file(dir / "in.txt", std::string(100000, 'x'));
    FaultyFileSystem files(file_system());
    files.add_fault({FileOp::read, "in.txt", 1, EIO});
    UseFileSystem use(files);
    std::vector<uint8_t> bytes;
    size_t size = 0;
    Error error;
    EXPECT_EQ(read_whole_file(dir / "in.txt", bytes, size, error), ReadFault::cannot_read);
    EXPECT_EQ(error.message, std::strerror(EIO));
    const auto calls = files.calls();
    ASSERT_EQ(calls.size(), 3u);  // status, open, the read that fails
    EXPECT_EQ(calls[0].op, FileOp::status);
    EXPECT_EQ(calls[1].op, FileOp::open);
    EXPECT_EQ(calls[2].op, FileOp::read);
    EXPECT_EQ(calls[2].path, (dir / "in.txt").generic_string());

    files.add_fault({FileOp::open, "in.txt", 0, ENOENT});  // every later open
    EXPECT_EQ(read_whole_file(dir / "in.txt", bytes, size, error), ReadFault::cannot_open);
    EXPECT_EQ(error.message, std::strerror(ENOENT));
}

// The one reader: the whole file, a name that is not there in the system's
// words, a folder refused before it is opened, a buffer reused.
TEST(WholeFileReader, ReadsTheFileOrSaysWhyNot) {
    test::TempDir dir;
    test::write_file(dir / "a.bin", std::string("0123456789"));
    test::write_file(dir / "empty.bin", std::string());
    fs::create_directory(dir / "folder");
    std::vector<uint8_t> buffer(64, 0xEE);  // larger than the files: kept, not shrunk
    size_t size = 99;
    Error error;
    ASSERT_EQ(read_whole_file(dir / "a.bin", buffer, size, error), ReadFault::none);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(buffer.size(), 64u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 10), "0123456789");
    ASSERT_EQ(read_whole_file(dir / "empty.bin", buffer, size, error), ReadFault::none);
    EXPECT_EQ(size, 0u);

    EXPECT_EQ(read_whole_file(dir / "missing.bin", buffer, size, error), ReadFault::cannot_open);
    EXPECT_EQ(error.message, std::strerror(ENOENT));
    EXPECT_EQ(error.path, (dir / "missing.bin").string());

    FaultyFileSystem files(file_system());
    UseFileSystem use(files);
    EXPECT_EQ(read_whole_file(dir / "folder", buffer, size, error), ReadFault::not_regular);
    EXPECT_EQ(error.message, "not a regular file");
    for (const auto& call : files.calls()) EXPECT_NE(call.op, FileOp::open) << "a folder is never opened";

    files.add_fault({FileOp::status, "a.bin", 1, EACCES});
    EXPECT_EQ(read_whole_file(dir / "a.bin", buffer, size, error), ReadFault::cannot_open);
    EXPECT_EQ(error.message, std::strerror(EACCES));
}

// The reader that every program opens its input files with: only a regular
// file within the caller's limit is opened, and each refusal says which.
TEST(FileReader, OpensOnlyARegularFileWithinItsLimit) {
    test::TempDir dir;
    test::write_file(dir / "a.bin", std::string("0123456789"));
    fs::create_directory(dir / "folder");
    const bool have_fifo = test::make_fifo(dir / "fifo");
    const struct Case {
        const char* name;
        uint64_t limit;
        std::optional<FileFault> fault;
        OpenFault expected;
    } cases[] = {
        {"a.bin", UINT64_MAX, std::nullopt, OpenFault::none},
        {"a.bin", 10, std::nullopt, OpenFault::none},
        {"a.bin", 9, std::nullopt, OpenFault::too_large},
        {"missing.bin", UINT64_MAX, std::nullopt, OpenFault::missing},
        {"folder", UINT64_MAX, std::nullopt, OpenFault::folder},
        {"fifo", UINT64_MAX, std::nullopt, OpenFault::not_regular},
        {"a.bin", UINT64_MAX, FileFault{FileOp::status, "a.bin", 1, EACCES}, OpenFault::cannot_look},
        {"a.bin", UINT64_MAX, FileFault{FileOp::open, "a.bin", 1, EACCES}, OpenFault::cannot_open},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "fifo" && !have_fifo) continue;
        SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(c.limit));
        FaultyFileSystem files(file_system());
        if (c.fault) files.add_fault(*c.fault);
        UseFileSystem use(files);
        FileReader file;
        Error error;
        EXPECT_EQ(file.open(dir / c.name, error, c.limit), c.expected);
        if (c.expected == OpenFault::none) {
            EXPECT_EQ(file.size(), 10u);
            continue;
        }
        EXPECT_EQ(error.path, (dir / c.name).string());
        if (c.fault) {
            EXPECT_EQ(error.message, std::strerror(EACCES));
        }
        if (c.expected == OpenFault::folder) {
            EXPECT_EQ(error.message, "is a folder, not a file");
        }
        if (c.expected == OpenFault::folder || c.expected == OpenFault::not_regular ||
            c.expected == OpenFault::too_large) {
            for (const auto& call : files.calls()) EXPECT_NE(call.op, FileOp::open) << "refused before it is opened";
        }
    }
}

// A file that changes while it is read: what shrank gives fewer bytes, what
// grew is not at its end after its size.
TEST(FileReader, ReadsWhatIsThereAndTellsAFileThatGrew) {
    test::TempDir dir;
    test::write_file(dir / "a.bin", std::string("0123456789"));
    std::vector<uint8_t> room(10);
    size_t got = 0;
    Error error;
    {
        FileReader file;
        ASSERT_EQ(file.open(dir / "a.bin", error), OpenFault::none);
        ASSERT_TRUE(file.read(room, got, error)) << error.message;
        EXPECT_EQ(got, 10u);
        EXPECT_EQ(std::string(room.begin(), room.end()), "0123456789");
        EXPECT_TRUE(file.at_end());
    }
#ifndef _WIN32  // a file open elsewhere is neither cut nor rewritten there
    {
        FileReader file;
        ASSERT_EQ(file.open(dir / "a.bin", error), OpenFault::none);
        test::write_file(dir / "a.bin", std::string("0123456789ab"));
        ASSERT_TRUE(file.read(room, got, error)) << error.message;
        EXPECT_EQ(got, 10u);
        EXPECT_FALSE(file.at_end());
    }
    {
        FileReader file;
        ASSERT_EQ(file.open(dir / "a.bin", error), OpenFault::none);
        EXPECT_EQ(file.size(), 12u);
        fs::resize_file(dir / "a.bin", 6);
        std::vector<uint8_t> more(12);
        ASSERT_TRUE(file.read(more, got, error)) << error.message;
        EXPECT_EQ(got, 6u);
        EXPECT_TRUE(file.at_end());
    }
#endif
    FaultyFileSystem files(file_system());
    files.add_fault({FileOp::read, "a.bin", 1, EIO});
    UseFileSystem use(files);
    FileReader file;
    ASSERT_EQ(file.open(dir / "a.bin", error), OpenFault::none);
    EXPECT_FALSE(file.read(room, got, error));
    EXPECT_EQ(error.message, std::strerror(EIO));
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

// The system's words for an errno value, as the POSIX seam gives them (the
// Windows one gives the system's own message for its error code).
void expect_reason(const Error& error, int reason) {
#ifdef _WIN32
    (void)reason;
    EXPECT_FALSE(error.message.empty());
#else
    EXPECT_EQ(error.message, std::strerror(reason));
#endif
}

// The calls the folder tree of KOPRA_VIEW --tree needs, on this system.
TEST(FileSystemSeam, MakesAndRemovesOneFolder) {
    test::TempDir dir;
    FileSystem& files = file_system();
    bool exists = true;
    Error error;
    ASSERT_TRUE(files.make_new_folder(dir / "new", exists, error)) << error.message;
    EXPECT_FALSE(exists);
    EXPECT_TRUE(fs::is_directory(dir / "new"));

    // A name that is taken, by a folder or a file, is told apart from
    // other failures.
    test::write_file(dir / "file", std::string("x"));
    for (const char* taken : {"new", "file"}) {
        SCOPED_TRACE(taken);
        EXPECT_FALSE(files.make_new_folder(dir / taken, exists, error));
        EXPECT_TRUE(exists);
        expect_reason(error, EEXIST);
    }
    EXPECT_FALSE(files.make_new_folder(dir / "nowhere" / "new", exists, error));
    EXPECT_FALSE(exists);
    expect_reason(error, ENOENT);

    // A folder that holds anything stays; an empty one goes; one that is
    // not there is no failure.
    test::write_file(dir / "new" / "inside", std::string("x"));
    EXPECT_FALSE(files.remove_folder(dir / "new", error));
    expect_reason(error, ENOTEMPTY);
    EXPECT_TRUE(fs::exists(dir / "new" / "inside"));
    fs::remove(dir / "new" / "inside");
    EXPECT_TRUE(files.remove_folder(dir / "new", error)) << error.message;
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_TRUE(files.remove_folder(dir / "new", error)) << error.message;
}

#ifndef _WIN32  // a symbolic link needs a privilege there
TEST(FileSystemSeam, TellsLinksAndFoldersAndRenamesAFolder) {
    test::TempDir dir;
    FileSystem& files = file_system();
    test::write_file(dir / "tree" / "a" / "b.txt", std::string("bytes"));
    fs::create_directory_symlink(dir / "tree", dir / "link");
    FileStatus status;
    Error error;
    ASSERT_TRUE(files.link_status(dir / "link", status, error)) << error.message;
    EXPECT_TRUE(status.exists);
    EXPECT_TRUE(status.is_link);
    EXPECT_FALSE(status.is_folder);
    ASSERT_TRUE(files.status(dir / "link", status, error)) << error.message;
    EXPECT_TRUE(status.is_folder);
    EXPECT_FALSE(status.is_link);
    ASSERT_TRUE(files.link_status(dir / "missing", status, error)) << error.message;
    EXPECT_FALSE(status.exists);

    // The listing tells folders, following links, and files apart.
    test::write_file(dir / "file.txt", std::string("x"));
    fs::create_symlink(dir / "file.txt", dir / "file-link");
    std::vector<FolderEntry> entries;
    ASSERT_TRUE(files.list_entries(dir.path(), entries, error)) << error.message;
    std::vector<std::string> folders, others;
    for (const FolderEntry& entry : entries) (entry.is_folder ? folders : others).push_back(entry.name.string());
    std::sort(folders.begin(), folders.end());
    std::sort(others.begin(), others.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"link", "tree"}));
    EXPECT_EQ(others, (std::vector<std::string>{"file-link", "file.txt"}));
    EXPECT_FALSE(files.list_entries(dir / "missing", entries, error));
    EXPECT_EQ(error.message, std::strerror(ENOENT));

    ASSERT_TRUE(files.rename(dir / "tree", dir / "moved", error)) << error.message;
    EXPECT_EQ(test::read_text(dir / "moved" / "a" / "b.txt"), "bytes");
    EXPECT_FALSE(fs::exists(dir / "tree"));
}
#endif

// A whole tree goes, a link in it goes without what it leads to; a fault
// stops it with its reason and leaves what was not removed.
TEST(FileSystemSeam, RemoveTreeRemovesEverythingButWhatLinksLeadTo) {
    test::TempDir dir;
    test::write_file(dir / "outside" / "keep.txt", std::string("keep"));
    test::write_file(dir / "tree" / "a" / "b" / "c.txt", std::string("c"));
    test::write_file(dir / "tree" / "d.txt", std::string("d"));
#ifndef _WIN32  // a symbolic link needs a privilege there
    fs::create_directory_symlink(dir / "outside", dir / "tree" / "a" / "to-outside");
#endif
    Error error;
    EXPECT_TRUE(remove_tree(dir / "tree", error)) << error.message;
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(test::read_text(dir / "outside" / "keep.txt"), "keep");
    EXPECT_TRUE(remove_tree(dir / "tree", error)) << "a path that names nothing";

    test::write_file(dir / "tree" / "a" / "c.txt", std::string("c"));
    FaultyFileSystem files(file_system());
    files.add_fault({FileOp::remove, "c.txt", 1, EACCES});
    UseFileSystem use(files);
    EXPECT_FALSE(remove_tree(dir / "tree", error));
    EXPECT_EQ(error.message, std::strerror(EACCES));
    EXPECT_TRUE(fs::exists(dir / "tree" / "a" / "c.txt"));
    for (const auto& call : files.calls()) {
        EXPECT_NE(call.op, FileOp::remove_folder) << "a folder that still holds a file is not tried: " << call.path;
    }
}

}  // namespace
}  // namespace kopra::platform
