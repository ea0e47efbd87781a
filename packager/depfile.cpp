#include "packager/depfile.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "packager/discovery.h"
#include "platform/file_system.h"
#include "platform/pending_file.h"

namespace kopra {

namespace fs = std::filesystem;

namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Adds `path` unless it is there already.
void add_once(std::vector<fs::path>& paths, std::unordered_set<std::string>& seen, const fs::path& path) {
    if (seen.insert(path.string()).second) paths.push_back(path);
}

// `folder` and every folder below it, in name order; `ancestors` holds the
// canonical paths of the folders being walked above, so that a symbolic link
// back up the tree ends the descent.
void add_folder_tree(const fs::path& folder, std::vector<fs::path>& ancestors, std::vector<fs::path>& folders,
                     std::unordered_set<std::string>& seen) {
    add_once(folders, seen, folder);
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    if (!ec && std::find(ancestors.begin(), ancestors.end(), canonical) != ancestors.end()) return;

    std::vector<platform::FolderEntry> entries;
    std::vector<fs::path> below;
    Error why;
    const bool listed = platform::file_system().list_entries(folder, entries, why);
    for (const platform::FolderEntry& entry : entries) {
        // The listing's own file type spares a look-up per file; a
        // symbolic link is followed.
        if (entry.is_folder) below.push_back(folder / entry.name);
    }
    std::sort(below.begin(), below.end());
    ancestors.push_back(ec || !listed ? fs::path() : canonical);
    for (const fs::path& sub : below) add_folder_tree(sub, ancestors, folders, seen);
    ancestors.pop_back();
}

// One line break and one space lead every prerequisite, so that each stands
// on its own line.
constexpr char CONTINUATION[] = " \\\n ";

}  // namespace

PathStyle native_path_style() {
    return fs::path::preferred_separator == '\\' ? PathStyle::windows : PathStyle::posix;
}

bool escape_make_path(const std::string& path, PathStyle style, std::string& word) {
    word.clear();
    word.reserve(path.size() + 8);
    size_t backslashes = 0;  // how many backslashes directly precede the current byte
    for (size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        switch (c) {
            case '\n':
            case '\r':
                return false;
            case ' ':
            case '\t':
            case '#':
                // Make reads 2N+1 backslashes and one of these as N
                // backslashes and the character itself (Ninja too before a
                // space): the backslashes before it are doubled, one added.
                word.append(backslashes + 1, '\\');
                break;
            case ':': {
                const bool drive = style == PathStyle::windows && i == 1 && is_drive_letter(path[0]);
                if (!drive) word.append(backslashes + 1, '\\');
                break;
            }
            case '$':
                word += '$';
                break;
            default:
                break;
        }
        word += c;
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    // Only a folder's name can end in a backslash or a colon. Before the
    // space or line end that follows the word, Make would take such a
    // backslash for an escape and Ninja such a colon for the rule's own:
    // "/." names the same folder, and ends the word in a plain character.
    const bool drive_alone = style == PathStyle::windows && path.size() == 2 && path[1] == ':';
    if (!path.empty() && (path.back() == '\\' || path.back() == ':') && !drive_alone) word += "/.";
    return true;
}

void add_listed_folders(const fs::path& working_folder, const std::array<bool, THEME_SLOTS>& present,
                        RunInputs& inputs) {
    std::unordered_set<std::string> seen;
    for (const fs::path& folder : inputs.folders) seen.insert(folder.string());
    add_once(inputs.folders, seen, working_folder);
    for (int n = 0; n < THEME_SLOTS; ++n) {
        if (!present[static_cast<size_t>(n)]) continue;
        std::vector<fs::path> ancestors;
        add_folder_tree(working_folder / theme_number_text(n), ancestors, inputs.folders, seen);
    }
}

void add_picture_files(const ImageList& list, const fs::path& pattern_folder, RunInputs& inputs) {
    const fs::path::string_type& prefix = pattern_folder.native();
    for (const ImageEntry& entry : list.entries) {
        const fs::path::string_type& folder = entry.directory.native();
        const bool below_pattern =
            !prefix.empty() && folder.compare(0, prefix.size(), prefix) == 0 &&
            (folder.size() == prefix.size() || folder[prefix.size()] == fs::path::preferred_separator ||
             folder[prefix.size()] == fs::path::value_type('/'));
        if (!below_pattern) inputs.pictures.push_back(entry.directory / entry.file_name);
    }
}

bool make_depfile_text(const std::vector<fs::path>& outputs, const RunInputs& inputs, PathStyle style,
                       std::string& text, Error& error) {
    text.clear();
    std::string word;
    const auto add = [&](const fs::path& path, const char* before) {
        if (!escape_make_path(path.string(), style, word)) {
            error = Error(ErrorKind::format,
                          "cannot be named in a dependency file: Make and Ninja read no line break in a name",
                          path.string());
            return false;
        }
        text += before;
        text += word;
        return true;
    };
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (!add(outputs[i], i == 0 ? "" : " ")) return false;
    }
    text += ':';
    for (const fs::path& folder : inputs.folders) {
        if (!add(folder, CONTINUATION)) return false;
    }
    for (const fs::path& picture : inputs.pictures) {
        if (!add(picture, CONTINUATION)) return false;
    }
    text += '\n';
    return true;
}

namespace {

bool depfile_failed(const platform::PendingFile& file, const fs::path& path, Error& error) {
    error = Error(ErrorKind::io, file.failure().empty() ? std::string("cannot write the file") : file.failure(),
                  path.string());
    return false;
}

}  // namespace

bool stage_depfile(const fs::path& path, const std::string& text, platform::PendingFile& file, Error& error) {
    // Something in its place that a file cannot replace would fail its
    // rename only after the set is committed.
    platform::FileStatus status;
    Error reason;
    if (platform::file_system().status(path, status, reason) && status.exists && !status.is_file) {
        error = Error(ErrorKind::io, "is in the way: it is not a file", path.string());
        return false;
    }
    if (file.open(path) && file.write(text.data(), text.size()) && file.sync() && file.close()) return true;
    return depfile_failed(file, path, error);
}

bool put_depfile_in_place(platform::PendingFile& file, Error& error) {
    const fs::path path = file.destination();
    return file.commit_durably() || depfile_failed(file, path, error);
}

bool write_depfile(const fs::path& path, const std::string& text, Error& error) {
    platform::PendingFile file;
    return stage_depfile(path, text, file, error) && put_depfile_in_place(file, error);
}

}  // namespace kopra
