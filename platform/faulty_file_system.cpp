/*
 * Wraps a real file system so that each call first goes through pass, which logs it and decides
 * from the armed faults whether it fails; only calls that pass reach the real one. Calls on an
 * open FILE are logged under the path it was opened with, kept in open_files_ from open_read or
 * create_new until close. One mutex guards the faults, the log, the open-file map and the kill
 * flag, and pass holds it only while deciding, never during a real call.
 */
#include "platform/faulty_file_system.h"

#include <cstring>

namespace kopra::platform {

void FaultyFileSystem::add_fault(const FileFault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    // seen starts at zero, so nth counts only the matching calls made after this fault was added.
    faults_.push_back({fault, 0});
}

std::vector<FaultyFileSystem::Call> FaultyFileSystem::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

bool FaultyFileSystem::killed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return killed_;
}

bool FaultyFileSystem::pass(FileOp op, const std::string& path, Error& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once killed, every call fails with EIO whatever matches; the loop still runs so that every
    // matching fault keeps counting.
    int reason = killed_ ? EIO : 0;
    for (Armed& armed : faults_) {
        const FileFault& f = armed.fault;
        if (f.op && *f.op != op) continue;
        if (!f.path_part.empty() && path.find(f.path_part) == std::string::npos) continue;
        // seen counts every call that matches kind and path, failing or not: with nth 3, seen goes
        // 1, 2, 3 and the fault applies only at 3; with nth 0 it applies at every match.
        ++armed.seen;
        if (f.nth != 0 && armed.seen != f.nth) continue;
        // The first fault that applies gives the reason; later ones still count their calls and
        // can still set killed_.
        if (reason == 0) reason = f.reason;
        if (f.kills) killed_ = true;
    }
    // failed marks only an injected failure: a call that passes here is logged as not failed even
    // when the real file system then fails it.
    calls_.push_back({op, path, reason != 0});
    if (reason == 0) return true;
    // The message is the system's text for the errno value, as strerror gives it.
    error = Error(ErrorKind::io, std::strerror(reason));
    return false;
}

bool FaultyFileSystem::pass(FileOp op, std::FILE* file, Error& error) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A FILE not opened through this wrapper gets an empty path, so only faults with an empty
        // path_part can match its calls.
        auto it = open_files_.find(file);
        if (it != open_files_.end()) path = it->second;
    }
    // The lock is released before pass takes it again, because std::mutex cannot be locked twice
    // by one thread.
    return pass(op, path, error);
}

FilePtr FaultyFileSystem::open_read(const std::filesystem::path& path, Error& error) {
    if (!pass(FileOp::open, path.generic_string(), error)) return nullptr;
    FilePtr file = real_.open_read(path, error);
    if (file) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Keyed by the FILE pointer so that later reads on this file are matched and logged by its
        // path.
        open_files_[file.get()] = path.generic_string();
    }
    return file;
}

bool FaultyFileSystem::read(std::FILE* file, void* data, size_t size, size_t& got, Error& error) {
    // Zeroed first so that a refused read reports no bytes.
    got = 0;
    return pass(FileOp::read, file, error) && real_.read(file, data, size, got, error);
}

