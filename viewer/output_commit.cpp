/*
 * Puts the viewer's output files in place through one platform transaction per distinct output
 * folder. The constructor merges different spellings of one folder into a single entry. prepare
 * must run before anything is added: it makes each folder, locks it and finishes or undoes the
 * records a gone run left there. add routes each finished file to the deepest folder that holds
 * it. commit begins and stands every transaction before any cleans up, and abandons all of them if
 * one fails.
 */
#include "viewer/output_commit.h"

#include <utility>

#include "viewer/messages.h"
#include "viewer/report.h"

namespace kopra::viewer {

namespace fs = std::filesystem;

namespace {

// Whether `name` is one of the viewer's own output files.
bool is_output_file(const fs::path& name) {
    // Handed to the record rules as their test of which file names a record may hold.
    return name.extension() == ".png" || name == fs::path(text::PAGE_FILE);
}

// The folder as one spelling: "out", "out/" and "./out" are one folder.
fs::path folder_key(const fs::path& dir) {
    std::error_code ec;
    fs::path absolute = fs::absolute(dir, ec);
    // When no absolute path can be had, the path is keyed as given, so a relative and an absolute
    // spelling of one folder may then stay apart.
    if (ec) absolute = dir;
    absolute = absolute.lexically_normal();
    // A trailing separator survives normalizing and leaves no filename ("/x/out/"), so the empty
    // last element is dropped to give "/x/out"; the root keeps its separator.
    if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path()) {
        absolute = absolute.parent_path();
    }
    return absolute;
}

}  // namespace

const platform::RecordRules& view_record_rules() {
    static const platform::RecordRules rules{VIEW_RECORD_PREFIX, VIEW_DONE_PREFIX, nullptr, nullptr, is_output_file};
    return rules;
}

OutputCommit::OutputCommit(const std::vector<fs::path>& outdirs) {
    std::vector<fs::path> keys;
    for (const fs::path& dir : outdirs) {
        const fs::path key = folder_key(dir);
        bool known = false;
        // A later spelling of a folder already seen is skipped, so each folder gets one lock and
        // one transaction, under the first spelling given.
        for (const fs::path& k : keys) known = known || k == key;
        if (known) continue;
        keys.push_back(key);
        // The lock stays null until prepare takes it.
        folders_.push_back({dir, key, nullptr, std::make_unique<platform::Transaction>(dir, view_record_rules())});
    }
}

OutputCommit::~OutputCommit() {
    // Each transaction goes (putting back what it began) before its lock.
    for (Folder& folder : folders_) folder.transaction.reset();
}

bool OutputCommit::prepare(MadeFolders& made, std::vector<Error>& notes, Error& error) {
    platform::FileSystem& files = platform::file_system();
    for (Folder& folder : folders_) {
        fs::path failed;
        Error reason;
        if (!made.make(folder.dir, failed, reason)) {
            error = Error(ErrorKind::io, "cannot create the folder (" + reason.message + ")", failed.string());
            return false;
        }
        bool busy = false;
        uint64_t holder = 0;
        // The lock is taken after the folder exists and before recovery, so the records are
        // finished or undone while this run holds the folder.
        folder.lock = files.lock_folder(folder.dir, busy, holder, reason);
        if (!folder.lock) {
            // The holder's process number is added only when it is nonzero.
            error = busy ? Error(ErrorKind::io,
                                 std::string(text::FOLDER_BUSY_BEFORE) +
                                     (holder ? " (process " + std::to_string(holder) + ")" : std::string()) +
                                     text::FOLDER_BUSY_AFTER,
                                 folder.dir.string())
                         : Error(ErrorKind::io, "cannot take the folder for this run: " + reason.message,
                                 folder.dir.string());
            return false;
        }
        if (!platform::recover_transactions(folder.dir, view_record_rules(), notes, error)) return false;
    }
    return true;
}

void OutputCommit::add(platform::PendingFile&& file) {
    // The deepest output folder that holds the file.
    Folder* owner = nullptr;
    size_t depth = 0;
    const fs::path destination = folder_key(file.destination());
    for (Folder& folder : folders_) {
        const fs::path relative = destination.lexically_relative(folder.key);
        // An empty relative path, or one that starts with "..", means the file lies outside this
        // folder.
        if (relative.empty() || *relative.begin() == "..") continue;
        // Depth is the number of elements in the folder's key: with outputs "out" and "out/html",
        // a file under "out/html" goes to the second.
        const size_t d = static_cast<size_t>(std::distance(folder.key.begin(), folder.key.end()));
        if (!owner || d > depth) owner = &folder, depth = d;
    }
    // A file that no output folder holds is not added to any transaction.
    if (owner) owner->transaction->add(std::move(file));
}

bool OutputCommit::commit(std::vector<Error>& notes, Error& error) {
    // Every folder's new files stand, or none do: the earlier files of each
    // are removed only once all stand.
    for (Folder& folder : folders_) {
        if (!folder.transaction->begin(error) || !folder.transaction->stand(error)) {
            // Every folder is abandoned, including those already stood, so that all of them are
            // back as they were.
            for (Folder& other : folders_) other.transaction->abandon(error);
            return false;
        }
    }
    // Old files are cleaned up only here, after every folder's new files stand.
    for (Folder& folder : folders_) folder.transaction->clean_up(notes);
    return true;
}

}  // namespace kopra::viewer
