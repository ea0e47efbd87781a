#pragma once
// What each picture of a checked set adds to its packed theme file, measured
// in context (format/packed_share.h): the packed file's own stream is
// walked and each bit counted to the picture whose bytes it stands for. The
// theme file's header carries the packed file's size field and the stream's
// header; its end marker carries the stream's check. The figures add up to
// the packed file's size.
//
// A plain set (Index.bin and Theme.bin files, not packed) is measured as it
// would pack at level 9, the packager's own level: packed in memory, then
// shared out the same way.
//
// The figures are measured from the bytes the check reads (SizeMeter), so
// that no file of the set is read twice.
//
// The figures come out as a table for the console, as CSV for a spreadsheet,
// and as a chart in the preview page (size_chart.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/readable_size.h"
#include "format/packed_share.h"
#include "viewer/report.h"
#include "viewer/theme_set.h"

namespace kopra::viewer {

struct PictureSize {
    size_t group = 0;    // index into index.groups
    size_t picture = 0;  // index into the group's pictures
    int32_t width = 0;   // of this theme's image
    int32_t height = 0;
    bool own = false;    // the theme's own image (always for theme 0), else theme 0's
    uint32_t span = 0;
    uint64_t packed = 0;  // bytes it adds to the packed file, in context
};

struct ThemeSizes {
    int slot = 0;
    std::string file;                 // as read: "2/Theme.bin.gz"
    bool packed = false;              // the set holds the packed file
    uint64_t file_size = 0;           // the packed file's size (a plain file: its packing at level 9)
    uint64_t header = 0;              // the header's figure (with size field and stream header)
    uint64_t end = 0;                 // the end marker's figure (with the stream's end)
    std::vector<PictureSize> pictures;  // in index order

    // The figures' sum: the size of the measuring run's packed file.
    uint64_t measured() const;
};

struct SetSizes {
    std::string index_file;   // "Index.bin.gz"
    uint64_t index_size = 0;  // its packed size (a plain index: its measured packing)
    std::vector<ThemeSizes> themes;  // in the order of set.themes

    // The packed set: the index and every theme file.
    uint64_t total() const;
};

// Measures the set's files as the check reads them: index_visitor() goes to
// open_theme_set, theme_visitor() to the check (check_pictures), and after a
// sound check finish() gives the figures. A measure that fails does not stop
// the check, so that a fault of the set still comes first; finish() tells
// it. Each theme file is measured while the check holds it, one at a time.
class SizeMeter {
public:
    SetFileVisitor index_visitor();
    // For the opened `set`, which must outlive the check.
    ThemeFileVisitor theme_visitor(const ThemeSet& set);
    // The figures of the checked set, with what its check learnt of each
    // picture; false with the error when a measure failed or a theme file
    // was not measured.
    bool finish(const ThemeSet& set, const std::vector<PictureReport>& reports, SetSizes& sizes, Error& error);

private:
    // One theme file's figures: its header's, each picture's, its end marker's.
    struct Measured {
        std::string file;
        bool packed = false;
        uint64_t file_size = 0;
        std::vector<uint64_t> parts;
    };
    void fail(Error&& error);

    std::string index_file_;
    uint64_t index_size_ = 0;
    bool index_measured_ = false;
    std::vector<uint64_t> cuts_;
    std::vector<std::optional<Measured>> themes_;  // in the order of set.themes
    std::optional<Error> failure_;
};

// The console table: per theme its packed file and every picture's figure,
// then the pictures that add the most over the whole set.
std::string format_sizes(const ThemeSet& set, const SetSizes& sizes);

// The CSV text: header row, then one row per theme and picture in index order.
std::string sizes_csv(const ThemeSet& set, const SetSizes& sizes);

// Rows of cells as text, each line starting with `indent`, each column as
// wide as its widest cell; `right` columns are right-aligned.
std::string aligned_table(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& right,
                          const std::string& indent);

// One CSV field: a leading apostrophe when it starts with `=`, `+`, `-`, `@`,
// a tab or CR (so that no spreadsheet reads it as a formula), then quoted
// (quotes doubled) when it holds a comma, a quote, CR or LF.
std::string csv_field(const std::string& text);

// Writes `text` as `path`, whole or not at all.
bool write_text_file(const std::filesystem::path& path, const std::string& text, Error& error);

// How many of the pictures that add the most are listed.
inline constexpr size_t LARGEST_LISTED = 10;

// The pictures that add the most over the whole set, largest first (ties in
// theme and index order): pairs of (theme number in sizes.themes, picture
// number in index order).
std::vector<std::pair<size_t, size_t>> largest_pictures(const SetSizes& sizes, size_t count);

}  // namespace kopra::viewer
