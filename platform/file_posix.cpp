#include "platform/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kopra::platform {

FilePtr open_file(const std::filesystem::path& path, const char* mode) {
    return FilePtr(std::fopen(path.c_str(), mode));
}

bool close_file(FilePtr& file) {
    std::FILE* f = file.release();
    return f != nullptr && std::fclose(f) == 0;
}

bool create_new_file(const std::filesystem::path& path, FilePtr& file, Error& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = Error(ErrorKind::io, last_error_text());
        return false;
    }
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        error = Error(ErrorKind::io, last_error_text());
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    file.reset(f);
    return true;
}

std::string last_error_text() { return std::strerror(errno); }

}  // namespace kopra::platform

namespace kopra::platform {

std::string narrow_name(const std::filesystem::path& name) { return name.native(); }

std::filesystem::path path_from_argument(const std::string& argument) { return argument; }

}  // namespace kopra::platform
