#include "packager/set_commit.h"

#include <utility>

#include "format/packed_file.h"
#include "platform/whole_file.h"

namespace kopra {

namespace fs = std::filesystem;

namespace {

fs::path aside_of(const fs::path& path, uint64_t pid) {
    fs::path aside = path;
    aside += ASIDE_MARK + std::to_string(pid);
    return aside;
}

fs::path record_path(const fs::path& folder, const char* prefix, uint64_t pid) {
    return folder / (prefix + std::to_string(pid));
}

Error io_failure(const std::string& what, const Error& reason, const fs::path& path) {
    return Error(ErrorKind::io, what + ": " + reason.message, path.string());
}

// A record: one line per file of the set, "1 <name>" when the file was there
// before the run (and is set aside), "0 <name>" when it was not.
std::string record_text(const std::vector<fs::path>& names, const std::vector<bool>& had) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) text += (had[i] ? "1 " : "0 ") + names[i].generic_string() + "\n";
    return text;
}

bool parse_record(const std::vector<uint8_t>& bytes, std::vector<fs::path>& names, std::vector<bool>& had) {
    const std::string text(bytes.begin(), bytes.end());
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos || end < at + 3 || (text[at] != '0' && text[at] != '1') || text[at + 1] != ' ') {
            return false;
        }
        const std::string name = text.substr(at + 2, end - at - 2);
        // Only names of a set: no way out of the folder.
        const fs::path path = fs::path(name).lexically_normal();
        if (path.is_absolute() || path.has_root_name() || path.empty() || *path.begin() == "..") return false;
        had.push_back(text[at] == '1');
        names.push_back(path);
        at = end + 1;
    }
    return true;
}

// Removes every file that a run moved in and puts each file it set aside
// back. A file set aside that is gone was not set aside yet: the old file is
// still in its place. Every step is safe to do again.
bool put_back(const fs::path& folder, const std::vector<fs::path>& names, const std::vector<bool>& had, uint64_t pid,
              std::vector<Error>* notes, Error& error) {
    platform::FileSystem& files = platform::file_system();
    for (size_t i = 0; i < names.size(); ++i) {
        const fs::path path = folder / names[i];
        Error reason;
        if (!had[i]) {
            if (!files.remove(path, reason)) return error = io_failure("cannot remove the file", reason, path), false;
            continue;
        }
        const fs::path aside = aside_of(path, pid);
        platform::FileStatus status;
        if (!files.status(aside, status, reason)) {
            return error = io_failure("cannot put the earlier file back", reason, path), false;
        }
        if (!status.exists) continue;
        if (!files.rename(aside, path, reason)) {
            return error = io_failure("cannot put the earlier file back", reason, path), false;
        }
        if (notes) notes->emplace_back(ErrorKind::io, PUT_BACK, path.string());
    }
    return true;
}

// Removes the aside files of a set that stands. Each that cannot be removed
// is noted; false when any is left.
bool remove_asides(const fs::path& folder, const std::vector<fs::path>& names, const std::vector<bool>& had,
                   uint64_t pid, std::vector<Error>& notes) {
    bool all = true;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!had[i]) continue;
        const fs::path aside = aside_of(folder / names[i], pid);
        Error reason;
        if (!platform::file_system().remove(aside, reason)) {
            notes.emplace_back(ErrorKind::io, ASIDE_LEFT + reason.message, aside.string());
            all = false;
        }
    }
    return all;
}

// The process id of a record's name with `prefix`, or 0.
uint64_t record_pid(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0) {
        return 0;
    }
    uint64_t pid = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        pid = pid * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    return pid;
}

// Finishes or undoes the commit of a run that is gone.
bool recover_record(const fs::path& folder, const fs::path& record, bool done, uint64_t pid,
                    std::vector<Error>& notes, Error& error) {
    std::vector<uint8_t> bytes;
    size_t size = 0;
    Error reason;
    if (platform::read_whole_file(record, bytes, size, reason) != platform::ReadFault::none) {
        return error = io_failure("cannot read the record of an earlier run's commit", reason, record), false;
    }
    bytes.resize(size);
    std::vector<fs::path> names;
    std::vector<bool> had;
    if (!parse_record(bytes, names, had)) {
        return error = Error(ErrorKind::format, "the record of an earlier run's commit is damaged", record.string()),
               false;
    }
    if (done) {
        if (!remove_asides(folder, names, had, pid, notes)) return true;  // the next run goes on with it
    } else if (!put_back(folder, names, had, pid, &notes, error)) {
        return false;
    }
    if (!platform::file_system().remove(record, reason)) {
        return error = io_failure("cannot remove the record of an earlier run's commit", reason, record), false;
    }
    return true;
}

}  // namespace

std::vector<fs::path> set_file_names(const std::array<bool, THEME_SLOTS>& present) {
    std::vector<fs::path> names;
    auto add = [&](const fs::path& name) {
        names.push_back(name);
        fs::path packed = name;
        packed += PACKED_SUFFIX;
        names.push_back(packed);
    };
    if (present[0]) add(INDEX_FILE_NAME);
    for (int t = 0; t < THEME_SLOTS; ++t) {
        if (present[t]) add(fs::path(std::to_string(t)) / THEME_FILE_NAME);
    }
    return names;
}

