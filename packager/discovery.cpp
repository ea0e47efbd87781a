#include "packager/discovery.h"

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "packager/picture/picture_reader.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace kopra {

namespace fs = std::filesystem;

namespace {

unsigned char upper_ascii(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

struct FolderItem {
    fs::path name;
    std::string narrow;  // the name's bytes, for the picture test, the order and the group name
    bool is_folder = false;
};

// The items of `folder` in listing order (name_order_less). Items are
// gathered whole before any is taken, so a folder that fails part-way
// contributes nothing rather than some of its pictures: false, with the
// reason added to `problems`.
bool read_folder_items(const fs::path& folder, FolderListings& listings, std::vector<FolderItem>& items,
                       std::vector<Error>& problems) {
    Error why;
    const FolderListing* listing = listings.get(folder, &why);
    if (!listing) {
        problems.push_back(std::move(why));
        return false;
    }
    items.reserve(listing->items().size());
    for (const ListedName& listed : listing->items()) {
        items.push_back(FolderItem{listed.name, platform::narrow_name(listed.name), listed.is_folder});
    }
    std::sort(items.begin(), items.end(), [](const FolderItem& a, const FolderItem& b) {
        return name_order_less(a.narrow, b.narrow);
    });
    return true;
}

// What one listing of a tree keeps: the canonical paths of the folders
// being listed above the current one (a symbolic link back up the tree ends
// the descent silently), every real folder listed so far with the path it
// was first reached by (a folder reached again, through links that fan out,
// is skipped with a warning), where the warnings go (nowhere when null) and
// where folders are listed.
struct TreeWalk {
    std::vector<fs::path> ancestors;
    std::map<fs::path, fs::path> listed;
    std::vector<Error>* warnings = nullptr;
    FolderListings* listings = nullptr;
};

bool list_folder_below(ImageList& head, const fs::path& folder, const std::string& group_name, TreeWalk& walk,
                       std::vector<Error>& problems, bool modern) {
    std::error_code ec;
    fs::path canonical = fs::canonical(folder, ec);
    if (!ec) {
        if (std::find(walk.ancestors.begin(), walk.ancestors.end(), canonical) != walk.ancestors.end()) return true;
        const auto [first, added] = walk.listed.emplace(canonical, folder);
        if (!added) {
            if (walk.warnings) {
                walk.warnings->emplace_back(
                    ErrorKind::io, LISTED_ALREADY_BEFORE + first->second.string() + LISTED_ALREADY_AFTER,
                    folder.string());
            }
            return true;
        }
    } else {
        canonical.clear();
    }

    std::vector<FolderItem> items;
    if (!read_folder_items(folder, *walk.listings, items, problems)) return false;

    walk.ancestors.push_back(canonical);
    for (const FolderItem& item : items) {
        if (item.is_folder) {
            list_folder_below(head, folder / item.name, item.narrow, walk, problems, modern);
        } else if (is_picture_name(item.narrow, modern)) {
            head.entries.push_back(ImageEntry{folder, group_name, item.name});
        }
    }
    walk.ancestors.pop_back();
    return true;
}

// The part of `path` below `folder`, compared as texts (empty for `folder`
// itself); nothing when `path` does not lie below `folder`.
std::optional<fs::path> path_below(const fs::path& path, const fs::path& folder) {
    const fs::path::string_type& text = path.native();
    const fs::path::string_type& prefix = folder.native();
    if (text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    if (text.size() == prefix.size()) return fs::path();
    const fs::path::value_type next = text[prefix.size()];
    if (next != fs::path::preferred_separator && next != fs::path::value_type('/')) return std::nullopt;
    return fs::path(text.substr(prefix.size() + 1));
}

}  // namespace

std::string theme_number_text(int slot) { return std::to_string(slot); }

bool is_picture_name(std::string_view name) { return name.ends_with("bmp"); }

bool is_picture_name(std::string_view name, bool modern) {
    PictureOptions options;
    options.modern = modern;
    return is_picture_name(name) || is_png_picture_name(name, options);
}

bool name_order_less(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ua = upper_ascii(static_cast<unsigned char>(a[i]));
        const unsigned char ub = upper_ascii(static_cast<unsigned char>(b[i]));
        if (ua != ub) return ua < ub;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    for (size_t i = 0; i < n; ++i) {
        const auto ra = static_cast<unsigned char>(a[i]);
        const auto rb = static_cast<unsigned char>(b[i]);
        if (ra != rb) return ra < rb;
    }
    return false;
}

int discover_themes(const fs::path& working_folder, std::array<bool, THEME_SLOTS>& present,
                    std::vector<Error>* unreadable) {
    platform::FileSystem& files = platform::file_system();
    int count = 0;
    for (int n = 0; n < THEME_SLOTS; ++n) {
        const fs::path folder = working_folder / theme_number_text(n);
        platform::FileStatus status;
        Error why;
        if (!files.status(folder, status, why)) {
            if (unreadable) {
                unreadable->emplace_back(ErrorKind::io, "cannot look into the folder: " + why.message, folder.string());
            }
        } else if (status.is_folder) {
            present[static_cast<size_t>(n)] = true;
            ++count;
        }
    }
    return count;
}

std::optional<Error> unreadable_folder_reason(const fs::path& working_folder) {
    const auto reason = [&](const Error& why) {
        return Error(ErrorKind::io, "cannot look into the folder: " + why.message, working_folder.string());
    };
    platform::FileSystem& files = platform::file_system();
    Error why;
    for (int n = 0; n < THEME_SLOTS; ++n) {
        platform::FileStatus status;  // a name that is not there is no failure
        if (!files.status(working_folder / theme_number_text(n), status, why)) return reason(why);
    }
    std::vector<fs::path> names;
    if (!files.list(working_folder, names, why)) return reason(why);
    return std::nullopt;
}

bool list_theme_tree(ImageList& head, const fs::path& working_folder, int slot,
                     std::vector<Error>& problems, bool modern, FolderListings* listings,
                     std::vector<Error>* warnings) {
    const std::string number = theme_number_text(slot);
    head.directory = working_folder / number;
    head.group_name = number;
    return list_folder(head, head.directory, number, problems, modern, listings, warnings);
}

bool list_folder(ImageList& head, const fs::path& folder, const std::string& group_name,
                 std::vector<Error>& problems, bool modern, FolderListings* listings,
                 std::vector<Error>* warnings) {
    FolderListings own;
    TreeWalk walk;
    walk.warnings = warnings;
    walk.listings = listings ? listings : &own;
    return list_folder_below(head, folder, group_name, walk, problems, modern);
}

void mirror_theme_list(ImageList& head, const fs::path& working_folder, int slot,
                       const ImageList& pattern, std::vector<OwnFile>& notes, FolderListings* listings) {
    const std::string number = theme_number_text(slot);
    head.directory = working_folder / number;
    head.group_name = number;

    // A pattern entry's directory below theme 0's folder is looked for below
    // theme `slot`'s folder, name by name. Everything before it (the working
    // folder) stays as it is.
    const fs::path theme0 = working_folder / theme_number_text(0);
    ThemeFileFinder finder(head.directory, listings);

    head.entries.reserve(head.entries.size() + pattern.entries.size());
    for (const ImageEntry& p : pattern.entries) {
        ImageEntry e{p.directory, p.group_name, p.file_name};
        if (const std::optional<fs::path> relative = path_below(p.directory, theme0)) {
            OwnFile own = finder.find(*relative / p.file_name);
            if (own.kind == OwnFile::Kind::own) {
                e.directory = own.path.parent_path();
                e.file_name = own.path.filename();
            } else if (own.kind != OwnFile::Kind::absent) {
                notes.push_back(std::move(own));
            }
        }
        head.entries.push_back(std::move(e));
    }
}

bool file_exists(const fs::path& path) {
    platform::FileSystem& files = platform::file_system();
    platform::FileStatus status;
    Error unused;
    if (!files.status(path, status, unused) || !status.exists || status.is_folder) return false;
    if (!status.is_file) return true;
    return files.open_read(path, unused) != nullptr;
}

void free_image_list(ImageList& head) {
    head.entries.clear();
    head.entries.shrink_to_fit();
}

}  // namespace kopra
