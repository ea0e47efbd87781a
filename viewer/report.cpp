/*
 * Builds the viewer's text listing and HTML page of a checked theme set, and writes its pictures
 * as PNG files. check_pictures runs the set check and pairs each picture with its per-theme info
 * in index order. format_summary and make_html_page both walk those reports and start a new group
 * whenever the group index changes. plan_picture_files gives each picture a file name that is
 * unique regardless of case. PictureFileWriter's visitor uses those names to encode each decoded
 * picture into every output folder, handing the finished files to an OutputCommit. MadeFolders
 * notes each folder it creates and removes them again unless they are kept.
 */
#include "viewer/report.h"

#include <algorithm>

#include <atomic>
#include <set>

#include "common/text.h"
#include "platform/file_system.h"
#include "platform/pending_file.h"
#include "viewer/messages.h"
#include "viewer/png_writer.h"

namespace kopra::viewer {

namespace fs = std::filesystem;

// Names that Windows takes for devices whatever follows their first dot
// ("con.png" is the console), in any case.
bool windows_device_name(const std::string& name) {
    // Only the part before the first dot counts, with trailing spaces dropped and letters
    // upper-cased: "com1 .png" gives "COM1", a device.
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    // COM and LPT count only with one digit from 1 to 9 after them, so "LPT0" and "COM10" are not
    // devices.
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
           base[3] <= '9';
}

namespace {

unsigned u(size_t v) { return static_cast<unsigned>(v); }

std::string size_text(int32_t width, int32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Characters that some file system refuses in names (Windows refuses all of
// these), or that make a name hard to type.
bool refused_in_file_names(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Control bytes, DEL among them, are refused as well.
    if (u < 0x20 || u == 0x7F) return true;
    switch (c) {
    case '<': case '>': case ':': case '"': case '|': case '?': case '*': case '\\': case '/': return true;
    default: return false;
    }
}


std::string file_safe(std::string name) {
    for (char& c : name) {
        if (refused_in_file_names(c)) c = '_';
    }
    // Windows drops a name's trailing dots and spaces, so that "a." and "a"
    // would be one file there.
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.back() = '_';
    // A device name gets a leading underscore: "nul" becomes "_nul", whose base "_NUL" is no
    // device.
    if (windows_device_name(name)) name.insert(0, 1, '_');
    return name;
}

std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

bool check_pictures(const ThemeSet& set, std::vector<PictureReport>& reports, Error& error,
                    const CheckedPictureVisitor& also, const ThemeFileVisitor& theme_read) {
    std::vector<std::vector<ThemeImageInfo>> info;
    // n counts pictures across all groups in index order, which is the order in which info[n] is
    // taken below.
    if (!check_theme_set(set, info, error, also, theme_read)) return false;
    // reports is replaced only after the check passes, so a failed check leaves it as it was.
    reports.clear();
    reports.reserve(info.size());
    size_t n = 0;
    for (size_t g = 0; g < set.index.groups.size(); ++g) {
        const IndexGroup& group = set.index.groups[g];
        for (size_t p = 0; p < group.pictures.size(); ++p, ++n) {
            // Each per-theme vector is moved into its report, so info is spent after this loop.
            reports.push_back({g, p, span_start(group, group.pictures[p]), std::move(info[n])});
        }
    }
    return true;
}

std::string format_summary(const ThemeSet& set, const std::vector<PictureReport>& reports) {
    std::string s = format_text(text::SET_LINE, set.folder.string().c_str());
    const auto& groups = set.index.groups;
    s += format_text(text::INDEX_LINE, set.index_file.c_str(), u(groups.size()), u(set.index.picture_count));
    std::string themes;
    for (const ThemeFile& t : set.themes) {
        if (!themes.empty()) themes += ", ";
        themes += std::to_string(t.slot) + " (" + t.file + ")";
    }
    s += format_text(text::THEMES_LINE, themes.c_str(), std::to_string(set.index.theme_size).c_str());
    // SIZE_MAX matches no group index, so the first report always prints its group line, and so
    // does every later report whose group differs from the one before it.
    size_t last_group = SIZE_MAX;
    for (const PictureReport& r : reports) {
        const IndexGroup& group = groups[r.group];
        if (r.group != last_group) {
            // Groups are numbered from 1 in the listing.
            s += format_text(text::GROUP_LINE, u(r.group + 1), u(groups.size()), listing_escape(group.name).c_str(),
                        unsigned{group.data_offset}, u(group.pictures.size()));
            last_group = r.group;
        }
        // themes[0] is the pattern. A later theme is listed, by its slot, only when it has its own
        // version, and its size is added when that size differs: "2, 5 (32 x 16)".
        const ThemeImageInfo& pattern = r.themes[0];
        std::string own;
        for (size_t t = 1; t < r.themes.size(); ++t) {
            const ThemeImageInfo& info = r.themes[t];
            if (!info.own) continue;
            if (!own.empty()) own += ", ";
            own += std::to_string(set.themes[t].slot);
            if (info.width != pattern.width || info.height != pattern.height) {
                own += " (" + size_text(info.width, info.height) + ")";
            }
        }
        // With no theme holding its own version, the field prints NO_OWN.
        s += format_text(text::PICTURE_LINE, listing_escape(group.pictures[r.picture].name).c_str(),
                         std::to_string(r.offset).c_str(),
                    unsigned{group.pictures[r.picture].span}, pattern.width, pattern.height,
                    image_kind_name(pattern.kind), own.empty() ? text::NO_OWN : own.c_str());
    }
    s += format_text(text::SOUND_LINE, u(set.themes.size()), u(groups.size()), u(set.index.picture_count));
    return s;
}

std::vector<std::vector<std::string>> plan_picture_files(const IndexFile& index) {
    std::vector<std::vector<std::string>> plan(index.groups.size());
    std::set<std::string> taken;  // lower-cased, so that case never tells two files apart
    for (size_t g = 0; g < index.groups.size(); ++g) {
        const IndexGroup& group = index.groups[g];
        // The group name passes through file_safe, so a "/" in it cannot open a deeper folder.
        const std::string folder = file_safe(group.name);
        for (const IndexPicture& picture : group.pictures) {
            std::string stem = picture.name;
            const size_t dot = stem.rfind('.');
            // Only the last extension is dropped ("a.b.bmp" gives "a.b"), and a name whose only
            // dot comes first, such as ".hidden", keeps it.
            if (dot != std::string::npos && dot > 0) stem.erase(dot);
            stem = file_safe(stem);
            std::string file = folder + "/" + stem + ".png";
            // The key includes the folder and is compared lower-cased against every name already
            // planned. On a clash, ~2, ~3 and so on are tried: after "G/Icon.png", a picture named
            // "icon.bmp" becomes "G/icon~2.png".
            for (unsigned n = 2; !taken.insert(lower_ascii(file)).second; ++n) {
                file = folder + "/" + stem + "~" + std::to_string(n) + ".png";
            }
            plan[g].push_back(file);
        }
    }
    return plan;
}

namespace {

// The error of a pending file that failed.
Error file_failure(const platform::PendingFile& file) {
    return Error(ErrorKind::io, file.failure(), file.destination().string());
}

// Makes the folders of `paths` and opens a pending file for each.
bool open_png_files(const std::vector<fs::path>& paths, MadeFolders& folders,
                    std::vector<platform::PendingFile>& files, Error& error) {
    // Every folder is made before any file is opened, so a failed folder leaves no file open.
    for (const fs::path& path : paths) {
        Error reason;
        fs::path failed;
        if (!folders.make(path.parent_path(), failed, reason)) {
            error = Error(ErrorKind::io, "cannot create the folder (" + reason.message + ")",
                          path.parent_path().string());
            return false;
        }
    }
    files = std::vector<platform::PendingFile>(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        // The first file that cannot be opened ends the call, reporting that file's own reason and
        // path.
        if (!files[i].open(paths[i])) return error = file_failure(files[i]), false;
    }
    return true;
}

// Writes the PNG file of one decoded picture to each of `paths` at once.
bool write_png_files(const DecodedImage& image, const std::vector<fs::path>& paths, const std::string& theme_file,
                     const std::string& label, MadeFolders& folders, OutputCommit& finished, Error& error) {
    std::vector<platform::PendingFile> files;
    if (!open_png_files(paths, folders, files, error)) return false;
    // One encoding feeds every file: each chunk goes to each file in turn, and the first file that
    // refuses a chunk stops the encoding.
    const PngOutput output = [&](std::span<const uint8_t> bytes) {
        for (platform::PendingFile& file : files) {
            if (!file.write(bytes)) return false;
        }
        return true;
    };
    Error png;
    if (!encode_png(static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height), image.pixels16, output,
                    png)) {
        // An io error came from a file, so the first file that recorded a failure is reported by
        // its own path. If none recorded one, the call falls through to the general message below.
        if (png.kind == ErrorKind::io) {
            for (const platform::PendingFile& file : files) {
                if (!file.failure().empty()) return error = file_failure(file), false;
            }
        }
        if (png.kind == ErrorKind::memory) {
            // Running short of memory is reported against the theme file and the picture's
            // group/name label.
            error = no_memory(theme_file, "the PNG file of " + label);
        } else {
            error = Error(ErrorKind::io, "cannot make the PNG file: " + png.message, paths.front().string());
        }
        return false;
    }
    // Files reach the commit only after every one of them has closed. A close that fails ends the
    // call before any file is added.
    for (platform::PendingFile& file : files) {
        if (!file.close()) return error = file_failure(file), false;
    }
    for (platform::PendingFile& file : files) finished.add(std::move(file));
    return true;
}

}  // namespace

MadeFolders::~MadeFolders() {
    if (kept_) return;
    // Deepest first: a folder's own folders go before it.
    std::sort(made_.begin(), made_.end(), [](const fs::path& a, const fs::path& b) {
        return a.native().size() > b.native().size();
    });
    for (const fs::path& folder : made_) {
        Error unused;  // one that holds anything stays, as it should
        platform::file_system().remove_folder(folder, unused);
    }
}

bool MadeFolders::make(const fs::path& folder, fs::path& failed, Error& error) {
    platform::FileSystem& files = platform::file_system();
    // The missing folders, from `folder` up to the first that is there.
    std::vector<fs::path> missing;
    // The walk goes up from `folder` to the first path that exists and collects the missing ones
    // deepest first. With only "out" present, "out/1/icons" gives "out/1/icons" then "out/1".
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        platform::FileStatus status;
        // A status that cannot be read fails the call, with that path in `failed`.
        if (!files.status(at, status, error)) return failed = at, false;
        if (status.exists) break;
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    // Folders are made shallowest first, the reverse of the walk, so each parent exists before its
    // child.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        bool exists = false;
        if (files.make_new_folder(*it, exists, error)) {
            // made_ is shared with other threads that make folders at the same time. Only folders
            // this call made are noted, so the destructor never removes one that was already
            // there.
            const std::lock_guard<std::mutex> hold(mutex_);
            made_.push_back(*it);
        } else if (!exists) {
            return failed = *it, false;
        }
        // Made by another thread just now: nothing to note.
    }
    return true;
}

CheckedPictureVisitor PictureFileWriter::visitor() {
    return [this](const PictureVisit& v, size_t theme, bool, Error&) {
        // After a failure, later pictures are passed over. The visitor still returns true, and the
        // failure is read through failed().
        if (stopped_.load()) return true;
        const DecodedImage& image = *v.image;
        // A picture with no pixels cannot be held by a PNG file, so it is only counted.
        if (image.width == 0 || image.height == 0) {
            ++skipped_;
            return true;
        }
        const ThemeFile& file = set_.themes[theme];
        const std::string slot = std::to_string(file.slot);
        std::vector<fs::path> paths;
        // Each output folder gets the file at outdir/slot/planned name: slot 3 gives
        // "out/3/Icons/play.png".
        for (const fs::path& outdir : outdirs_) paths.push_back(outdir / slot / fs::path(plan_[v.group][v.picture]));
        const IndexGroup& group = set_.index.groups[v.group];
        Error failure;
        if (!write_png_files(image, paths, file.file, group.name + "/" + group.pictures[v.picture].name, folders_,
                             finished_, failure)) {
            const std::lock_guard<std::mutex> hold(mutex_);
            // Only the first failure is kept; any later ones from other threads are dropped.
            if (!failure_) failure_ = std::move(failure);
            stopped_ = true;
            return true;
        }
        ++written_;
        return true;
    };
}

bool PictureFileWriter::failed(Error& error) const {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (!failure_) return false;
    error = *failure_;
    return true;
}

std::string picture_anchor(size_t number, int slot) {
    return "pic" + std::to_string(number) + "-t" + std::to_string(slot);
}

std::string url_escape(const std::string& path) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : path) {
        // Unreserved characters and "/" pass as they are, and every other byte, UTF-8 bytes
        // included, becomes %XX: "a b" gives "a%20b".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            s += static_cast<char>(c);
        } else {
            s += '%';
            s += HEX[c >> 4];
            s += HEX[c & 0xF];
        }
    }
    return s;
}

