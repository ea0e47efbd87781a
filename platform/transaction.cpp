#include "platform/transaction.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/file_system.h"
#include "platform/whole_file.h"

namespace kopra::platform {

namespace fs = std::filesystem;

namespace {

constexpr char RECORD_VERSION_LINE[] = "KOPRA transaction 1";
constexpr char RECORD_END_LINE[] = "end";
// A record names at most every covered file; far more is not a record.
constexpr uint64_t RECORD_SIZE_LIMIT = 16 * 1024 * 1024;
// More new files than this are made durable by one sync of their file
// system where the system has one, instead of one sync each.
constexpr size_t SYNC_EACH_LIMIT = 16;

Error io_failure(const std::string& what, const Error& reason, const fs::path& path) {
    return Error(ErrorKind::io, what + ": " + reason.message, path.string());
}

fs::path record_path(const fs::path& folder, const char* prefix, uint64_t pid) {
    return folder / (prefix + std::to_string(pid));
}

std::string record_text(const std::vector<fs::path>& names, const std::vector<bool>& had) {
    std::string text = std::string(RECORD_VERSION_LINE) + "\n";
    for (size_t i = 0; i < names.size(); ++i) text += (had[i] ? "1 " : "0 ") + names[i].generic_string() + "\n";
    return text + RECORD_END_LINE + "\n";
}

// A record's lines; `fault` says what is wrong when false is returned.
// The earlier form has neither the version line nor the end line.
bool parse_record(const std::string& text, bool legacy, std::vector<fs::path>& names, std::vector<bool>& had,
                  std::string& fault) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) return fault = "its last line is cut short", false;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    size_t first = 0;
    size_t last = lines.size();
    if (!legacy) {
        if (lines.empty()) return fault = "it is empty", false;
        if (lines.front() != RECORD_VERSION_LINE) return fault = "its first line is not the record's version line", false;
        if (lines.size() < 2 || lines.back() != RECORD_END_LINE) return fault = "it has no end line (cut short)", false;
        first = 1;
        last = lines.size() - 1;
    }
    for (size_t i = first; i < last; ++i) {
        const std::string& line = lines[i];
        if (line.size() < 3 || (line[0] != '0' && line[0] != '1') || line[1] != ' ') {
            return fault = "line " + std::to_string(i + 1) + " is not a name of the record", false;
        }
        had.push_back(line[0] == '1');
        names.emplace_back(line.substr(2));
    }
    return true;
}

// Whether `name` stays inside the folder: relative, no "..", no "." parts.
bool stays_inside(const fs::path& name) {
    if (name.empty() || name.is_absolute() || name.has_root_name() || name.has_root_directory()) return false;
    for (const fs::path& part : name) {
        if (part.empty() || part == "." || part == "..") return false;
    }
    return true;
}

// Whether a folder on the way from `folder` to `name` is a link (or not a
// folder): a record never acts through one.
bool through_a_link(const fs::path& folder, const fs::path& name, std::string& fault) {
    fs::path at = folder;
    const fs::path parent = name.parent_path();
    for (const fs::path& part : parent) {
        at /= part;
        FileStatus status;
        Error reason;
        if (!file_system().link_status(at, status, reason)) return fault = "cannot look at " + at.string(), true;
        if (!status.exists) return false;  // nothing below it to act on
        if (status.is_link || !status.is_folder) {
            return fault = "it names " + name.generic_string() + " through " + at.string() + ", which is not a folder",
                   true;
        }
    }
    return false;
}

// Whether every name of a record may be acted on.
bool names_allowed(const fs::path& folder, const std::vector<fs::path>& names, const RecordRules& rules,
                   std::string& fault) {
    for (const fs::path& name : names) {
        if (!stays_inside(name) || !rules.owns(name)) {
            return fault = "it names " + name.generic_string() + ", which is not one of this program's files here",
                   false;
        }
        if (through_a_link(folder, name, fault)) return false;
    }
    return true;
}

