#include "packager/theme_match.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "packager/case_fold.h"
#include "platform/file.h"

namespace kopra {

namespace fs = std::filesystem;

bool FolderListing::read(const fs::path& folder, FolderListing& listing, Error& error) {
    const auto cannot_list = [&](const std::error_code& why) {
        error = Error(ErrorKind::io, "cannot list the folder: " + why.message(), folder.string());
        return false;
    };
    listing = FolderListing();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return cannot_list(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return cannot_list(ec);
        ListedName item;
        item.name = it->path().filename();
        item.folded = fold_file_name(item.name);
        std::error_code kind_ec;
        item.is_folder = it->is_directory(kind_ec);  // follows symbolic links
        listing.items_.push_back(std::move(item));
    }
    if (ec) return cannot_list(ec);
    for (size_t i = 0; i < listing.items_.size(); ++i) {
        listing.exact_.emplace(listing.items_[i].name.native(), i);
        listing.folded_[listing.items_[i].folded].push_back(i);
    }
    return true;
}

std::optional<FolderListing> list_if_possible(const fs::path& folder) {
    FolderListing listing;
    Error unused;  // the folder is passed by, not reported: see the declaration
    if (!FolderListing::read(folder, listing, unused)) return std::nullopt;
    return listing;
}

std::vector<const ListedName*> FolderListing::find(const fs::path& name) const { return find(name, nullptr); }

std::vector<const ListedName*> FolderListing::find(const ListedName& other) const {
    return find(other.name, &other.folded);
}

std::vector<const ListedName*> FolderListing::find(const fs::path& name, const std::u32string* folded) const {
    std::vector<const ListedName*> found;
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
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) {
        if (listed) {
            result.kind = OwnFile::Kind::unreadable;
            result.path = path;
            result.reason = st.type() == fs::file_type::not_found || !ec ? LEADS_NOWHERE : ec.message();
        }
        return result;
    }
    if (fs::is_directory(st)) return result;
    result.path = path;
    if (!fs::is_regular_file(st)) {
        result.kind = OwnFile::Kind::own;
        return result;
    }
    errno = 0;
    if (platform::open_file(path, "rb")) {
        result.kind = OwnFile::Kind::own;
    } else {
        result.kind = OwnFile::Kind::unreadable;
        result.reason = errno != 0 ? std::strerror(errno) : "cannot be opened";
    }
    return result;
}

}  // namespace

OwnFile ThemeFileFinder::find(const fs::path& relative) {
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
            std::sort(result.candidates.begin(), result.candidates.end(),
                      [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
            return result;
        }
        if (found[0]->is_folder == is_file) return {};  // a folder where the file goes, or the reverse
        if (is_file) return check_file(folder / found[0]->name, true);
        folder /= found[0]->name;
    }
    return {};
}

}  // namespace kopra