std::string html_escape(const std::string& text) {
    std::string s;
    for (char c : text) {
        // Single quotes are left as they are, so the output belongs in text or in double-quoted
        // attributes.
        switch (c) {
        case '&': s += "&amp;"; break;
        case '<': s += "&lt;"; break;
        case '>': s += "&gt;"; break;
        case '"': s += "&quot;"; break;
        default: s += c;
        }
    }
    return s;
}

std::string listing_escape(const std::string& name) {
    static const char HEX[] = "0123456789ABCDEF";
    const auto control = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
    std::string s;
    s.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // A backslash is doubled only when the character after it would make it read as an escape.
        // A literal backslash followed by n prints as "\\n", while a real newline prints as "\n";
        // a trailing backslash stays single.
        if (c == '\\') {
            const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0u;
            const bool reads_as_escape = i + 1 < name.size() && (control(next) || next == '\\' || next == 'n' ||
                                                                 next == 't' || next == 'r' || next == 'x');
            s += reads_as_escape ? "\\\\" : "\\";
        } else if (c == '\n') {
            s += "\\n";
        } else if (c == '\t') {
            s += "\\t";
        } else if (c == '\r') {
            s += "\\r";
        } else if (control(c)) {
            // Any other control byte prints as \x and two hex digits: byte 0x1B gives "\x1B".
            s += "\\x";
            s += HEX[c >> 4];
            s += HEX[c & 0xF];
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

namespace {

// The page's head, style and title.
std::string page_head(const std::string& style) {
    std::string h;
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    h += text::PAGE_TITLE;
    h += "</title>\n<style>\n"
         "body { font-family: sans-serif; background: #f4f4f4; color: #222; }\n"
         "table { border-collapse: collapse; margin-bottom: 2em; }\n"
         "th, td { border: 1px solid #bbb; padding: 6px; vertical-align: top; text-align: left; }\n"
         "td { background: #fff; }\n"
         "td.own { background: #fff3c4; outline: 3px solid #d08a00; outline-offset: -3px; }\n"
         "td img { display: block; background: repeating-conic-gradient(#ddd 0 25%, #fff 0 50%) 0 0 / 16px 16px; }\n"
         ".note { font-size: smaller; color: #555; }\n"
         "td.own .note { color: #8a4b00; font-weight: bold; }\n";
    // The caller's style follows the built-in rules, so it can override them.
    h += style;
    h += "</style>\n</head>\n<body>\n";
    h += "<h1>" + std::string(text::PAGE_TITLE) + "</h1>\n";
    return h;
}

// What the set holds, and a link to each group's table.
std::string page_contents(const ThemeSet& set) {
    const auto& groups = set.index.groups;
    std::string h = "<p>" + html_escape(set.index_file) + ": " + std::to_string(groups.size()) + " groups, " +
                    std::to_string(set.index.picture_count) + " pictures; themes";
    for (const ThemeFile& t : set.themes) {
        h += ' ';
        h += std::to_string(t.slot);
    }
    h += ". Pictures held in a theme's own version are marked.</p>\n";
    h += "<ul>\n";
    for (size_t g = 0; g < groups.size(); ++g) {
        // Each link target is "group" with the 1-based group number, matching the id that
        // group_table_head writes.
        h += "<li><a href=\"#group" + std::to_string(g + 1) + "\">" + html_escape(groups[g].name) + "</a> (" +
             std::to_string(groups[g].pictures.size()) + ")</li>\n";
    }
    h += "</ul>\n";
    return h;
}

// The heading of group `g` and its table's first row, one column per theme.
std::string group_table_head(const ThemeSet& set, size_t g) {
    std::string h = "<h2 id=\"group" + std::to_string(g + 1) + "\">Group " + html_escape(set.index.groups[g].name) +
                    "</h2>\n";
    h += "<table>\n<tr><th>Picture</th>";
    for (const ThemeFile& t : set.themes) h += "<th>Theme " + std::to_string(t.slot) + "</th>";
    h += "</tr>\n";
    return h;
}

// The cell of one picture in the t-th theme of set.themes, its PNG file at
// `file` in the theme's folder.
std::string picture_cell(const ThemeSet& set, const IndexPicture& picture, const ThemeImageInfo& info, size_t t,
                         const std::string& file, size_t number) {
    const std::string slot = std::to_string(set.themes[t].slot);
    // The cell's id joins the picture's running number and the theme's slot, so it is unique
    // across the page.
    std::string h = "<td id=\"" + picture_anchor(number, set.themes[t].slot) + "\"";
    h += info.own ? " class=\"own\">" : ">";
    // No img is written for a picture without pixels, since no PNG file was made for it; the note
    // says so instead.
    if (info.width > 0 && info.height > 0) {
        // The src is URL-escaped first and then HTML-escaped for the attribute: slot 3 and
        // "Icons/a b.png" give "3/Icons/a%20b.png".
        h += "<img src=\"" + html_escape(url_escape(slot + "/" + file)) + "\" width=\"" + std::to_string(info.width) +
             "\" height=\"" + std::to_string(info.height) + "\" alt=\"" + html_escape(picture.name) + " in theme " +
             slot + "\">";
    }
    h += "<span class=\"note\">" + size_text(info.width, info.height) + " " + image_kind_name(info.kind);
    if (info.width == 0 || info.height == 0) h += std::string(", ") + text::NO_PIXELS;
    h += "<br>";
    // Column 0 is always the pattern; every other column says whether that theme holds its own
    // version.
    h += t == 0 ? text::PATTERN_VERSION : info.own ? text::OWN_VERSION : text::SAME_AS_PATTERN;
    h += "</span></td>";
    return h;
}

}  // namespace

std::string make_html_page(const ThemeSet& set, const std::vector<PictureReport>& reports,
                           const std::vector<std::vector<std::string>>& plan, const std::string& style,
                           const std::string& section) {
    std::string h = page_head(style) + page_contents(set) + section;
    size_t last_group = SIZE_MAX;
    // number is the picture's position in reports, which keeps its cell ids apart from those of
    // every other group.
    for (size_t number = 0; number < reports.size(); ++number) {
        const PictureReport& r = reports[number];
        const IndexPicture& picture = set.index.groups[r.group].pictures[r.picture];
        if (r.group != last_group) {
            // A table is closed only once one has been opened; the last one is closed after the
            // loop.
            if (last_group != SIZE_MAX) h += "</table>\n";
            h += group_table_head(set, r.group);
            last_group = r.group;
        }
        h += "<tr><th>" + html_escape(picture.name) + "<br><span class=\"note\">span " +
             std::to_string(picture.span) + " bytes at " + std::to_string(r.offset) + "</span></th>";
        for (size_t t = 0; t < r.themes.size(); ++t) {
            h += picture_cell(set, picture, r.themes[t], t, plan[r.group][r.picture], number);
        }
        h += "</tr>\n";
    }
    if (last_group != SIZE_MAX) h += "</table>\n";
    h += "</body>\n</html>\n";
    return h;
}

}  // namespace kopra::viewer
