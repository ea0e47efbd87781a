#include "viewer/theme_set.h"

#include <algorithm>
#include <functional>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "common/bytes.h"
#include "format/packed_file.h"
#include "format/theme_files.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/whole_file.h"
#include "platform/worker_pool.h"

namespace kopra::viewer {

namespace fs = std::filesystem;

namespace {

// No file of a set can reach 4 GiB: every offset and size in it is 32-bit.
constexpr uint64_t SET_FILE_LIMIT = uint64_t{1} << 32;

// Packed files are read this many bytes at a time.
constexpr size_t READ_CHUNK = 256 * 1024;

// More threads than this find no more work in a theme's pictures than the
// file reading leaves.
constexpr unsigned MAX_PICTURE_WORKERS = 4;

// Allocates `size` bytes without touching them. False when they cannot be had.
bool allocate(FileBytes& out, uint64_t size) {
    out = FileBytes{};
    if (size > SIZE_MAX) return false;
    try {
        out.data = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    out.size = static_cast<size_t>(size);
    return true;
}

// The compressor's unpacking faults as the viewer names them: a fault of the
// file at its offset, memory as the viewer words it. The reading's own
// errors are passed on as they are.
Error unpack_failure(const Error& error, const std::string& file) {
    if (error.kind == ErrorKind::format) return fault_at(file, error.offset.value_or(0), error.message);
    if (error.kind == ErrorKind::memory) return no_memory(file, "unpacking it");
    return error;
}

// Unpacks the packed file of `packed_size` bytes that `pieces` hands out.
// The stream is inflated straight into the room its size field asks for, so
// that the packed file is never held whole beside its unpacked bytes.
bool unpack_from(uint64_t packed_size, const PackedPieces& pieces, const std::string& file,
                 FileBytes& out, Error& error) {
    out = FileBytes{};
    PackedFileReader reader(packed_size, pieces);
    if (!reader.read_size_field(error)) return error = unpack_failure(error, file), false;
    const uint64_t room = reader.room_size();
    if (room != 0 && !allocate(out, room)) {
        return error = no_memory(file, "unpacking it (" + std::to_string(room) + " bytes)"), false;
    }
    if (!reader.unpack({out.data.get(), out.size}, error)) {
        out = FileBytes{};
        return error = unpack_failure(error, file), false;
    }
    return true;
}

// Whether `path` names a regular file (following symbolic links), in `is`;
// false with the reason when it cannot be looked at (`shown` names it).
bool is_file(const fs::path& path, const std::string& shown, bool& is, Error& error) {
    platform::FileStatus status;
    Error why;
    if (!platform::file_system().status(path, status, why)) {
        return error = Error(ErrorKind::io, "cannot read the file (" + why.message + ")", shown), false;
    }
    is = status.is_file;
    return true;
}

// Whether `path` names a folder, as is_file.
bool is_folder(const fs::path& path, const std::string& shown, bool& is, Error& error) {
    platform::FileStatus status;
    Error why;
    if (!platform::file_system().status(path, status, why)) {
        return error = Error(ErrorKind::io, "cannot look into the folder: " + why.message, shown), false;
    }
    is = status.is_folder;
    return true;
}

// Opens a file of a set, refusing one too large to be a set file.
bool open_set_file(const fs::path& path, const std::string& shown, platform::FileReader& file, Error& error) {
    const auto cannot_read = [&](const std::string& reason) {
        return error = Error(ErrorKind::io, "cannot read the file (" + reason + ")", shown), false;
    };
    Error reason;
    switch (file.open(path, reason, SET_FILE_LIMIT - 1)) {
        case platform::OpenFault::none:
            return true;
        case platform::OpenFault::cannot_look:
            return cannot_read(reason.message);
        // A name that is gone, or no longer a file, has no size to read.
        case platform::OpenFault::missing:
            return cannot_read(std::make_error_code(std::errc::no_such_file_or_directory).message());
        case platform::OpenFault::folder:
            return cannot_read(std::make_error_code(std::errc::is_a_directory).message());
        case platform::OpenFault::not_regular:
            return cannot_read(std::make_error_code(std::errc::not_supported).message());
        case platform::OpenFault::too_large:
            return error = Error(ErrorKind::limit, "the file is 4 GiB or larger; no set file can be", shown), false;
        case platform::OpenFault::cannot_open:
            break;
    }
    return error = Error(ErrorKind::io, "cannot open the file: " + reason.message, shown), false;
}

// Reads the next `size` bytes; false with `error` when fewer are there.
bool read_exactly(platform::FileReader& file, uint8_t* to, size_t size, const std::string& shown, Error& error) {
    size_t got = 0;
    Error reason;
    if (!file.read({to, size}, got, reason)) {
        return error = Error(ErrorKind::io, "cannot read the whole file: " + reason.message, shown), false;
    }
    if (got != size) return error = Error(ErrorKind::io, "the file changed while it was read", shown), false;
    return true;
}

// A file that grew while it was read is not what its size said.
bool at_end(platform::FileReader& file, const std::string& shown, Error& error) {
    if (file.at_end()) return true;
    return error = Error(ErrorKind::io, "the file changed while it was read", shown), false;
}

bool read_plain(const fs::path& path, const std::string& shown, FileBytes& bytes, Error& error) {
    platform::FileReader file;
    if (!open_set_file(path, shown, file, error)) return false;
    const uint64_t size = file.size();
    if (!allocate(bytes, size)) return error = no_memory(shown, "reading it (" + std::to_string(size) + " bytes)"), false;
    return read_exactly(file, bytes.data.get(), bytes.size, shown, error) && at_end(file, shown, error);
}

// With `keep` given, the packed file's bytes are kept there as they pass.
bool read_packed(const fs::path& path, const std::string& shown, FileBytes& bytes, Error& error,
                 std::vector<uint8_t>* keep) {
    platform::FileReader file;
    if (!open_set_file(path, shown, file, error)) return false;
    const uint64_t size = file.size();
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(static_cast<size_t>(std::min<uint64_t>(size, READ_CHUNK)));
        if (keep) keep->reserve(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return error = no_memory(shown, "reading it"), false;
    }
    uint64_t left = size;
    const PackedPieces source = [&](std::span<const uint8_t>& piece, Error& e) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        if (!read_exactly(file, buffer.data(), n, shown, e)) return false;
        left -= n;
        piece = std::span<const uint8_t>(buffer.data(), n);
        // Within the room reserved above: this never allocates.
        if (keep) keep->insert(keep->end(), piece.begin(), piece.end());
        return true;
    };
    return unpack_from(size, source, shown, bytes, error) && at_end(file, shown, error);
}

// Whether the plain file holds exactly `bytes`, compared piece by piece.
bool same_as_plain(const fs::path& path, const std::string& shown, std::span<const uint8_t> bytes, bool& same,
                   Error& error) {
    platform::FileReader file;
    if (!open_set_file(path, shown, file, error)) return false;
    const uint64_t size = file.size();
    same = size == bytes.size();
    std::vector<uint8_t> buffer(READ_CHUNK);
    for (uint64_t at = 0; same && at < size; at += buffer.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size - at, buffer.size()));
        if (!read_exactly(file, buffer.data(), n, shown, error)) return false;
        same = std::memcmp(buffer.data(), bytes.data() + at, n) == 0;
    }
    return true;
}

}  // namespace