// Removes every covered file that was not there before and puts each one
// set aside back. A file set aside that is gone was not set aside yet: the
// earlier file is still in its place. Every step is safe to do again.
bool put_back(const fs::path& folder, const std::vector<fs::path>& names, const std::vector<bool>& had, uint64_t pid,
              std::vector<Error>* notes, const char* put_back_note, Error& error) {
    FileSystem& files = file_system();
    for (size_t i = 0; i < names.size(); ++i) {
        const fs::path path = folder / names[i];
        Error reason;
        if (!had[i]) {
            if (!files.remove(path, reason)) return error = io_failure("cannot remove the file", reason, path), false;
            continue;
        }
        const fs::path aside = aside_of(path, pid);
        FileStatus status;
        if (!files.link_status(aside, status, reason)) {
            return error = io_failure("cannot put the earlier file back", reason, path), false;
        }
        if (!status.exists) continue;
        if (!files.rename(aside, path, reason)) {
            return error = io_failure("cannot put the earlier file back", reason, path), false;
        }
        if (notes) notes->emplace_back(ErrorKind::io, put_back_note, path.string());
    }
    return true;
}


// Removes the set-aside files of a set that stands. Each that cannot be
// removed is noted; false when any is left.
bool remove_asides(const fs::path& folder, const std::vector<fs::path>& names, const std::vector<bool>& had,
                   uint64_t pid, std::vector<Error>& notes) {
    bool all = true;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!had[i]) continue;
        const fs::path aside = aside_of(folder / names[i], pid);
        Error reason;
        if (!file_system().remove(aside, reason)) {
            notes.emplace_back(ErrorKind::io, ASIDE_LEFT + reason.message, aside.string());
            all = false;
        }
    }
    return all;
}

// The process id of a record's name with `prefix`, or 0.
uint64_t record_pid(const std::string& name, const char* prefix) {
    if (!prefix) return 0;
    const std::string start = prefix;
    if (name.size() <= start.size() || name.size() > start.size() + 10 || name.compare(0, start.size(), start) != 0) {
        return 0;
    }
    uint64_t pid = 0;
    for (size_t i = start.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        pid = pid * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    return pid;
}

// Finishes or undoes the transaction of a run that is gone.
bool recover_record(const fs::path& folder, const fs::path& record, bool done, bool legacy, uint64_t pid,
                    const RecordRules& rules, std::vector<Error>& notes, Error& error) {
    bool opened_failed = false;
    Error reason;
    auto damaged = [&](const std::string& fault) {
        error = Error(ErrorKind::format, "the record of an earlier run's unfinished commit is damaged: " + fault +
                                             RECORD_DAMAGED_ADVICE,
                      record.string());
        return false;
    };
    std::vector<uint8_t> bytes;
    size_t size = 0;
    OpenFault opened = OpenFault::none;
    {
        // Closed again before the record is removed (Windows removes no
        // open file).
        FileReader reader;
        opened = reader.open(record, reason, RECORD_SIZE_LIMIT);
        if (opened == OpenFault::none) {
            bytes.resize(static_cast<size_t>(reader.size()));
            if (!reader.read(bytes, size, reason)) opened_failed = true;
        }
    }
    if (opened == OpenFault::too_large) return damaged("it is far larger than a record");
    if (opened != OpenFault::none || opened_failed) {
        return error = io_failure("cannot read the record of an earlier run's commit", reason, record), false;
    }
    const std::string text(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    std::vector<fs::path> names;
    std::vector<bool> had;
    std::string fault;
    if (!parse_record(text, legacy, names, had, fault) || !names_allowed(folder, names, rules, fault)) {
        return damaged(fault);
    }
    if (done) {
        if (!remove_asides(folder, names, had, pid, notes)) return true;  // the next run goes on with it
    } else {
        if (!put_back(folder, names, had, pid, &notes, PUT_BACK, error)) return false;
        // The earlier files are back for good before the record goes.
        std::set<fs::path> folders{folder};
        for (const fs::path& name : names) folders.insert((folder / name).parent_path());
        for (const fs::path& f : folders) {
            if (!file_system().sync_folder(f, reason)) {
                return error = io_failure("cannot make the folder's files durable", reason, f), false;
            }
        }
    }
    if (!file_system().remove(record, reason)) {
        return error = io_failure("cannot remove the record of an earlier run's commit", reason, record), false;
    }
    return true;
}

}  // namespace

fs::path aside_of(const fs::path& path, uint64_t pid) {
    fs::path aside = path;
    aside += ASIDE_MARK + std::to_string(pid);
    return aside;
}

Transaction::Transaction(fs::path folder, RecordRules rules) : folder_(std::move(folder)), rules_(std::move(rules)) {}

Transaction::~Transaction() {
    Error ignored;
    abandon(ignored);
}

void Transaction::cover(const fs::path& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    const fs::path normal = name.lexically_normal();
    if (std::find(names_.begin(), names_.end(), normal) == names_.end()) names_.push_back(normal);
}

void Transaction::add(PendingFile&& file, bool synced) {
    const fs::path name = file.destination().lexically_relative(folder_).lexically_normal();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!synced) unsynced_.push_back(file.destination());
        files_.push_back(std::move(file));
        if (synced) synced_.push_back(files_.size() - 1);
    }
    cover(name);
}

