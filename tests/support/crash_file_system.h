/*
 * Keeps recorded disk changes and replays them so a test can check recovery after a simulated
 * power cut. RecordingFileSystem wraps a real FileSystem and forwards every call. Each call that
 * changes the disk appends a DiskChange to one shared list, under a mutex, and only after the real
 * call has succeeded. A DiskModel is built by scanning the folder before the run; play_every_crash
 * copies it for each pass, applies the recorded changes one at a time, and after each step writes
 * the modelled disk into a new folder. The check callback then runs recovery on that folder.
 */
#pragma once
// Power cuts, played back. A RecordingFileSystem runs every call on the real
// file system and records each change it makes on the disk: files created,
// written, synced, renamed and removed, folders made and removed. A
// DiskModel then replays the first n changes of a run, for every n, and lays
// down in a fresh folder what a power cut at that moment may leave:
//
// - conservative: changes to names (create, rename, remove, folders) reach
//   the disk in their order; a file's bytes only as far as its last sync;
// - ordered: the same, but a rename over an existing file first writes the
//   renamed file's bytes (as ext4 does by default, data=ordered with
//   auto_da_alloc).
//
// Each model is played with the unsynced bytes lost and with a torn part of
// them kept. A test then runs the next run's recovery on that folder and
// checks that the result is the earlier one or the new one, whole.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/test_support.h"

namespace kopra::test {

// One recorded change; which fields matter depends on kind. Paths are stored as the caller passed
// them, and DiskModel makes them relative to its root.
struct DiskChange {
    enum Kind { create, write, sync_file, sync_all, rename, link, remove, make_folders, remove_folder } kind;
    std::filesystem::path path = {};
    std::filesystem::path to = {};    // rename, link
    std::vector<uint8_t> bytes = {};  // write
    uint64_t offset = 0;              // write
};

// Reads, listings, status queries, folder syncs and folder locks pass straight through and record
// nothing.
class RecordingFileSystem : public platform::FileSystem {
public:
    // pid is what this file system reports as its own process id, and it always counts as a
    // running process.
    RecordingFileSystem(platform::FileSystem& real, uint64_t pid) : real_(real), pid_(pid) {}

    // Returns a copy taken under the lock, so the caller gets a stable snapshot even if other
    // threads are still recording.
    std::vector<DiskChange> changes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return changes_;
    }

