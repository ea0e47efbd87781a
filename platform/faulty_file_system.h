#pragma once
// A file system for tests: every call goes to a real one (normally the
// system's own) unless a chosen fault makes it fail with a chosen reason.
// It records every call, so that a test can run once to count the calls of
// a run and then fail each of them in turn.
//
// A fault picks its calls by kind, by a part of the path and by count (the
// n-th call that matches). A fault that "kills" makes its call and every
// call after it fail, whatever their kind: the disk stays as a process
// stopped at that moment left it, temporary files and all.

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace kopra::platform {

struct FileFault {
    std::optional<FileOp> op;  // the kind of call; any kind when empty
    std::string path_part;     // a part of the path ("/" separators); any path when empty
    int nth = 1;               // the n-th matching call fails; 0: every matching call
    int reason = EIO;          // an errno value: the reason is the system's words for it
    bool kills = false;        // this call and every later one fail
};

class FaultyFileSystem : public FileSystem {
public:
    struct Call {
        FileOp op;
        std::string path;  // "/" separators; the file's path for calls on an open file
        bool failed;
    };

    explicit FaultyFileSystem(FileSystem& real) : real_(real) {}

    void add_fault(const FileFault& fault);
    // The calls made so far, in order.
    std::vector<Call> calls() const;
    // Whether a killing fault has struck.
    bool killed() const;

    // The process id this file system gives out, and ids it reports as no
    // longer running: a test plays a run that died, then the run after it.
    void pretend_process_id(uint64_t pid) { pretend_pid_ = pid; }
    void pretend_ended(uint64_t pid) { ended_.insert(pid); }

    FilePtr open_read(const std::filesystem::path& path, Error& error) override;
    bool read(std::FILE* file, void* data, size_t size, size_t& got, Error& error) override;
    bool create_new(const std::filesystem::path& path, FilePtr& file, Error& error) override;
    bool write(std::FILE* file, const void* data, size_t size, Error& error) override;
    bool seek(std::FILE* file, uint64_t offset, Error& error) override;
    bool sync(std::FILE* file, Error& error) override;
    bool sync_file(const std::filesystem::path& path, Error& error) override;
    bool sync_folder(const std::filesystem::path& folder, Error& error) override;
    bool sync_file_system(const std::filesystem::path& path, bool& supported, Error& error) override;
    bool close(FilePtr& file, Error& error) override;
    bool rename(const std::filesystem::path& from, const std::filesystem::path& to, Error& error) override;
    bool link(const std::filesystem::path& from, const std::filesystem::path& to, Error& error) override;
    bool remove(const std::filesystem::path& path, Error& error) override;
    bool list(const std::filesystem::path& folder, std::vector<std::filesystem::path>& names,
              Error& error) override;
    bool list_entries(const std::filesystem::path& folder, std::vector<FolderEntry>& entries,
                      Error& error) override;
    bool status(const std::filesystem::path& path, FileStatus& status, Error& error) override;
    bool link_status(const std::filesystem::path& path, FileStatus& status, Error& error) override;
    bool make_folders(const std::filesystem::path& folder, Error& error) override;
    bool make_new_folder(const std::filesystem::path& folder, bool& exists, Error& error) override;
    bool remove_folder(const std::filesystem::path& folder, Error& error) override;
    std::unique_ptr<FolderLock> lock_folder(const std::filesystem::path& folder, bool& busy, uint64_t& holder,
                                            Error& error) override;
    uint64_t process_id() override;
    bool process_running(uint64_t pid) override;

private:
    struct Armed {
        FileFault fault;
        int seen = 0;
    };
    FileSystem& real_;
    mutable std::mutex mutex_;
    std::vector<Armed> faults_;
    std::vector<Call> calls_;
    std::map<std::FILE*, std::string> open_files_;
    bool killed_ = false;
    uint64_t pretend_pid_ = 0;
    std::set<uint64_t> ended_;

    // Records the call; false with the fault's reason when it is to fail.
    bool pass(FileOp op, const std::string& path, Error& error);
    bool pass(FileOp op, std::FILE* file, Error& error);
};

}  // namespace kopra::platform
