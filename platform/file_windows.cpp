/*
 * Supplies the Windows side of the platform layer. Paths too long for the C runtime are turned
 * into the "\\?\" long form before every system call, and C stdio files are opened through wide
 * names. WindowsFileSystem fills in the FileSystem calls that StdioFileSystem leaves to the
 * platform with Win32 calls, turning each system error code into an io Error through
 * windows_error_text. The folder lock is a lock file opened with a share mode that keeps other
 * writers out, and the system deletes it when its handle closes. make_os_file_system hands out
 * this implementation for file_system() to use.
 */
#include "platform/file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/cleanup.h"
#include "platform/file_system.h"
#include "platform/stdio_file_system.h"
#include "platform/windows_text.h"

#include <cstdlib>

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
    // Short names and names already in long form pass unchanged, and so does a path that cannot be
    // made absolute.
    if (name.size() < MAX_PATH - 12 || name.rfind(L"\\\\?\\", 0) == 0) return name;
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec) return name;
    // make_preferred turns every forward slash into a backslash, which the long form requires.
    std::wstring text = full.make_preferred().native();
    // A network path such as \\server\share\f becomes \\?\UNC\server\share\f; any other absolute
    // path, such as C:\a\b, becomes \\?\C:\a\b.
    if (text.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

}  // namespace

FilePtr open_file(const std::filesystem::path& path, const char* mode) {
    // The mode is plain ASCII such as "rb", widened one character at a time for _wfopen.
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return FilePtr(_wfopen(file_system_name(path).c_str(), wmode.c_str()));
}

bool close_file(FilePtr& file) {
    // release empties the handle before fclose, so file is empty afterwards whatever fclose
    // returns; an empty handle gives false.
    std::FILE* f = file.release();
    return f != nullptr && std::fclose(f) == 0;
}

namespace {

// The system's message for a Windows error code, without its line end.
std::string windows_error_text(DWORD code) {
    char* text = nullptr;
    // The system allocates the message buffer, which is freed with LocalFree; when no message
    // exists for the code, the text is "error " and the code in decimal.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n && text ? std::string(text, n) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    // Trailing line ends, spaces and periods are cut, so "Access is denied.\r\n" becomes "Access
    // is denied", ready to follow a colon in a longer message.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

}  // namespace

bool create_new_file(const std::filesystem::path& path, FilePtr& file, Error& error) {
    // CREATE_NEW makes the call fail when the name already exists, which create_new relies on. The
    // share flags let other handles read, write or delete the file while it is open.
    HANDLE handle = CreateFileW(file_system_name(path).c_str(), GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = Error(ErrorKind::io, windows_error_text(GetLastError()));
        return false;
    }
    // From here the CRT descriptor owns the handle. If wrapping fails, the handle is closed
    // directly and the just-created empty file deleted, so a failed create leaves no file behind.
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
        // Closing the descriptor also closes the handle it owns.
        _close(fd);
        DeleteFileW(file_system_name(path).c_str());
        return false;
    }
    file.reset(f);
    return true;
}

// Reads errno, so it reports the last C runtime call that set it and must come right after the
// call that failed.
std::string last_error_text() { return std::strerror(errno); }

std::string narrow_name(const std::filesystem::path& name) {
    const std::wstring& wide = name.native();
    if (wide.empty()) return {};
    // The first call measures the converted length and the second fills the string; a name that
    // cannot be converted (n of 0) gives an empty string. Conversion uses the ANSI code page, so
    // characters outside it are replaced.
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
    // Arguments are taken as text in the ANSI code page and widened with it, the reverse of
    // narrow_name.
    return std::filesystem::path(ansi_to_wide(argument));
}

std::wstring ansi_to_wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // The same two passes as narrow_name, in the other direction: measure, then fill.
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), size, out.data(), n);
    return out;
}

}  // namespace kopra::platform

// The running system's file system.

namespace kopra::platform {

namespace {


// The lock file of a folder, open for this process alone and deleted by the
// system when its handle closes, however the process ends.
class WindowsFolderLock : public FolderLock {
public:
    explicit WindowsFolderLock(HANDLE handle) : handle_(handle) {}
    // The handle carries FILE_FLAG_DELETE_ON_CLOSE, so closing it here also deletes the lock file.
    ~WindowsFolderLock() override { CloseHandle(handle_); }

private:
    HANDLE handle_;
};

class WindowsFileSystem : public StdioFileSystem {
public:
    bool seek(std::FILE* file, uint64_t offset, Error& error) override {
        // _fseeki64 takes a signed 64-bit offset, so larger values are refused before the cast.
        if (offset > static_cast<uint64_t>(INT64_MAX)) return error = io_error("offset too large"), false;
        if (_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0) return true;
        return error = io_error(last_error_text()), false;
    }