bool Transaction::had_before(const fs::path& name) const {
    for (size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name.lexically_normal()) return had_[i];
    }
    return false;
}

bool Transaction::sync_new_files(Error& error) {
    FileSystem& system = file_system();
    Error reason;
    if (synced_.size() > SYNC_EACH_LIMIT) {
        bool supported = true;
        if (system.sync_file_system(folder_, supported, reason)) {
            ++syncs_;
            return true;
        }
        if (supported) return error = io_failure("cannot make the new files durable", reason, folder_), false;
    }
    for (size_t i : synced_) {
        PendingFile& file = files_[i];
        if (!system.sync_file(file.temporary(), reason)) {
            return error = io_failure("cannot write the file", reason, file.destination()), false;
        }
        ++syncs_;
    }
    return true;
}

bool Transaction::write_record(Error& error) {
    FileSystem& system = file_system();
    record_ = record_path(folder_, rules_.prefix, system.process_id());
    PendingFile record;
    const std::string text = record_text(names_, had_);
    if (!record.open(record_) || !record.write(text.data(), text.size()) || !record.sync() || !record.close() ||
        !record.commit()) {
        return error = Error(ErrorKind::io, record.failure().empty() ? "cannot write the file" : record.failure(),
                             record_.string()),
               false;
    }
    Error reason;
    if (!system.sync_folder(folder_, reason)) {
        Error ignored;
        system.remove(record_, ignored);
        return error = io_failure("cannot write the file", reason, record_), false;
    }
    syncs_ += 2;
    return true;
}

bool Transaction::begin(Error& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    FileSystem& system = file_system();
    const uint64_t pid = system.process_id();
    had_.assign(names_.size(), false);
    for (size_t i = 0; i < names_.size(); ++i) {
        FileStatus status;
        Error reason;
        const fs::path path = folder_ / names_[i];
        if (!system.link_status(path, status, reason)) {
            return error = io_failure("cannot look at the file", reason, path), false;
        }
        if (status.exists && !status.is_file && !status.is_link) {
            return error = Error(ErrorKind::io, "is in the way: it is not a file", path.string()), false;
        }
        had_[i] = status.exists;
    }
    if (!sync_new_files(error)) return false;
    // The record first: from the moment a file is set aside, a later run
    // can tell what to put back.
    if (!write_record(error)) return false;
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
    for (PendingFile& file : files_) {
        if (!file.commit()) {
            error = Error(ErrorKind::io, file.failure().empty() ? "cannot put the finished file in place" : file.failure(),
                          file.destination().string());
            roll_back(error);
            return false;
        }
    }
    files_.clear();
    return true;
}

// The folders whose entries the transaction changed, made durable.
bool Transaction::sync_folders(Error& error) {
    std::set<fs::path> folders;
    for (const fs::path& name : names_) {
        const fs::path parent = (folder_ / name).parent_path();
        if (parent != folder_) folders.insert(parent);
    }
    FileSystem& system = file_system();
    for (const fs::path& folder : folders) {
        FileStatus status;
        Error reason;
        if (!system.status(folder, status, reason) || !status.is_folder) continue;
        if (!system.sync_folder(folder, reason)) {
            return error = io_failure("cannot make the folder's files durable", reason, folder), false;
        }
        ++syncs_;
    }
    Error reason;
    if (!system.sync_folder(folder_, reason)) {
        return error = io_failure("cannot make the folder's files durable", reason, folder_), false;
    }
    ++syncs_;
    return true;
}

