#pragma once
// Changing the output set all together or not at all, durably: KOPRA's use
// of the output transaction (platform/transaction.h).
//
// The set of a run is every file of its form that the folder may hold:
// Index.bin and each present theme's N/Theme.bin, and the same with the
// packed suffix (".gz"); with an output folder, also the files of a theme
// that the source no longer has (they are removed with the earlier set, and
// that theme's folder too once empty). A run writes its new files under
// temporary names first, then begins the transaction (the record, the
// earlier files set aside, the new files moved in), packs them, and
// finishes it (everything durable, the record marked done, the earlier
// files removed).
//
// The record lives in the output folder (".kopra-transaction-<process id>")
// and may name only the set's own files there: Index.bin, N/Theme.bin and
// their packed forms. A run that was killed midway, or lost its power,
// leaves at worst temporary files, set-aside files and its record; the next
// run, before it does anything else, puts the earlier set back (record not
// done) or finishes the removal (record done), and removes temporary files
// of runs no longer running (recover_output_folder). Records of the earlier
// form (".kopra-commit-", ".kopra-done-") are recovered the same way. A
// damaged record, or one that names anything else, stops the run with
// nothing removed. The caller holds the folder's lock (lock_output_folder)
// for all of it.

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "format/theme_files.h"
#include "platform/file_system.h"
#include "platform/pending_file.h"
#include "platform/transaction.h"

namespace kopra {

inline constexpr char TRANSACTION_RECORD_PREFIX[] = ".kopra-transaction-";
inline constexpr char TRANSACTION_DONE_PREFIX[] = ".kopra-transaction-done-";
// The records of the earlier form, still recovered.
inline constexpr char COMMIT_RECORD_PREFIX[] = ".kopra-commit-";
inline constexpr char DONE_RECORD_PREFIX[] = ".kopra-done-";

using platform::ASIDE_LEFT;
using platform::ASIDE_MARK;
using platform::PUT_BACK;

// Diagnostics (standard error), after "KOPRA: <path>: ".
// "another KOPRA run (process N) is writing into this folder; ..."
inline constexpr char FOLDER_BUSY_BEFORE[] = "another KOPRA run";
inline constexpr char FOLDER_BUSY_AFTER[] = " is writing into this folder; nothing was changed";
inline constexpr char STALE_PACKED_REMOVED[] =
    "removed: the packed file of an earlier run, while this run's file stays uncompressed";
inline constexpr char STALE_THEME_REMOVED[] =
    "removed: the theme file of an earlier run, whose theme folder the source no longer has";

// The files of the set for the present themes, relative to the working
// folder: each plain name followed by its packed name.
std::vector<std::filesystem::path> set_file_names(const std::array<bool, THEME_SLOTS>& present);

// Which names KOPRA's records may hold.
const platform::RecordRules& set_record_rules();

// The themes whose files an earlier run left in `output_folder` that the
// source no longer has (only with an output folder apart from the source).
std::array<bool, THEME_SLOTS> stale_themes(const std::filesystem::path& output_folder,
                                           const std::array<bool, THEME_SLOTS>& present);

// Takes the working folder for this run alone. Empty with `error` (naming
// the folder) when another run holds it (then `busy` is set, when given) or
// the lock cannot be taken.
std::unique_ptr<platform::FolderLock> lock_output_folder(const std::filesystem::path& working_folder,
                                                         Error& error, bool* busy = nullptr);

// Puts back or finishes what runs no longer running left in the working
// folder (see above) and removes their temporary files there and in the
// theme folders. `notes` gets one line for each file put back. False with
// `error` when a file cannot be put back: the folder must not be written
// then.
bool recover_output_folder(const std::filesystem::path& working_folder, std::vector<Error>& notes,
                           Error& error);

class SetCommit {
public:
    // `stale`: themes whose files are removed with the earlier set.
    SetCommit(std::filesystem::path working_folder, const std::array<bool, THEME_SLOTS>& present,
              const std::array<bool, THEME_SLOTS>& stale = {});
    SetCommit(const SetCommit&) = delete;
    SetCommit& operator=(const SetCommit&) = delete;

    // Records which files of the set are there and sets them aside, then
    // renames each finished file of `files` into its place. `synced`: the
    // files are the set's final files, made durable before they are moved
    // in; otherwise they are made durable at finish() if they are still
    // there then (a packer replaces them). False with `error` after the old
    // set is back.
    bool replace(std::vector<platform::PendingFile*> files, bool synced, Error& error);
    // Makes the new set durable and standing, removes the set-aside files
    // and the stale themes' folders once empty. `notes` gets a line for
    // each file that cannot be removed (the next run removes it). False
    // with `error` after the old set is back, when the new set cannot be
    // made to stand.
    bool finish(std::vector<Error>& notes, Error& error);
    // Whether the file of the set (relative) was there before this run.
    bool had_before(const std::filesystem::path& name) const { return transaction_.had_before(name); }
    unsigned syncs() const { return transaction_.syncs(); }

private:
    std::filesystem::path folder_;
    std::array<bool, THEME_SLOTS> stale_;
    platform::Transaction transaction_;
};

}  // namespace kopra
