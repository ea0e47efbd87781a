#pragma once
// Files by path, the same way on every operating system: names reach the
// file system in its own form (wide characters on Windows), and every FILE
// is closed by its owner.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "common/error.h"

namespace kopra::platform {

struct FileCloser {
    void operator()(std::FILE* f) const noexcept {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// fopen of a path with a C mode string ("rb", "wb", ...); empty on failure.
FilePtr open_file(const std::filesystem::path& path, const char* mode);

// Closes the file and reports whether every buffered byte reached the file
// system (fclose's own result). The pointer is empty afterwards.
bool close_file(FilePtr& file);

// Creates a new file for writing ("wb"), failing when the name exists. On
// Windows the file can be deleted while it is open, so an interrupted run
// can remove it. Returns true with the open file in `file`, or false with
// the system's reason in `error` (kind io; its message is the reason alone).
bool create_new_file(const std::filesystem::path& path, FilePtr& file, Error& error);

// The system's own words for the last failed C library call (errno), read
// right after the failure, e.g. "No space left on device".
std::string last_error_text();

}  // namespace kopra::platform

namespace kopra::platform {

// The bytes by which a file or folder name is known to the narrow (8-bit)
// calls of the operating system: the name's own bytes on POSIX systems, the
// ANSI code page form on Windows. These are the bytes the index file stores.
std::string narrow_name(const std::filesystem::path& name);

// A path typed on the command line, as the program's narrow arguments give
// it: its own bytes on POSIX systems, ANSI code page text on Windows.
std::filesystem::path path_from_argument(const std::string& argument);

}  // namespace kopra::platform
