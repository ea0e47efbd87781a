/*
 * Measures what each picture adds to its packed theme file and renders those figures as console
 * tables and CSV. SizeMeter's visitors run while the set is opened and checked: the index visitor
 * records the index's packed size, and the theme visitor records one figure per part (header, each
 * picture, end marker) for each theme file. A plain file is first packed in memory at level 9.
 * Failures are stored, first one only, instead of stopping the check. finish() then joins the
 * stored figures with the check's picture reports into SetSizes, which format_sizes and sizes_csv
 * turn into text.
 */
#include "viewer/sizes.h"

#include <algorithm>
#include <new>
#include <numeric>
#include <string_view>

#include "format/packed_file.h"
#include "format/theme_files.h"
#include "platform/pending_file.h"

namespace kopra::viewer {

namespace fs = std::filesystem;

namespace {

// The level a plain set is measured at: the packager's own.
constexpr int PLAIN_SET_LEVEL = 9;

// The size a plain file would pack to at the packager's level.
bool packed_size_of(std::span<const uint8_t> bytes, const std::string& shown, uint64_t& size, Error& error) {
    // The whole buffer is packed in memory only to take its length; on failure the error's path
    // becomes the shown file name.
    std::vector<uint8_t> packed;
    if (!pack_buffer(bytes, PLAIN_SET_LEVEL, packed, error)) {
        error.path = shown;
        return false;
    }
    size = packed.size();
    return true;
}

// Never truncates: a cell wider than `width` comes back unchanged, e.g. "42" at width 5 gives "
// 42".
std::string pad_left(const std::string& s, size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string pad_right(const std::string& s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string size_text(int32_t width, int32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

std::string level_text(const ThemeSizes& theme) {
    return theme.packed ? "measured from the packed file" : "not packed: measured as it would pack at level 9";
}

// A table whose columns are left- or right-aligned to their widest cell.
struct Table {
    std::vector<bool> right;  // per column
    std::vector<std::vector<std::string>> rows;

    // Uses the shared aligned_table, so these tables and any other caller's align the same way.
    std::string text(const std::string& indent) const { return aligned_table(rows, right, indent); }
};

}  // namespace

std::string aligned_table(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& right,
                          const std::string& indent) {
    // Each column is as wide as its widest cell over all rows, header row included; e.g. cells
    // "size" and "640 x 480" make that column 9 wide.
    std::vector<size_t> widths(right.size(), 0);
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    std::string s;
    for (const auto& row : rows) {
        std::string line = indent;
        for (size_t c = 0; c < row.size(); ++c) {
            // Columns are separated by two spaces.
            if (c > 0) line += "  ";
            line += right[c] ? pad_left(row[c], widths[c]) : pad_right(row[c], widths[c]);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        s += line + "\n";
    }
    return s;
}

uint64_t ThemeSizes::measured() const {
    // The header, every picture and the end marker added up; format_sizes prints this as the "sum"
    // row.
    uint64_t sum = header + end;
    for (const PictureSize& p : pictures) sum += p.packed;
    return sum;
}

uint64_t SetSizes::total() const {
    // Counts each theme's file_size, not its measured() sum.
    uint64_t sum = index_size;
    for (const ThemeSizes& t : themes) sum += t.file_size;
    return sum;
}

void SizeMeter::fail(Error&& error) {
    // Only the first failure is kept, so finish() reports the earliest measure that failed.
    if (!failure_) failure_ = std::move(error);
}

SetFileVisitor SizeMeter::index_visitor() {
    return [this](const SetFileRead& read, Error&) {
        // The name is recorded before measuring, so finish() can still name the file after a
        // failure. A packed index's size is its figure as it is; a plain one is packed in memory.
        index_file_ = read.shown;
        if (!read.packed.empty()) {
            index_size_ = read.packed.size();
            index_measured_ = true;
            return true;
        }
        Error error;
        try {
            index_measured_ = packed_size_of(read.bytes, read.shown, index_size_, error);
        } catch (const std::bad_alloc&) {
            error = no_memory(read.shown, "measuring the packed sizes");
        }
        if (!index_measured_) fail(std::move(error));
        return true;
    };
}

ThemeFileVisitor SizeMeter::theme_visitor(const ThemeSet& set) {
    // One empty slot per theme; cuts_ is cleared so the part starts are computed again for this
    // set's index.
    themes_.assign(set.themes.size(), std::nullopt);
    cuts_.clear();
    return [this, &set](size_t t, const SetFileRead& read, Error&) {
        // After a failure later themes are skipped, but the visitor still returns true so the
        // check goes on and a fault of the set is still reported first.
        if (failure_) return true;
        Measured m;
        m.file = read.shown;
        m.packed = !read.packed.empty();
        Error error;
        bool measured = false;
        try {
            // Computed lazily on the first theme, and inside the try so a failed allocation is
            // caught like any other.
            if (cuts_.empty()) cuts_ = part_starts(set.index);
            if (m.packed) {
                // The check has just unpacked this file and found it sound;
                // walking its stream checks again that it holds exactly a
                // theme file's bytes.
                m.file_size = read.packed.size();
                measured = share_packed_file(read.packed, set.index.theme_size, cuts_, m.parts, error);
            } else {
                // A plain file is packed at level 9 and shared out; its file_size becomes that
                // packing's length.
                measured = measure_parts(read.bytes, cuts_, PLAIN_SET_LEVEL, m.parts, m.file_size, error);
            }
            if (!measured) error.path = read.shown;
        } catch (const std::bad_alloc&) {
            error = no_memory(read.shown, "measuring the packed sizes");
        }
        if (!measured) {
            fail(std::move(error));
            return true;
        }
        // Stored only on success; an empty slot makes finish() report the theme as not measured.
        themes_[t] = std::move(m);
        return true;
    };
}

bool SizeMeter::finish(const ThemeSet& set, const std::vector<PictureReport>& reports, SetSizes& sizes,
                       Error& error) {
    // Cleared first, so a failing call leaves no partial figures behind.
    sizes = SetSizes{};
    // A recorded measuring failure takes precedence over a missing measure.
    if (failure_) return error = *failure_, false;
    const auto missing = [&](const std::string& file) {
        return error = Error(ErrorKind::io, "its packed size was not measured", file), false;
    };
    if (!index_measured_) return missing(set.index_file);
    try {
        sizes.index_file = index_file_;
        sizes.index_size = index_size_;
        sizes.themes.resize(set.themes.size());
        for (size_t t = 0; t < set.themes.size(); ++t) {
            // The size test also covers theme_visitor never having been called for this set.
            if (t >= themes_.size() || !themes_[t]) return missing(set.themes[t].file);
            const Measured& m = *themes_[t];
            ThemeSizes& theme = sizes.themes[t];
            theme.slot = set.themes[t].slot;
            theme.file = m.file;
            theme.packed = m.packed;
            theme.file_size = m.file_size;
            // parts holds the header first and the end marker last, with pictures between them;
            // e.g. 3 pictures give 5 parts, picture 0 at parts[1] and the end marker at parts[4].
            theme.header = m.parts.front();
            theme.end = m.parts.back();
            theme.pictures.reserve(reports.size());
            for (size_t n = 0; n < reports.size(); ++n) {
                const PictureReport& r = reports[n];
                const ThemeImageInfo& info = r.themes[t];
                // Theme 0 is marked as its own image whatever info.own says; reports[n] is taken
                // as the n-th picture, hence parts[n + 1].
                theme.pictures.push_back({r.group, r.picture, info.width, info.height, t == 0 || info.own,
                                          set.index.groups[r.group].pictures[r.picture].span, m.parts[n + 1]});
            }
        }
    } catch (const std::bad_alloc&) {
        return error = no_memory(set.folder.string(), "measuring the packed sizes"), false;
    }
    return true;
}

std::vector<std::pair<size_t, size_t>> largest_pictures(const SetSizes& sizes, size_t count) {
    // Every (theme, picture) pair is ranked; stable_sort with a strict greater-than keeps ties in
    // theme order and then index order.
    std::vector<std::pair<size_t, size_t>> all;
    for (size_t t = 0; t < sizes.themes.size(); ++t) {
        for (size_t n = 0; n < sizes.themes[t].pictures.size(); ++n) all.emplace_back(t, n);
    }
    const auto figure = [&](const std::pair<size_t, size_t>& p) { return sizes.themes[p.first].pictures[p.second].packed; };
    std::stable_sort(all.begin(), all.end(), [&](const auto& a, const auto& b) { return figure(a) > figure(b); });
    // Fewer pictures than `count` leaves the whole list.
    if (all.size() > count) all.resize(count);
    return all;
}

std::string format_sizes(const ThemeSet& set, const SetSizes& sizes) {
    const auto& groups = set.index.groups;
    std::string s = "Packed sizes: what each picture adds to its packed theme file, measured in context\n";
    s += "Set: " + std::to_string(sizes.total()) + " bytes (" + readable_size(sizes.total()) + "); " +
         sizes.index_file + " " + std::to_string(sizes.index_size) + " bytes\n";
    for (const ThemeSizes& theme : sizes.themes) {
        s += "Theme " + std::to_string(theme.slot) + ": " + theme.file + ", " + std::to_string(theme.file_size) +
             " bytes (" + readable_size(theme.file_size) + "), " + level_text(theme) + "\n";
        Table table{{false, false, true, false, true, true, true}, {}};
        table.rows.push_back({"group", "picture", "size", "own", "span", "packed", ""});
        // The span column shows the fixed part sizes, and the sum row sets the index's theme_size
        // beside measured().
        table.rows.push_back({"", "(header)", "", "", std::to_string(FILE_HEADER_SIZE), std::to_string(theme.header),
                              readable_size(theme.header)});
        for (const PictureSize& p : theme.pictures) {
            table.rows.push_back({groups[p.group].name, groups[p.group].pictures[p.picture].name,
                                  size_text(p.width, p.height), p.own ? "own" : "theme 0", std::to_string(p.span),
                                  std::to_string(p.packed), readable_size(p.packed)});
        }
        table.rows.push_back({"", "(end marker)", "", "", std::to_string(END_MARKER_SIZE), std::to_string(theme.end),
                              readable_size(theme.end)});
        table.rows.push_back({"", "sum", "", "", std::to_string(set.index.theme_size), std::to_string(theme.measured()),
                              readable_size(theme.measured())});
        s += table.text("  ");
    }
    // The list is header and title for however many pictures exist, up to LARGEST_LISTED.
    const auto largest = largest_pictures(sizes, LARGEST_LISTED);
    s += "The " + std::to_string(largest.size()) + " pictures that add the most:\n";
    Table top{{true, true, false, true, true}, {}};
    top.rows.push_back({"rank", "theme", "picture", "packed", ""});
    for (size_t i = 0; i < largest.size(); ++i) {
        const ThemeSizes& theme = sizes.themes[largest[i].first];
        const PictureSize& p = theme.pictures[largest[i].second];
        top.rows.push_back({std::to_string(i + 1), std::to_string(theme.slot),
                            groups[p.group].name + "/" + groups[p.group].pictures[p.picture].name,
                            std::to_string(p.packed), readable_size(p.packed)});
    }
    s += top.text("  ");
    return s;
}

std::string csv_field(const std::string& text) {
    // A spreadsheet takes a cell starting with one of these for a formula (or
    // strips the tab or CR and then does): a leading apostrophe keeps it text.
    const bool formula_like = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    const std::string field = formula_like ? "'" + text : text;
    // Quoting happens only after the apostrophe is added, so "=1,2" becomes "'=1,2" and then,
    // holding a comma, is written in quotes; a quote inside is doubled, e.g. a"b gives "a""b".
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string sizes_csv(const ThemeSet& set, const SetSizes& sizes) {
    // Rows end in CR LF, as the CSV format has them.
    std::string s = "theme,group,picture,width,height,own,span,packed\r\n";
    for (const ThemeSizes& theme : sizes.themes) {
        for (const PictureSize& p : theme.pictures) {
            // Names go through csv_field; numbers and the 0/1 own flag need no escaping.
            const IndexGroup& group = set.index.groups[p.group];
            s += std::to_string(theme.slot) + "," + csv_field(group.name) + "," +
                 csv_field(group.pictures[p.picture].name) + "," + std::to_string(p.width) + "," +
                 std::to_string(p.height) + "," + (p.own ? "1" : "0") + "," + std::to_string(p.span) + "," +
                 std::to_string(p.packed) + "\r\n";
        }
    }
    return s;
}

bool write_text_file(const fs::path& path, const std::string& text, Error& error) {
    platform::PendingFile file;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // PendingFile carries the failure text, which becomes the error message with the path as its
    // file.
    if (!platform::write_file_durably(path, std::span<const uint8_t>(bytes, text.size()), file)) {
        error = Error(ErrorKind::io, file.failure(), path.string());
        return false;
    }
    return true;
}

}  // namespace kopra::viewer
