#include "platform/file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "platform/windows_text.h"

#include <string>
#include <system_error>

namespace kopra::platform {
namespace {

// The C runtime refuses paths of MAX_PATH (260) characters or more unless
// they carry the "\\?\" prefix, which takes an absolute path with
// backslashes only; a file name the folder entry accepts then opens even in
// a deep folder.
std::wstring file_system_name(const std::filesystem::path& path) {
    const std::wstring& name = path.native();
    if (name.size() < MAX_PATH - 12 || name.rfind(L"\\\\?\\", 0) == 0) return name;
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec) return name;
    std::wstring text = full.make_preferred().native();
    if (text.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

}  // namespace

FilePtr open_file(const std::filesystem::path& path, const char* mode) {
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return FilePtr(_wfopen(file_system_name(path).c_str(), wmode.c_str()));
}

bool close_file(FilePtr& file) {
    std::FILE* f = file.release();
    return f != nullptr && std::fclose(f) == 0;
}

namespace {

// The system's message for a Windows error code, without its line end.
std::string windows_error_text(DWORD code) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n && text ? std::string(text, n) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

}  // namespace

bool create_new_file(const std::filesystem::path& path, FilePtr& file, Error& error) {
    HANDLE handle = CreateFileW(file_system_name(path).c_str(), GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = Error(ErrorKind::io, windows_error_text(GetLastError()));
        return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        error = Error(ErrorKind::io, last_error_text());
        CloseHandle(handle);
        DeleteFileW(file_system_name(path).c_str());
        return false;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (!f) {
        error = Error(ErrorKind::io, last_error_text());
        _close(fd);
        DeleteFileW(file_system_name(path).c_str());
        return false;
    }
    file.reset(f);
    return true;
}

std::string last_error_text() { return std::strerror(errno); }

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

std::filesystem::path path_from_argument(const std::string& argument) {
    return std::filesystem::path(ansi_to_wide(argument));
}

std::wstring ansi_to_wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), size, out.data(), n);
    return out;
}

}  // namespace kopra::platform