    platform::FilePtr open_read(const std::filesystem::path& path, Error& error) override {
        return real_.open_read(path, error);
    }
    bool read(std::FILE* file, void* data, size_t size, size_t& got, Error& error) override {
        return real_.read(file, data, size, got, error);
    }
    bool create_new(const std::filesystem::path& path, platform::FilePtr& file, Error& error) override {
        if (!real_.create_new(path, file, error)) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        // Only files made here are tracked, starting at position 0. Writes to files opened any
        // other way are not recorded (see the early return in write).
        open_[file.get()] = {path, 0};
        changes_.push_back({DiskChange::create, path});
        return true;
    }
    bool write(std::FILE* file, const void* data, size_t size, Error& error) override {
        if (!real_.write(file, data, size, error)) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = open_.find(file);
        if (it == open_.end()) return true;
        const auto* from = static_cast<const uint8_t*>(data);
        // The offset recorded is the tracked position before the write. For example, writes of 3
        // and then 5 bytes record offsets 0 and 3, and leave at at 8.
        changes_.push_back({DiskChange::write, it->second.path, {}, std::vector<uint8_t>(from, from + size),
                            it->second.at});
        it->second.at += size;
        return true;
    }
    bool seek(std::FILE* file, uint64_t offset, Error& error) override {
        if (!real_.seek(file, offset, error)) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        // A seek records no change; it only moves the tracked position, which the next write
        // carries as its offset.
        if (auto it = open_.find(file); it != open_.end()) it->second.at = offset;
        return true;
    }
    bool sync(std::FILE* file, Error& error) override {
        if (!real_.sync(file, error)) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        // A sync through an open handle is recorded as sync_file of that handle's path.
        if (auto it = open_.find(file); it != open_.end()) changes_.push_back({DiskChange::sync_file, it->second.path});
        return true;
    }
    bool sync_file(const std::filesystem::path& path, Error& error) override {
        if (!real_.sync_file(path, error)) return false;
        note({DiskChange::sync_file, path});
        return true;
    }
    // Nothing is recorded here, because DiskModel keeps no separate durable state for names and
    // folders.
    bool sync_folder(const std::filesystem::path& folder, Error& error) override {
        return real_.sync_folder(folder, error);
    }
    bool sync_file_system(const std::filesystem::path& path, bool& supported, Error& error) override {
        if (!real_.sync_file_system(path, supported, error)) return false;
        // Recorded as sync_all, which makes every modelled file's bytes durable, whatever path was
        // given.
        note({DiskChange::sync_all, path});
        return true;
    }
    bool close(platform::FilePtr& file, Error& error) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The entry is dropped before the real close, and even if that close fails. A later
            // create_new that reuses the same FILE* address would otherwise pick up a stale path
            // and position.
            open_.erase(file.get());
        }
        return real_.close(file, error);
    }
    bool rename(const std::filesystem::path& from, const std::filesystem::path& to, Error& error) override {
        if (!real_.rename(from, to, error)) return false;
        note({DiskChange::rename, from, to});
        return true;
    }
    bool link(const std::filesystem::path& from, const std::filesystem::path& to, Error& error) override {
        if (!real_.link(from, to, error)) return false;
        note({DiskChange::link, from, to});
        return true;
    }
    bool remove(const std::filesystem::path& path, Error& error) override {
        platform::FileStatus status;
        Error unused;
        // Existence is checked first, so removing a path that was not there records nothing even
        // when the real call reports success. Any error from the check is ignored.
        const bool existed = real_.link_status(path, status, unused) && status.exists;
        if (!real_.remove(path, error)) return false;
        if (existed) note({DiskChange::remove, path});
        return true;
    }
    bool list(const std::filesystem::path& folder, std::vector<std::filesystem::path>& names, Error& error) override {
        return real_.list(folder, names, error);
    }
    bool list_entries(const std::filesystem::path& folder, std::vector<platform::FolderEntry>& entries,
                      Error& error) override {
        return real_.list_entries(folder, entries, error);
    }
    bool status(const std::filesystem::path& path, platform::FileStatus& status, Error& error) override {
        return real_.status(path, status, error);
    }
    bool link_status(const std::filesystem::path& path, platform::FileStatus& status, Error& error) override {
        return real_.link_status(path, status, error);
    }
    bool make_folders(const std::filesystem::path& folder, Error& error) override {
        if (!real_.make_folders(folder, error)) return false;
        note({DiskChange::make_folders, folder});
        return true;
    }
    bool make_new_folder(const std::filesystem::path& folder, bool& exists, Error& error) override {
        if (!real_.make_new_folder(folder, exists, error)) return false;
        // This is recorded whenever the real call succeeds, even when it reports the folder
        // already existed. That is harmless, since folders_ is a set.
        note({DiskChange::make_folders, folder});
        return true;
    }
    bool remove_folder(const std::filesystem::path& folder, Error& error) override {
        platform::FileStatus status;
        Error unused;
        const bool existed = real_.link_status(folder, status, unused) && status.exists;
        if (!real_.remove_folder(folder, error)) return false;
        if (existed) note({DiskChange::remove_folder, folder});
        return true;
    }
    std::unique_ptr<platform::FolderLock> lock_folder(const std::filesystem::path& folder, bool& busy,
                                                      uint64_t& holder, Error& error) override {
        return real_.lock_folder(folder, busy, holder, error);
    }
    uint64_t process_id() override { return pid_; }
    // Any code asking through this file system treats temporaries tagged with pid as belonging to
    // a live run, even if pid is not this process's real id.
    bool process_running(uint64_t pid) override { return pid == pid_ || real_.process_running(pid); }

private:
    // The path and current write position of a file opened through create_new.
    struct Open {
        std::filesystem::path path;
        uint64_t at = 0;
    };
    platform::FileSystem& real_;
    uint64_t pid_;
    mutable std::mutex mutex_;
    std::vector<DiskChange> changes_;
    // Keyed by the handle pointer, and valid only between create_new and close.
    std::map<std::FILE*, Open> open_;

    // Records a change that does not go through an open handle.
    void note(DiskChange change) {
        std::lock_guard<std::mutex> lock(mutex_);
        changes_.push_back(std::move(change));
    }
};

// The two models differ only in a rename over an existing name. Under ordered, the renamed file's
// bytes become durable first; under conservative, they stay as they were at the last sync.
enum class CrashModel { conservative, ordered };
// lost keeps only the bytes made durable by a sync. torn also keeps half of an unsynced tail that
// was appended.
enum class UnsyncedBytes { lost, torn };

