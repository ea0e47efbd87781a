#pragma once
// Every file operation of the programs, behind one small interface, so that
// tests can put a file system in its place that fails any chosen call with
// any chosen reason (tests/support/faulty_file_system.h). The programs use
// the running system's own (make_os_file_system) unless a test has put
// another in place (use_file_system).
//
// Each call that can fail returns false (or an empty handle) with the
// system's reason in `error` (kind io; its message is the reason alone, e.g.
// "No space left on device"); nothing throws.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/file.h"

namespace kopra::platform {

// What a call does, for a test to choose the calls it fails.
enum class FileOp {
    open,         // open an existing file to read it
    read,         // read from an open file
    create,       // create a new file (never over an existing one)
    write,        // write to an open file, or move its write position
    close,        // close a file written to
    rename,       // rename a file, replacing one of the new name
    remove,       // remove a file
    list,         // list a folder's entries
    status,       // the kind and size of what a path names
    make_folder,  // create a folder (and the folders above it)
    lock,         // take a folder for this process alone
    new_folder,   // create one folder that must not exist yet
    remove_folder,  // remove an empty folder
    sync,         // make a file's bytes or a folder's entries durable
};
const char* file_op_name(FileOp op);

// What a path names.
struct FileStatus {
    bool exists = false;
    bool is_file = false;    // a regular file
    bool is_folder = false;
    bool is_link = false;    // a symbolic link (link_status only; the others follow links)
    uint64_t size = 0;       // of a regular file
};

// One entry of a folder's listing.
struct FolderEntry {
    std::filesystem::path name;  // the name alone, not a path
    bool is_folder = false;      // following a symbolic link; false when that cannot be told
};

// A folder held for this process alone, released when the object goes.
class FolderLock {
public:
    virtual ~FolderLock() = default;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Opens an existing file to read it ("rb").
    virtual FilePtr open_read(const std::filesystem::path& path, Error& error) = 0;
    // Reads up to `size` bytes; `got` is how many came. False on a read
    // error (the end of the file is not one).
    virtual bool read(std::FILE* file, void* data, size_t size, size_t& got, Error& error) = 0;
    // Creates a new file for writing; fails when the name exists.
    virtual bool create_new(const std::filesystem::path& path, FilePtr& file, Error& error) = 0;
    // Writes every byte, or fails.
    virtual bool write(std::FILE* file, const void* data, size_t size, Error& error) = 0;
    virtual bool seek(std::FILE* file, uint64_t offset, Error& error) = 0;
    // Makes every byte written to the open file durable: flushed to the
    // system, then to the disk (fsync, FlushFileBuffers).
    virtual bool sync(std::FILE* file, Error& error) = 0;
    // The same for the closed file at `path` (opened, synced, closed).
    virtual bool sync_file(const std::filesystem::path& path, Error& error) = 0;
    // Makes the entries of `folder` durable: the files created, renamed
    // and removed in it (fsync of the folder on POSIX; on Windows every
    // rename is written through and there is nothing more to do).
    virtual bool sync_folder(const std::filesystem::path& folder, Error& error) = 0;
    // Makes everything written to the file system that holds `path` durable
    // in one call (syncfs on Linux), for a run that wrote many files.
    // `supported` is false where the system has no such call: the caller
    // then syncs each file. A call of the kind sync.
    virtual bool sync_file_system(const std::filesystem::path& path, bool& supported, Error& error) = 0;
    // Closes a written file; false when buffered bytes did not reach the
    // file system. `file` is empty afterwards either way.
    virtual bool close(FilePtr& file, Error& error) = 0;
    // Renames `from` to `to` in one step, replacing a file named `to`.
    virtual bool rename(const std::filesystem::path& from, const std::filesystem::path& to, Error& error) = 0;
    // Gives the file `from` the second name `to` (a hard link), which must
    // not exist yet. A call of the kind create.
    virtual bool link(const std::filesystem::path& from, const std::filesystem::path& to, Error& error) = 0;
    // Removes a file; a file that is not there is no failure.
    virtual bool remove(const std::filesystem::path& path, Error& error) = 0;
    // The names (not paths) of a folder's entries, in the system's order.
    virtual bool list(const std::filesystem::path& folder, std::vector<std::filesystem::path>& names,
                      Error& error) = 0;
    // The same, with whether each entry is a folder, told by the listing
    // itself where the system can (one look-up per symbolic link otherwise).
    // A call of the kind list.
    virtual bool list_entries(const std::filesystem::path& folder, std::vector<FolderEntry>& entries,
                              Error& error) = 0;
    // What `path` names (following symbolic links); a path that names
    // nothing is no failure (exists stays false).
    virtual bool status(const std::filesystem::path& path, FileStatus& status, Error& error) = 0;
    // What `path` itself names: a symbolic link is told as one (is_link)
    // and not followed. A call of the kind status.
    virtual bool link_status(const std::filesystem::path& path, FileStatus& status, Error& error) = 0;
    // Creates `folder` and every missing folder above it.
    virtual bool make_folders(const std::filesystem::path& folder, Error& error) = 0;
    // Creates the one folder `folder` (its parent must exist), never over
    // anything of that name: when the name is taken it fails with `exists`
    // true.
    virtual bool make_new_folder(const std::filesystem::path& folder, bool& exists, Error& error) = 0;
    // Removes an empty folder; a folder that is not there is no failure, one
    // that holds anything is not removed (a failure).
    virtual bool remove_folder(const std::filesystem::path& folder, Error& error) = 0;
    // Takes `folder` for this process alone (through a lock file in it,
    // LOCK_FILE_NAME, removed when the lock goes; a process that ends for
    // any reason releases its lock). Returns the held lock, or an empty
    // pointer with the reason in `error`; `busy` is true when another
    // process holds it, and then `holder` is that process's id (0 when it
    // cannot be told).
    virtual std::unique_ptr<FolderLock> lock_folder(const std::filesystem::path& folder, bool& busy,
                                                    uint64_t& holder, Error& error) = 0;

