#pragma once
// The one reader of files into memory, through the file system seam
// (platform/file_system.h): a regular file is looked at, opened, and read
// whole or piece by piece. Every program reads its input files with it,
// each saying its faults in its own words.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/error.h"
#include "platform/file.h"

namespace kopra::platform {

// Why a file could not be opened for reading. The error's message is the
// system's reason alone, where there is one.
enum class OpenFault {
    none,
    cannot_look,  // its status cannot be had
    missing,      // nothing is there (the open failed too)
    folder,       // a folder: refused before it is opened
    not_regular,  // a FIFO, device or socket: refused before it is opened (it could block)
    too_large,    // larger than the limit the caller gave: refused before it is opened
    cannot_open,  // it is there but cannot be opened
};

// Where reading a whole file failed.
enum class ReadFault {
    none,
    cannot_open,  // it is not there, or cannot be looked at or opened
    not_regular,  // a folder, FIFO, device or socket: refused before it is opened (it could block)
    cannot_read,  // a read failed, or the file ends before its size
    no_memory,    // no room for its bytes
};

// A regular file open for reading, its size taken when it was opened.
//
//   FileReader file;
//   if (file.open(path, error) != OpenFault::none) ...
//   allocate file.size() bytes, then file.read(room, got, error), file.at_end()
class FileReader {
public:
    // Looks at `path` and opens it when it is a regular file (a symbolic
    // link to one counts) of at most `limit` bytes.
    OpenFault open(const std::filesystem::path& path, Error& error, uint64_t limit = UINT64_MAX);

    uint64_t size() const { return size_; }

    // Reads the next room.size() bytes, or fewer where the file ends (it
    // shrank while it was read): `got` says how many came. False with the
    // system's reason when a read fails.
    bool read(std::span<uint8_t> room, size_t& got, Error& error);

    // Whether the file ends where its bytes were read to (false when it grew
    // while it was read).
    bool at_end();

private:
    FilePtr file_;
    uint64_t size_ = 0;
};

// Reads the whole regular file at `path` (a symbolic link to one counts)
// into `buffer`, which a caller may reuse from file to file: it grows when
// the file is larger and never shrinks. `size` gets the file's length, its
// bytes being buffer's first `size`. Returns ReadFault::none, or the fault
// with the system's reason in `error` (kinds io and memory).
ReadFault read_whole_file(const std::filesystem::path& path, std::vector<uint8_t>& buffer, size_t& size,
                          Error& error);

}  // namespace kopra::platform
