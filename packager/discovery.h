#pragma once
// Finding the theme folders and listing their pictures.
//
// Every path is absolute and built from the working folder with the native
// separator; nothing here changes the process's current directory.
//
// Items of a folder are taken in one fixed order on every platform (see
// name_order_less), so that the output files are the same on every machine
// for the same tree.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "packager/image_list.h"
#include "packager/theme_match.h"

namespace kopra {

// Sets present[n] for every theme folder n ("0" to "9", directly below
// `working_folder`) that is a folder (a symbolic link to a folder counts; a
// file named by the digit does not). Other flags are left as they are.
// Returns the number of theme folders found. A theme folder that cannot be
// looked at (for a reason other than its absence) is not counted; when
// `unreadable` is given, it is added there with the system's reason.
int discover_themes(const std::filesystem::path& working_folder,
                    std::array<bool, THEME_SLOTS>& present, std::vector<Error>* unreadable = nullptr);

// The warning for a folder that was listed already under another path (the
// two texts stand either side of that path).
inline constexpr char LISTED_ALREADY_BEFORE[] = "skipped: the same folder as ";
inline constexpr char LISTED_ALREADY_AFTER[] = " was listed already (symbolic links lead to it more than once)";

// Why `working_folder` cannot be looked into (its theme folders cannot be
// asked for, or it cannot be listed), as an io Error naming the folder with
// the system's reason; nothing when it can be.
std::optional<Error> unreadable_folder_reason(const std::filesystem::path& working_folder);

// Fills `head` with the theme folder and theme number text of `slot` and
// appends every picture of the theme folder's tree. Returns true, or false
// when the theme folder cannot be enumerated (the list then stays empty).
// Every folder of the tree that cannot be enumerated is added to `problems`
// with its reason; its pictures are missing from the list.
// `modern` (--modern): names ending in "png" are pictures too.
// `listings`: where folders are listed, shared with the rest of the run
// (none: each call lists its own). Each real folder is listed once
// (list_folder); the other paths reaching it go to `warnings` when given.
bool list_theme_tree(ImageList& head, const std::filesystem::path& working_folder, int slot,
                     std::vector<Error>& problems, bool modern = false, FolderListings* listings = nullptr,
                     std::vector<Error>* warnings = nullptr);

// Fills `head` for theme `slot` with one entry per entry of `pattern` (theme
// 0's list), in the pattern's order, with the pattern's group names. Where
// theme `slot` holds its own version of the picture (found as
// theme_match.h finds it: exact names first, else the one name equal when
// upper-case folded), the entry names that file; where it does not, the
// entry is the pattern's own (theme 0's file stands in). Only the theme
// folder's digit changes: the working folder's path and deeper folders
// named "0" are kept as they are. Every own file that exists but cannot be
// read, and every ambiguous name, is added to `notes`; an ambiguous name's
// entry is theme 0's.
void mirror_theme_list(ImageList& head, const std::filesystem::path& working_folder, int slot,
                       const ImageList& pattern, std::vector<OwnFile>& notes,
                       FolderListings* listings = nullptr);

// Appends the pictures of `folder` and, recursively, of its sub-folders; a
// sub-folder's tree is listed where the sub-folder is met. A picture takes
// the name of the folder that directly holds it as its group name; the
// pictures directly in `folder` take `group_name`. A folder that is already
// being listed higher up the same tree (through a symbolic link) is not
// entered again; a real folder already listed in this tree (reached again
// through symbolic links that fan out) is skipped, and its path is added to
// `warnings`, when given, naming the path that listed it first. Returns
// true, or false when `folder` cannot be enumerated
// (it then contributes nothing). A folder of the tree that cannot be
// enumerated, `folder` or one below it, contributes nothing and is added to
// `problems` with its reason; the listing goes on with the next item.
bool list_folder(ImageList& head, const std::filesystem::path& folder,
                 const std::string& group_name, std::vector<Error>& problems, bool modern = false,
                 FolderListings* listings = nullptr, std::vector<Error>* warnings = nullptr);

// True when a file lies at `path` and can be opened for reading. A folder
// gives false. An item that is neither a folder nor a regular file (a FIFO,
// a socket, a device) gives true without being opened, since opening it
// could block; loading it then fails with its reason.
bool file_exists(const std::filesystem::path& path);

// Releases every entry of the list; the head's texts stay.
void free_image_list(ImageList& head);

// The picture test on an item's name: its last three bytes are "bmp",
// exactly, in lower case; the byte before them is not looked at.
bool is_picture_name(std::string_view name);

// The picture test under --modern (`modern` true): names whose last three
// bytes are "png", exactly, pass too.
bool is_picture_name(std::string_view name, bool modern);

// The order of items in a folder: names compared byte by byte after mapping
// a-z to A-Z; names equal under that mapping are ordered by their raw bytes.
bool name_order_less(std::string_view a, std::string_view b);

// The theme number text of a slot, "0" to "9".
std::string theme_number_text(int slot);

}  // namespace kopra
