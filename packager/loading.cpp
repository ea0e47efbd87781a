/*
 * Reads picture files and decodes them into pictures, then files a theme's pictures into its group
 * table. read_picture_file turns each platform read fault into an Error for the path;
 * load_picture_file reads, then decodes, and fills in a missing path or message;
 * load_theme_pictures walks the image list in order, collecting every failure.
 */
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
#include "platform/whole_file.h"

namespace kopra {

namespace fs = std::filesystem;

bool read_picture_file(const fs::path& path, std::vector<uint8_t>& buffer, std::span<const uint8_t>& bytes,
                       Error& error) {
    size_t size = 0;
    Error why;
    switch (platform::read_whole_file(path, buffer, size, why)) {
        case platform::ReadFault::none:
            // The span ends at size, as the reused buffer may be longer than this file.
            bytes = std::span<const uint8_t>(buffer.data(), size);
            return true;
        case platform::ReadFault::cannot_open:
            error = Error(ErrorKind::io, "cannot be opened (" + why.message + ")", path.string());
            return false;
        case platform::ReadFault::not_regular:
            error = Error(ErrorKind::io, "not a regular file", path.string());
            return false;
        case platform::ReadFault::no_memory:
            error = Error(ErrorKind::memory, why.message, path.string());
            return false;
        case platform::ReadFault::cannot_read:
            break;
    }
    // Reached for cannot_read and for any fault the switch does not name.
    error = Error(ErrorKind::io, "cannot be read to its end", path.string());
    return false;
}

bool load_picture_file(Picture& picture, bool compress, const PictureOptions& options, Error& error) {
    // The file's bytes, reused from picture to picture (one buffer per thread).
    thread_local std::vector<uint8_t> buffer;
    std::span<const uint8_t> bytes;
    // Decoding runs only after a successful read.
    const bool loaded =
        read_picture_file(picture.path, buffer, bytes, error) &&
        load_picture(bytes, picture.name, compress, options, picture, error);
    if (loaded) return true;
    // Fills what the failing step left empty, so each error names its file and a reason.
    if (error.path.empty()) error.path = picture.path.string();
    if (error.message.empty()) error.message = "the picture cannot be loaded";
    return false;
}

bool load_theme_pictures(const ImageList& list, GroupTable& table, bool compress, const PictureOptions& options,
                         std::vector<Error>& errors) {
    // An empty list fails without adding to errors.
    if (list.entries.empty()) return false;
    bool all_filed = true;
    for (const ImageEntry& entry : list.entries) {
        Picture picture;
        picture.name = platform::narrow_name(entry.file_name);
        picture.path = entry.directory / entry.file_name;
        Error reason;
        // Each entry is loaded even after a failure, so errors gets every failing picture in list
        // order.
        if (!load_picture_file(picture, compress, options, reason)) {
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
