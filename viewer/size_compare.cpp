/*
 * Compares the packed sizes of the current set with those of another set given with --against.
 * measure_set opens, checks and measures a folder, and rewrites any fault so that it names the
 * compared set. compare_sizes pairs themes by slot. Within each theme it pairs pictures by group
 * name, picture name and occurrence, and brackets them with header and end-marker parts.
 * format_size_changes prints grown parts before shrunk ones as aligned text, and size_changes_csv
 * writes every part as a CSV row. is_set_file tells whether a path is one of a folder's set files,
 * plain or packed.
 */
#include "viewer/size_compare.h"

#include <algorithm>
#include <map>
#include <new>
#include <system_error>
#include <tuple>

#include "common/readable_size.h"
#include "format/packed_file.h"
#include "format/theme_files.h"

namespace kopra::viewer {

namespace fs = std::filesystem;

namespace {

// A fault of the set compared with, named by its file below `folder` (the
// faults of the folder itself name it already).
Error against_fault(const fs::path& folder, const Error& fault) {
    Error error = fault;
    // A fault with no path, or naming the folder itself, keeps the folder. Any other path is taken
    // as relative to the folder and joined below it, with separators made native by
    // make_preferred.
    const bool of_folder = fault.path.empty() || fault.path == folder.string();
    error.path = of_folder ? folder.string() : (folder / fs::path(fault.path)).make_preferred().string();
    error.message = "the set given with --against is not sound: " + fault.message;
    return error;
}

// "+12", "-3", "0".
std::string signed_text(int64_t n) { return n > 0 ? "+" + std::to_string(n) : std::to_string(n); }

// "1851 bytes (1.8 KiB)".
std::string bytes_text(uint64_t n) { return std::to_string(n) + " bytes (" + readable_size(n) + ")"; }

// Only names, measures, own and span are filled here; callers set `now` and/or `before`.
PartChange picture_part(const IndexFile& index, const PictureSize& p) {
    PartChange part;
    part.kind = PartChange::Kind::picture;
    part.group = index.groups[p.group].name;
    part.picture = index.groups[p.group].pictures[p.picture].name;
    part.width = p.width;
    part.height = p.height;
    part.own = p.own;
    part.span = p.span;
    return part;
}

PartChange frame_part(PartChange::Kind kind, std::optional<uint64_t> now, std::optional<uint64_t> before) {
    PartChange part;
    part.kind = kind;
    // A header or end-marker part spans that marker's fixed size.
    part.span = static_cast<uint32_t>(kind == PartChange::Kind::header ? FILE_HEADER_SIZE : END_MARKER_SIZE);
    part.now = now;
    part.before = before;
    return part;
}

// The parts of one theme present in this set (`now`), OLD (`before`) or both.
std::vector<PartChange> compare_theme(const IndexFile& index_now, const ThemeSizes* now,
                                      const IndexFile& index_before, const ThemeSizes* before) {
    std::vector<PartChange> parts;
    parts.push_back(frame_part(PartChange::Kind::header, now ? std::optional(now->header) : std::nullopt,
                               before ? std::optional(before->header) : std::nullopt));
    // OLD's pictures by group name, picture name and occurrence.
    using Key = std::tuple<std::string, std::string, unsigned>;
    // old_pictures maps each old picture's key to its position in before->pictures. matched marks
    // the entries that found a partner, so the rest can be listed as gone.
    std::map<Key, size_t> old_pictures;
    std::vector<bool> matched;
    if (before) {
        std::map<std::pair<std::string, std::string>, unsigned> seen;
        for (size_t n = 0; n < before->pictures.size(); ++n) {
            const PictureSize& p = before->pictures[n];
            const std::string& group = index_before.groups[p.group].name;
            const std::string& name = index_before.groups[p.group].pictures[p.picture].name;
            // seen counts earlier uses of a (group, name) pair, so duplicates pair up in order.
            // With two "sky" pictures in one group now and one before, the first pairs up and the
            // second has no `before`.
            old_pictures.emplace(Key{group, name, seen[{group, name}]++}, n);
        }
        matched.assign(before->pictures.size(), false);
    }
    if (now) {
        std::map<std::pair<std::string, std::string>, unsigned> seen;
        for (const PictureSize& p : now->pictures) {
            PartChange part = picture_part(index_now, p);
            part.now = p.packed;
            // The same occurrence counting on this side makes the keys line up with the old ones.
            const auto found = old_pictures.find(Key{part.group, part.picture, seen[{part.group, part.picture}]++});
            if (found != old_pictures.end()) {
                // `before` is non-null here, because old_pictures stays empty when it is null.
                part.before = before->pictures[found->second].packed;
                matched[found->second] = true;
            }
            parts.push_back(std::move(part));
        }
    }
    // Unmatched old pictures come after all current ones and carry only `before`.
    if (before) {
        for (size_t n = 0; n < before->pictures.size(); ++n) {
            if (matched[n]) continue;
            PartChange part = picture_part(index_before, before->pictures[n]);
            part.before = before->pictures[n].packed;
            parts.push_back(std::move(part));
        }
    }
    // The end marker goes last, so parts run header, pictures, end marker.
    parts.push_back(frame_part(PartChange::Kind::end_marker, now ? std::optional(now->end) : std::nullopt,
                               before ? std::optional(before->end) : std::nullopt));
    return parts;
}

std::string part_name(const PartChange& part) {
    switch (part.kind) {
        case PartChange::Kind::header:
            return "(header)";
        case PartChange::Kind::end_marker:
            return "(end marker)";
        case PartChange::Kind::picture:
            break;
    }
    return part.picture;
}

std::string optional_text(const std::optional<uint64_t>& n, const char* none) {
    return n ? std::to_string(*n) : std::string(none);
}

}  // namespace

int64_t PartChange::change() const {
    // A missing side counts as 0: a new 500-byte picture gives +500, a gone 300-byte one gives
    // -300.
    return static_cast<int64_t>(now.value_or(0)) - static_cast<int64_t>(before.value_or(0));
}

bool measure_set(const fs::path& folder, MeasuredSet& measured, Error& error) {
    // Reset, so that a reused MeasuredSet does not keep an earlier set's reports or sizes.
    measured = MeasuredSet{};
    SizeMeter meter;
    Error fault;
    // The three steps share one SizeMeter, each feeding it through its visitor before finish
    // combines them. The chain stops at the first failure.
    if (!open_theme_set(folder, measured.set, fault, meter.index_visitor()) ||
        !check_pictures(measured.set, measured.reports, fault, {}, meter.theme_visitor(measured.set)) ||
        !meter.finish(measured.set, measured.reports, measured.sizes, fault)) {
        error = against_fault(folder, fault);
        return false;
    }
    return true;
}

SetChange compare_sizes(const IndexFile& index_now, const SetSizes& now, const IndexFile& index_before,
                        const SetSizes& before) {
    SetChange change;
    change.index_now = now.index_file;
    change.index_before = before.index_file;
    change.index_size_now = now.index_size;
    change.index_size_before = before.index_size;
    change.total_now = now.total();
    change.total_before = before.total();
    // Every slot is tried. A slot present in only one set becomes an added or removed theme; one
    // in neither is skipped.
    for (int slot = 0; slot < THEME_SLOTS; ++slot) {
        const auto find = [slot](const SetSizes& sizes) -> const ThemeSizes* {
            for (const ThemeSizes& t : sizes.themes) {
                if (t.slot == slot) return &t;
            }
            return nullptr;
        };
        const ThemeSizes* theme_now = find(now);
        const ThemeSizes* theme_before = find(before);
        if (!theme_now && !theme_before) continue;
        ThemeChange theme;
        theme.slot = slot;
        if (theme_now) {
            theme.file_now = theme_now->file;
            theme.size_now = theme_now->file_size;
        }
        if (theme_before) {
            theme.file_before = theme_before->file;
            theme.size_before = theme_before->file_size;
        }
        theme.parts = compare_theme(index_now, theme_now, index_before, theme_before);
        change.themes.push_back(std::move(theme));
    }
    return change;
}

std::string format_size_changes(const SetChange& change, const std::string& against) {
    const auto difference = [](uint64_t now, uint64_t before) {
        return signed_text(static_cast<int64_t>(now) - static_cast<int64_t>(before)) + " bytes";
    };
    std::string s = "Packed sizes against " + against + ": what changed in each packed theme file\n";
    s += "Set: " + bytes_text(change.total_now) + ", was " + bytes_text(change.total_before) + ": " +
         difference(change.total_now, change.total_before) + "; " + change.index_now + " " +
         std::to_string(change.index_size_now) + " bytes, was " + std::to_string(change.index_size_before) + " bytes: " +
         difference(change.index_size_now, change.index_size_before) + "\n";
    for (const ThemeChange& theme : change.themes) {
        const std::string title = "Theme " + std::to_string(theme.slot) + ": ";
        // With no old file the theme is new, and with no new file it was removed. Neither case
        // lists its parts.
        if (!theme.file_before) {
            s += title + "added, " + *theme.file_now + " " + bytes_text(theme.size_now) + "\n";
            continue;
        }
        if (!theme.file_now) {
            s += title + "removed, was " + *theme.file_before + " " + bytes_text(theme.size_before) + "\n";
            continue;
        }
        s += title + *theme.file_now + " " + bytes_text(theme.size_now) + ", was " + bytes_text(theme.size_before) +
             ": " + difference(theme.size_now, theme.size_before) + "\n";
        std::vector<const PartChange*> grown, shrunk;
        for (const PartChange& part : theme.parts) {
            // A part on one side only with an unchanged 0 still counts as grown, so it is listed.
            // Parts of equal size on both sides are left out.
            if (part.change() > 0 || (part.change() == 0 && part.now.has_value() != part.before.has_value())) {
                grown.push_back(&part);
            } else if (part.change() < 0) {
                shrunk.push_back(&part);
            }
        }
        if (grown.empty() && shrunk.empty()) {
            s += "  no part changed\n";
            continue;
        }
        // stable_sort keeps parts' order among equal changes. Grown parts are listed largest
        // first, shrunk parts most negative first.
        std::stable_sort(grown.begin(), grown.end(), [](auto* a, auto* b) { return a->change() > b->change(); });
        std::stable_sort(shrunk.begin(), shrunk.end(), [](auto* a, auto* b) { return a->change() < b->change(); });
        std::vector<std::vector<std::string>> rows = {{"group", "picture", "before", "packed", "change"}};
        for (const auto* list : {&grown, &shrunk}) {
            for (const PartChange* part : *list) {
                rows.push_back({part->group, part_name(*part), optional_text(part->before, "new"),
                                optional_text(part->now, "gone"), signed_text(part->change())});
            }
        }
        // Only before, packed and change are right-aligned.
        s += aligned_table(rows, {false, false, true, true, true}, "  ");
    }
    return s;
}

std::string size_changes_csv(const SetChange& change) {
    // Rows end in CR LF, as the CSV format has them.
    std::string s = "theme,group,picture,width,height,own,span,packed,before,change\r\n";
    for (const ThemeChange& theme : change.themes) {
        for (const PartChange& part : theme.parts) {
            const bool picture = part.kind == PartChange::Kind::picture;
            s += std::to_string(theme.slot) + "," + csv_field(part.group) + "," + csv_field(part_name(part)) + "," +
                 (picture ? std::to_string(part.width) + "," + std::to_string(part.height) + "," +
                                (part.own ? "1" : "0")
                          : std::string(",,")) +
                 "," + std::to_string(part.span) + "," + optional_text(part.now, "") + "," +
                 optional_text(part.before, "") + "," + std::to_string(part.change()) + "\r\n";
        }
    }
    return s;
}

bool is_set_file(const fs::path& folder, const fs::path& file) {
    std::vector<fs::path> names = {INDEX_FILE_NAME};
    // The candidates are the index file and each slot's theme file inside its numbered folder.
    for (int slot = 0; slot < THEME_SLOTS; ++slot) names.push_back(fs::path(std::to_string(slot)) / THEME_FILE_NAME);
    for (const fs::path& name : names) {
        // Each candidate is tried both as is and with PACKED_SUFFIX.
        for (const fs::path& form : {folder / name, folder / fs::path(name.string() + PACKED_SUFFIX)}) {
            std::error_code ec;
            // equivalent compares the files themselves, not their spellings, so any path to the
            // same file matches. A missing file sets ec and counts as no match.
            if (fs::equivalent(form, file, ec) && !ec) return true;
        }
    }
    return false;
}

}  // namespace kopra::viewer