// What the disk holds below one root folder, as names; replayed changes
// outside the root are left out.
class DiskModel {
public:
    // The folder as it is now, every byte on the disk.
    explicit DiskModel(std::filesystem::path root) : root_(std::move(root)) {
        // The starting state counts as fully on disk: every regular file becomes its own inode,
        // with now equal to durable. Symlinks are skipped.
        for (auto it = std::filesystem::recursive_directory_iterator(root_);
             it != std::filesystem::recursive_directory_iterator(); ++it) {
            const std::string name = relative(it->path());
            if (it->is_symlink()) continue;
            if (it->is_directory()) {
                folders_.insert(name);
            } else if (it->is_regular_file()) {
                std::vector<uint8_t> bytes = read_file(it->path());
                // files_ maps a name to an index in inodes_, so names joined by link share one
                // inode.
                files_[name] = inodes_.size();
                inodes_.push_back({bytes, bytes});
            }
        }
    }

    void apply(const DiskChange& change, CrashModel model) {
        const std::string path = relative(change.path);
        // Paths outside the root come back empty and the change is dropped. sync_all is the
        // exception, since it acts on every inode whatever its path.
        if (path.empty() && change.kind != DiskChange::sync_all) return;
        switch (change.kind) {
            case DiskChange::create:
                // If the name already existed, it now points to a fresh empty inode; the old inode
                // stays in inodes_ with no name.
                files_[path] = inodes_.size();
                inodes_.push_back({});
                break;
            case DiskChange::write: {
                auto it = files_.find(path);
                // Writes to names the model does not know are ignored.
                if (it == files_.end()) break;
                std::vector<uint8_t>& now = inodes_[it->second].now;
                // The file grows to cover the write, with zero bytes filling any gap. For example,
                // 2 bytes plus a 3-byte write at offset 4 gives 7 bytes, with bytes 2 and 3 zero.
                if (now.size() < change.offset + change.bytes.size()) now.resize(change.offset + change.bytes.size());
                std::copy(change.bytes.begin(), change.bytes.end(), now.begin() + static_cast<ptrdiff_t>(change.offset));
                break;
            }
            case DiskChange::sync_file:
                if (auto it = files_.find(path); it != files_.end()) inodes_[it->second].durable = inodes_[it->second].now;
                break;
            case DiskChange::sync_all:
                for (Inode& inode : inodes_) inode.durable = inode.now;
                break;
            case DiskChange::rename: {
                const std::string to = relative(change.to);
                if (auto it = files_.find(path); it != files_.end()) {
                    // Under conservative, a file renamed over another before any sync keeps its
                    // old durable bytes, so it may come out short or empty.
                    if (model == CrashModel::ordered && files_.count(to)) inodes_[it->second].durable = inodes_[it->second].now;
                    files_[to] = it->second;
                    files_.erase(it);
                } else if (folders_.count(path)) {
                    // A folder rename moves every file and folder name beneath it.
                    move_folder(path, to);
                }
                break;
            }
            case DiskChange::link:
                // The new name shares the inode, so later writes through either name show under
                // both.
                if (auto it = files_.find(path); it != files_.end()) files_[relative(change.to)] = it->second;
                break;
            case DiskChange::remove:
                // Only the name goes; the inode stays, and any other link to it still reaches the
                // bytes.
                files_.erase(path);
                break;
            case DiskChange::make_folders:
                // Inserts the folder and each ancestor inside the root. For example, "a/b/c" adds
                // "a/b/c", "a/b" and "a", and the loop ends when parent_path is empty.
                for (std::filesystem::path at = path; !at.empty(); at = at.parent_path()) folders_.insert(at.generic_string());
                break;
            case DiskChange::remove_folder:
                // Only that name is erased; file names beneath it are not touched.
                folders_.erase(path);
                break;
        }
    }

