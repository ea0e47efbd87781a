#include "viewer/tree.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <utility>

#include "common/bytes.h"
#include "format/packed_file.h"
#include "format/pri0.h"
#include "format/rle.h"
#include "format/theme_files.h"
#include "packager/case_fold.h"
#include "packager/discovery.h"
#include "platform/cleanup.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/pending_file.h"
#include "viewer/png_writer.h"
#include "viewer/report.h"

namespace kopra::viewer {

namespace fs = std::filesystem;

namespace {

constexpr char README_FILE[] = "KOPRA.txt";
constexpr char BMP_SUFFIX[] = ".bmp";

// The files KOPRA writes into a theme folder: no group folder may take
// their place.
const std::string THEME_OUTPUTS[] = {THEME_FILE_NAME, packed_name(THEME_FILE_NAME)};

// ---- Names ---------------------------------------------------------------

// Why no file or folder can have `name` here, or empty when one can.
std::string name_problem(const std::string& name, bool windows) {
    if (name.empty()) return "an empty name, which no file can have";
    if (name.find('/') != std::string::npos) return "the name holds a \"/\", which no file name can";
    if (name.find_first_not_of('.') == std::string::npos) return "a name of dots alone, which no file can have";
    if (!windows) return {};
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || std::string_view("\\<>:\"|?*").find(c) != std::string_view::npos) {
            return u < 0x20 ? std::string("the name holds a control character, which no Windows file name can")
                            : std::string("the name holds a \"") + c + "\", which no Windows file name can";
        }
    }
    if (name.back() == '.' || name.back() == ' ') return "the name ends in a dot or a space, which Windows takes away";
    if (windows_device_name(name)) return "Windows keeps the name for a device";
    return {};
}

// A name folded as the file system compares names: its bytes are what
// this system's narrow calls take (UTF-8 here, the ANSI code page on
// Windows), so the same stored name folds alike on both.
std::u32string folded(const std::string& name) { return fold_file_name(platform::path_from_argument(name)); }

bool ends_with(const std::string& s, const char* tail) { return std::string_view(s).ends_with(tail); }

Error refusal(std::string where, std::string why) { return Error(ErrorKind::format, std::move(why), std::move(where)); }

// ---- KOPRA's walk of a planned tree -------------------------------------

struct Node {
    std::string name;
    bool folder = false;
    std::vector<Node> items;
};

Node& folder_in(Node& parent, const std::string& name) {
    for (Node& n : parent.items) {
        if (n.folder && n.name == name) return n;
    }
    parent.items.push_back(Node{name, true, {}});
    return parent.items.back();
}

Node build_tree(const std::vector<TreeFile>& files) {
    Node root{"", true, {}};
    for (const TreeFile& f : files) {
        Node* at = &root;
        for (size_t i = 0; i + 1 < f.parts.size(); ++i) at = &folder_in(*at, f.parts[i]);
        at->items.push_back(Node{f.parts.back(), false, {}});
    }
    return root;
}

void walk(const Node& folder, const std::string& group, const std::string& at, std::vector<WalkedPicture>& out) {
    std::vector<const Node*> items;
    for (const Node& n : folder.items) items.push_back(&n);
    std::sort(items.begin(), items.end(), [](const Node* a, const Node* b) { return name_order_less(a->name, b->name); });
    for (const Node* n : items) {
        const std::string path = at.empty() ? n->name : at + "/" + n->name;
        if (n->folder) walk(*n, n->name, path, out);
        else out.push_back({group, n->name, path});
    }
}

std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
    return path;
}

// The first folder of the tree that holds two names the file system could
// take as one (equal upper-case folded), or a name in the place of a file
// KOPRA writes; empty when there is none.
std::string crowded_folder(const Node& folder, const std::string& path, bool top) {
    std::set<std::u32string> seen;
    if (top) {
        for (const std::string& output : THEME_OUTPUTS) seen.insert(folded(output));
    }
    for (const Node& n : folder.items) {
        if (!seen.insert(folded(n.name)).second) return path.empty() ? "." : path;
    }
    for (const Node& n : folder.items) {
        if (!n.folder) continue;
        const std::string crowded = crowded_folder(n, path.empty() ? n.name : path + "/" + n.name, false);
        if (!crowded.empty()) return crowded;
    }
    return {};
}

