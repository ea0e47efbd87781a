#include "packager/warnings.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "packager/discovery.h"
#include "packager/driver.h"
#include "format/theme_files.h"
#include "packager/theme_match.h"
#include "platform/file.h"

namespace kopra {

namespace fs = std::filesystem;

namespace {

unsigned char lower_ascii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool ends_with_any_case(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
        return lower_ascii(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
    });
}

// A folder's items in listing order, with their names' bytes.
struct Item {
    const ListedName* listed;
    std::string narrow;
};

std::vector<Item> in_listing_order(const FolderListing& listing) {
    std::vector<Item> items;
    items.reserve(listing.items().size());
    for (const ListedName& listed : listing.items()) {
        items.push_back(Item{&listed, platform::narrow_name(listed.name)});
    }
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return name_order_less(a.narrow, b.narrow); });
    return items;
}

// The canonical paths of the folders being walked above the current one: a
// symbolic link back up the tree ends the walk there, as it ends the
// listing. A real folder walked already in this tree (reached again through
// links that fan out) is not walked again either; the listing warns of it.
class Ancestors {
public:
    bool enter(const fs::path& folder) {
        std::error_code ec;
        fs::path canonical = fs::canonical(folder, ec);
        if (ec) canonical.clear();
        if (!canonical.empty()) {
            if (std::find(path_.begin(), path_.end(), canonical) != path_.end()) return false;
            if (!walked_.insert(canonical.native()).second) return false;
        }
        path_.push_back(std::move(canonical));
        return true;
    }
    void leave() { path_.pop_back(); }

private:
    std::vector<fs::path> path_;
    std::unordered_set<fs::path::string_type> walked_;
};

void warn(std::vector<Error>& warnings, const fs::path& path, std::string message) {
    warnings.emplace_back(ErrorKind::format, std::move(message), path.string());
}

// What the scan needs of --modern: the picture test and the text of a name
// that is not taken.
struct NameRule {
    bool modern = false;
    bool picture(std::string_view name) const { return is_picture_name(name, modern); }
    bool other_picture(std::string_view name) const { return looks_like_other_picture(name, modern); }
    // Without --modern, a name ending in "png" is told of the option that takes it.
    const char* not_taken(std::string_view name) const {
        if (modern) return console::NOT_TAKEN_MODERN;
        return is_picture_name(name, true) ? console::NOT_TAKEN_PNG : console::NOT_TAKEN;
    }
};

// A name's folded form up to its last dot; empty when it has no dot there.
std::u32string folded_stem(const ListedName& name) {
    const size_t dot = name.folded.rfind(U'.');
    return dot == std::u32string::npos || dot == 0 ? std::u32string() : name.folded.substr(0, dot);
}

// Theme 0: names that look like pictures and fail the picture test.
void scan_pattern_folder(const fs::path& folder, FolderListings& patterns, Ancestors& ancestors,
                         std::vector<Error>& warnings, const NameRule& rule) {
    const FolderListing* listing = patterns.get(folder);
    if (!listing || !ancestors.enter(folder)) return;
    for (const Item& item : in_listing_order(*listing)) {
        const fs::path path = folder / item.listed->name;
        if (item.listed->is_folder) {
            scan_pattern_folder(path, patterns, ancestors, warnings, rule);
        } else if (!rule.picture(item.narrow) && rule.other_picture(item.narrow)) {
            warn(warnings, path, rule.not_taken(item.narrow));
        }
    }
    ancestors.leave();
}

// What the items of one folder of theme N stand for in theme 0.
struct PatternMatches {
    // The theme-0 folders that find the item (several where theme 0 holds
    // names that differ only in case).
    std::unordered_map<const ListedName*, std::vector<fs::path>> folders;
    std::unordered_set<const ListedName*> pictures;   // a picture of theme 0 finds the item
    std::unordered_set<const ListedName*> ambiguous;  // the build fails on them and names them
    // Theme 0's pictures by their folded names without the extension, for
    // an unused file that differs from one only there ("home.png" beside
    // "home.bmp"); the first of several.
    struct PatternPicture {
        std::u32string folded;  // its whole name, folded
        fs::path path;
    };
    std::unordered_map<std::u32string, PatternPicture> picture_stems;
};

PatternMatches match_pattern(const FolderListing& listing, const std::vector<fs::path>& pattern_folders,
                             FolderListings& patterns, const NameRule& rule) {
    PatternMatches matches;
    for (const fs::path& pattern_folder : pattern_folders) {
        const FolderListing* pattern = patterns.get(pattern_folder);
        if (!pattern) continue;
        for (const ListedName& name : pattern->items()) {
            if (!name.is_folder && rule.picture(platform::narrow_name(name.name))) {
                if (std::u32string stem = folded_stem(name); !stem.empty()) {
                    matches.picture_stems.try_emplace(std::move(stem),
                                                      PatternMatches::PatternPicture{name.folded, pattern_folder / name.name});
                }
            }
            const std::vector<const ListedName*> found = listing.find(name);
            if (found.size() > 1) matches.ambiguous.insert(found.begin(), found.end());
            if (found.size() != 1) continue;
            const ListedName* own = found[0];
            if (name.is_folder && own->is_folder) {
                matches.folders[own].push_back(pattern_folder / name.name);
            } else if (!name.is_folder && !own->is_folder && rule.picture(platform::narrow_name(name.name))) {
                matches.pictures.insert(own);
            }
        }
    }
    return matches;
}

