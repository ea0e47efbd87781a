/*
 * Finds theme N's own version of one of theme 0's pictures by walking the picture's path one name
 * at a time through folder listings, taking an exact name first and otherwise the one item whose
 * folded name matches. FolderListing::read indexes a folder's items twice: by exact native name
 * and by folded name. FolderListings lists each folder once and keeps either the listing or the
 * reason it failed. ThemeFileFinder::find descends through those listings, and check_file judges
 * the final item.
 */
#include "packager/theme_match.h"

#include <algorithm>
#include <utility>

#include "packager/case_fold.h"
#include "platform/file_system.h"

namespace kopra {

namespace fs = std::filesystem;

bool FolderListing::read(const fs::path& folder, FolderListing& listing, Error& error) {
    // Reset first, so a failed read leaves an empty listing rather than an earlier one's items.
    listing = FolderListing();
    std::vector<platform::FolderEntry> entries;
    Error why;
    if (!platform::file_system().list_entries(folder, entries, why)) {
        error = Error(ErrorKind::io, "cannot list the folder: " + why.message, folder.string());
        return false;
    }
    listing.items_.reserve(entries.size());
    for (platform::FolderEntry& entry : entries) {
        ListedName item;
        item.folded = fold_file_name(entry.name);
        item.name = std::move(entry.name);
        item.is_folder = entry.is_folder;  // follows symbolic links
        listing.items_.push_back(std::move(item));
    }
    // The indexes hold positions in items_, so they are built only after every push_back has
    // finished.
    for (size_t i = 0; i < listing.items_.size(); ++i) {
        listing.exact_.emplace(listing.items_[i].name.native(), i);
        listing.folded_[listing.items_[i].folded].push_back(i);
    }
    return true;
}

std::vector<const ListedName*> FolderListing::find(const fs::path& name) const { return find(name, nullptr); }

std::vector<const ListedName*> FolderListing::find(const ListedName& other) const {
    return find(other.name, &other.folded);
}

std::vector<const ListedName*> FolderListing::find(const fs::path& name, const std::u32string* folded) const {
    std::vector<const ListedName*> found;
    // An exact hit is returned alone even when other names fold alike, so a result with several
    // items arises only when no name is exact.
    if (auto exact = exact_.find(name.native()); exact != exact_.end()) {
        found.push_back(&items_[exact->second]);
        return found;
    }
    if (auto alike = folded_.find(folded ? *folded : fold_file_name(name)); alike != folded_.end()) {
        for (size_t i : alike->second) found.push_back(&items_[i]);
    }
    return found;
}

const FolderListing* FolderListings::get(const fs::path& folder, Error* error) {
    // A failure is kept as well: the entry stays with no listing and its error, so later calls
    // return that error without listing the folder again.
    auto [at, fresh] = entries_.try_emplace(folder.native());
    Entry& entry = at->second;
    if (fresh) {
        FolderListing listing;
        if (FolderListing::read(folder, listing, entry.error)) entry.listing = std::move(listing);
    }
    if (entry.listing) return &*entry.listing;
    if (error) *error = entry.error;
    return nullptr;
}

ThemeFileFinder::ThemeFileFinder(fs::path theme_folder, FolderListings* listings)
    : theme_folder_(std::move(theme_folder)), listings_(listings ? listings : &own_listings_) {}

const FolderListing* ThemeFileFinder::listing(const fs::path& folder) { return listings_->get(folder); }

namespace {

// What lies at `path`, found: a file that opens is theme N's own; an item
// that is neither a file nor a folder (a FIFO, a device) counts as its own
// too and fails to load with its reason, since opening it here could block.
// `listed`: the folder's listing holds the name, so a name that cannot even
// be looked at (a symbolic link that leads nowhere) is there but unreadable.
OwnFile check_file(const fs::path& path, bool listed) {
    OwnFile result;
    platform::FileSystem& files = platform::file_system();
    platform::FileStatus status;
    Error why;
    const bool looked = files.status(path, status, why);
    if (!looked || !status.exists) {
        if (listed) {
            result.kind = OwnFile::Kind::unreadable;
            result.path = path;
            // A listed symbolic link to nothing gives a status with exists false, hence
            // LEADS_NOWHERE; a failed status gives the system's words.
            result.reason = looked ? LEADS_NOWHERE : why.message;
        }
        return result;
    }
    // A folder where the file should be counts as absent, the default kind.
    if (status.is_folder) return result;
    result.path = path;
    if (!status.is_file) {
        result.kind = OwnFile::Kind::own;
        return result;
    }
    if (files.open_read(path, why)) {
        result.kind = OwnFile::Kind::own;
    } else {
        result.kind = OwnFile::Kind::unreadable;
        result.reason = why.message.empty() ? "cannot be opened" : why.message;
    }
    return result;
}

}  // namespace

OwnFile ThemeFileFinder::find(const fs::path& relative) {
    // For "icons/home.bmp" the parts are "icons" then "home.bmp": the theme folder's listing finds
    // "icons", the walk descends into it, and check_file judges "home.bmp".
    std::vector<fs::path> parts(relative.begin(), relative.end());
    fs::path folder = theme_folder_;
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool is_file = i + 1 == parts.size();
        const FolderListing* items = listing(folder);
        if (!items) {
            // The file system alone finds the rest.
            fs::path rest = folder;
            for (size_t k = i; k < parts.size(); ++k) rest /= parts[k];
            return check_file(rest, false);
        }
        std::vector<const ListedName*> found = items->find(parts[i]);
        if (found.empty()) return {};
        if (found.size() > 1) {
            OwnFile result;
            result.kind = OwnFile::Kind::ambiguous;
            result.path = folder;
            result.wanted = parts[i];
            for (const ListedName* item : found) result.candidates.push_back(item->name);
            // Sorting by native bytes makes the candidates' order independent of the order the
            // folder lists them in.
            std::sort(result.candidates.begin(), result.candidates.end(),
                      [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
            return result;
        }
        // is_folder equal to is_file means the kinds disagree, so theme N holds nothing usable at
        // this place.
        if (found[0]->is_folder == is_file) return {};  // a folder where the file goes, or the reverse
        if (is_file) return check_file(folder / found[0]->name, true);
        folder /= found[0]->name;
    }
    // Reached only when `relative` has no parts.
    return {};
}

}  // namespace kopra