void list_folders(const Node& folder, std::vector<std::string>& at, std::vector<std::vector<std::string>>& out) {
    for (const Node& n : folder.items) {
        if (!n.folder) continue;
        at.push_back(n.name);
        out.push_back(at);
        list_folders(n, at, out);
        at.pop_back();
    }
}

std::string cut(const std::string& name, size_t field) { return name.substr(0, std::min(name.size(), field)); }

// Whether KOPRA, walking `files`, gives back exactly the index: its groups
// in order, each with its pictures in order, the names as stored, and every
// file a picture to it.
bool gives_back(const IndexFile& index, const std::vector<std::vector<TreeFile>>& planned, bool modern) {
    std::vector<TreeFile> files;
    for (size_t g = 0; g < planned.size(); ++g) {
        for (size_t p = 0; p < planned[g].size(); ++p) files.push_back(planned[g][p]);
    }
    const Node root = build_tree(files);
    if (!crowded_folder(root, "", true).empty()) return false;
    std::vector<WalkedPicture> walked;
    walk(root, "0", "", walked);

    std::vector<std::string> group_order;
    std::map<std::string, std::vector<std::string>> members;
    for (const WalkedPicture& w : walked) {
        if (!is_picture_name(w.file, modern)) return false;
        auto [it, is_new] = members.try_emplace(w.group);
        if (is_new) group_order.push_back(w.group);
        it->second.push_back(w.path);
    }
    if (group_order.size() != index.groups.size()) return false;
    for (size_t g = 0; g < group_order.size(); ++g) {
        const IndexGroup& group = index.groups[g];
        const std::vector<std::string>& got = members[group_order[g]];
        if (cut(group_order[g], GROUP_NAME_FIELD) != group.name || got.size() != group.pictures.size()) return false;
        for (size_t p = 0; p < got.size(); ++p) {
            if (cut(got[p].substr(got[p].rfind('/') + 1), PICTURE_NAME_FIELD) != group.pictures[p].name) return false;
            // The same file name may lie in several folders: the walk
            // must meet each picture's own file.
            if (joined(planned[g][p].parts) != got[p]) return false;
        }
    }
    return true;
}

// Every group's folder name.
bool name_groups(const IndexFile& index, bool windows, std::vector<std::string>& names, Error& error) {
    std::map<std::string, unsigned> seen;
    for (const IndexGroup& group : index.groups) {
        const unsigned count = ++seen[group.name];
        if (count > 1 && group.name.size() < GROUP_NAME_FIELD) {
            error = refusal(group.name, "two groups of this name: KOPRA files the pictures of every folder of "
                                        "one name in one group");
            return false;
        }
        std::string name = count > 1 ? group.name + "~" + std::to_string(count) : group.name;
        if (std::string why = name_problem(name, windows); !why.empty()) {
            error = refusal(group.name, "cannot be a folder name: " + why);
            return false;
        }
        names.push_back(std::move(name));
    }
    return true;
}

// A picture's file name from its stored name.
bool name_picture(const IndexGroup& group, const IndexPicture& picture, bool windows, TreeFile& file,
                  Error& error) {
    std::string name = picture.name;
    const std::string where = group.name + "/" + picture.name;
    if (ends_with(name, "png")) {
        file.png = true;
    } else if (!ends_with(name, "bmp")) {
        if (name.size() < PICTURE_NAME_FIELD) {
            error = refusal(where, "the name ends neither in \"bmp\" nor in \"png\", and KOPRA takes no "
                                   "picture file of such a name");
            return false;
        }
        name += BMP_SUFFIX;  // cut to its stored bytes again
    }
    if (std::string why = name_problem(name, windows); !why.empty()) {
        error = refusal(where, "cannot be a file name: " + why);
        return false;
    }
    file.parts = {std::move(name)};
    return true;
}