    // This process's id as file names carry it, and whether the process of
    // such an id still runs (one that may exist but cannot be asked counts as
    // running).
    virtual uint64_t process_id() = 0;
    virtual bool process_running(uint64_t pid) = 0;
};

inline constexpr char LOCK_FILE_NAME[] = ".kopra-lock";
// Why a lock file in the way is left alone (the run then stops).
inline constexpr char LOCK_NOT_OURS_LINK[] =
    "the lock file .kopra-lock is a symbolic link; it is left as it is: remove it if no run is writing here";
inline constexpr char LOCK_NOT_OURS_HARD_LINK[] =
    "the lock file .kopra-lock is also known by another name (a hard link); it is left as it is: remove it if no "
    "run is writing here";
inline constexpr char LOCK_NOT_OURS_KIND[] =
    "the lock file .kopra-lock is not a regular file; it is left as it is: remove it if no run is writing here";

// The running system's file system.
std::unique_ptr<FileSystem> make_os_file_system();

// The file system every program's file operation goes through: the
// system's own unless use_file_system put another in place.
FileSystem& file_system();

// Puts `replacement` in place of the current file system until the object
// goes (tests only; not while other threads use files).
class UseFileSystem {
public:
    explicit UseFileSystem(FileSystem& replacement);
    ~UseFileSystem();
    UseFileSystem(const UseFileSystem&) = delete;
    UseFileSystem& operator=(const UseFileSystem&) = delete;

private:
    FileSystem* previous_;
};

// Removes `path` and, when it is a folder, everything in it, through
// file_system(); a symbolic link is removed, not followed. A path that names
// nothing is no failure. False with the reason of the first call that
// failed, after removing what could be removed.
bool remove_tree(const std::filesystem::path& path, Error& error);

}  // namespace kopra::platform
