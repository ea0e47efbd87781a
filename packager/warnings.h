#pragma once
// Warnings for theme authors: what the build silently leaves out, and what
// the device cannot tell apart. None of them changes what is written; each
// is an Error whose path names the file or folder concerned, printed as
// "KOPRA: warning: <path>: <what>".

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "packager/groups.h"
#include "packager/image_list.h"
#include "packager/theme_match.h"

namespace kopra {

// A name that looks like a picture but fails the picture test: it ends in
// "bmp" in another case ("BMP", "Bmp", ...), or in ".png", ".jpg", ".jpeg",
// ".gif", ".tga", ".tif", ".tiff" or ".webp" in any case.
bool looks_like_other_picture(std::string_view name);

// The same under --modern (`modern` true), where names ending in "png" are
// pictures: a name ending in "png" in another case ("PNG", ".Png", ...)
// looks like a picture that is not taken.
bool looks_like_other_picture(std::string_view name, bool modern);

// Walks every present theme folder. Theme 0: every file that looks like a
// picture but fails the picture test. Themes 1 to 9: every picture file and
// every folder that no name of theme 0's tree finds (matched as
// theme_match.h matches, exact first, else the one folded-equal name), so it
// is never used; one warning for the top-most such folder, nothing for what
// lies in it; and every unused file there that looks like a picture but
// fails the picture test. Appends in theme order, each folder's items in
// listing order (name_order_less). Nothing when theme 0 is absent.
// `modern` (--modern): the picture test and the warnings' texts take names
// ending in "png" as pictures too. `listings`: where folders are listed,
// shared with the rest of the run (none: the scan lists its own).
void scan_theme_folders(const std::filesystem::path& working_folder,
                        const std::array<bool, THEME_SLOTS>& present, std::vector<Error>& warnings,
                        bool modern = false, FolderListings* listings = nullptr);

// Two groups of theme 0's table whose names agree in the bytes the index
// keeps (GROUP_NAME_FIELD), and two pictures of one group whose names agree
// in the bytes kept (PICTURE_NAME_FIELD): one warning for each later one.
void check_index_names(const GroupTable& pattern, std::vector<Error>& warnings);

// Every theme's own picture (its path differs from theme 0's at that place)
// whose width or height differs from theme 0's picture there. Places that
// one of the tables lacks are passed over.
void check_picture_sizes(const std::array<GroupTable, THEME_SLOTS>& tables,
                         const std::array<bool, THEME_SLOTS>& present, std::vector<Error>& warnings);

}  // namespace kopra