std::string padded(size_t k, size_t width) {
    std::string s = std::to_string(k);
    return std::string(width - std::min(width, s.size()), '0') + s;
}

}  // namespace

std::vector<WalkedPicture> walk_like_kopra(const std::vector<TreeFile>& files) {
    std::vector<WalkedPicture> out;
    walk(build_tree(files), "0", "", out);
    return out;
}

bool plan_tree(const IndexFile& index, bool windows_names, TreePlan& plan, Error& error) {
    plan = TreePlan{};
    if (index.picture_count == 0) {
        error = refusal("", "the set holds no picture, and KOPRA makes no set without one");
        return false;
    }
    std::vector<std::string> folder_names;
    if (!name_groups(index, windows_names, folder_names, error)) return false;

    // The file names, laid out plainly first.
    std::vector<std::vector<TreeFile>> files(index.groups.size());
    for (size_t g = 0; g < index.groups.size(); ++g) {
        const IndexGroup& group = index.groups[g];
        for (const IndexPicture& picture : group.pictures) {
            TreeFile file;
            if (!name_picture(group, picture, windows_names, file, error)) return false;
            plan.png = plan.png || file.png;
            if (folder_names[g] != "0") file.parts.insert(file.parts.begin(), folder_names[g]);
            files[g].push_back(std::move(file));
        }
    }
    if (!gives_back(index, files, plan.png)) {
        // Runs of rising, distinct names, one ordering folder each.
        std::vector<std::pair<size_t, size_t>> runs;  // group, first picture
        for (size_t g = 0; g < files.size(); ++g) {
            std::set<std::u32string> in_run;
            for (size_t p = 0; p < files[g].size(); ++p) {
                const std::string& name = files[g][p].parts.back();
                const bool rises = p > 0 && name_order_less(files[g][p - 1].parts.back(), name);
                if (!rises || !in_run.insert(folded(name)).second) {
                    runs.emplace_back(g, p);
                    in_run = {folded(name)};
                }
            }
        }
        // Runs share an ordering folder while their groups' folder names
        // rise and differ when folded; a group's next run needs the next one.
        std::vector<size_t> holder(runs.size());
        size_t folders = 0;
        std::set<std::u32string> in_folder;
        for (size_t r = 0; r < runs.size(); ++r) {
            const std::string& name = folder_names[runs[r].first];
            const bool joins = r > 0 && name_order_less(folder_names[runs[r - 1].first], name) &&
                               !in_folder.contains(folded(name));
            if (!joins) {
                ++folders;
                in_folder.clear();
            }
            in_folder.insert(folded(name));
            holder[r] = folders;
        }
        const size_t width = std::to_string(folders).size();
        for (size_t r = 0; r < runs.size(); ++r) {
            const auto [g, first] = runs[r];
            const size_t end = r + 1 < runs.size() && runs[r + 1].first == g ? runs[r + 1].second : files[g].size();
            for (size_t p = first; p < end; ++p) {
                files[g][p].parts = {padded(holder[r], width), folder_names[g], files[g][p].parts.back()};
            }
        }
        plan.ordered = true;
        if (!gives_back(index, files, plan.png)) {
            error = refusal("", "no folder tree gives back this index's order");
            return false;
        }
    }
    std::vector<TreeFile> all;
    for (const auto& group : files) all.insert(all.end(), group.begin(), group.end());
    std::vector<std::string> at;
    list_folders(build_tree(all), at, plan.folders);
    plan.files = std::move(files);
    return true;
}

