/*
 * Opens and reads regular files through file_system(), looking at a file's status before opening
 * it so that folders, FIFOs, devices and files over a size limit are refused without an open that
 * could block. FileReader::open keeps the open file and the size it saw, and read and at_end then
 * go through the same file system with that file. read_whole_file is built on FileReader: it opens
 * with no practical limit, turns each OpenFault into a ReadFault, grows the caller's buffer to the
 * size found at open, and reads it in one call.
 */
#include "platform/whole_file.h"

#include <new>
#include <stdexcept>
#include <string>

#include "platform/file_system.h"

namespace kopra::platform {

namespace fs = std::filesystem;

OpenFault FileReader::open(const fs::path& path, Error& error, uint64_t limit) {
    // Resets file_ as well, so a refused or failed open leaves no file held.
    auto fail = [&](OpenFault fault, std::string reason) {
        file_.reset();
        error = Error(ErrorKind::io, std::move(reason), path.string());
        return fault;
    };
    // What is there must be a regular file within the limit; it is judged
    // before it is opened (a FIFO could block the open).
    const auto judge = [&](const FileStatus& status) {
        if (status.is_folder) return fail(OpenFault::folder, "is a folder, not a file");
        if (!status.is_file) return fail(OpenFault::not_regular, "not a regular file");
        if (status.size > limit) return fail(OpenFault::too_large, "larger than its limit");
        return OpenFault::none;
    };
    FileSystem& files = file_system();
    Error reason;
    FileStatus status;
    if (!files.status(path, status, reason)) return fail(OpenFault::cannot_look, reason.message);
    // When nothing is there yet, nothing is judged: the open is tried anyway, and if it fails the
    // fault is missing, with the system's reason.
    if (status.exists) {
        if (const OpenFault fault = judge(status); fault != OpenFault::none) return fault;
    }
    file_ = files.open_read(path, reason);
    // A name that is not there is refused by the open, in the system's words.
    if (!file_) return fail(status.exists ? OpenFault::cannot_open : OpenFault::missing, reason.message);
    if (!status.exists) {
        // It came between the two calls: its kind and size are taken again.
        if (!files.status(path, status, reason)) return fail(OpenFault::cannot_look, reason.message);
        if (const OpenFault fault = judge(status); fault != OpenFault::none) return fault;
    }
    // The size is the one seen by status; later reads do not change it.
    size_ = status.size;
    return OpenFault::none;
}

bool FileReader::read(std::span<uint8_t> room, size_t& got, Error& error) {
    got = 0;
    // An empty room gets true and got 0 without calling the file system.
    if (room.empty()) return true;
    Error reason;
    if (file_system().read(file_.get(), room.data(), room.size(), got, reason)) return true;
    error = Error(ErrorKind::io, reason.message);
    return false;
}

bool FileReader::at_end() {
    uint8_t more = 0;
    size_t got = 0;
    Error unused;  // a read that fails here finds nothing more
    // Reads and so consumes one byte; a failed read or zero bytes both count as the end.
    return !file_system().read(file_.get(), &more, 1, got, unused) || got == 0;
}

ReadFault read_whole_file(const fs::path& path, std::vector<uint8_t>& buffer, size_t& size, Error& error) {
    auto fail = [&](ReadFault fault, ErrorKind kind, std::string reason) {
        error = Error(kind, std::move(reason), path.string());
        return fault;
    };
    FileReader file;
    Error reason;
    // A limit of SIZE_MAX means too_large only for a file whose size cannot fit in a size_t, which
    // is why that fault becomes no_memory below.
    switch (file.open(path, reason, SIZE_MAX)) {
        case OpenFault::none:
            break;
        case OpenFault::folder:
        case OpenFault::not_regular:
            return fail(ReadFault::not_regular, ErrorKind::io, "not a regular file");
        case OpenFault::too_large:
            return fail(ReadFault::no_memory, ErrorKind::memory, "not enough memory to read the file");
        case OpenFault::cannot_look:
        case OpenFault::missing:
        case OpenFault::cannot_open:
            return fail(ReadFault::cannot_open, ErrorKind::io, reason.message);
    }
    try {
        // The buffer only grows, so a buffer reused for a smaller file keeps its capacity; resize
        // can throw bad_alloc or length_error, and both become no_memory.
        if (buffer.size() < file.size()) buffer.resize(static_cast<size_t>(file.size()));
    } catch (const std::bad_alloc&) {
        return fail(ReadFault::no_memory, ErrorKind::memory, "not enough memory to read the file");
    } catch (const std::length_error&) {
        return fail(ReadFault::no_memory, ErrorKind::memory, "not enough memory to read the file");
    }
    size = static_cast<size_t>(file.size());
    size_t got = 0;
    // One read of the size seen at open: fewer bytes mean the file shrank; growth past that size
    // is not checked here.
    if (!file.read({buffer.data(), size}, got, reason)) return fail(ReadFault::cannot_read, ErrorKind::io, reason.message);
    if (got != size) return fail(ReadFault::cannot_read, ErrorKind::io, "it ends before its size");
    return ReadFault::none;
}

}  // namespace kopra::platform
