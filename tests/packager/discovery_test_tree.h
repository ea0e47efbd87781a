#pragma once
// A folder tree whose deepest folders cannot be listed by their absolute
// path: it is longer than the system's path limit. This makes a folder that
// cannot be enumerated even for the superuser (permissions do not stop it).

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace kopra::test {

// Creates below `base` the chain "<d>/<d>/..." (each <d> 200 'd's) until its
// absolute path passes PATH_MAX, with `picture` named "deep.bmp" at the
// bottom. Uses the *at calls, since the deepest folders cannot be named
// whole. Returns the first folder of the chain, or an empty path on failure.
inline std::filesystem::path make_too_deep_tree(const std::filesystem::path& base,
                                                const std::vector<uint8_t>& picture) {
    std::filesystem::create_directories(base);
    const std::string segment(200, 'd');
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return {};
    size_t length = base.native().size();
    while (length <= PATH_MAX + 2 * segment.size()) {
        if (::mkdirat(fd, segment.c_str(), 0700) != 0) break;
        const int next = ::openat(fd, segment.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        if (fd < 0) return {};
        length += 1 + segment.size();
    }
    const int file = ::openat(fd, "deep.bmp", O_CREAT | O_WRONLY | O_TRUNC, 0600);
    bool written = file >= 0 && ::write(file, picture.data(), picture.size()) ==
                                    static_cast<ssize_t>(picture.size());
    if (file >= 0) ::close(file);
    ::close(fd);
    return written ? base / segment : std::filesystem::path();
}

// std::filesystem cannot remove what it cannot name; rm walks with *at calls.
inline void remove_too_deep_tree(const std::filesystem::path& top) {
    const std::string command = "rm -rf " + shell_quote(top.string());
    if (std::system(command.c_str()) != 0) {
        // Left behind in the temporary folder; nothing else to do.
    }
}

}  // namespace kopra::test