    // Folders are listed by their long-path form, as every other call
    // names them, so a folder deeper than MAX_PATH lists too.
    bool list(const std::filesystem::path& folder, std::vector<std::filesystem::path>& names,
              Error& error) override {
        return StdioFileSystem::list(std::filesystem::path(file_system_name(folder)), names, error);
    }

    bool list_entries(const std::filesystem::path& folder, std::vector<FolderEntry>& entries,
                      Error& error) override {
        return StdioFileSystem::list_entries(std::filesystem::path(file_system_name(folder)), entries, error);
    }

    bool sync(std::FILE* file, Error& error) override {
        // fflush hands the stdio buffer to the system, then _commit has the system write the
        // file's buffers to disk; both must succeed.
        if (std::fflush(file) != 0 || _commit(_fileno(file)) != 0) return error = io_error(last_error_text()), false;
        return true;
    }

    bool sync_file(const std::filesystem::path& path, Error& error) override {
        // FlushFileBuffers needs a handle with write access, hence GENERIC_WRITE on an existing
        // file; the share flags let the open succeed while others hold the file.
        const HANDLE handle = CreateFileW(file_system_name(path).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return error = io_error(windows_error_text(GetLastError())), false;
        const bool flushed = FlushFileBuffers(handle) != 0;
        // The error code is taken before CloseHandle, which can overwrite it.
        const DWORD code = GetLastError();
        CloseHandle(handle);
        if (!flushed) return error = io_error(windows_error_text(code)), false;
        return true;
    }

    // Every rename is written through (MOVEFILE_WRITE_THROUGH): a folder's
    // entries need nothing more.
    bool sync_folder(const std::filesystem::path&, Error&) override { return true; }

    bool sync_file_system(const std::filesystem::path&, bool& supported, Error&) override {
        // Windows offers no single whole-file-system flush here; supported false tells the caller
        // to sync each file instead.
        supported = false;
        return false;
    }

    bool rename(const std::filesystem::path& from, const std::filesystem::path& to, Error& error) override {
        // MOVEFILE_REPLACE_EXISTING gives the replace-on-rename the interface promises.
        // MOVEFILE_WRITE_THROUGH makes the call return only once the move is flushed, which is why
        // sync_folder has nothing left to do.
        if (MoveFileExW(file_system_name(from).c_str(), file_system_name(to).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        return error = io_error(windows_error_text(GetLastError())), false;
    }

    bool link(const std::filesystem::path& from, const std::filesystem::path& to, Error& error) override {
        // CreateHardLinkW takes the new name first, so to and from appear swapped; it fails when
        // to already exists.
        if (CreateHardLinkW(file_system_name(to).c_str(), file_system_name(from).c_str(), nullptr)) return true;
        return error = io_error(windows_error_text(GetLastError())), false;
    }

    bool remove(const std::filesystem::path& path, Error& error) override {
        if (DeleteFileW(file_system_name(path).c_str())) return true;
        const DWORD code = GetLastError();
        // A missing file, or a missing folder on the way to it, counts as already removed.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
        return error = io_error(windows_error_text(code)), false;
    }

    // A symbolic link (or another reparse point) is followed: its own
    // attributes say neither what it leads to nor that thing's size.
    bool status(const std::filesystem::path& path, FileStatus& status, Error& error) override {
        if (!attributes_of(path, status, error)) return false;
        // Only a reparse point needs the second look-up through a handle; plain entries are fully
        // described by their attributes.
        if (status.is_link) return followed_status(path, status, error);
        return true;
    }

    // The attributes are the link's own (a link to a folder is a folder
    // entry too); only the link's mark is added.
    bool link_status(const std::filesystem::path& path, FileStatus& status, Error& error) override {
        return attributes_of(path, status, error);
    }

    bool make_new_folder(const std::filesystem::path& folder, bool& exists, Error& error) override {
        exists = false;
        // exists is set only for ERROR_ALREADY_EXISTS; any other failure, such as a missing
        // parent, leaves it false.
        if (CreateDirectoryW(file_system_name(folder).c_str(), nullptr)) return true;
        const DWORD code = GetLastError();
        exists = code == ERROR_ALREADY_EXISTS;
        return error = io_error(windows_error_text(code)), false;
    }

    bool remove_folder(const std::filesystem::path& folder, Error& error) override {
        if (RemoveDirectoryW(file_system_name(folder).c_str())) return true;
        const DWORD code = GetLastError();
        // A folder that still holds entries makes RemoveDirectoryW fail, and that failure is
        // returned.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
        return error = io_error(windows_error_text(code)), false;
    }

private:
    // Why an existing lock file is not this program's to take, or null.
    static const char* lock_file_not_ours(const std::wstring& name) {
        // FILE_FLAG_OPEN_REPARSE_POINT examines a link itself rather than what it leads to, and
        // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened at all. Only attributes are asked
        // for, with every share flag.
        const HANDLE probe = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (probe == INVALID_HANDLE_VALUE) return nullptr;  // not there, or held: the lock's own open says
        BY_HANDLE_FILE_INFORMATION info{};
        const bool got = GetFileInformationByHandle(probe, &info) != 0;
        CloseHandle(probe);
        if (!got) return nullptr;
        // The checks run in this order: a link to a folder is reported as a link, and the name
        // count is looked at only for entries that are neither.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return LOCK_NOT_OURS_LINK;
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return LOCK_NOT_OURS_KIND;
        // A file with more than one name keeps its other names when the lock's delete-on-close
        // removes this one.
        if (info.nNumberOfLinks > 1) return LOCK_NOT_OURS_HARD_LINK;
        return nullptr;
    }

    // What the link at `path` leads to, through a handle opened on it (which
    // follows it); a link that leads nowhere names nothing.
    static bool followed_status(const std::filesystem::path& path, FileStatus& status, Error& error) {
        status = FileStatus{};
        // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows the link. A link whose target is
        // missing gives a not-found error and is reported as naming nothing.
        const HANDLE handle =
            CreateFileW(file_system_name(path).c_str(), FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
            return error = io_error(windows_error_text(code)), false;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        const bool got = GetFileInformationByHandle(handle, &info) != 0;
        const DWORD code = GetLastError();
        CloseHandle(handle);
        if (!got) return error = io_error(windows_error_text(code)), false;
        status.exists = true;
        status.is_folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A device is neither a file nor a folder, so it gets no size.
        status.is_file = !status.is_folder && (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
        // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301 bytes.
        if (status.is_file) status.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        return true;
    }

    static bool attributes_of(const std::filesystem::path& path, FileStatus& status, Error& error) {
        status = FileStatus{};
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // These attributes are the entry's own; for a reparse point they describe the link, so a
        // link to a folder carries the folder attribute.
        if (!GetFileAttributesExW(file_system_name(path).c_str(), GetFileExInfoStandard, &data)) {
            const DWORD code = GetLastError();
            // Not found leaves exists false and still succeeds.
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
            return error = io_error(windows_error_text(code)), false;
        }
        status.exists = true;
        status.is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        status.is_file = !status.is_folder && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
        // Any reparse point counts as a link here, not only symbolic links.
        status.is_link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (status.is_file) {
            status.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
        return true;
    }

public:
    std::unique_ptr<FolderLock> lock_folder(const std::filesystem::path& folder, bool& busy, uint64_t& holder,
                                            Error& error) override {
        // Both outputs are reset first, so they hold defined values on every return.
        busy = false;
        holder = 0;
        const std::wstring name = file_system_name(folder / LOCK_FILE_NAME);
        // A lock file that is a link, a folder or a file with another name
        // too is someone else's: it is left as it is.
        if (const char* not_ours = lock_file_not_ours(name)) return error = io_error(not_ours), nullptr;
        // OPEN_ALWAYS reuses a lock file left by an earlier holder. Sharing read and delete but
        // not write makes any other open for write, such as a second run's open here, fail while
        // this handle lives. FILE_FLAG_OPEN_REPARSE_POINT keeps a link that appears after the
        // check from being followed.
        HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            // Only a sharing violation or access denied is taken as another run holding the
            // folder; any other error is returned with busy false.
            if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) {
                return error = io_error(windows_error_text(code)), nullptr;
            }
            busy = true;
            error = io_error("another run holds the folder");
            // The holder's handle shares reading, so a read-only open with every share flag can
            // fetch its id; a failed open or read leaves holder 0.
            HANDLE peek = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (peek != INVALID_HANDLE_VALUE) {
                char text[32] = {};
                DWORD n = 0;
                // At most 31 bytes are read, which keeps the buffer's final zero; strtoull stops
                // at the padding spaces.
                if (ReadFile(peek, text, sizeof text - 1, &n, nullptr) && n > 0) holder = std::strtoull(text, nullptr, 10);
                CloseHandle(peek);
            }
            return nullptr;
        }
        // The holder's id, in a fixed width so that it covers an earlier
        // holder's without the file being cut.
        char pid[24];
        // %-20lu pads the id with spaces to 20 characters before CRLF, 22 bytes in the 24-byte
        // buffer: process 4321 writes "4321", 16 spaces and CRLF. Written at offset 0, it covers
        // an earlier holder's line of the same width.
        std::snprintf(pid, sizeof pid, "%-20lu\r\n", static_cast<unsigned long>(GetCurrentProcessId()));
        DWORD written = 0;
        WriteFile(handle, pid, static_cast<DWORD>(std::strlen(pid)), &written, nullptr);
        // The lock owns the handle from here; destroying the lock closes the handle and so deletes
        // the file.
        return std::make_unique<WindowsFolderLock>(handle);
    }
};

}  // namespace

std::unique_ptr<FileSystem> make_os_file_system() { return std::make_unique<WindowsFileSystem>(); }

}  // namespace kopra::platform
