#pragma once
// The part of the file system seam that is the same on every system: files
// through the C library's streams (the names already in the system's own
// form, platform/file.h), folders listed and made through std::filesystem,
// and the process checks of cleanup.h. Each system's FileSystem derives
// from it and adds what it does its own way: seek, rename, remove, status
// and the folder lock.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/cleanup.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace kopra::platform {

inline Error io_error(const std::string& reason) { return Error(ErrorKind::io, reason); }
inline Error io_error(const std::error_code& ec) { return Error(ErrorKind::io, ec.message()); }

class StdioFileSystem : public FileSystem {
public:
    FilePtr open_read(const std::filesystem::path& path, Error& error) override {
        FilePtr file = open_file(path, "rb");
        if (!file) error = io_error(last_error_text());
        return file;
    }

    bool read(std::FILE* file, void* data, size_t size, size_t& got, Error& error) override {
        got = std::fread(data, 1, size, file);
        if (got < size && std::ferror(file)) return error = io_error(last_error_text()), false;
        return true;
    }

    bool create_new(const std::filesystem::path& path, FilePtr& file, Error& error) override {
        return create_new_file(path, file, error);
    }

    bool write(std::FILE* file, const void* data, size_t size, Error& error) override {
        if (size == 0 || std::fwrite(data, 1, size, file) == size) return true;
        return error = io_error(last_error_text()), false;
    }

    bool close(FilePtr& file, Error& error) override {
        if (close_file(file)) return true;
        return error = io_error(last_error_text()), false;
    }

    bool list(const std::filesystem::path& folder, std::vector<std::filesystem::path>& names,
              Error& error) override {
        std::error_code ec;
        std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, ec);
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            names.push_back(it->path().filename());
        }
        if (ec) return error = io_error(ec), false;
        return true;
    }

    bool list_entries(const std::filesystem::path& folder, std::vector<FolderEntry>& entries,
                      Error& error) override {
        std::error_code ec;
        std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, ec);
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            std::error_code kind_ec;
            entries.push_back({it->path().filename(), it->is_directory(kind_ec)});
        }
        if (ec) return error = io_error(ec), false;
        return true;
    }

    bool make_folders(const std::filesystem::path& folder, Error& error) override {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return error = io_error(ec), false;
        return true;
    }

    uint64_t process_id() override { return current_process_id(); }
    bool process_running(uint64_t pid) override { return process_is_running(pid); }
};

}  // namespace kopra::platform