void make_bmp565(int32_t width, int32_t height, const std::vector<uint16_t>& pixels, std::vector<uint8_t>& file) {
    constexpr size_t HEADERS = 14 + 40 + 12;
    const size_t w = static_cast<size_t>(std::max(width, 0));
    const size_t h = static_cast<size_t>(std::max(height, 0));
    const size_t stride = (w * 2 + 3) & ~size_t{3};
    file.assign(HEADERS + stride * h, 0);
    uint8_t* f = file.data();
    f[0] = 'B';
    f[1] = 'M';
    store_le32(f + 2, static_cast<uint32_t>(file.size()));
    store_le32(f + 10, HEADERS);
    store_le32(f + 14, 40);
    store_le32(f + 18, static_cast<uint32_t>(width));
    store_le32(f + 22, static_cast<uint32_t>(height));  // positive: the bottom row first
    store_le16(f + 26, 1);
    store_le16(f + 28, 16);
    store_le32(f + 30, 3);  // colour masks
    store_le32(f + 34, static_cast<uint32_t>(stride * h));
    store_le32(f + 38, 2835);  // 72 dots per inch
    store_le32(f + 42, 2835);
    store_le32(f + 54, 0xF800);
    store_le32(f + 58, 0x07E0);
    store_le32(f + 62, 0x001F);
    for (size_t y = 0; y < h; ++y) {
        uint8_t* row = f + HEADERS + (h - 1 - y) * stride;
        const uint16_t* src = pixels.data() + y * w;
        for (size_t x = 0; x < w; ++x) store_le16(row + 2 * x, src[x]);
    }
}

std::string tree_options(const TreePlan&, bool raw) {
    // --modern always: the tree's BMP files have 40-byte headers, which it
    // reads as without it, and only the tree's PNG files end in "png", so it
    // packs the tree as written into the same bytes; and a picture saved over
    // one of them by a common image editor (a 124-byte BMP header) is read.
    return raw ? "--raw --modern" : "--modern";
}

std::string tree_readme(const TreePlan& plan, bool raw, bool packed) {
    std::string text = tree_options(plan, raw) + "\n";
    text +=
        "The first line above holds the KOPRA options to pack this folder with; --modern also reads\n"
        "pictures that image editors save (BMP files with 108- or 124-byte headers, PNG files).\n"
        "This folder was written by KOPRA_VIEW --tree from a packed theme set. Theme 0 holds every\n"
        "picture; every other theme holds only its own pictures, at the same place, and takes the\n"
        "others from theme 0.\n";
    if (plan.ordered) {
        text += "The numbered folders inside each theme keep the order of the groups and pictures: keep them.\n";
    }
    text +=
        "Change a picture by saving a file of the same name over it. To pack the set, run KOPRA in\n"
        "this folder with the options above (add --max if the set was packed with --max).\n";
    if (!packed) text += "The set was read from unpacked files: add --no-zip to get those again.\n";
    return text;
}

namespace {

// What the walk learns that decides whether the tree packs back the same.
struct TreeState {
    std::mutex mutex;
    std::set<fs::path> made_folders;
    std::atomic<bool> failed{false};
    size_t failed_picture = SIZE_MAX;
    Error failure;
    std::atomic<unsigned> files{0};
    std::vector<size_t> largest;  // per picture: its largest image among the themes
    std::atomic<int> kinds{0};    // bit 0: an RLE4 image seen, bit 1: a PRI0 image
    std::atomic<size_t> first_pri0{SIZE_MAX};
    std::atomic<size_t> first_rle4{SIZE_MAX};

    void fail(size_t n, Error e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (n < failed_picture) {
            failed_picture = n;
            failure = std::move(e);
        }
        failed = true;
    }
};

void lower_to(std::atomic<size_t>& value, size_t n) {
    size_t now = value.load();
    while (n < now && !value.compare_exchange_weak(now, n)) {
    }
}

fs::path relative_path(const std::vector<std::string>& parts) {
    fs::path path;
    for (const std::string& part : parts) path /= platform::path_from_argument(part);
    return path;
}

// A new file of the temporary tree, written through the file system seam.
class NewTreeFile {
public:
    explicit NewTreeFile(fs::path path) : path_(std::move(path)) {}
    ~NewTreeFile() {
        Error ignored;
        if (file_) platform::file_system().close(file_, ignored);
    }