    // Lays down what a power cut now may leave, in the empty folder `dir`.
    void lay_down(const std::filesystem::path& dir, UnsyncedBytes unsynced) const {
        // Folders are made first, so empty folders appear too.
        for (const std::string& folder : folders_) std::filesystem::create_directories(dir / folder);
        for (const auto& [name, id] : files_) {
            const Inode& inode = inodes_[id];
            std::vector<uint8_t> bytes = inode.durable;
            // An unsynced tail is only recognised when the durable bytes are a prefix of the
            // current ones. For example, with 4 durable bytes and 10 current bytes, torn keeps 4 +
            // (10 - 4) / 2 = 7. An overwrite in the middle or a shrink falls back to the durable
            // bytes.
            const bool grown = inode.now.size() > bytes.size() &&
                               std::equal(bytes.begin(), bytes.end(), inode.now.begin());
            if (unsynced == UnsyncedBytes::torn && grown) {
                bytes.assign(inode.now.begin(), inode.now.begin() + static_cast<ptrdiff_t>(
                                                                         bytes.size() + (inode.now.size() - bytes.size()) / 2));
            }
            // Parent folders are created even when folders_ has no entry for them.
            std::filesystem::create_directories((dir / name).parent_path());
            write_file(dir / name, bytes);
        }
    }

private:
    struct Inode {
        std::vector<uint8_t> now;
        std::vector<uint8_t> durable;
    };
    std::filesystem::path root_;
    std::vector<Inode> inodes_;
    std::map<std::string, size_t> files_;
    std::set<std::string> folders_;

    // Normalises both paths before comparing them. Returns an empty string both for paths outside
    // the root (those starting with "..") and for the root itself (".").
    std::string relative(const std::filesystem::path& path) const {
        const std::filesystem::path r = path.lexically_normal().lexically_relative(root_.lexically_normal());
        if (r.empty() || *r.begin() == "..") return {};
        return r == "." ? std::string() : r.generic_string();
    }

    void move_folder(const std::string& from, const std::string& to) {
        auto moved = [&](const std::string& name) {
            // Returns the renamed name, or an empty string for names that are unaffected. The "/"
            // check stops "ab" matching a move of "a". For example, moving "a" to "z" turns "a/x"
            // into "z/x".
            return name == from || name.rfind(from + "/", 0) == 0 ? to + name.substr(from.size()) : std::string();
        };
        std::set<std::string> folders;
        for (const std::string& f : folders_) folders.insert(moved(f).empty() ? f : moved(f));
        folders_ = std::move(folders);
        std::map<std::string, size_t> files;
        for (const auto& [name, id] : files_) files[moved(name).empty() ? name : moved(name)] = id;
        files_ = std::move(files);
    }
};

// The files below `root` (names relative, "/" separators) with their bytes.
inline std::map<std::string, std::vector<uint8_t>> files_below(const std::filesystem::path& root) {
    std::map<std::string, std::vector<uint8_t>> files;
    // A missing root yields an empty map instead of an error from the iterator.
    if (!std::filesystem::exists(root)) return files;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file() && !it->is_symlink()) {
            files[it->path().lexically_relative(root).generic_string()] = read_file(it->path());
        }
    }
    return files;
}

// Plays back every moment of a recorded run under both models, both ways of
// losing unsynced bytes, and hands each laid-down folder to `check` (which
// recovers it and judges it), with a label naming the moment.
template <class Check>
void play_every_crash(const std::filesystem::path& root, const DiskModel& before,
                      const std::vector<DiskChange>& changes, const std::filesystem::path& scratch, Check check) {
    // A single counter across all four passes, so every scratch folder name is unique.
    int played = 0;
    for (CrashModel model : {CrashModel::conservative, CrashModel::ordered}) {
        for (UnsyncedBytes unsynced : {UnsyncedBytes::lost, UnsyncedBytes::torn}) {
            // Each pass starts from a fresh copy of the starting state. Moment n = 0 is before any
            // change, so each pass runs changes.size() + 1 checks.
            DiskModel disk = before;
            for (size_t n = 0; n <= changes.size(); ++n) {
                if (n > 0) disk.apply(changes[n - 1], model);
                const std::filesystem::path dir = scratch / ("crash" + std::to_string(played++));
                std::filesystem::create_directories(dir);
                disk.lay_down(dir, unsynced);
                const std::string label = std::string(model == CrashModel::conservative ? "conservative" : "ordered") +
                                          (unsynced == UnsyncedBytes::lost ? ", unsynced bytes lost" : ", torn") +
                                          ", after change " + std::to_string(n) + " of " +
                                          std::to_string(changes.size());
                check(dir, label);
                // Each laid-down folder is removed after its check, so scratch holds only one at a
                // time.
                std::filesystem::remove_all(dir);
            }
        }
    }
    (void)root;
}

}  // namespace kopra::test