Error no_memory(const std::string& file, const std::string& what) {
    return Error(ErrorKind::memory, "not enough memory for " + what, file);
}

bool unpack_set_file(std::span<const uint8_t> packed, const std::string& file, FileBytes& bytes, Error& error) {
    bool given = false;
    const PackedPieces source = [&](std::span<const uint8_t>& piece, Error&) {
        piece = given ? std::span<const uint8_t>() : packed;
        given = true;
        return true;
    };
    return unpack_from(packed.size(), source, file, bytes, error);
}

bool read_set_file(const fs::path& folder, const std::string& name, FileBytes& bytes, std::string& shown,
                   Error& error, std::vector<uint8_t>* packed_bytes) {
    bytes = FileBytes{};
    if (packed_bytes) packed_bytes->clear();
    const fs::path plain = folder / fs::path(name);
    const fs::path packed = folder / fs::path(name + PACKED_SUFFIX);
    bool have_plain = false;
    bool have_packed = false;
    if (!is_file(plain, name, have_plain, error) || !is_file(packed, name + PACKED_SUFFIX, have_packed, error)) {
        shown = name;
        return false;
    }
    if (!have_packed) {
        shown = name;
        if (!have_plain) {
            return error = Error(ErrorKind::io, "neither " + name + " nor " + name + PACKED_SUFFIX + " is there",
                                 fs::path(name).parent_path().generic_string()),
                   false;
        }
        return read_plain(plain, shown, bytes, error);
    }
    shown = name + PACKED_SUFFIX;
    if (!read_packed(packed, shown, bytes, error, packed_bytes)) return false;
    if (have_plain) {
        bool same = false;
        if (!same_as_plain(plain, name, bytes.bytes(), same, error)) return false;
        if (!same) return error = Error(ErrorKind::format, "differs from " + shown + " beside it", name), false;
    }
    return true;
}