    bool create(Error& error) {
        if (platform::file_system().create_new(path_, file_, error)) return true;
        error = Error(ErrorKind::io, "cannot create the file: " + error.message, path_.string());
        return false;
    }
    bool write(std::span<const uint8_t> bytes, Error& error) {
        if (bytes.empty() || platform::file_system().write(file_.get(), bytes.data(), bytes.size(), error)) return true;
        error = Error(ErrorKind::io, "cannot write the file: " + error.message, path_.string());
        return false;
    }
    bool close(Error& error) {
        if (platform::file_system().close(file_, error)) return true;
        error = Error(ErrorKind::io, "cannot write the file: " + error.message, path_.string());
        return false;
    }

private:
    fs::path path_;
    platform::FilePtr file_;
};

bool write_whole(const fs::path& path, std::span<const uint8_t> bytes, Error& error) {
    NewTreeFile file(path);
    return file.create(error) && file.write(bytes, error) && file.close(error);
}

bool write_png(const fs::path& path, const DecodedImage& image, Error& error) {
    NewTreeFile file(path);
    if (!file.create(error)) return false;
    Error written;
    const PngOutput output = [&](std::span<const uint8_t> bytes) { return file.write(bytes, written); };
    if (!encode_png(static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height), image.pixels16,
                    output, error)) {
        if (error.kind == ErrorKind::io && !written.message.empty()) {
            error = written;
        } else {
            error.path = path.string();
        }
        return false;
    }
    return file.close(error);
}

// KOPRA's RLE4 image of the decoded pixels equals the stored one.
bool encodes_alike(const PictureVisit& v) {
    thread_local std::vector<uint8_t> room;
    const DecodedImage& image = *v.image;
    const auto w = static_cast<uint32_t>(image.width);
    const auto h = static_cast<uint32_t>(image.height);
    room.resize(static_cast<size_t>(rle4_bound(w, h)));
    size_t written = 0;
    Error ignored;
    const PixelRows rows{std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(image.pixels16.data()),
                                                  image.pixels16.size() * 2),
                         w, h};
    if (!encode_rle4(rows, room, written, ignored)) return false;
    return written == image.size && std::equal(v.content.begin(), v.content.end(), room.begin());
}

std::string picture_label(const IndexFile& index, const PictureVisit& v, int slot) {
    const IndexGroup& group = index.groups[v.group];
    return std::to_string(slot) + "/" + group.name + "/" + group.pictures[v.picture].name;
}

// Writes one picture of one theme into the temporary tree.
bool write_picture(const ThemeSet& set, const TreePlan& plan, const fs::path& root, const PictureVisit& v,
                   size_t theme, TreeState& state, Error& error) {
    const int slot = set.themes[theme].slot;
    const TreeFile& file = plan.files[v.group][v.picture];
    const fs::path path = root / std::to_string(slot) / relative_path(file.parts);
    const DecodedImage& image = *v.image;
    if (image.height <= 0) {
        error = refusal(picture_label(set.index, v, slot), "has no rows, and KOPRA takes no picture of height 0");
        return false;
    }
    if (theme != 0) {
        std::lock_guard<std::mutex> lock(state.mutex);
        const fs::path folder = path.parent_path();
        if (state.made_folders.insert(folder).second) {
            Error reason;
            if (!platform::file_system().make_folders(folder, reason)) {
                error = Error(ErrorKind::io, "cannot create the folder: " + reason.message, folder.string());
                return false;
            }
        }
    }
    if (file.png) {
        if (image.width <= 0) {
            error = refusal(picture_label(set.index, v, slot), "has no pixels, and no PNG file can hold it");
            return false;
        }
        if (!write_png(path, image, error)) return false;
    } else {
        thread_local std::vector<uint8_t> bytes;
        make_bmp565(image.width, image.height, image.pixels16, bytes);
        if (!write_whole(path, bytes, error)) return false;
    }
    ++state.files;
    return true;
}

// The folder the tree becomes. A name of its own is needed, for the
// temporary folder beside it: "." or ".." (the current folder, or the one
// above it) is taken as its absolute path.
fs::path tree_destination(const fs::path& dir) {
    fs::path named = !dir.has_filename() && dir.has_relative_path() ? dir.parent_path() : dir;
    if (named.filename() != "." && named.filename() != "..") return named;
    std::error_code ec;
    fs::path absolute = fs::absolute(named, ec).lexically_normal();
    if (ec) return named;
    return !absolute.has_filename() && absolute.has_relative_path() ? absolute.parent_path() : absolute;
}

