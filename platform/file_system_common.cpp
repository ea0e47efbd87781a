/*
 * Routes every file operation through one process-wide FileSystem, chosen at each call: a test's
 * replacement if UseFileSystem has put one in place, else the system's own, created on first use.
 * It also names each FileOp for tests and removes whole folder trees through that interface.
 */
#include <atomic>

#include "platform/file_system.h"

namespace kopra::platform {

const char* file_op_name(FileOp op) {
    switch (op) {
        case FileOp::open: return "open";
        case FileOp::read: return "read";
        case FileOp::create: return "create";
        case FileOp::write: return "write";
        case FileOp::close: return "close";
        case FileOp::rename: return "rename";
        case FileOp::remove: return "remove";
        case FileOp::list: return "list";
        case FileOp::status: return "status";
        case FileOp::make_folder: return "make_folder";
        case FileOp::lock: return "lock";
        case FileOp::new_folder: return "new_folder";
        case FileOp::remove_folder: return "remove_folder";
        case FileOp::sync: return "sync";
    }
    return "?";
}

namespace {

// Atomic so that file_system() can read it while a test swaps it. Each UseFileSystem restores the
// value it replaced, so nested replacements unwind in reverse order.
std::atomic<FileSystem*> replacement{nullptr};

FileSystem& os_file_system() {
    static const std::unique_ptr<FileSystem> system = make_os_file_system();
    return *system;
}

}  // namespace

FileSystem& file_system() {
    FileSystem* chosen = replacement.load();
    return chosen ? *chosen : os_file_system();
}

UseFileSystem::UseFileSystem(FileSystem& chosen) : previous_(replacement.exchange(&chosen)) {}

UseFileSystem::~UseFileSystem() { replacement.store(previous_); }

// Removes depth first: every child goes before its folder. A child's failure does not stop its
// siblings; only the first reason is kept, and the folder itself is then left in place. For
// example, if one of three entries fails, the other two are still removed and false returns that
// entry's reason.
bool remove_tree(const std::filesystem::path& path, Error& error) {
    FileSystem& files = file_system();
    FileStatus status;
    if (!files.link_status(path, status, error)) return false;
    if (!status.exists) return true;
    // A link to a folder on Windows is itself a folder entry, removed as one.
    if (status.is_link || !status.is_folder) {
        return status.is_folder ? files.remove_folder(path, error) : files.remove(path, error);
    }
    std::vector<std::filesystem::path> names;
    if (!files.list(path, names, error)) return false;
    bool removed = true;
    for (const std::filesystem::path& name : names) {
        Error reason;
        if (!remove_tree(path / name, reason) && removed) {
            removed = false;
            error = reason;
        }
    }
    if (!removed) return false;
    return files.remove_folder(path, error);
}

}  // namespace kopra::platform
