#pragma once
// Finding theme N's own version of one of theme 0's pictures the way
// Windows finds a file: every name below theme N's folder (the folders and
// the file) matches an item of exactly that name first, otherwise the one
// item whose name is equal when upper-case folded (case_fold.h). So the same
// tree gives the same files on a system whose file names count case and on
// one whose names do not.
//
// Where a folder holds several names that fold alike and none of them is
// exact (possible only where names count case), the name is ambiguous: the
// build cannot know which file the author meant.

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/error.h"

namespace kopra {

// One item of a listed folder.
struct ListedName {
    std::filesystem::path name;  // as the folder gives it
    std::u32string folded;       // fold_file_name(name)
    bool is_folder = false;      // a folder, or a symbolic link to one
};

// The items of one folder, with what a lookup by name needs.
class FolderListing {
public:
    // Lists `folder` into `listing`. False, with the reason in `error`, when
    // it cannot be listed.
    static bool read(const std::filesystem::path& folder, FolderListing& listing, Error& error);

    // The items that `name` finds: the item of exactly that name alone when
    // there is one, otherwise every item whose folded name equals `name`'s
    // (none, one, or several: ambiguous).
    std::vector<const ListedName*> find(const std::filesystem::path& name) const;
    // The same for another folder's item, whose folded name is known.
    std::vector<const ListedName*> find(const ListedName& other) const;

    const std::vector<ListedName>& items() const { return items_; }

private:
    std::vector<const ListedName*> find(const std::filesystem::path& name, const std::u32string* folded) const;

    std::vector<ListedName> items_;
    std::unordered_map<std::filesystem::path::string_type, size_t> exact_;
    std::unordered_map<std::u32string, std::vector<size_t>> folded_;
};

// Every folder a run looks into, each listed once and kept for the run: the
// listing of theme 0's tree, the lookups of the other themes' own files and
// the warning scan share it. For one thread at a time.
class FolderListings {
public:
    // `folder`'s listing; nullptr when it cannot be listed, with the reason
    // in `error` when one is given. Only the first call for a folder lists it.
    const FolderListing* get(const std::filesystem::path& folder, Error* error = nullptr);

private:
    struct Entry {
        std::optional<FolderListing> listing;
        Error error;  // why it cannot be listed
    };
    // Node-based: what get() gives stays in place while others are added.
    std::unordered_map<std::filesystem::path::string_type, Entry> entries_;
};

// The reason given for a listed name that leads to no file (a symbolic
// link to nothing).
inline constexpr char LEADS_NOWHERE[] = "it leads to nothing";

// What theme N holds at the place of one of theme 0's pictures.
struct OwnFile {
    enum class Kind {
        own,         // `path` is theme N's own file
        absent,      // theme N has no file there: theme 0's stands in
        unreadable,  // `path` exists but cannot be read: theme 0's stands in
        ambiguous,   // the folder `path` holds several names that fold alike, none exact
    };
    Kind kind = Kind::absent;
    std::filesystem::path path;
    std::string reason;                                // unreadable: the system's words
    std::filesystem::path wanted;                      // ambiguous: theme 0's name
    std::vector<std::filesystem::path> candidates;     // ambiguous: the names, in byte order
};

// Finds files below one theme folder, listing each folder it passes through
// once and keeping the listing for the next lookup.
class ThemeFileFinder {
public:
    // `listings`: where folders are listed (shared with the rest of the
    // run); none: the finder keeps its own.
    explicit ThemeFileFinder(std::filesystem::path theme_folder, FolderListings* listings = nullptr);

    // `relative`: the picture's folders below theme 0's folder and its file
    // name, as theme 0 names them. A folder that cannot be listed is passed
    // through by the exact name alone, as the file system finds it.
    OwnFile find(const std::filesystem::path& relative);

private:
    const FolderListing* listing(const std::filesystem::path& folder);

    std::filesystem::path theme_folder_;
    FolderListings own_listings_;
    FolderListings* listings_;
};

}  // namespace kopra