// Temporary trees of runs that are no longer running, beside `dir`.
void remove_stale_trees(const fs::path& dir) {
    platform::FileSystem& files = platform::file_system();
    const fs::path parent = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
    const std::string prefix = platform::narrow_name(dir.filename());
    std::vector<fs::path> names;
    Error unused;  // what cannot be cleared now is cleared by a later run
    if (!files.list(parent, names, unused)) return;
    const uint64_t self = files.process_id();
    for (const fs::path& entry : names) {
        const std::string name = platform::narrow_name(entry);
        uint64_t pid = 0;
        if (!platform::PendingFile::is_temporary_name(name, pid) || !name.starts_with(prefix) ||
            name.size() != prefix.size() + platform::PendingFile::temporary_suffix(pid, 0).size()) {
            continue;
        }
        if (pid == self || files.process_running(pid)) continue;
        platform::FileStatus status;
        if (!files.status(parent / entry, status, unused) || !status.is_folder) continue;
        platform::remove_tree(parent / entry, unused);
    }
}

// `dir` does not exist, or is an empty folder.
bool destination_free(const fs::path& dir, Error& error) {
    platform::FileSystem& files = platform::file_system();
    platform::FileStatus status;
    Error reason;
    if (!files.link_status(dir, status, reason) || !status.exists) return true;
    std::vector<fs::path> names;
    if (status.is_folder && !status.is_link && files.list(dir, names, reason) && names.empty()) return true;
    error = Error(ErrorKind::io, "is in the way: --tree writes only a new folder or an empty one", dir.string());
    return false;
}

// The temporary folder beside `dir` that becomes it.
bool make_temporary_tree(const fs::path& dir, fs::path& temporary, Error& error) {
    remove_stale_trees(dir);
    platform::FileSystem& files = platform::file_system();
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path candidate = dir;
        candidate += platform::path_from_argument(
            platform::PendingFile::temporary_suffix(files.process_id(), random()));
        bool exists = false;
        Error reason;
        if (files.make_new_folder(candidate, exists, reason)) {
            temporary = std::move(candidate);
            return true;
        }
        if (!exists) {
            error = Error(ErrorKind::io, "cannot create the folder: " + reason.message, candidate.string());
            return false;
        }
    }
    error = Error(ErrorKind::io, "cannot create a temporary folder beside it", dir.string());
    return false;
}

// Removes the temporary tree when it is not put in place.
struct TemporaryTree {
    fs::path path;
    ~TemporaryTree() {
        if (path.empty()) return;
        Error unused;
        platform::remove_tree(path, unused);
    }
};

// A file of the temporary tree is named to the user where it was to be in
// DIR: the temporary folder is gone when the message is read.
void name_in_place(const TemporaryTree& tree, const fs::path& dir, Error& error) {
    if (error.path.empty()) return;
    const fs::path relative = fs::path(error.path).lexically_relative(tree.path);
    if (relative.empty() || *relative.begin() == "..") return;
    error.path = (dir / relative).string();
}

// Every file of the tree below `folder` made durable, one by one.
bool sync_each(const fs::path& folder, Error& error) {
    platform::FileSystem& files = platform::file_system();
    std::vector<platform::FolderEntry> entries;
    if (!files.list_entries(folder, entries, error)) return false;
    for (const platform::FolderEntry& entry : entries) {
        const fs::path path = folder / entry.name;
        if (!(entry.is_folder ? sync_each(path, error) : files.sync_file(path, error))) return false;
    }
    return files.sync_folder(folder, error);
}

// The whole temporary tree made durable before it takes its place: one sync
// of its file system where the system has one, else each file.
bool sync_tree(const TemporaryTree& tree, const fs::path& dir, Error& error) {
    bool supported = true;
    Error reason;
    if (platform::file_system().sync_file_system(tree.path, supported, reason) || (!supported && sync_each(tree.path, reason))) {
        return true;
    }
    error = Error(ErrorKind::io, "cannot make the tree's files durable: " + reason.message, dir.string());
    return false;
}

