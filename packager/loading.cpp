#include "packager/loading.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "packager/picture/load_picture.h"
#include "platform/file.h"

namespace kopra {

namespace fs = std::filesystem;

bool read_picture_file(const fs::path& path, std::vector<uint8_t>& buffer, std::span<const uint8_t>& bytes,
                       Error& error) {
    auto fail = [&](ErrorKind kind, std::string message) {
        error = Error(kind, std::move(message), path.string());
        return false;
    };
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) return fail(ErrorKind::io, "cannot be opened (" + ec.message() + ")");
    // Opening a FIFO or a device could block or never end; only regular
    // files (also through a symbolic link) are read.
    if (!fs::is_regular_file(status)) return fail(ErrorKind::io, "not a regular file");

    platform::FilePtr file = platform::open_file(path, "rb");
    if (!file) return fail(ErrorKind::io, std::string("cannot be opened (") + std::strerror(errno) + ")");
    const uintmax_t length = fs::file_size(path, ec);
    if (ec) return fail(ErrorKind::io, "cannot be read (" + ec.message() + ")");
    try {
        if (buffer.size() < length) buffer.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::memory, "not enough memory to read the file");
    } catch (const std::length_error&) {
        return fail(ErrorKind::memory, "not enough memory to read the file");
    }
    const size_t size = static_cast<size_t>(length);
    if (std::fread(buffer.data(), 1, size, file.get()) != size) {
        return fail(ErrorKind::io, "cannot be read to its end");
    }
    bytes = std::span<const uint8_t>(buffer.data(), size);
    return true;
}

namespace {

// Reads and loads the picture of one list entry into `picture`, whose path
// and name (the file's name as the index stores it) are set. A failure's error names the picture's file.
bool load_entry(Picture& picture, bool compress, const PictureOptions& options, Error& error) {
    // The file's bytes, reused from picture to picture (one buffer per thread).
    thread_local std::vector<uint8_t> buffer;
    std::span<const uint8_t> bytes;
    const bool loaded =
        read_picture_file(picture.path, buffer, bytes, error) &&
        load_picture(bytes, picture.name, compress, options, picture, error);
    if (loaded) return true;
    if (error.path.empty()) error.path = picture.path.string();
    if (error.message.empty()) error.message = "the picture cannot be loaded";
    return false;
}

}  // namespace

bool load_theme_pictures(const ImageList& list, GroupTable& table, bool compress, const PictureOptions& options,
                         std::vector<Error>& errors, std::atomic<size_t>* loaded) {
    if (list.entries.empty()) return false;
    bool all_filed = true;
    for (const ImageEntry& entry : list.entries) {
        Picture picture;
        picture.name = platform::narrow_name(entry.file_name);
        picture.path = entry.directory / entry.file_name;
        Error reason;
        const bool ok = load_entry(picture, compress, options, reason);
        if (loaded) ++*loaded;
        if (!ok) {
            all_filed = false;
            errors.push_back(std::move(reason));
            continue;
        }
        // After a failure the table stays as it was then: later pictures
        // are loaded only to find their own failures.
        if (!all_filed) continue;
        add_picture_to_group(table, entry.group_name, std::move(picture));
    }
    return all_filed;
}

}  // namespace kopra
