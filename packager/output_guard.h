#pragma once
// What an output named on the command line may never be: a file of the set
// being written or checked, a picture being read, or anything inside a theme
// folder being read. KOPRA and KOPRA_VIEW refuse such a command line before
// anything is read or written. Places are compared as file_identity.h
// compares them: by identity where they exist, so a hard link, a symbolic
// link or a case variant on Windows is caught.

#include <filesystem>
#include <vector>

#include "platform/file_identity.h"

namespace kopra {

// What an output would overwrite or write into.
enum class Trespass {
    none,
    set_file,      // a file of the theme set: Index.bin or a Theme.bin, plain or packed
    theme_folder,  // a theme folder "0" to "9", or a place inside one
    picture,       // a file the theme folders hold, reached from outside (a link to it)
};

// The places of a theme set. `set_folder` holds (or gets) Index.bin and the
// theme files; `theme_root` holds the theme folders being read, every one of
// "0" to "9" whether or not it exists yet.
class SetPlaces {
public:
    SetPlaces(const std::filesystem::path& set_folder, const std::filesystem::path& theme_root);

    // What writing `output` would touch, in the order above. `find_pictures`:
    // an `output` that exists outside the theme folders is looked for among
    // the files below them (each theme tree listed, following links).
    Trespass touched_by(const std::filesystem::path& output, bool find_pictures = false) const;

    // Whether `folder` is the folder the theme folders are in.
    bool is_theme_root(const std::filesystem::path& folder) const;

private:
    bool among_theme_files(const platform::FileIdentity& file) const;

    std::vector<platform::Place> set_files_;
    std::vector<platform::Place> theme_folders_;
    platform::Place theme_root_;
};

}  // namespace kopra
