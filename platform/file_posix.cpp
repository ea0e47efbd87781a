#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/cleanup.h"
#include "platform/file_system.h"
#include "platform/stdio_file_system.h"

namespace kopra::platform {

FilePtr open_file(const std::filesystem::path& path, const char* mode) {
    return FilePtr(std::fopen(path.c_str(), mode));
}

bool close_file(FilePtr& file) {
    std::FILE* f = file.release();
    return f != nullptr && std::fclose(f) == 0;
}

bool create_new_file(const std::filesystem::path& path, FilePtr& file, Error& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = Error(ErrorKind::io, last_error_text());
        return false;
    }
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        error = Error(ErrorKind::io, last_error_text());
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    file.reset(f);
    return true;
}

std::string last_error_text() { return std::strerror(errno); }

}  // namespace kopra::platform

namespace kopra::platform {

std::string narrow_name(const std::filesystem::path& name) { return name.native(); }

std::filesystem::path path_from_argument(const std::string& argument) { return argument; }

}  // namespace kopra::platform

// The running system's file system.

namespace kopra::platform {

namespace {


// The lock file of a folder, open and locked with flock; removed, then
// closed, when it goes, and removed like a temporary file when the program
// is interrupted. The lock ends with the process however it ends; a lock
// file that a killed process left holds nothing and is taken over.
class PosixFolderLock : public FolderLock {
public:
    PosixFolderLock(int fd, std::filesystem::path path)
        : fd_(fd), path_(std::move(path)), cleanup_slot_(register_temporary(path_)) {}
    ~PosixFolderLock() override {
        ::unlink(path_.c_str());
        unregister_temporary(cleanup_slot_);
        ::close(fd_);
    }

private:
    int fd_;
    std::filesystem::path path_;
    int cleanup_slot_;
};

class PosixFileSystem : public StdioFileSystem {
    // stat, or lstat for the link itself.
    static bool stat_of(const std::filesystem::path& path, bool of_link, FileStatus& status, Error& error) {
        struct stat info {};
        status = FileStatus{};
        if ((of_link ? ::lstat(path.c_str(), &info) : ::stat(path.c_str(), &info)) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return true;
            return error = io_error(last_error_text()), false;
        }
        status.exists = true;
        status.is_file = S_ISREG(info.st_mode);
        status.is_folder = S_ISDIR(info.st_mode);
        status.is_link = S_ISLNK(info.st_mode);
        status.size = status.is_file ? static_cast<uint64_t>(info.st_size) : 0;
        return true;
    }

    // Opens what `path` names, fsyncs it and closes it.
    static bool sync_path(const std::filesystem::path& path, int flags, Error& error) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        if (fd < 0) return error = io_error(last_error_text()), false;
        const bool synced = ::fsync(fd) == 0;
        const int why = errno;
        ::close(fd);
        if (!synced) return error = io_error(std::strerror(why)), false;
        return true;
    }

public:
    bool seek(std::FILE* file, uint64_t offset, Error& error) override {
        if (offset > static_cast<uint64_t>(LONG_MAX)) return error = io_error("offset too large"), false;
        if (std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0) return true;
        return error = io_error(last_error_text()), false;
    }

    bool sync(std::FILE* file, Error& error) override {
        if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) return error = io_error(last_error_text()), false;
        return true;
    }

    bool sync_file(const std::filesystem::path& path, Error& error) override {
        return sync_path(path, O_RDONLY, error);
    }

    bool sync_folder(const std::filesystem::path& folder, Error& error) override {
        return sync_path(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY, error);
    }

    bool sync_file_system(const std::filesystem::path& path, bool& supported, Error& error) override {
#if defined(__linux__)
        supported = true;
        const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return error = io_error(last_error_text()), false;
        const bool synced = ::syncfs(fd) == 0;
        const int why = errno;
        ::close(fd);
        if (!synced) return error = io_error(std::strerror(why)), false;
        return true;
#else
        (void)path;
        (void)error;
        supported = false;
        return false;
#endif
    }

