#include "platform/file.h"

namespace kopra::platform {

FilePtr open_file(const std::filesystem::path& path, const char* mode) {
    return FilePtr(std::fopen(path.c_str(), mode));
}

bool close_file(FilePtr& file) {
    std::FILE* f = file.release();
    return f != nullptr && std::fclose(f) == 0;
}

}  // namespace kopra::platform

namespace kopra::platform {

std::string narrow_name(const std::filesystem::path& name) { return name.native(); }

std::filesystem::path path_from_argument(const std::string& argument) { return argument; }

}  // namespace kopra::platform