bool open_theme_set(const fs::path& folder, ThemeSet& set, Error& error, const SetFileVisitor& index_read) {
    set = ThemeSet{};
    set.folder = folder;
    bool found = false;
    if (!is_folder(folder, folder.string(), found, error)) return false;
    if (!found) {
        return error = Error(ErrorKind::io, "no such folder", folder.string()), false;
    }
    // A folder without an index holds no set, whatever its theme folders.
    bool have_plain = false;
    bool have_packed = false;
    const std::string packed_name = std::string(INDEX_FILE_NAME) + PACKED_SUFFIX;
    if (!is_file(folder / INDEX_FILE_NAME, INDEX_FILE_NAME, have_plain, error) ||
        !is_file(folder / packed_name, packed_name, have_packed, error)) {
        return false;
    }
    if (!have_plain && !have_packed) {
        return error = Error(ErrorKind::io,
                             "holds no theme set: neither " + std::string(INDEX_FILE_NAME) + " nor " + packed_name +
                                 " is there",
                             folder.string()),
               false;
    }
    for (int slot = 0; slot < THEME_SLOTS; ++slot) {
        const std::string digit = std::to_string(slot);
        if (!is_folder(folder / digit, digit, found, error)) return false;
        if (!found) {
            if (slot == 0) return error = Error(ErrorKind::io, "theme folder 0 is missing", digit), false;
            continue;
        }
        const std::string name = digit + "/" + THEME_FILE_NAME;
        // The form read_set_file will read: the packed one when it is there.
        bool packed = false;
        if (!is_file(folder / fs::path(name + PACKED_SUFFIX), name + PACKED_SUFFIX, packed, error)) return false;
        set.themes.push_back({slot, name, packed ? name + PACKED_SUFFIX : name});
    }
    FileBytes index_bytes;
    std::vector<uint8_t> packed;  // kept only for `index_read`
    if (!read_set_file(folder, INDEX_FILE_NAME, index_bytes, set.index_file, error, index_read ? &packed : nullptr)) {
        return false;
    }
    try {
        if (!read_index(index_bytes.bytes(), set.index_file, set.index, error)) return false;
    } catch (const std::bad_alloc&) {
        return error = no_memory(set.index_file, "its groups and pictures"), false;
    }
    return !index_read || index_read({set.index_file, index_bytes.bytes(), packed}, error);
}

