#include "platform/file.h"

#include <string>

namespace kopra::platform {

FilePtr open_file(const std::filesystem::path& path, const char* mode) {
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return FilePtr(_wfopen(path.c_str(), wmode.c_str()));
}

bool close_file(FilePtr& file) {
    std::FILE* f = file.release();
    return f != nullptr && std::fclose(f) == 0;
}

}  // namespace kopra::platform

#include <windows.h>

namespace kopra::platform {

std::string narrow_name(const std::filesystem::path& name) {
    const std::wstring& wide = name.native();
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                            nullptr, nullptr);
    }
    return out;
}

}  // namespace kopra::platform
