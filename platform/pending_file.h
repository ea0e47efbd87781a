#pragma once
// A file written under a temporary name beside its destination and renamed
// over the destination only when every byte is written and the file is
// closed without error. Until then an existing file of the destination's
// name is untouched; if the PendingFile is destroyed without a successful
// commit(), the temporary file is removed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/file.h"

namespace kopra::platform {

class PendingFile {
public:
    PendingFile() = default;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Creates the temporary file beside `destination`. False when it cannot
    // be created (the folder is missing or not writable).
    bool open(const std::filesystem::path& destination);

    bool is_open() const { return file_ != nullptr; }
    const std::filesystem::path& destination() const { return destination_; }
    const std::filesystem::path& temporary() const { return temporary_; }

    // Writes at the current position; false on a short write.
    bool write(std::span<const uint8_t> bytes);
    bool write(const void* data, size_t size);
    // Moves the write position; false when the seek fails.
    bool seek(uint64_t offset);

    // Closes the temporary file; false when the close reports an error
    // (buffered bytes that did not reach the disk).
    bool close();
    // Renames the closed temporary file over the destination. False when it
    // is still open, a previous step failed, or the rename fails.
    bool commit();
    // Removes the temporary file (done by the destructor when not committed).
    void discard() noexcept;

private:
    FilePtr file_;
    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    bool failed_ = false;
    bool closed_ = false;
};

}  // namespace kopra::platform
