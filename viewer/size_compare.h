#pragma once
// What changed in the packed sizes between two sets (KOPRA_VIEW --sizes
// --against OLD): each picture's figure (sizes.h) in this set against its
// figure in OLD.
//
// Pictures are matched by theme, group name and picture name; where a name
// repeats in a group, the k-th occurrence in one set is matched with the
// k-th in the other. A picture found in one set only is new (no figure
// before) or gone (no figure now). A theme's header and end marker are
// compared too, so that each theme's changes add up exactly to the change
// of its packed file. A theme present in one set only is added or removed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "viewer/report.h"
#include "viewer/sizes.h"
#include "viewer/theme_set.h"

namespace kopra::viewer {

// A set opened, checked and measured as a plain --sizes run does it.
struct MeasuredSet {
    ThemeSet set;
    std::vector<PictureReport> reports;
    SetSizes sizes;
};

// Opens, checks and measures the set in `folder`, the set compared with.
// False with `error` when it is not a sound set or cannot be measured: the
// error names the file below `folder` and says why.
bool measure_set(const std::filesystem::path& folder, MeasuredSet& measured, Error& error);

// One part of a theme file in both sets.
struct PartChange {
    enum class Kind { header, picture, end_marker };
    Kind kind = Kind::picture;
    std::string group;    // the group's name (pictures only)
    std::string picture;  // the picture's name (pictures only)
    // The part as the set it comes from measured it: this set's where it
    // has the part, else OLD's.
    int32_t width = 0;
    int32_t height = 0;
    bool own = false;
    uint32_t span = 0;
    std::optional<uint64_t> now;     // its figure in this set; none: only in OLD
    std::optional<uint64_t> before;  // its figure in OLD; none: new in this set

    // The figure now less the figure before (a missing one counting 0).
    int64_t change() const;
};

struct ThemeChange {
    int slot = 0;
    std::optional<std::string> file_now;     // "0/Theme.bin.gz"; none: the theme is removed
    std::optional<std::string> file_before;  // none: the theme is added
    uint64_t size_now = 0;                   // the packed file's size (0 where it is not there)
    uint64_t size_before = 0;
    // The header, every picture in this set's index order, the pictures
    // only OLD has in its index order, the end marker.
    std::vector<PartChange> parts;

    int64_t change() const { return static_cast<int64_t>(size_now) - static_cast<int64_t>(size_before); }
};

struct SetChange {
    std::string index_now, index_before;  // "Index.bin.gz"
    uint64_t index_size_now = 0, index_size_before = 0;
    uint64_t total_now = 0, total_before = 0;
    std::vector<ThemeChange> themes;  // every theme of either set, by number
};

// Compares the figures of this set (`now`, of the index `index_now`) with
// those of OLD (`before`, of `index_before`).
SetChange compare_sizes(const IndexFile& index_now, const SetSizes& now, const IndexFile& index_before,
                        const SetSizes& before);

// The console text: the set's and the index's sizes in both sets; for each
// theme its file sizes and their difference, then a table of the parts
// whose figure changed, largest growth first, then largest shrinkage (ties
// in index order); a theme in one set only as added or removed. `against`
// names OLD as it was given.
std::string format_size_changes(const SetChange& change, const std::string& against);

// The CSV text: the --sizes-csv columns and "before" and "change"; for each
// theme a row for its header, one for every picture of either set and one
// for its end marker, so that each theme's changes add up to its file's.
// A picture new in this set has an empty "before", one only in OLD an
// empty "packed" (its other columns from OLD).
std::string size_changes_csv(const SetChange& change);

// Whether `file` is, or names the same file as, one of the set files in
// `folder` (Index.bin, N/Theme.bin, packed or not) that are there.
bool is_set_file(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace kopra::viewer