// Theme N's folder `folder` against the theme-0 folders whose names find it.
void scan_theme_folder(const fs::path& folder, const std::vector<fs::path>& pattern_folders,
                       FolderListings& patterns, Ancestors& ancestors, std::vector<Error>& warnings,
                       const NameRule& rule) {
    const FolderListing* listing = patterns.get(folder);
    if (!listing || !ancestors.enter(folder)) return;
    const PatternMatches matches = match_pattern(*listing, pattern_folders, patterns, rule);
    for (const Item& item : in_listing_order(*listing)) {
        const fs::path path = folder / item.listed->name;
        if (matches.ambiguous.count(item.listed)) continue;
        if (item.listed->is_folder) {
            auto found = matches.folders.find(item.listed);
            if (found == matches.folders.end()) {
                warn(warnings, path, console::UNUSED_FOLDER);
            } else {
                scan_theme_folder(path, found->second, patterns, ancestors, warnings, rule);
            }
        } else if (!matches.pictures.count(item.listed)) {
            // Only the extension differs (a name that differs in case alone
            // is unused because theme N has the exact name too).
            const auto like = matches.picture_stems.find(folded_stem(*item.listed));
            if (like != matches.picture_stems.end() && like->second.folded != item.listed->folded &&
                (rule.picture(item.narrow) || rule.other_picture(item.narrow))) {
                warn(warnings, path,
                     format_text(console::UNUSED_OTHER_EXTENSION, like->second.path.string().c_str()));
            } else if (rule.picture(item.narrow)) {
                warn(warnings, path, console::UNUSED_PICTURE);
            } else if (rule.other_picture(item.narrow)) {
                warn(warnings, path, rule.not_taken(item.narrow));
            }
        }
    }
    ancestors.leave();
}

std::string kept(const std::string& name, size_t field) { return name.substr(0, std::min(name.size(), field)); }

}  // namespace

bool looks_like_other_picture(std::string_view name) { return looks_like_other_picture(name, false); }

bool looks_like_other_picture(std::string_view name, bool modern) {
    if (ends_with_any_case(name, "bmp")) return !is_picture_name(name);
    if (modern && ends_with_any_case(name, "png")) return !is_picture_name(name, true);
    for (std::string_view suffix : {".png", ".jpg", ".jpeg", ".gif", ".tga", ".tif", ".tiff", ".webp"}) {
        if (ends_with_any_case(name, suffix)) return true;
    }
    return false;
}

void scan_theme_folders(const fs::path& working_folder, const std::array<bool, THEME_SLOTS>& present,
                        std::vector<Error>& warnings, bool modern, FolderListings* listings) {
    const NameRule rule{modern};
    const fs::path pattern = working_folder / theme_number_text(0);
    FolderListings own;
    FolderListings& patterns = listings ? *listings : own;
    for (int n = 0; n < THEME_SLOTS; ++n) {
        // Without theme 0 nothing of another theme is used, and the build
        // says so once.
        if (!present[static_cast<size_t>(n)] || !present[0]) continue;
        Ancestors ancestors;
        if (n == 0) {
            scan_pattern_folder(pattern, patterns, ancestors, warnings, rule);
        } else {
            scan_theme_folder(working_folder / theme_number_text(n), {pattern}, patterns, ancestors, warnings,
                              rule);
        }
    }
}

void check_index_names(const GroupTable& pattern, std::vector<Error>& warnings) {
    std::unordered_map<std::string, const PictureGroup*> groups;
    for (const PictureGroup& group : pattern.groups) {
        auto [first, fresh] = groups.try_emplace(kept(group.name, GROUP_NAME_FIELD), &group);
        if (!fresh && !group.pictures.empty()) {
            warn(warnings, group.pictures.front().path.parent_path(),
                 format_text(console::GROUP_NAMES_ALIKE, first->first.c_str(), first->second->name.c_str()));
        }
        std::unordered_map<std::string, const Picture*> pictures;
        for (const Picture& picture : group.pictures) {
            auto [earlier, new_name] = pictures.try_emplace(kept(picture.name, PICTURE_NAME_FIELD), &picture);
            if (!new_name) {
                warn(warnings, picture.path,
                     format_text(console::PICTURE_NAMES_ALIKE, earlier->first.c_str(), group.name.c_str(),
                               earlier->second->path.string().c_str()));
            }
        }
    }
}

void check_picture_sizes(const std::array<GroupTable, THEME_SLOTS>& tables,
                         const std::array<bool, THEME_SLOTS>& present, std::vector<Error>& warnings) {
    const GroupTable& pattern = tables[0];
    for (size_t n = 1; n < THEME_SLOTS; ++n) {
        if (!present[n] || !present[0]) continue;
        const GroupTable& table = tables[n];
        for (size_t g = 0; g < std::min(pattern.groups.size(), table.groups.size()); ++g) {
            const auto& base = pattern.groups[g].pictures;
            const auto& own = table.groups[g].pictures;
            for (size_t p = 0; p < std::min(base.size(), own.size()); ++p) {
                if (own[p].path == base[p].path) continue;
                if (own[p].width == base[p].width && own[p].height == base[p].height) continue;
                warn(warnings, own[p].path,
                     format_text(console::SIZE_DIFFERS, own[p].width, own[p].height,
                               base[p].path.string().c_str(), base[p].width, base[p].height));
            }
        }
    }
}

}  // namespace kopra
