#pragma once
// Changing a program's output files all together or not at all, durably:
// after a run, whether it succeeded, failed, was killed or lost its power,
// each output is that run's whole result or the earlier one, never a mix.
//
// A transaction covers a list of names in its folder (the files it may
// change). Its new files are first written under temporary names beside
// their places (PendingFile). Then:
//   1. the new files are made durable (synced);
//   2. the record is written, synced and renamed into place, and the folder
//      synced: from here on a later run can tell what to put back;
//   3. every covered file that is there is set aside ("<name>.aside-<pid>")
//      and the new files are renamed into place;
//      (the caller may change more covered files here: a packer turning
//      plain files into packed ones)
//   4. finish: the files that stay are made durable, the folders whose
//      entries changed are synced, the record is renamed to its "done"
//      name and the folder synced: from here on the new files stand;
//   5. the set-aside files and the record are removed.
// On a failure before 4 the new files are removed and the set-aside ones
// put back. A run killed before 4 leaves its record; the next run of the
// program into the folder puts the earlier files back (record not done) or
// finishes the removal (record done) before it does anything else
// (recover_transactions).
//
// The record: a version line, one line a covered name ("1 <name>" for a
// file that was there and is set aside, "0 <name>" for one that was not),
// and an end line:
//
//   KOPRA transaction 1
//   1 Index.bin
//   0 Index.bin.gz
//   end
//
// A record that is empty, cut or unterminated, or that names anything but
// the program's own files in its folder (rules.owns; never through a link,
// never out of the folder), is damage: it is reported and nothing is
// removed. Records of the earlier form (no version line, no end line;
// rules.legacy_*) are still recovered, under the same name rules.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/pending_file.h"

namespace kopra::platform {

inline constexpr char ASIDE_MARK[] = ".aside-";
// Notes (standard error), after "<program>: <path>: ".
inline constexpr char PUT_BACK[] =
    "a run that stopped before its files were all in place left this; the earlier file is put back";
inline constexpr char ASIDE_LEFT[] = "cannot remove the earlier run's file set aside; the next run removes it: ";

// What a program's records are called and which names they may hold.
struct RecordRules {
    const char* prefix = nullptr;       // a record: prefix + process id
    const char* done_prefix = nullptr;  // a finished one's
    const char* legacy_prefix = nullptr;       // the earlier form's, or null
    const char* legacy_done_prefix = nullptr;  // the earlier form's finished one's, or null
    // Whether a name (relative, "/"-separated, already known to stay inside
    // the folder) is one of the program's own files.
    std::function<bool(const std::filesystem::path& name)> owns;
};

// The aside name of a covered file set aside by process `pid`.
std::filesystem::path aside_of(const std::filesystem::path& path, uint64_t pid);

class Transaction {
public:
    Transaction(std::filesystem::path folder, RecordRules rules);
    // Puts the earlier files back when the transaction was begun and not
    // finished.
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Covers a name (relative to the folder): the file of that name, if
    // there, is set aside at begin() and removed at finish().
    void cover(const std::filesystem::path& name);
    // A finished (written and closed) file, whose destination is in the
    // folder, to be put in place at begin(); its name is covered. `synced`:
    // it is made durable before it is put in place; otherwise it is made
    // durable at finish() if it is still there (a file that a later step
    // replaces need never be). From any thread.
    void add(PendingFile&& file, bool synced = true);
    // Steps 1 to 3. False with `error` after the earlier files are back.
    bool begin(Error& error);
    // Step 4: the new files made durable and standing. False with `error`
    // after the earlier files are back.
    bool stand(Error& error);
    // Step 5: the set-aside files and the record removed. `notes` gets a
    // line for each that cannot be removed (the next run removes it).
    void clean_up(std::vector<Error>& notes);
    // Puts the earlier files back whatever step the transaction is at, but
    // for one cleaned up (several transactions that stand or fall
    // together). False with `error` when that cannot be done.
    bool abandon(Error& error);
    // Steps 4 and 5.
    bool finish(std::vector<Error>& notes, Error& error);
    // begin() then finish().
    bool commit(std::vector<Error>& notes, Error& error);

    // Whether the covered file was there before begin().
    bool had_before(const std::filesystem::path& name) const;
    // How many files and folders were synced (for the cost's measure).
    unsigned syncs() const { return syncs_; }

private:
    std::filesystem::path folder_;
    RecordRules rules_;
    std::mutex mutex_;
    std::vector<std::filesystem::path> names_;
    std::vector<bool> had_;
    std::vector<PendingFile> files_;
    std::vector<size_t> synced_;                   // files_ to sync before they are put in place
    std::vector<std::filesystem::path> unsynced_;  // destinations to sync at finish
    std::filesystem::path record_;
    std::filesystem::path done_;
    unsigned syncs_ = 0;
    bool begun_ = false;
    bool standing_ = false;
    bool finished_ = false;

    bool sync_new_files(Error& error);
    bool write_record(Error& error);
    bool sync_folders(Error& error);
    bool roll_back(Error& error);
    bool unstand(Error& error);
};

// Puts back or finishes what runs no longer running left in `folder` under
// `rules` (see above). `notes` gets one line for each file put back. False
// with `error` when a record is damaged or a file cannot be put back:
// nothing more may be written into the folder then.
bool recover_transactions(const std::filesystem::path& folder, const RecordRules& rules, std::vector<Error>& notes,
                          Error& error);

// What the user is told to do about a damaged record, after its fault.
inline constexpr char RECORD_DAMAGED_ADVICE[] =
    "; nothing was changed: check the folder's files, then remove this record";

}  // namespace kopra::platform