bool put_in_place(TemporaryTree& tree, const fs::path& dir, Error& error) {
    platform::FileSystem& files = platform::file_system();
    if (!sync_tree(tree, dir, error)) return false;
    Error reason;
    bool moved = files.rename(tree.path, dir, reason);
    if (!moved) {
        // Where an empty folder cannot be renamed over (Windows), it goes first.
        platform::FileStatus status;
        std::vector<fs::path> names;
        Error again;
        if (files.status(dir, status, again) && status.is_folder && files.list(dir, names, again) && names.empty() &&
            files.remove_folder(dir, again)) {
            moved = files.rename(tree.path, dir, reason);
        }
    }
    if (!moved) {
        error = Error(ErrorKind::io, "cannot put the tree in place: " + reason.message, dir.string());
        return false;
    }
    tree.path.clear();
    // The tree's new name, on the disk before the line says it is written.
    const fs::path parent = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
    if (!files.sync_folder(parent, reason)) {
        error = Error(ErrorKind::io, "cannot make the tree's name durable: " + reason.message, dir.string());
        return false;
    }
    return true;
}

// Moves the entries of the temporary tree into the empty folder `dir`,
// KOPRA.txt last; on a failure those moved go back, and `dir` is left empty.
bool move_into(TemporaryTree& tree, const fs::path& dir, Error& error) {
    platform::FileSystem& files = platform::file_system();
    if (!sync_tree(tree, dir, error)) return false;
    std::vector<fs::path> names;
    Error reason;
    if (!files.list(tree.path, names, reason)) {
        error = Error(ErrorKind::io, "cannot put the tree in place: " + reason.message, dir.string());
        return false;
    }
    std::stable_partition(names.begin(), names.end(), [](const fs::path& name) { return name != README_FILE; });
    for (size_t moved = 0; moved < names.size(); ++moved) {
        if (files.rename(tree.path / names[moved], dir / names[moved], reason)) continue;
        error = Error(ErrorKind::io, "cannot put the tree in place: " + reason.message, (dir / names[moved]).string());
        Error unused;  // what cannot go back is named by the failure above
        while (moved-- > 0) files.rename(dir / names[moved], tree.path / names[moved], unused);
        return false;
    }
    // The moved entries, on the disk before the line says the tree is written.
    if (!files.sync_folder(dir, reason)) {
        error = Error(ErrorKind::io, "cannot make the tree's files durable: " + reason.message, dir.string());
        return false;
    }
    return true;  // the temporary folder, empty now, goes with `tree`
}

// The tree takes its place: the temporary folder is renamed over DIR, in
// one step. Only the current folder, which cannot be renamed over, stays:
// the tree's entries move into it, KOPRA.txt last.
bool take_place(TemporaryTree& tree, const fs::path& dir, Error& error) {
    std::error_code ec;
    if (fs::equivalent(dir, fs::current_path(ec), ec)) return move_into(tree, dir, error);
    return put_in_place(tree, dir, error);
}

}  // namespace

