#pragma once
// The one reader of a whole file into memory, through the file system seam
// (platform/file_system.h): its status, its opening and its reading.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/error.h"

namespace kopra::platform {

// Where reading a whole file failed; the error's message is then the
// system's reason alone, so that each caller says it in its own words.
enum class ReadFault {
    none,
    cannot_open,  // it is not there, or cannot be opened
    not_regular,  // a folder, FIFO, device or socket: refused before it is opened (it could block)
    cannot_read,  // its size cannot be had, or it ends before it (or a read fails)
    no_memory,    // no room for its bytes
};

// Reads the whole regular file at `path` (a symbolic link to one counts)
// into `buffer`, which a caller may reuse from file to file: it grows when
// the file is larger and never shrinks. `size` gets the file's length, its
// bytes being buffer's first `size`. Returns ReadFault::none, or the fault
// with the system's reason in `error` (kinds io and memory).
ReadFault read_whole_file(const std::filesystem::path& path, std::vector<uint8_t>& buffer, size_t& size,
                          Error& error);

}  // namespace kopra::platform
