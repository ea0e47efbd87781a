#include "viewer/theme_set.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <future>
#include <memory>

#include "common/bytes.h"
#include "compressor/packed_file.h"
#include "packager/theme_format.h"
#include "platform/file.h"

namespace kopra::viewer {

namespace fs = std::filesystem;

namespace {

// No file of a set can reach 4 GiB: every offset and size in it is 32-bit.
constexpr uint64_t SET_FILE_LIMIT = uint64_t{1} << 32;

constexpr char PACKED_SUFFIX[] = ".gz";

bool read_whole(const fs::path& path, const std::string& shown, std::vector<uint8_t>& bytes,
                Error& error) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) return error = Error(ErrorKind::io, "cannot read the file (" + ec.message() + ")", shown), false;
    if (size >= SET_FILE_LIMIT) {
        return error = Error(ErrorKind::limit, "the file is 4 GiB or larger; no set file can be", shown), false;
    }
    platform::FilePtr file = platform::open_file(path, "rb");
    if (!file) return error = Error(ErrorKind::io, "cannot open the file", shown), false;
    bytes.resize(static_cast<size_t>(size));
    if (size != 0 && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        return error = Error(ErrorKind::io, "cannot read the whole file", shown), false;
    }
    // A file that grew while it was read is not what its size said.
    if (std::fgetc(file.get()) != EOF) {
        return error = Error(ErrorKind::io, "the file changed while it was read", shown), false;
    }
    return true;
}

std::string zlib_text(int code) {
    switch (code) {
    case Z_DATA_ERROR: return "the zlib data is damaged";
    case Z_BUF_ERROR: return "the zlib data holds more than its size field says, or ends early";
    case Z_MEM_ERROR: return "out of memory";
    case compressor::UNPACK_TOO_SHORT: return "too short for a packed file (no size field)";
    default: return "zlib error " + std::to_string(code);
    }
}


}  // namespace

bool unpack_set_file(std::span<const uint8_t> packed, const std::string& file,
                     std::vector<uint8_t>& bytes, Error& error) {
    const int result = compressor::unpack_buffer(packed, bytes);
    if (result != Z_OK) return error = fault_at(file, 0, "cannot unpack: " + zlib_text(result)), false;
    const uint32_t expected = load_le32(packed.data());
    if (expected != bytes.size()) {
        error = fault_at(file, 0, "the size field says " + std::to_string(expected) +
                                      " bytes where the packed data holds " + std::to_string(bytes.size()));
        return false;
    }
    return true;
}

bool read_set_file(const fs::path& folder, const std::string& name, std::vector<uint8_t>& bytes,
                   std::string& shown, Error& error) {
    const fs::path plain = folder / fs::path(name);
    const fs::path packed = folder / fs::path(name + PACKED_SUFFIX);
    std::error_code ec;
    const bool have_plain = fs::is_regular_file(plain, ec);
    const bool have_packed = fs::is_regular_file(packed, ec);
    if (!have_packed) {
        shown = name;
        if (!have_plain) {
            return error = Error(ErrorKind::io, "neither " + name + " nor " + name + PACKED_SUFFIX + " is there",
                                 fs::path(name).parent_path().generic_string()),
                   false;
        }
        return read_whole(plain, shown, bytes, error);
    }
    shown = name + PACKED_SUFFIX;
    std::vector<uint8_t> packed_bytes;
    if (!read_whole(packed, shown, packed_bytes, error)) return false;
    if (!unpack_set_file(packed_bytes, shown, bytes, error)) return false;
    if (have_plain) {
        std::vector<uint8_t> plain_bytes;
        if (!read_whole(plain, name, plain_bytes, error)) return false;
        if (plain_bytes != bytes) {
            return error = Error(ErrorKind::format, "differs from " + shown + " beside it", name), false;
        }
    }
    return true;
}

bool load_theme_set(const fs::path& folder, ThemeSet& set, Error& error) {
    set = ThemeSet{};
    set.folder = folder;
    std::error_code folder_ec;
    if (!fs::is_directory(folder, folder_ec)) {
        return error = Error(ErrorKind::io, "no such folder", folder.string()), false;
    }

    // Reading and unpacking the theme files is most of a check's work: each
    // theme's file is read on its own thread while the index is read here.
    struct Loaded {
        bool ok = false;
        ThemeData theme;
        Error error;
    };
    std::vector<std::future<Loaded>> loading;
    for (int slot = 0; slot < VIEW_THEME_SLOTS; ++slot) {
        const std::string digit = std::to_string(slot);
        std::error_code ec;
        if (!fs::is_directory(folder / digit, ec)) {
            if (slot == 0) return error = Error(ErrorKind::io, "theme folder 0 is missing", digit), false;
            continue;
        }
        loading.push_back(std::async(std::launch::async, [folder, slot, digit] {
            Loaded l;
            l.theme.slot = slot;
            l.ok = read_set_file(folder, digit + "/" + THEME_FILE_NAME, l.theme.bytes, l.theme.file, l.error);
            return l;
        }));
    }
    std::vector<uint8_t> index_bytes;
    const bool index_ok = read_set_file(folder, INDEX_FILE_NAME, index_bytes, set.index_file, error) &&
                          read_index(index_bytes, set.index_file, set.index, error);
    // Every thread is joined before returning; the first fault in file order
    // (the index, then the themes by slot) is the one reported.
    std::vector<Loaded> themes;
    for (auto& f : loading) themes.push_back(f.get());
    if (!index_ok) return false;
    for (Loaded& l : themes) {
        if (!l.ok) return error = std::move(l.error), false;
        if (!check_theme_frame(l.theme.bytes, set.index, l.theme.file, error)) return false;
        set.themes.push_back(std::move(l.theme));
    }
    return true;
}