    bool rename(const std::filesystem::path& from, const std::filesystem::path& to, Error& error) override {
        if (::rename(from.c_str(), to.c_str()) == 0) return true;
        return error = io_error(last_error_text()), false;
    }

    bool link(const std::filesystem::path& from, const std::filesystem::path& to, Error& error) override {
        if (::link(from.c_str(), to.c_str()) == 0) return true;
        return error = io_error(last_error_text()), false;
    }

    bool remove(const std::filesystem::path& path, Error& error) override {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
        return error = io_error(last_error_text()), false;
    }

    bool status(const std::filesystem::path& path, FileStatus& status, Error& error) override {
        return stat_of(path, false, status, error);
    }

    bool link_status(const std::filesystem::path& path, FileStatus& status, Error& error) override {
        return stat_of(path, true, status, error);
    }

    bool make_new_folder(const std::filesystem::path& folder, bool& exists, Error& error) override {
        exists = false;
        if (::mkdir(folder.c_str(), 0777) == 0) return true;
        exists = errno == EEXIST;
        return error = io_error(last_error_text()), false;
    }

    bool remove_folder(const std::filesystem::path& folder, Error& error) override {
        if (::rmdir(folder.c_str()) == 0 || errno == ENOENT) return true;
        return error = io_error(last_error_text()), false;
    }

    std::unique_ptr<FolderLock> lock_folder(const std::filesystem::path& folder, bool& busy, uint64_t& holder,
                                            Error& error) override {
        busy = false;
        holder = 0;
        const std::filesystem::path path = folder / LOCK_FILE_NAME;
        // The holder removes the file before it lets go: a lock taken on a
        // file that has since left its name is no lock, so it is taken again.
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Never through a link, and never truncated: a lock file that is
            // a link, or a file with another name too, is someone else's.
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
            // Another user's lock left behind cannot be written, but it can
            // still be locked when no run holds it.
            if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                if (errno == ELOOP) return error = io_error(LOCK_NOT_OURS_LINK), nullptr;
                return error = io_error("cannot open the lock file " + std::string(LOCK_FILE_NAME) + ": " +
                                        last_error_text()),
                       nullptr;
            }
            struct stat open_info {};
            if (::fstat(fd, &open_info) != 0 || !S_ISREG(open_info.st_mode) || open_info.st_nlink != 1) {
                ::close(fd);
                return error = io_error(S_ISREG(open_info.st_mode) ? LOCK_NOT_OURS_HARD_LINK : LOCK_NOT_OURS_KIND),
                       nullptr;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int why = errno;
                if (why == EWOULDBLOCK) {
                    busy = true;
                    char text[32] = {};
                    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
                    holder = n > 0 ? std::strtoull(text, nullptr, 10) : 0;
                    error = io_error("another run holds the folder");
                } else {
                    error = io_error(std::strerror(why));
                }
                ::close(fd);
                return nullptr;
            }
            struct stat named_info {};
            if (::lstat(path.c_str(), &named_info) != 0 || open_info.st_ino != named_info.st_ino ||
                open_info.st_dev != named_info.st_dev) {
                ::close(fd);
                continue;
            }
            // The holder's id, in a fixed width so that it covers an earlier
            // holder's without the file being cut.
            char pid[24];
            std::snprintf(pid, sizeof pid, "%-20llu\n", static_cast<unsigned long long>(::getpid()));
            if (::pwrite(fd, pid, std::strlen(pid), 0) < 0) {
                // The lock holds without the note of its holder (a lock
                // file that only another user can write).
            }
            return std::make_unique<PosixFolderLock>(fd, path);
        }
        return error = io_error("the lock file keeps changing"), nullptr;
    }
};

}  // namespace

std::unique_ptr<FileSystem> make_os_file_system() { return std::make_unique<PosixFileSystem>(); }

}  // namespace kopra::platform
