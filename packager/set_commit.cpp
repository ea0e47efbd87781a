/*
 * Ties the packager's output set to the platform transaction: the names of the set's files, the
 * rule for which names a record may hold, the detection of themes left stale in an output folder,
 * the folder lock and the recovery that runs before anything is written. The expected order is
 * lock_output_folder, recover_output_folder, then a SetCommit whose constructor covers the files
 * of present and stale themes, replace() to add the new files and begin, and finish() to end the
 * transaction and then remove emptied stale theme folders.
 */
#include "packager/set_commit.h"

#include <utility>

#include "format/packed_file.h"

namespace kopra {

namespace fs = std::filesystem;

namespace {

Error io_failure(const std::string& what, const Error& reason, const fs::path& path) {
    return Error(ErrorKind::io, what + ": " + reason.message, path.string());
}

// Whether `name` is one of the set's own files: Index.bin, N/Theme.bin or
// either's packed form.
bool is_set_file(const fs::path& name) {
    const std::string text = name.generic_string();
    const std::string index = INDEX_FILE_NAME;
    if (text == index || text == index + PACKED_SUFFIX) return true;
    const std::string theme = THEME_FILE_NAME;
    // Only a single-digit slot is accepted: "3/Theme.bin.gz" passes, while "12/Theme.bin" fails
    // because its second character is '2', not '/'.
    if (text.size() < 3 || text[0] < '0' || text[0] > '9' || text[1] != '/') return false;
    const std::string rest = text.substr(2);
    return rest == theme || rest == theme + PACKED_SUFFIX;
}

// The theme folders of `stale` themes that hold nothing any more.
void remove_empty_theme_folders(const fs::path& folder, const std::array<bool, THEME_SLOTS>& stale) {
    for (int t = 0; t < THEME_SLOTS; ++t) {
        if (!stale[t]) continue;
        // The error is dropped on purpose; a failure here leaves the folder in place without
        // failing the commit.
        Error ignored;  // a folder that still holds anything stays
        platform::file_system().remove_folder(theme_folder(folder, t), ignored);
    }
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
    // The index belongs to the set only when theme 0 is present.
    if (present[0]) add(INDEX_FILE_NAME);
    for (int t = 0; t < THEME_SLOTS; ++t) {
        if (present[t]) add(fs::path(std::to_string(t)) / THEME_FILE_NAME);
    }
    return names;
}

const platform::RecordRules& set_record_rules() {
    static const platform::RecordRules rules{TRANSACTION_RECORD_PREFIX, TRANSACTION_DONE_PREFIX, COMMIT_RECORD_PREFIX,
                                             DONE_RECORD_PREFIX, is_set_file};
    return rules;
}

std::array<bool, THEME_SLOTS> stale_themes(const fs::path& output_folder, const std::array<bool, THEME_SLOTS>& present) {
    std::array<bool, THEME_SLOTS> stale{};
    platform::FileSystem& files = platform::file_system();
    for (int t = 0; t < THEME_SLOTS; ++t) {
        if (present[t]) continue;
        const fs::path folder = theme_folder(output_folder, t);
        platform::FileStatus status;
        Error reason;
        // A theme folder reached through a link is not the output's own.
        if (!files.link_status(folder, status, reason) || !status.is_folder) continue;
        fs::path plain = folder / THEME_FILE_NAME;
        fs::path packed = plain;
        packed += PACKED_SUFFIX;
        for (const fs::path& file : {plain, packed}) {
            platform::FileStatus file_status;
            // Either the plain or the packed theme file, as a regular file, marks the theme stale.
            if (files.link_status(file, file_status, reason) && file_status.is_file) stale[t] = true;
        }
    }
    return stale;
}

std::unique_ptr<platform::FolderLock> lock_output_folder(const fs::path& working_folder, Error& error,
                                                         bool* held_elsewhere) {
    bool busy = false;
    uint64_t holder = 0;
    Error reason;
    std::unique_ptr<platform::FolderLock> lock = platform::file_system().lock_folder(working_folder, busy, holder, reason);
    if (lock) return lock;
    if (held_elsewhere) *held_elsewhere = busy;
    // With holder 4127 the message reads "another KOPRA run (process 4127) is writing into this
    // folder; ..."; a holder of 0 leaves out the process part.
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
    // Transactions are recovered before temporaries are cleared, and a failed recovery returns
    // before anything is removed.
    if (!platform::recover_transactions(working_folder, set_record_rules(), notes, error)) return false;
    platform::remove_stale_temporaries(working_folder);
    platform::FileSystem& files = platform::file_system();
    for (int t = 0; t < THEME_SLOTS; ++t) {
        const fs::path theme = working_folder / std::to_string(t);
        platform::FileStatus status;
        Error reason;
        // status() here follows links, unlike the link_status() check in stale_themes().
        if (files.status(theme, status, reason) && status.is_folder) platform::remove_stale_temporaries(theme);
    }
    return true;
}

SetCommit::SetCommit(fs::path working_folder, const std::array<bool, THEME_SLOTS>& present,
                     const std::array<bool, THEME_SLOTS>& stale)
    : folder_(std::move(working_folder)), stale_(stale), transaction_(folder_, set_record_rules()) {
    std::array<bool, THEME_SLOTS> covered = present;
    // Stale themes are covered too, so their earlier files are set aside and removed together with
    // the rest of the old set.
    for (int t = 0; t < THEME_SLOTS; ++t) covered[t] = covered[t] || stale[t];
    for (const fs::path& name : set_file_names(covered)) transaction_.cover(name);
}

bool SetCommit::replace(std::vector<platform::PendingFile*> files, bool synced, Error& error) {
    // Each PendingFile is moved into the transaction, leaving the caller's objects moved-from.
    for (platform::PendingFile* file : files) transaction_.add(std::move(*file), synced);
    return transaction_.begin(error);
}

bool SetCommit::finish(std::vector<Error>& notes, Error& error) {
    if (!transaction_.finish(notes, error)) return false;
    // Stale theme folders are tried only after the transaction has finished, so a failed finish
    // keeps them and their restored files.
    remove_empty_theme_folders(folder_, stale_);
    return true;
}

}  // namespace kopra
