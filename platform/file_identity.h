#pragma once
// Whether two paths name one file or folder. Where a file exists it is told
// by its identity (device and inode number on POSIX, volume serial number
// and file index on Windows), so that a hard link, a symbolic link or
// another spelling of its name (a case variant on Windows) is caught; where
// it does not exist yet, by its normal path: absolute, with ".", ".." and
// the symbolic links of the part that exists resolved, compared as the
// system compares names (case ignored on Windows).
//
// Nothing here fails: what cannot be looked at is taken as not there.

#include <cstdint>
#include <filesystem>
#include <span>

namespace kopra::platform {

struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of what `path` names, following symbolic links. False when
// nothing is there or it cannot be looked at.
bool file_identity(const std::filesystem::path& path, FileIdentity& identity);

// Whether two normal paths are one name as the system compares names.
bool same_name(const std::filesystem::path& a, const std::filesystem::path& b);

// A path as it is compared: its normal path and, where it exists, its identity.
struct Place {
    std::filesystem::path path;  // normal, absolute
    bool exists = false;
    FileIdentity identity;
};

// The place `path` names (relative to the current folder).
Place place_of(const std::filesystem::path& path);

// Whether `a` and `b` are one place: where both exist, one identity; where
// neither does, one normal path.
bool same_place(const Place& a, const Place& b);

// The first of `folders` that `path` is or lies inside (looked at for
// `path` and each folder above it); nullptr when there is none.
const Place* enclosing_place(const std::filesystem::path& path, std::span<const Place> folders);

}  // namespace kopra::platform