namespace {

// More pixel memory than this (counted at 4 bytes a pixel) is taken for a
// picture only once its whole image has been checked without it, so that a
// damaged image claiming a huge picture is refused before anything is
// allocated for its pixels.
constexpr uint64_t CHECK_FIRST_PIXEL_BYTES = 64ull << 20;

// Decodes and checks the image in the span of `picture` (which begins at
// `start`) in `theme`, with its pixels or only checked as `output` says.
bool check_picture(std::span<const uint8_t> theme, const std::string& file, const IndexGroup& group,
                   const IndexPicture& picture, uint64_t start, DecodeOutput output, DecodedImage& image,
                   Error& error) {
    // The frame check has made sure every span lies inside the file.
    const auto span = theme.subspan(static_cast<size_t>(start), picture.span);
    const std::string label = group.name + "/" + picture.name;
    Error fault;
    bool checked = false;
    ImageHeader header;  // read before anything is allocated for the image
    const bool sized = read_image_header(span, header, fault);
    try {
        const uint64_t pixels = uint64_t{static_cast<uint32_t>(header.width)} * static_cast<uint32_t>(header.height);
        if (output == DecodeOutput::pixels && sized && pixels * 4 > CHECK_FIRST_PIXEL_BYTES) {
            checked = check_span(span, image, fault, DecodeOutput::check) &&
                      check_span(span, image, fault, DecodeOutput::pixels);
        } else {
            checked = check_span(span, image, fault, output);
        }
    } catch (const std::bad_alloc&) {
        // Only an image whose header was read allocates.
        image = DecodedImage{};
        return error = no_memory(file, "the " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                                           " pixels of " + label),
               false;
    }
    if (!checked) {
        error = fault_at(file, start + fault.offset.value_or(0), label + ": " + fault.message);
        return false;
    }
    return true;
}

// Where each picture lies, in group order.
struct PicturePlace {
    size_t group;
    size_t picture;
    uint64_t start;
};

// What the check keeps of one picture in one theme.
struct Checked {
    ThemeImageInfo info;
    size_t content_size = 0;
    uint32_t crc = 0;
    uint32_t adler = 0;
};

// Records what the check learns of a visited picture in `c`; in any theme
// but theme 0 (`is_pattern` false) it compares it with theme 0's `p`.
void learn_picture(const PictureVisit& v, bool is_pattern, const Checked& p, Checked& c) {
    c.info = {v.image->width, v.image->height, v.image->kind, false};
    c.content_size = v.content.size();
    // Checksums only where a comparison needs them.
    if (is_pattern || c.content_size == p.content_size) {
        c.crc = crc32_of(v.content);
        c.adler = adler32_of(v.content);
    }
    if (!is_pattern) c.info.own = c.content_size != p.content_size || c.crc != p.crc || c.adler != p.adler;
}

// Every picture's place in the theme file, in group order.
bool list_places(const IndexFile& index, const std::string& file, std::vector<PicturePlace>& places, Error& error) {
    try {
        places.reserve(index.picture_count);
    } catch (const std::bad_alloc&) {
        return error = no_memory(file, "the list of its pictures"), false;
    }
    for (size_t g = 0; g < index.groups.size(); ++g) {
        const IndexGroup& group = index.groups[g];
        for (size_t p = 0; p < group.pictures.size(); ++p) {
            places.push_back({g, p, span_start(group, group.pictures[p])});
        }
    }
    return true;
}

// The fault of the earliest picture among those that failed on any worker.
// Once a picture has failed, no later one needs to be started.
class FirstFault {
public:
    void record(size_t n, Error&& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (n < first_.load()) {
            fault_ = std::move(e);
            first_.store(n);
        }
    }
    bool before(size_t n) const { return n < first_.load(); }
    // Whether any picture failed; then `error` and `picture` get the earliest.
    bool take(Error& error, size_t& picture) {
        if (first_.load() == SIZE_MAX) return false;
        picture = first_.load();
        error = std::move(fault_);
        return true;
    }

private:
    std::atomic<size_t> first_{SIZE_MAX};
    std::mutex mutex_;
    Error fault_;
};

// Runs `work` on rooms[0] in this thread and on up to `jobs` - 1 more rooms
// in threads of the worker pool, and waits for all of them. Threads that
// cannot be started leave their share to the others. With `beside`, this
// thread runs it first while every room gets a thread of its own.
template <class Work>
void run_workers(std::vector<DecodedImage>& rooms, size_t jobs, const Work& work,
                 const std::function<void()>& beside) {
    const size_t workers = std::min(rooms.size(), jobs);
    platform::run_side_by_side(workers, [&](size_t i) { work(rooms[i]); }, workers, beside);
}

}  // namespace

std::vector<DecodedImage> picture_rooms() {
    return std::vector<DecodedImage>(std::clamp(std::thread::hardware_concurrency(), 1u, MAX_PICTURE_WORKERS));
}

