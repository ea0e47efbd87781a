#include "platform/pending_file.h"

#include <climits>
#include <random>
#include <string>
#include <system_error>

namespace kopra::platform {

PendingFile::PendingFile(PendingFile&& other) noexcept { *this = std::move(other); }

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        discard();
        file_ = std::move(other.file_);
        destination_ = std::move(other.destination_);
        temporary_ = std::move(other.temporary_);
        failed_ = other.failed_;
        closed_ = other.closed_;
        other.temporary_.clear();
        other.destination_.clear();
    }
    return *this;
}

PendingFile::~PendingFile() { discard(); }

bool PendingFile::open(const std::filesystem::path& destination) {
    discard();
    destination_ = destination;
    failed_ = false;
    closed_ = false;
    // A random suffix keeps concurrent runs on neighbouring files apart.
    std::random_device rd;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string suffix = ".tmp" + std::to_string(rd() % 1000000u);
        std::filesystem::path candidate = destination;
        candidate += suffix;
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) continue;
        file_ = open_file(candidate, "wb");
        if (!file_) {
            // A destination name close to the file system's limit leaves no
            // room for the suffix: fall back to a short name in its folder.
            candidate = destination.parent_path() / ("pending" + suffix);
            if (std::filesystem::exists(candidate, ec)) continue;
            file_ = open_file(candidate, "wb");
        }
        if (file_) {
            temporary_ = candidate;
            return true;
        }
        return false;
    }
    return false;
}

bool PendingFile::write(std::span<const uint8_t> bytes) {
    return write(bytes.data(), bytes.size());
}

bool PendingFile::write(const void* data, size_t size) {
    if (!file_ || failed_) return false;
    if (size == 0) return true;
    if (std::fwrite(data, 1, size, file_.get()) != size) failed_ = true;
    return !failed_;
}

bool PendingFile::seek(uint64_t offset) {
    if (!file_ || failed_) return false;
    // Offsets of our formats stay below 4 GiB; fseek takes a long.
    if (offset > static_cast<uint64_t>(LONG_MAX) ||
        std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0) {
        failed_ = true;
    }
    return !failed_;
}

bool PendingFile::close() {
    if (closed_) return !failed_;
    if (!file_) return false;
    if (!close_file(file_)) failed_ = true;
    closed_ = true;
    return !failed_;
}

bool PendingFile::commit() {
    if (!closed_ || failed_ || temporary_.empty()) return false;
    std::error_code ec;
    std::filesystem::rename(temporary_, destination_, ec);
    if (ec) return false;
    temporary_.clear();
    return true;
}

void PendingFile::discard() noexcept {
    file_.reset();
    if (!temporary_.empty()) {
        std::error_code ec;
        std::filesystem::remove(temporary_, ec);
        temporary_.clear();
    }
}

}  // namespace kopra::platform
