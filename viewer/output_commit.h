#pragma once
// The outputs of --extract and --html put in place through one durable
// transaction per output folder (platform/transaction.h): every PNG file and
// the page appear whole, all together, or not at all, and a run that was
// killed or lost its power midway is finished or undone by the next run into
// the same folder. Each output folder is held for the run alone (its lock
// file, as KOPRA's). A record may name only the viewer's own files below
// its folder: PNG files and the page. Files in the folder that the run does
// not make are never touched.

#include <filesystem>
#include <memory>
#include <vector>

#include "common/error.h"
#include "platform/file_system.h"
#include "platform/pending_file.h"
#include "platform/transaction.h"

namespace kopra::viewer {

class MadeFolders;

inline constexpr char VIEW_RECORD_PREFIX[] = ".kopra-view-transaction-";
inline constexpr char VIEW_DONE_PREFIX[] = ".kopra-view-transaction-done-";

// Which names the viewer's records may hold.
const platform::RecordRules& view_record_rules();

class OutputCommit {
public:
    explicit OutputCommit(const std::vector<std::filesystem::path>& outdirs);
    ~OutputCommit();
    OutputCommit(const OutputCommit&) = delete;
    OutputCommit& operator=(const OutputCommit&) = delete;

    // Makes each output folder where it is missing (noted in `made`), takes
    // it for this run alone, and finishes or undoes what a run that is gone
    // left there. False with `error` (nothing may be written then); `notes`
    // gets a line for each file put back.
    bool prepare(MadeFolders& made, std::vector<Error>& notes, Error& error);
    // A finished file under one of the output folders. From any thread.
    void add(platform::PendingFile&& file);
    // Puts every file in place, durably. False with `error` after every
    // output folder is back as it was.
    bool commit(std::vector<Error>& notes, Error& error);

private:
    struct Folder {
        std::filesystem::path dir;
        std::filesystem::path key;  // its absolute, normal spelling
        std::unique_ptr<platform::FolderLock> lock;
        std::unique_ptr<platform::Transaction> transaction;
    };
    std::vector<Folder> folders_;
};

}  // namespace kopra::viewer