bool walk_theme(const IndexFile& index, std::span<const uint8_t> theme, const std::string& file,
                std::vector<DecodedImage>& rooms, const PictureVisitor& visit, Error& error, size_t& fault_picture,
                DecodeOutput output, const std::function<void()>& beside) {
    if (rooms.empty()) rooms.resize(1);
    fault_picture = SIZE_MAX;
    std::vector<PicturePlace> places;
    if (!list_places(index, file, places, error)) return false;

    // Workers take the next picture in order.
    std::atomic<size_t> next{0};
    FirstFault first;
    auto picture = [&](size_t n, DecodedImage& image, Error& e) {
        const PicturePlace& place = places[n];
        const IndexGroup& group = index.groups[place.group];
        if (!check_picture(theme, file, group, group.pictures[place.picture], place.start, output, image, e)) {
            return false;
        }
        const PictureVisit v{n, place.group, place.picture, &image,
                             theme.subspan(static_cast<size_t>(place.start), image.content_size)};
        return !visit || visit(v, e);
    };
    auto work = [&](DecodedImage& image) {
        for (size_t n = next++; n < places.size() && first.before(n); n = next++) {
            Error e;
            try {
                if (!picture(n, image, e)) first.record(n, std::move(e));
            } catch (const std::bad_alloc&) {
                const IndexGroup& group = index.groups[places[n].group];
                first.record(n, no_memory(file, "the picture " + group.name + "/" +
                                                    group.pictures[places[n].picture].name));
            } catch (const std::exception& x) {
                // Nothing may leave a thread: it would end the program.
                first.record(n, Error(ErrorKind::io, x.what(), file));
            }
        }
    };
    run_workers(rooms, places.size(), work, beside);
    return !first.take(error, fault_picture);
}

bool check_theme_set(const ThemeSet& set, std::vector<std::vector<ThemeImageInfo>>& info, Error& error,
                     const CheckedPictureVisitor& also, const ThemeFileVisitor& theme_read) {
    const size_t theme_count = set.themes.size();
    const size_t pictures = set.index.picture_count;
    std::vector<Checked> pattern;  // theme 0's pictures
    std::vector<Checked> checked;
    try {
        info.assign(pictures, std::vector<ThemeImageInfo>(theme_count));
        pattern.resize(pictures);
        checked.resize(pictures);
    } catch (const std::bad_alloc&) {
        return error = no_memory(set.index_file, "what the check learns of its pictures"), false;
    }
    size_t first_picture = SIZE_MAX;
    Error first;
    std::vector<DecodedImage> rooms = picture_rooms();
    for (size_t t = 0; t < theme_count; ++t) {
        std::string shown;
        FileBytes bytes;
        std::vector<uint8_t> packed;  // kept only for `theme_read`
        if (!read_set_file(set.folder, set.themes[t].name, bytes, shown, error, theme_read ? &packed : nullptr)) {
            return false;
        }
        if (!check_theme_frame(bytes.bytes(), set.index, shown, error)) return false;
        std::vector<Checked>& mine = t == 0 ? pattern : checked;
        const PictureVisitor learn = [&](const PictureVisit& v, Error& e) {
            learn_picture(v, t == 0, pattern[v.number], mine[v.number]);
            return !also || also(v, t, mine[v.number].info.own, e);
        };
        // The file's own visitor runs beside the walk of its pictures.
        bool read_done = true;
        Error read_error;
        const std::function<void()> read_visit = [&] {
            read_done = theme_read(t, {shown, bytes.bytes(), packed}, read_error);
        };
        Error fault;
        size_t fault_picture = SIZE_MAX;
        // Pixels only for a visitor that writes pictures: a plain check
        // decodes without them (the device library's check-only decode).
        const DecodeOutput output = also ? DecodeOutput::pixels : DecodeOutput::check;
        if (!walk_theme(set.index, bytes.bytes(), shown, rooms, learn, fault, fault_picture, output,
                        theme_read && first_picture == SIZE_MAX ? read_visit : std::function<void()>{})) {
            // A fault of no picture (no memory to list the pictures) ends
            // the check, as a fault of a whole file does.
            if (fault_picture == SIZE_MAX) return error = std::move(fault), false;
            // A later theme may still hold a fault of a whole file, or one in
            // an earlier picture.
            if (fault_picture < first_picture) {
                first_picture = fault_picture;
                first = std::move(fault);
            }
            continue;
        }
        if (first_picture != SIZE_MAX) continue;
        for (size_t n = 0; n < pictures; ++n) info[n][t] = mine[n].info;
        if (!read_done) return error = std::move(read_error), false;
    }
    if (first_picture != SIZE_MAX) return error = std::move(first), false;
    return true;
}

}  // namespace kopra::viewer
