#pragma once
// The dependency file of a run (KOPRA --depfile FILE): one rule in the Make
// syntax that GNU Make and Ninja both read, "<output> <output> ...:" and then
// each prerequisite on a line of its own (every line but the last ending in
// a backslash), whose targets are the files the run made (Index.bin first, as a build
// system expects its first output there) and whose prerequisites are every
// folder the run listed and every picture file it read. A folder is there so
// that adding or removing a picture, which changes only its folder, makes the
// build pack again.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/pending_file.h"
#include "packager/image_list.h"

namespace kopra {

// Whether a path is written for a Windows build: there a drive letter's
// colon ("C:\...") stays as it is, as Windows tools write it; elsewhere every
// colon is escaped.
enum class PathStyle { posix, windows };

// The style of this build's paths.
PathStyle native_path_style();

// `path` as one word of a Make rule: a space, a tab, '#' and ':' escaped
// with a backslash, the backslashes right before them doubled (Make reads
// 2N+1 backslashes and the character as N backslashes and it), '$' as "$$",
// and "/." added to a folder's name that ends in a backslash or a colon.
// Backslashes elsewhere are kept as they are (Windows separators). False
// when the path holds a line break, which no Make rule can hold.
bool escape_make_path(const std::string& path, PathStyle style, std::string& word);

// What a run read, in the order met, each once.
struct RunInputs {
    std::vector<std::filesystem::path> folders;   // every folder listed
    std::vector<std::filesystem::path> pictures;  // every picture file read
};

// The folders a run lists: the working folder and, for every present theme,
// its folder and every folder below it (a symbolic link to a folder counts;
// a folder met again below itself is not entered twice). A folder that
// cannot be listed is still named; what lies below it is not.
void add_listed_folders(const std::filesystem::path& working_folder, const std::array<bool, THEME_SLOTS>& present,
                        RunInputs& inputs);

// Adds the files of `list`, but those below `pattern_folder`: theme 0's
// files stand in for the other themes' missing ones, and are added once with
// theme 0's own list (whose `pattern_folder` is empty).
void add_picture_files(const ImageList& list, const std::filesystem::path& pattern_folder, RunInputs& inputs);

// The whole dependency file. False with `error` (naming the path) when a
// path cannot be written in Make syntax.
bool make_depfile_text(const std::vector<std::filesystem::path>& outputs, const RunInputs& inputs,
                       PathStyle style, std::string& text, Error& error);

// Writes `text` whole and durable under a temporary name beside `path`
// (`file` holds it until put_depfile_in_place). False with the system's
// reason in `error`; an earlier file at `path` is then untouched.
bool stage_depfile(const std::filesystem::path& path, const std::string& text, platform::PendingFile& file,
                   Error& error);
// Renames a staged dependency file into place, durably.
bool put_depfile_in_place(platform::PendingFile& file, Error& error);
// Both steps.
bool write_depfile(const std::filesystem::path& path, const std::string& text, Error& error);

}  // namespace kopra
