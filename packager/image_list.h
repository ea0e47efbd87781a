#pragma once
// Theme discovery and image lists.
//
// A theme folder is a folder "0" to "9" directly below the working folder.
// Theme 0 is the pattern: its list holds every picture file of its folder
// tree; every other theme's list holds the same entries in the same order,
// each pointing at the theme's own file where it has one at the same place
// and at theme 0's file where it has none.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "format/theme_files.h"

namespace kopra {

struct ImageEntry {
    std::filesystem::path directory;  // absolute folder holding the file
    std::string group_name;           // name of the folder that directly holds it (theme 0's tree)
    std::filesystem::path file_name;  // the file's name, no folder
};

struct ImageList {
    std::filesystem::path directory;  // the theme folder
    std::string group_name;           // the theme number text, "0" to "9"
    std::vector<ImageEntry> entries;  // in listing order
    int count() const { return static_cast<int>(entries.size()); }
};

}  // namespace kopra
