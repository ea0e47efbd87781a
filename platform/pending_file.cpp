/*
 * Writes a file so that its destination never shows a half-written state: the bytes go to a new
 * temporary file beside it, named with the process id and a random tag, and a rename puts the
 * finished file in place. A PendingFile is used in the order open, write or seek, sync, close,
 * then commit or commit_durably. The first failure is kept in failure_ and makes each later step
 * return false. Each temporary stays registered with register_temporary while it exists, and
 * discard, run also by the destructor and move assignment, removes one not committed. The first
 * open in a folder sweeps temporaries left by processes no longer running.
 */
#include "platform/pending_file.h"

#include <climits>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <system_error>

#include "platform/cleanup.h"
#include "platform/file_system.h"

namespace kopra::platform {

namespace fs = std::filesystem;

namespace {

constexpr char TEMPORARY_MARK[] = ".tmp-";
constexpr size_t TAG_DIGITS = 8;
// Used instead of the destination's name when that name leaves no room for
// the suffix within the file system's name limit.
constexpr char SHORT_TEMPORARY_STEM[] = "pending";

// Folders this process has already swept, so that writing many files into
// one folder lists it once.
void sweep_once(const fs::path& folder) {
    // The set is read and changed only under the mutex. A folder is marked before the sweep, which
    // runs outside the lock, so two threads on one folder sweep it once.
    static std::mutex mutex;
    static std::set<fs::path> swept;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!swept.insert(folder).second) return;
    }
    remove_stale_temporaries(folder);
}

// Whether something already has the name.
bool name_taken(const fs::path& path) {
    FileStatus status;
    Error error;
    // A status call that fails counts as the name being free.
    return file_system().status(path, status, error) && status.exists;
}

}  // namespace

std::string PendingFile::temporary_suffix(uint64_t pid, uint32_t tag) {
    char hex[TAG_DIGITS + 1];
    // %08x gives exactly eight lowercase hex digits: pid 1234 with tag 0xbeef gives
    // ".tmp-1234-0000beef".
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(tag));
    return TEMPORARY_MARK + std::to_string(pid) + "-" + hex;
}

bool PendingFile::is_temporary_name(const std::string& name, uint64_t& pid) {
    // <anything>.tmp-<digits>-<8 hex digits>
    if (name.size() < TAG_DIGITS + 1) return false;
    // For "a.bin.tmp-1234-0000beef" (23 characters) the dash sits at 14 and the digits 1234 at 10
    // to 13, with ".tmp-" right before them, so pid becomes 1234. At least one character must
    // precede ".tmp-".
    const size_t dash = name.size() - TAG_DIGITS - 1;
    if (name[dash] != '-') return false;
    for (size_t i = dash + 1; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    size_t start = dash;
    uint64_t value = 0;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    // Process ids have at most 32 bits on every system we run on.
    if (start == dash || dash - start > 10) return false;
    for (size_t i = start; i < dash; ++i) value = value * 10 + static_cast<uint64_t>(name[i] - '0');
    const size_t mark = sizeof TEMPORARY_MARK - 1;
    if (start < mark + 1 || name.compare(start - mark, mark, TEMPORARY_MARK) != 0) return false;
    pid = value;
    return true;
}

int remove_stale_temporaries(const fs::path& folder) {
    FileSystem& files = file_system();
    std::vector<fs::path> names;
    Error error;
    // An empty folder means the current one; a folder that cannot be listed removes nothing.
    if (!files.list(folder.empty() ? fs::path(".") : folder, names, error)) return 0;
    const uint64_t self = files.process_id();
    int removed = 0;
    for (const fs::path& name : names) {
        uint64_t pid = 0;
        if (!PendingFile::is_temporary_name(name.string(), pid)) continue;
        // Temporaries of this process and of any process counted as running are left alone. Only
        // regular files are removed, and the count is of files actually removed.
        if (pid == self || files.process_running(pid)) continue;
        const fs::path path = folder / name;
        FileStatus status;
        if (!files.status(path, status, error) || !status.is_file) continue;
        if (files.remove(path, error)) ++removed;
    }
    return removed;
}

PendingFile::PendingFile(PendingFile&& other) noexcept { *this = std::move(other); }

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        discard();
        file_ = std::move(other.file_);
        destination_ = std::move(other.destination_);
        temporary_ = std::move(other.temporary_);
        failure_ = std::move(other.failure_);
        cleanup_slot_ = other.cleanup_slot_;
        failed_ = other.failed_;
        closed_ = other.closed_;
        // Emptying the other's names and slot keeps its destructor from removing the temporary or
        // the registration now held here.
        other.temporary_.clear();
        other.destination_.clear();
        other.cleanup_slot_ = -1;
    }
    return *this;
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::fail(const char* what, const std::string& reason) {
    // Only the first reason is kept, in the form "what: reason".
    if (failure_.empty()) failure_ = std::string(what) + ": " + reason;
    failed_ = true;
}

