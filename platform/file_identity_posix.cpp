/*
 * Gives the POSIX form of identity and name comparison: a stat that follows links supplies device
 * and inode, and names match only when they are the same bytes.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

namespace kopra::platform {

bool file_identity(const std::filesystem::path& path, FileIdentity& identity) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    identity.volume = static_cast<uint64_t>(info.st_dev);
    identity.index = static_cast<uint64_t>(info.st_ino);
    return true;
}

bool same_name(const std::filesystem::path& a, const std::filesystem::path& b) { return a == b; }

}  // namespace kopra::platform
