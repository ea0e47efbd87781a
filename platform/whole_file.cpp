#include "platform/whole_file.h"

#include <new>
#include <stdexcept>
#include <string>

#include "platform/file_system.h"

namespace kopra::platform {

namespace fs = std::filesystem;

ReadFault read_whole_file(const fs::path& path, std::vector<uint8_t>& buffer, size_t& size, Error& error) {
    auto fail = [&](ReadFault fault, ErrorKind kind, std::string reason) {
        error = Error(kind, std::move(reason), path.string());
        return fault;
    };
    FileSystem& files = file_system();
    Error reason;
    FileStatus status;
    if (!files.status(path, status, reason)) return fail(ReadFault::cannot_open, ErrorKind::io, reason.message);
    // A name that is not there is refused by the open, in the system's words.
    if (status.exists && !status.is_file) return fail(ReadFault::not_regular, ErrorKind::io, "not a regular file");

    FilePtr file = files.open_read(path, reason);
    if (!file) return fail(ReadFault::cannot_open, ErrorKind::io, reason.message);
    if (!status.exists) {
        // It came between the two calls: its kind and size are taken again.
        if (!files.status(path, status, reason)) return fail(ReadFault::cannot_read, ErrorKind::io, reason.message);
        if (!status.is_file) return fail(ReadFault::not_regular, ErrorKind::io, "not a regular file");
    }
    const uint64_t length = status.size;
    try {
        if (length > SIZE_MAX) throw std::length_error("too large");
        if (buffer.size() < length) buffer.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return fail(ReadFault::no_memory, ErrorKind::memory, "not enough memory to read the file");
    } catch (const std::length_error&) {
        return fail(ReadFault::no_memory, ErrorKind::memory, "not enough memory to read the file");
    }
    size = static_cast<size_t>(length);
    size_t got = 0;
    if (size != 0 && !files.read(file.get(), buffer.data(), size, got, reason)) {
        return fail(ReadFault::cannot_read, ErrorKind::io, reason.message);
    }
    if (got != size) return fail(ReadFault::cannot_read, ErrorKind::io, "it ends before its size");
    return ReadFault::none;
}

}  // namespace kopra::platform
