#pragma once
// Changing the output set all together or not at all.
//
// The set of a run is every file of its form that the folder may hold:
// Index.bin and each present theme's N/Theme.bin, and the same with the
// packed suffix (".gz"). A run writes its new files under temporary names
// first. Then it records which files of the set are there now (a commit
// record in the working folder, ".kopra-commit-<process id>"), sets each of
// them aside (renamed to "<name>.aside-<process id>") and moves its new
// files in. When everything is in place the record becomes
// ".kopra-done-<process id>" (one rename: from then on the new set stands),
// and the aside files and the record are removed. On any failure before
// that, the files moved in are removed and the aside ones put back.
//
// A run that was killed midway leaves at worst temporary files, aside files
// and its record; the next run, before it does anything else, puts the old
// set back (record not done) or finishes the removal (record done), and
// removes temporary files of runs no longer running (recover_output_folder).
// The caller holds the folder's lock (lock_output_folder) for all of it.

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "format/theme_files.h"
#include "platform/file_system.h"
#include "platform/pending_file.h"

namespace kopra {

inline constexpr char ASIDE_MARK[] = ".aside-";
inline constexpr char COMMIT_RECORD_PREFIX[] = ".kopra-commit-";
inline constexpr char DONE_RECORD_PREFIX[] = ".kopra-done-";

// Diagnostics (standard error), after "KOPRA: <path>: ".
// "another KOPRA run (process N) is writing into this folder; ..."
inline constexpr char FOLDER_BUSY_BEFORE[] = "another KOPRA run";
inline constexpr char FOLDER_BUSY_AFTER[] = " is writing into this folder; nothing was changed";
inline constexpr char PUT_BACK[] =
    "a run that stopped before its files were all in place left this; the earlier file is put back";
inline constexpr char STALE_PACKED_REMOVED[] =
    "removed: the packed file of an earlier run, while this run's file stays uncompressed";
inline constexpr char ASIDE_LEFT[] = "cannot remove the earlier run's file set aside; the next run removes it: ";

// The files of the set for the present themes, relative to the working
// folder: each plain name followed by its packed name.
std::vector<std::filesystem::path> set_file_names(const std::array<bool, THEME_SLOTS>& present);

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
    SetCommit(std::filesystem::path working_folder, const std::array<bool, THEME_SLOTS>& present);
    // Puts the old set back when the commit was begun and not finished.
    ~SetCommit();
    SetCommit(const SetCommit&) = delete;
    SetCommit& operator=(const SetCommit&) = delete;

    // Records which files of the set are there and sets them aside, then
    // renames each finished file of `files` into its place. False with
    // `error` after the old set is back.
    bool replace(std::vector<platform::PendingFile*> files, Error& error);
    // Makes the new set stand and removes the set-aside files. `notes` gets
    // a line for each aside file that cannot be removed (the next run
    // removes it). False with `error` after the old set is back, when the
    // new set cannot be made to stand.
    bool finish(std::vector<Error>& notes, Error& error);
    // Whether the file of the set (relative) was there before this run.
    bool had_before(const std::filesystem::path& name) const;

private:
    std::filesystem::path folder_;
    std::vector<std::filesystem::path> names_;
    std::vector<bool> had_;
    std::filesystem::path record_;
    bool begun_ = false;
    bool finished_ = false;

    bool roll_back(Error& error);
};

}  // namespace kopra
