#pragma once
// A file written under a temporary name beside its destination and renamed
// over the destination only when every byte is written and the file is
// closed without error. Until then an existing file of the destination's
// name is untouched; if the PendingFile is destroyed without a successful
// commit(), the temporary file is removed.
//
// The temporary name is the destination's name followed by
// ".tmp-<process id>-<8 hex digits>", so that it is known whose it is: the
// first PendingFile a process opens in a folder removes the temporary files
// that runs no longer running left there (killed outright, they could not
// clean up), and never one of a run that is still going. While it exists the
// temporary file is registered for removal on interruption (cleanup.h).
//
// Every step that fails records why, in words for the user: failure().

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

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

    // Makes every byte written so far durable (flushed and synced to the
    // disk); false when that fails.
    bool sync();
    // Closes the temporary file; false when the close reports an error
    // (buffered bytes that did not reach the disk).
    bool close();
    // Renames the closed temporary file over the destination. False when it
    // is still open, a previous step failed, or the rename fails.
    bool commit();
    // commit(), then makes the rename durable (syncs the folder). False
    // when either fails, and then a file the destination's name had is
    // back in its place (it is kept under a second, temporary name until
    // the sync is done); `renamed` tells whether the rename itself was
    // done (a failure after it is a failed write, not a failed create).
    bool commit_durably(bool* renamed = nullptr);
    // Removes the temporary file (done by the destructor when not committed).
    void discard() noexcept;

    // Why the first failed step failed, e.g. "cannot write the file: No space
    // left on device"; empty while nothing failed.
    const std::string& failure() const { return failure_; }

    // The suffix that marks a temporary file of ours, and whether a file name
    // carries one; then `pid` is the process that made it.
    static std::string temporary_suffix(uint64_t pid, uint32_t tag);
    static bool is_temporary_name(const std::string& name, uint64_t& pid);

private:
    FilePtr file_;
    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    std::string failure_;
    int cleanup_slot_ = -1;
    bool failed_ = false;
    bool closed_ = false;

    void fail(const char* what, const std::string& reason);
    bool try_create(const std::filesystem::path& candidate, Error& reason);
};

// Writes `bytes` as the file `destination`, whole and durable: under a
// temporary name beside it, synced, closed, renamed into place and its
// folder synced. False with the failed step in `file.failure()`; an
// earlier file of that name is then untouched (but for a failed sync of
// the folder after the rename).
bool write_file_durably(const std::filesystem::path& destination, std::span<const uint8_t> bytes, PendingFile& file);

// Removes the temporary files in `folder` whose runs are no longer running.
// Returns how many were removed. PendingFile::open calls it once per folder
// and process.
int remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace kopra::platform