bool FaultyFileSystem::create_new(const std::filesystem::path& path, FilePtr& file, Error& error) {
    if (!pass(FileOp::create, path.generic_string(), error)) return false;
    if (!real_.create_new(path, file, error)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    open_files_[file.get()] = path.generic_string();
    return true;
}

bool FaultyFileSystem::write(std::FILE* file, const void* data, size_t size, Error& error) {
    return pass(FileOp::write, file, error) && real_.write(file, data, size, error);
}

bool FaultyFileSystem::seek(std::FILE* file, uint64_t offset, Error& error) {
    // A seek is logged and matched as a write.
    return pass(FileOp::write, file, error) && real_.seek(file, offset, error);
}

bool FaultyFileSystem::sync(std::FILE* file, Error& error) {
    return pass(FileOp::sync, file, error) && real_.sync(file, error);
}

bool FaultyFileSystem::sync_file(const std::filesystem::path& path, Error& error) {
    return pass(FileOp::sync, path.generic_string(), error) && real_.sync_file(path, error);
}

bool FaultyFileSystem::sync_folder(const std::filesystem::path& folder, Error& error) {
    return pass(FileOp::sync, folder.generic_string(), error) && real_.sync_folder(folder, error);
}

bool FaultyFileSystem::sync_file_system(const std::filesystem::path& path, bool& supported, Error& error) {
    // Set before pass, so a refused call leaves supported true and reads as a failure rather than
    // a missing feature.
    supported = true;
    return pass(FileOp::sync, path.generic_string(), error) && real_.sync_file_system(path, supported, error);
}

bool FaultyFileSystem::close(FilePtr& file, Error& error) {
    const bool passed = pass(FileOp::close, file.get(), error);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The entry goes whether or not the close passes, since the FILE is closed on both paths
        // and its pointer can come back from a later open.
        open_files_.erase(file.get());
    }
    if (!passed) {
        // The file is closed all the same (a failed close leaves no file
        // open), but what it held is not trusted.
        Error ignored;
        // The real close still runs so the FILE is not left open; its own error is dropped so that
        // error keeps the injected reason.
        real_.close(file, ignored);
        return false;
    }
    return real_.close(file, error);
}

bool FaultyFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to, Error& error) {
    // The two paths are joined into one string, so a path_part can match either the source or the
    // target.
    return pass(FileOp::rename, from.generic_string() + " -> " + to.generic_string(), error) &&
           real_.rename(from, to, error);
}

bool FaultyFileSystem::link(const std::filesystem::path& from, const std::filesystem::path& to, Error& error) {
    // A link is matched as a create.
    return pass(FileOp::create, from.generic_string() + " -> " + to.generic_string(), error) &&
           real_.link(from, to, error);
}

bool FaultyFileSystem::remove(const std::filesystem::path& path, Error& error) {
    return pass(FileOp::remove, path.generic_string(), error) && real_.remove(path, error);
}

bool FaultyFileSystem::list(const std::filesystem::path& folder, std::vector<std::filesystem::path>& names,
                            Error& error) {
    return pass(FileOp::list, folder.generic_string(), error) && real_.list(folder, names, error);
}

bool FaultyFileSystem::list_entries(const std::filesystem::path& folder, std::vector<FolderEntry>& entries,
                                    Error& error) {
    return pass(FileOp::list, folder.generic_string(), error) && real_.list_entries(folder, entries, error);
}

bool FaultyFileSystem::status(const std::filesystem::path& path, FileStatus& status, Error& error) {
    status = FileStatus{};
    return pass(FileOp::status, path.generic_string(), error) && real_.status(path, status, error);
}

bool FaultyFileSystem::link_status(const std::filesystem::path& path, FileStatus& status, Error& error) {
    status = FileStatus{};
    return pass(FileOp::status, path.generic_string(), error) && real_.link_status(path, status, error);
}

bool FaultyFileSystem::make_new_folder(const std::filesystem::path& folder, bool& exists, Error& error) {
    exists = false;
    return pass(FileOp::new_folder, folder.generic_string(), error) && real_.make_new_folder(folder, exists, error);
}

bool FaultyFileSystem::remove_folder(const std::filesystem::path& folder, Error& error) {
    return pass(FileOp::remove_folder, folder.generic_string(), error) && real_.remove_folder(folder, error);
}

bool FaultyFileSystem::make_folders(const std::filesystem::path& folder, Error& error) {
    return pass(FileOp::make_folder, folder.generic_string(), error) && real_.make_folders(folder, error);
}

std::unique_ptr<FolderLock> FaultyFileSystem::lock_folder(const std::filesystem::path& folder, bool& busy,
                                                          uint64_t& holder, Error& error) {
    busy = false;
    holder = 0;
    if (!pass(FileOp::lock, folder.generic_string(), error)) return nullptr;
    return real_.lock_folder(folder, busy, holder, error);
}

// A pretend id of 0 means none was set, so the real process id is given.
uint64_t FaultyFileSystem::process_id() { return pretend_pid_ != 0 ? pretend_pid_ : real_.process_id(); }

bool FaultyFileSystem::process_running(uint64_t pid) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An id marked ended reports not running without asking the real file system.
        if (ended_.count(pid)) return false;
    }
    return real_.process_running(pid);
}

}  // namespace kopra::platform