bool check_and_write_tree(const ThemeSet& set, const fs::path& dir_given, std::vector<PictureReport>& reports,
                          bool& sound, TreeWritten& written, Error& error, const CheckedPictureVisitor& also,
                          const ThemeFileVisitor& theme_read) {
    sound = false;
    written = TreeWritten{};
    const fs::path dir = tree_destination(dir_given);
    // What keeps the tree from being written is found first; the set's
    // own fault still comes before it.
    TreePlan plan;
    Error blocked;
    bool can_write = plan_tree(set.index, WINDOWS_NAMES, plan, blocked) && destination_free(dir, blocked);
    TemporaryTree tree;
    if (can_write) can_write = make_temporary_tree(dir, tree.path, blocked);
    if (can_write) {
        for (const ThemeFile& theme : set.themes) {
            const fs::path folder = tree.path / std::to_string(theme.slot);
            // A folder already there is no failure.
            bool exists = false;
            Error reason;
            bool made = platform::file_system().make_new_folder(folder, exists, reason) || exists;
            // Theme 0 holds every folder; the others get theirs as their
            // own pictures arrive.
            for (size_t i = 0; theme.slot == 0 && i < plan.folders.size() && made; ++i) {
                made = platform::file_system().make_new_folder(folder / relative_path(plan.folders[i]), exists,
                                                               reason) ||
                       exists;
            }
            if (!made) {
                blocked = Error(ErrorKind::io, "cannot create the folder: " + reason.message, folder.string());
                can_write = false;
                break;
            }
        }
    }

    TreeState state;
    state.largest.assign(set.index.picture_count, 0);
    const CheckedPictureVisitor write = [&](const PictureVisit& v, size_t theme, bool own, Error&) {
        const DecodedImage& image = *v.image;
        state.largest[v.number] = std::max(state.largest[v.number], image.size);
        if (image.kind == ImageKind::pri0) {
            state.kinds |= 2;
            lower_to(state.first_pri0, v.number);
        } else {
            state.kinds |= 1;
            lower_to(state.first_rle4, v.number);
        }
        if (!can_write || state.failed || (theme != 0 && !own)) return true;
        if (image.kind == ImageKind::rle4 && !encodes_alike(v)) {
            state.fail(v.number, refusal(picture_label(set.index, v, set.themes[theme].slot),
                                         "its RLE4 image is not the one KOPRA makes of its pixels"));
            return true;
        }
        Error e;
        if (!write_picture(set, plan, tree.path, v, theme, state, e)) {
            name_in_place(tree, dir, e);
            state.fail(v.number, std::move(e));
        }
        return true;
    };
    const CheckedPictureVisitor both = [&](const PictureVisit& v, size_t theme, bool own, Error& e) {
        return (!can_write || write(v, theme, own, e)) && (!also || also(v, theme, own, e));
    };
    const CheckedPictureVisitor visit = can_write && also ? both : can_write ? write : also;
    if (!check_pictures(set, reports, error, visit, theme_read)) return false;
    sound = true;
    if (!can_write) return error = std::move(blocked), false;
    if (state.failed) return error = std::move(state.failure), false;

    // One kind of image in the whole set, each span as KOPRA lays it out.
    const bool raw = state.kinds == 2;
    if (state.kinds == 3) {
        const PictureReport& r = reports[std::max(state.first_pri0.load(), state.first_rle4.load())];
        const IndexGroup& group = set.index.groups[r.group];
        error = refusal(group.name + "/" + group.pictures[r.picture].name,
                        "the set holds both PRI0 and RLE4 images, and KOPRA stores every picture of a set one way");
        return false;
    }
    for (size_t n = 0; n < reports.size(); ++n) {
        const IndexGroup& group = set.index.groups[reports[n].group];
        const IndexPicture& picture = group.pictures[reports[n].picture];
        const uint64_t wanted = raw ? (state.largest[n] + UNCOMPRESSED_SPAN_MULTIPLE - 1) /
                                          UNCOMPRESSED_SPAN_MULTIPLE * UNCOMPRESSED_SPAN_MULTIPLE
                                    : state.largest[n];
        if (picture.span != wanted) {
            error = refusal(group.name + "/" + picture.name,
                            "its span of " + std::to_string(picture.span) + " bytes is not the " +
                                std::to_string(wanted) + " that KOPRA gives its largest image");
            return false;
        }
    }

    const std::string readme = tree_readme(plan, raw, std::string_view(set.index_file).ends_with(PACKED_SUFFIX));
    if (!write_whole(tree.path / README_FILE, std::span<const uint8_t>(
                                                   reinterpret_cast<const uint8_t*>(readme.data()), readme.size()),
                     error)) {
        name_in_place(tree, dir, error);
        return false;
    }
    // The whole tree is written: it takes its place only now.
    if (!destination_free(dir, error) || !take_place(tree, dir, error)) return false;
    written.files = state.files.load();
    written.options = tree_options(plan, raw);
    return true;
}

}  // namespace kopra::viewer