bool Transaction::stand(Error& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!begun_ || standing_) return begun_;
    FileSystem& system = file_system();
    // The files that stay, whole on the disk, and every folder's entries,
    // before the new files are declared standing.
    for (const fs::path& path : unsynced_) {
        FileStatus status;
        Error reason;
        if (!system.status(path, status, reason) || !status.is_file) continue;
        if (!system.sync_file(path, reason)) {
            error = io_failure("cannot write the file", reason, path);
            roll_back(error);
            return false;
        }
        ++syncs_;
    }
    if (!sync_folders(error)) {
        roll_back(error);
        return false;
    }
    done_ = record_path(folder_, rules_.done_prefix, system.process_id());
    Error reason;
    if (!system.rename(record_, done_, reason)) {
        error = io_failure("cannot record that the new files are all in place", reason, record_);
        roll_back(error);
        return false;
    }
    standing_ = true;
    if (!system.sync_folder(folder_, reason)) {
        error = io_failure("cannot record that the new files are all in place", reason, done_);
        unstand(error);
        return false;
    }
    ++syncs_;
    return true;
}

// The record goes back to its unfinished name and the earlier files back in
// their places; when the record cannot be renamed back, the new files stand
// (the next run finishes the removal) and `error` says so.
bool Transaction::unstand(Error& error) {
    if (!standing_) return true;
    Error reason;
    if (!file_system().rename(done_, record_, reason)) {
        error.message += "; the new files stand all the same (the next run removes the earlier ones)";
        finished_ = true;
        return false;
    }
    standing_ = false;
    return roll_back(error);
}

bool Transaction::abandon(Error& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_ || !begun_) return true;
    return standing_ ? unstand(error) : roll_back(error);
}

void Transaction::clean_up(std::vector<Error>& notes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!standing_ || finished_) return;
    finished_ = true;
    Error reason;
    if (remove_asides(folder_, names_, had_, file_system().process_id(), notes) &&
        !file_system().remove(done_, reason)) {
        notes.push_back(io_failure("cannot remove the record of this run's commit", reason, done_));
    }
}

bool Transaction::finish(std::vector<Error>& notes, Error& error) {
    if (!stand(error)) return false;
    clean_up(notes);
    return true;
}

bool Transaction::commit(std::vector<Error>& notes, Error& error) { return begin(error) && finish(notes, error); }

// A failure to put a file back is added to `error`'s message; the record
// stays, so the next run puts back the rest.
bool Transaction::roll_back(Error& error) {
    begun_ = false;
    files_.clear();
    FileSystem& system = file_system();
    Error failure;
    if (!put_back(folder_, names_, had_, system.process_id(), nullptr, PUT_BACK, failure)) {
        error.message += "; " + failure.message + " (" + failure.path + "); the next run puts it back";
        return false;
    }
    // The earlier files are back for good before the record goes.
    Error reason;
    if (!sync_folders(reason)) return false;
    if (!system.remove(record_, reason)) return false;  // harmless: the next run finds nothing to put back
    return true;
}

bool recover_transactions(const fs::path& folder, const RecordRules& rules, std::vector<Error>& notes, Error& error) {
    FileSystem& files = file_system();
    std::vector<fs::path> entries;
    Error reason;
    if (!files.list(folder, entries, reason)) {
        return error = io_failure("cannot list the folder", reason, folder), false;
    }
    std::sort(entries.begin(), entries.end());
    const uint64_t self = files.process_id();
    for (const fs::path& entry : entries) {
        const std::string name = entry.string();
        bool done = true;
        bool legacy = false;
        uint64_t pid = record_pid(name, rules.done_prefix);
        if (!pid) done = false, pid = record_pid(name, rules.prefix);
        if (!pid) done = true, legacy = true, pid = record_pid(name, rules.legacy_done_prefix);
        if (!pid) done = false, pid = record_pid(name, rules.legacy_prefix);
        if (pid == 0 || pid == self || files.process_running(pid)) continue;
        if (!recover_record(folder, folder / entry, done, legacy, pid, rules, notes, error)) return false;
    }
    return true;
}

}  // namespace kopra::platform
