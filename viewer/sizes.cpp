#include "viewer/sizes.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <numeric>

#include "format/packed_file.h"
#include "format/theme_files.h"
#include "platform/file.h"
#include "platform/pending_file.h"

namespace kopra::viewer {

namespace fs = std::filesystem;

namespace {

// The level a plain set is measured at: the packager's own.
constexpr int PLAIN_SET_LEVEL = 9;

bool ends_with_packed_suffix(const std::string& name) { return name.ends_with(PACKED_SUFFIX); }

// Reads a whole file as it lies on disk.
bool read_raw(const fs::path& path, const std::string& shown, std::vector<uint8_t>& bytes, Error& error) {
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    if (ec) return error = Error(ErrorKind::io, "cannot read the file (" + ec.message() + ")", shown), false;
    platform::FilePtr file = platform::open_file(path, "rb");
    if (!file) return error = Error(ErrorKind::io, "cannot open the file: " + platform::last_error_text(), shown), false;
    bytes.resize(static_cast<size_t>(size));
    if (size != 0 && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        return error = Error(ErrorKind::io, "cannot read the whole file: " + platform::last_error_text(), shown), false;
    }
    return true;
}

// The size a plain file would pack to at the packager's level.
bool packed_size_of(std::span<const uint8_t> bytes, const std::string& shown, uint64_t& size, Error& error) {
    std::vector<uint8_t> packed;
    if (!pack_buffer(bytes, PLAIN_SET_LEVEL, packed, error)) {
        error.path = shown;
        return false;
    }
    size = packed.size();
    return true;
}

// The offsets where a theme file's parts meet: each picture's span starts,
// and the end marker follows the last.
std::vector<uint64_t> picture_cuts(const IndexFile& index) {
    std::vector<uint64_t> cuts;
    cuts.reserve(index.picture_count + 1);
    for (const IndexGroup& group : index.groups) {
        for (const IndexPicture& picture : group.pictures) cuts.push_back(uint64_t{group.data_offset} + picture.offset);
    }
    cuts.push_back(index.theme_size - END_MARKER_SIZE);
    return cuts;
}

bool measure_theme(const ThemeSet& set, size_t t, const std::vector<PictureReport>& reports,
                   const std::vector<uint64_t>& cuts, ThemeSizes& sizes, Error& error) {
    const ThemeFile& theme = set.themes[t];
    sizes.slot = theme.slot;
    sizes.file = theme.file;
    sizes.packed = ends_with_packed_suffix(theme.file);
    std::vector<uint64_t> parts;
    if (sizes.packed) {
        // The check has unpacked this file and found it sound; walking its
        // stream checks again that it holds exactly a theme file's bytes.
        std::vector<uint8_t> packed;
        if (!read_raw(set.folder / fs::path(theme.file), theme.file, packed, error)) return false;
        sizes.file_size = packed.size();
        if (!compressor::share_packed_file(packed, set.index.theme_size, cuts, parts, error)) {
            error.path = theme.file;
            return false;
        }
    } else {
        FileBytes bytes;
        std::string shown;
        if (!read_set_file(set.folder, theme.name, bytes, shown, error)) return false;
        if (!check_theme_frame(bytes.bytes(), set.index, shown, error)) return false;
        uint64_t packed_size = 0;
        if (!compressor::measure_parts(bytes.bytes(), cuts, PLAIN_SET_LEVEL, parts, packed_size, error)) {
            error.path = shown;
            return false;
        }
        sizes.file_size = packed_size;
    }
    sizes.header = parts.front();
    sizes.end = parts.back();
    sizes.pictures.clear();
    for (size_t n = 0; n < reports.size(); ++n) {
        const PictureReport& r = reports[n];
        const ThemeImageInfo& info = r.themes[t];
        sizes.pictures.push_back({r.group, r.picture, info.width, info.height, t == 0 || info.own,
                                  set.index.groups[r.group].pictures[r.picture].span, parts[n + 1]});
    }
    return true;
}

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

    std::string text(const std::string& indent) const {
        std::vector<size_t> widths(right.size(), 0);
        for (const auto& row : rows) {
            for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
        }
        std::string s;
        for (const auto& row : rows) {
            std::string line = indent;
            for (size_t c = 0; c < row.size(); ++c) {
                if (c > 0) line += "  ";
                line += right[c] ? pad_left(row[c], widths[c]) : pad_right(row[c], widths[c]);
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            s += line + "\n";
        }
        return s;
    }
};

}  // namespace

uint64_t ThemeSizes::measured() const {
    uint64_t sum = header + end;
    for (const PictureSize& p : pictures) sum += p.packed;
    return sum;
}

uint64_t SetSizes::total() const {
    uint64_t sum = index_size;
    for (const ThemeSizes& t : themes) sum += t.file_size;
    return sum;
}

bool measure_set_sizes(const ThemeSet& set, const std::vector<PictureReport>& reports, SetSizes& sizes,
                       Error& error) {
    sizes = SetSizes{};
    try {
        FileBytes index;
        if (!read_set_file(set.folder, INDEX_FILE_NAME, index, sizes.index_file, error)) return false;
        if (ends_with_packed_suffix(sizes.index_file)) {
            std::error_code ec;
            sizes.index_size = fs::file_size(set.folder / fs::path(sizes.index_file), ec);
            if (ec) return error = Error(ErrorKind::io, "cannot read the file (" + ec.message() + ")", sizes.index_file), false;
        } else if (!packed_size_of(index.bytes(), sizes.index_file, sizes.index_size, error)) {
            return false;
        }
        const std::vector<uint64_t> cuts = picture_cuts(set.index);
        sizes.themes.resize(set.themes.size());
        for (size_t t = 0; t < set.themes.size(); ++t) {
            if (!measure_theme(set, t, reports, cuts, sizes.themes[t], error)) return false;
        }
    } catch (const std::bad_alloc&) {
        return error = no_memory(set.folder.string(), "measuring the packed sizes"), false;
    }
    return true;
}

std::vector<std::pair<size_t, size_t>> largest_pictures(const SetSizes& sizes, size_t count) {
    std::vector<std::pair<size_t, size_t>> all;
    for (size_t t = 0; t < sizes.themes.size(); ++t) {
        for (size_t n = 0; n < sizes.themes[t].pictures.size(); ++n) all.emplace_back(t, n);
    }
    const auto figure = [&](const std::pair<size_t, size_t>& p) { return sizes.themes[p.first].pictures[p.second].packed; };
    std::stable_sort(all.begin(), all.end(), [&](const auto& a, const auto& b) { return figure(a) > figure(b); });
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
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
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
    if (!file.open(path) || !file.write(text.data(), text.size()) || !file.close() || !file.commit()) {
        error = Error(ErrorKind::io, file.failure(), path.string());
        return false;
    }
    return true;
}

}  // namespace kopra::viewer