bool PendingFile::open(const fs::path& destination) {
    discard();
    destination_ = destination;
    failure_.clear();
    failed_ = false;
    closed_ = false;
    const fs::path folder = destination.parent_path();
    sweep_once(folder);

    // A random tag keeps this process's files on one destination apart; the
    // process id keeps runs apart and tells a later run whose file it is.
    std::random_device rd;
    Error reason;
    // Each attempt draws a new tag. When the name beside the destination is taken, the loop tries
    // another tag; otherwise a short name in the same folder is tried, e.g.
    // out/report.csv.tmp-77-<tag>, then out/pending.tmp-77-<tag>, which sweeps still recognize. A
    // short-name failure on a free name ends the loop, and the long-name failure's reason is
    // reported.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string suffix = temporary_suffix(file_system().process_id(), rd());
        fs::path candidate = destination;
        candidate += suffix;
        if (try_create(candidate, reason)) return true;
        if (name_taken(candidate)) continue;  // another tag
        // A destination name close to the file system's limit leaves no room
        // for the suffix: fall back to a short name in its folder.
        candidate = folder / (SHORT_TEMPORARY_STEM + suffix);
        Error short_reason;
        if (try_create(candidate, short_reason)) return true;
        if (!name_taken(candidate)) break;
    }
    fail("cannot create a temporary file beside it", reason.message);
    return false;
}

bool PendingFile::try_create(const fs::path& candidate, Error& reason) {
    // Registered before it exists, so that an interruption at any moment
    // after the file appears removes it.
    cleanup_slot_ = register_temporary(candidate);
    if (!file_system().create_new(candidate, file_, reason)) {
        // On failure the registration is dropped again and the slot reset, so nothing later
        // removes that name.
        unregister_temporary(cleanup_slot_);
        cleanup_slot_ = -1;
        return false;
    }
    temporary_ = candidate;
    return true;
}

bool PendingFile::write(std::span<const uint8_t> bytes) {
    return write(bytes.data(), bytes.size());
}

bool PendingFile::write(const void* data, size_t size) {
    if (!file_ || failed_) return false;
    // Zero bytes write nothing, but still need an open file with no failure yet.
    if (size == 0) return true;
    Error error;
    if (!file_system().write(file_.get(), data, size, error)) fail("cannot write the file", error.message);
    return !failed_;
}

bool PendingFile::seek(uint64_t offset) {
    if (!file_ || failed_) return false;
    Error error;
    if (!file_system().seek(file_.get(), offset, error)) fail("cannot write the file", error.message);
    return !failed_;
}

bool PendingFile::sync() {
    if (!file_ || failed_) return false;
    Error error;
    if (!file_system().sync(file_.get(), error)) fail("cannot write the file", error.message);
    return !failed_;
}