namespace {

// Decodes and checks the image in the span of `picture` (which begins at
// `start`) in `theme`: an image of a kind that theme files hold, fitting in
// the span, followed only by fill bytes.
bool check_span(const ThemeData& theme, const IndexGroup& group, const IndexPicture& picture, uint64_t start,
                DecodedImage& image, Error& error) {
    // The frame check has made sure every span lies inside the file.
    const auto span = std::span<const uint8_t>(theme.bytes).subspan(static_cast<size_t>(start), picture.span);
    ImageFault fault;
    if (!decode_image(span, image, fault)) {
        error = fault_at(theme.file, start + fault.offset, group.name + "/" + picture.name + ": " + fault.what);
        return false;
    }
    if (image.kind == ImageKind::rle5 || image.depth != 16) {
        error = fault_at(theme.file, start,
                         group.name + "/" + picture.name + ": a " + image_kind_name(image.kind) + " image of depth " +
                             std::to_string(image.depth) + " has no place in a theme file");
        return false;
    }
    const auto fill = span.subspan(image.size);
    const auto bad = std::find_if(fill.begin(), fill.end(), [](uint8_t b) { return b != SPAN_FILL_BYTE; });
    if (bad != fill.end()) {
        error = fault_at(theme.file, start + image.size + static_cast<uint64_t>(bad - fill.begin()),
                         group.name + "/" + picture.name + ": a fill byte after the image is not 0x50");
        return false;
    }
    return true;
}

// A theme holds its own version of a picture when its image differs from
// theme 0's. Images are compared as bytes, the free padding half-word left
// out: one encoder makes one image of one picture.
bool differs(const ThemeData& a, size_t a_size, const ThemeData& b, size_t b_size, uint64_t start) {
    return a_size != b_size ||
           std::memcmp(a.bytes.data() + start, b.bytes.data() + start, a_size) != 0;
}

}  // namespace

bool walk_pictures(const ThemeSet& set, const PictureVisitor& visit, Error& error) {
    const size_t theme_count = set.themes.size();
    std::vector<DecodedImage> images(theme_count);
    auto own = std::make_unique<bool[]>(theme_count);
    for (size_t g = 0; g < set.index.groups.size(); ++g) {
        const IndexGroup& group = set.index.groups[g];
        for (size_t p = 0; p < group.pictures.size(); ++p) {
            const IndexPicture& picture = group.pictures[p];
            const uint64_t start = uint64_t{group.data_offset} + picture.offset;
            for (size_t t = 0; t < theme_count; ++t) {
                if (!check_span(set.themes[t], group, picture, start, images[t], error)) return false;
                own[t] = t != 0 && differs(set.themes[t], images[t].content_size, set.themes[0],
                                           images[0].content_size, start);
            }
            if (visit) {
                PictureVisit v{g, p, start, images, std::span<const bool>(own.get(), theme_count)};
                if (!visit(v, error)) return false;
            }
        }
    }
    return true;
}

bool check_all_pictures(const ThemeSet& set, std::vector<std::vector<ThemeImageInfo>>& info, Error& error) {
    const size_t theme_count = set.themes.size();
    struct Checked {
        std::vector<ThemeImageInfo> pictures;  // in walk order, up to the fault
        std::vector<size_t> content_sizes;
        bool ok = true;
        Error error;
    };
    // Each theme is decoded on its own thread; each stops at its first fault.
    std::vector<std::future<Checked>> checking;
    for (size_t t = 0; t < theme_count; ++t) {
        checking.push_back(std::async(std::launch::async, [&set, t] {
            Checked c;
            c.pictures.reserve(set.index.picture_count);
            c.content_sizes.reserve(set.index.picture_count);
            DecodedImage image;
            for (const IndexGroup& group : set.index.groups) {
                for (const IndexPicture& picture : group.pictures) {
                    const uint64_t start = uint64_t{group.data_offset} + picture.offset;
                    if (!check_span(set.themes[t], group, picture, start, image, c.error)) {
                        c.ok = false;
                        return c;
                    }
                    c.pictures.push_back({image.width, image.height, image.kind, false});
                    c.content_sizes.push_back(image.content_size);
                }
            }
            return c;
        }));
    }
    std::vector<Checked> checked;
    for (auto& f : checking) checked.push_back(f.get());
    // The first fault in walk order: the earliest picture, then the lowest theme.
    const Checked* first = nullptr;
    for (const Checked& c : checked) {
        if (!c.ok && (!first || c.pictures.size() < first->pictures.size())) first = &c;
    }
    if (first) return error = first->error, false;

    info.assign(set.index.picture_count, std::vector<ThemeImageInfo>(theme_count));
    size_t n = 0;
    for (const IndexGroup& group : set.index.groups) {
        for (const IndexPicture& picture : group.pictures) {
            const uint64_t start = uint64_t{group.data_offset} + picture.offset;
            for (size_t t = 0; t < theme_count; ++t) {
                info[n][t] = checked[t].pictures[n];
                info[n][t].own = t != 0 && differs(set.themes[t], checked[t].content_sizes[n], set.themes[0],
                                                   checked[0].content_sizes[n], start);
            }
            ++n;
        }
    }
    return true;
}

}  // namespace kopra::viewer