std::unique_ptr<platform::FolderLock> lock_output_folder(const fs::path& working_folder, Error& error,
                                                         bool* held_elsewhere) {
    bool busy = false;
    uint64_t holder = 0;
    Error reason;
    std::unique_ptr<platform::FolderLock> lock = platform::file_system().lock_folder(working_folder, busy, holder, reason);
    if (lock) return lock;
    if (held_elsewhere) *held_elsewhere = busy;
    if (busy) {
        error = Error(ErrorKind::io,
                      FOLDER_BUSY_BEFORE + (holder ? " (process " + std::to_string(holder) + ")" : std::string()) +
                          FOLDER_BUSY_AFTER,
                      working_folder.string());
    } else {
        error = io_failure("cannot take the folder for this run", reason, working_folder);
    }
    return nullptr;
}

bool recover_output_folder(const fs::path& working_folder, std::vector<Error>& notes, Error& error) {
    platform::FileSystem& files = platform::file_system();
    std::vector<fs::path> entries;
    Error reason;
    if (!files.list(working_folder, entries, reason)) {
        return error = io_failure("cannot list the folder", reason, working_folder), false;
    }
    const uint64_t self = files.process_id();
    for (const fs::path& entry : entries) {
        const std::string name = entry.string();
        const uint64_t done_pid = record_pid(name, DONE_RECORD_PREFIX);
        const uint64_t pid = done_pid ? done_pid : record_pid(name, COMMIT_RECORD_PREFIX);
        if (pid == 0 || pid == self || files.process_running(pid)) continue;
        if (!recover_record(working_folder, working_folder / entry, done_pid != 0, pid, notes, error)) return false;
    }
    platform::remove_stale_temporaries(working_folder);
    for (int t = 0; t < THEME_SLOTS; ++t) {
        const fs::path theme = working_folder / std::to_string(t);
        platform::FileStatus status;
        if (files.status(theme, status, reason) && status.is_folder) platform::remove_stale_temporaries(theme);
    }
    return true;
}

SetCommit::SetCommit(fs::path working_folder, const std::array<bool, THEME_SLOTS>& present)
    : folder_(std::move(working_folder)), names_(set_file_names(present)), had_(names_.size(), false) {}

SetCommit::~SetCommit() {
    if (begun_ && !finished_) {
        Error ignored;
        roll_back(ignored);
    }
}

bool SetCommit::had_before(const fs::path& name) const {
    for (size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) return had_[i];
    }
    return false;
}

bool SetCommit::replace(std::vector<platform::PendingFile*> files, Error& error) {
    platform::FileSystem& system = platform::file_system();
    const uint64_t pid = system.process_id();
    for (size_t i = 0; i < names_.size(); ++i) {
        platform::FileStatus status;
        Error reason;
        const fs::path path = folder_ / names_[i];
        if (!system.status(path, status, reason)) return error = io_failure("cannot look at the file", reason, path), false;
        if (status.exists && !status.is_file) {
            return error = Error(ErrorKind::io, "is in the way: it is not a file", path.string()), false;
        }
        had_[i] = status.exists;
    }
    // The record first: from the moment a file is set aside, a later run
    // can tell what to put back.
    record_ = record_path(folder_, COMMIT_RECORD_PREFIX, pid);
    platform::PendingFile record;
    const std::string text = record_text(names_, had_);
    if (!record.open(record_) || !record.write(text.data(), text.size()) || !record.close() || !record.commit()) {
        return error = Error(ErrorKind::io, record.failure().empty() ? "cannot write the file" : record.failure(),
                             record_.string()),
               false;
    }
    begun_ = true;
    for (size_t i = 0; i < names_.size(); ++i) {
        if (!had_[i]) continue;
        const fs::path path = folder_ / names_[i];
        Error reason;
        if (!system.rename(path, aside_of(path, pid), reason)) {
            error = io_failure("cannot set the earlier file aside", reason, path);
            roll_back(error);
            return false;
        }
    }
    for (platform::PendingFile* file : files) {
        if (!file->commit()) {
            error = Error(ErrorKind::io, file->failure().empty() ? "cannot put the finished file in place" : file->failure(),
                          file->destination().string());
            roll_back(error);
            return false;
        }
    }
    return true;
}

bool SetCommit::finish(std::vector<Error>& notes, Error& error) {
    if (!begun_ || finished_) return begun_;
    platform::FileSystem& system = platform::file_system();
    const uint64_t pid = system.process_id();
    const fs::path done = record_path(folder_, DONE_RECORD_PREFIX, pid);
    Error reason;
    if (!system.rename(record_, done, reason)) {
        error = io_failure("cannot record that the new files are all in place", reason, record_);
        roll_back(error);
        return false;
    }
    finished_ = true;
    if (remove_asides(folder_, names_, had_, pid, notes) && !system.remove(done, reason)) {
        notes.push_back(io_failure("cannot remove the record of this run's commit", reason, done));
    }
    return true;
}

// A failure to put a file back is added to `error`'s message; the record
// stays, so the next run puts back the rest.
bool SetCommit::roll_back(Error& error) {
    begun_ = false;
    platform::FileSystem& system = platform::file_system();
    Error failure;
    if (!put_back(folder_, names_, had_, system.process_id(), nullptr, failure)) {
        error.message += "; " + failure.message + " (" + failure.path + "); the next run puts it back";
        return false;
    }
    Error reason;
    if (!system.remove(record_, reason)) return false;  // harmless: the next run finds nothing to put back
    return true;
}

}  // namespace kopra