bool PendingFile::close() {
    if (closed_) return !failed_;
    if (!file_) return false;
    Error error;
    // A close error is recorded only when nothing failed before. closed_ is set even on failure,
    // so a second close repeats the answer without touching the file.
    if (!file_system().close(file_, error) && !failed_) fail("cannot write the file", error.message);
    closed_ = true;
    return !failed_;
}

bool PendingFile::commit() {
    if (!closed_ || failed_ || temporary_.empty()) return false;
    Error error;
    // The rename replaces the destination; on failure the temporary stays registered, and discard
    // later removes it.
    if (!file_system().rename(temporary_, destination_, error)) {
        fail("cannot put the finished file in place", error.message);
        return false;
    }
    // Once renamed, the temporary name is gone, so it is unregistered and cleared, leaving discard
    // nothing to remove.
    unregister_temporary(cleanup_slot_);
    cleanup_slot_ = -1;
    temporary_.clear();
    return true;
}

bool PendingFile::commit_durably(bool* renamed) {
    if (renamed) *renamed = false;
    if (!closed_ || failed_ || temporary_.empty()) return false;
    FileSystem& files = file_system();
    const fs::path destination = destination_;
    // The file the name has now keeps a second name until the new one is
    // known to be on the disk, so that a failed sync can put it back.
    fs::path kept;
    int kept_slot = -1;
    FileStatus status;
    Error error;
    // link_status does not follow a link, so only a regular file at the destination is kept. It is
    // kept under a name of the temporary form, which a later sweep removes if this process dies.
    if (!files.link_status(destination, status, error)) {
        fail("cannot put the finished file in place", error.message);
        return false;
    }
    if (status.is_file) {
        kept = destination;
        kept += temporary_suffix(files.process_id(), std::random_device{}());
        kept_slot = register_temporary(kept);
        if (!files.link(destination, kept, error)) {
            unregister_temporary(kept_slot);
            fail("cannot put the finished file in place", error.message);
            return false;
        }
    }
    auto let_go_of_kept = [&] {
        if (kept.empty()) return;
        Error ignored;
        files.remove(kept, ignored);
        unregister_temporary(kept_slot);
    };
    // commit renames the new file over the destination, while the kept name still holds the
    // earlier contents.
    if (!commit()) {
        let_go_of_kept();
        return false;
    }
    // renamed tells the caller that the new file did reach the destination, even if it is taken
    // back below.
    if (renamed) *renamed = true;
    const fs::path folder = destination.parent_path();
    // If the folder's entries cannot be made durable, the kept name is renamed back over the
    // destination. Without a kept file, or when that rename fails, the new file is removed
    // instead, leaving nothing at the destination.
    if (!files.sync_folder(folder.empty() ? fs::path(".") : folder, error)) {
        fail("cannot write the file", error.message);
        Error ignored;
        if (!kept.empty() && files.rename(kept, destination, ignored)) {
            unregister_temporary(kept_slot);
            files.sync_folder(folder.empty() ? fs::path(".") : folder, ignored);  // the earlier name, for good
        } else {
            files.remove(destination, ignored);
            let_go_of_kept();
        }
        return false;
    }
    let_go_of_kept();
    return true;
}

bool write_file_durably(const fs::path& destination, std::span<const uint8_t> bytes, PendingFile& file) {
    // Each step runs only if the previous one succeeded; the reason for a failure is left in file
    // for the caller to read.
    return file.open(destination) && file.write(bytes) && file.sync() && file.close() && file.commit_durably();
}

void PendingFile::discard() noexcept {
    // After commit temporary_ is empty, so a committed file is never removed here.
    if (file_) {
        Error ignored;
        file_system().close(file_, ignored);
    }
    if (!temporary_.empty()) {
        Error ignored;
        file_system().remove(temporary_, ignored);
        unregister_temporary(cleanup_slot_);
        cleanup_slot_ = -1;
        temporary_.clear();
    }
}

}  // namespace kopra::platform
