#pragma once
// The hand-off of the written files to the compressor ORB_ZIP.
//
// One compressor run per file, each started directly (no shell) with the
// working folder as its current directory and the arguments
//
//   Index.bin           -c -9 Index.bin
//   <n>/Theme.bin       -c -9 <n>/Theme.bin   (the system's own separator)
//
// in the order: the index, then the present themes in ascending order. All
// runs are started before any is waited for, so they work at the same time,
// unless the caller sets a job limit: then a run starts only when fewer than
// that many are under way, the earliest being waited for first.
// A run succeeded when it exited with status 1 (the compressor's success
// status) and its packed file (the file's name with PACKED_SUFFIX) holds
// exactly the bytes that were written into the file: unpacked in memory, its
// size field gives their number, its stream is complete, nothing follows it
// and every byte equals the written one. Only then is the uncompressed file
// removed: an exit status alone cannot tell this run's packed file from a
// stale one of an earlier run, or from one cut short or with bytes after its
// stream, and the file on disk may have been changed since it was written.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <span>
#include <ostream>
#include <string>
#include <vector>

#include "common/error.h"
#include "format/packed_file.h"
#include "packager/image_list.h"
#include "platform/process.h"

namespace kopra {

inline constexpr char COMPRESSOR_PROGRAM[] = "ORB_ZIP";
inline constexpr char COMPRESS_OPTION[] = "-c";
inline constexpr char COMPRESS_LEVEL_OPTION[] = "-9";
// The compressor's strongest level, for the smallest files (KOPRA --max).
inline constexpr char MAX_LEVEL_OPTION[] = "-12";
// The same two levels as numbers, for packing in memory what ORB_ZIP will write.
inline constexpr int PACK_LEVEL_DEFAULT = 9;
inline constexpr int PACK_LEVEL_STRONGEST = 12;
inline constexpr int COMPRESSOR_SUCCESS_STATUS = 1;
// The program name that starts the hand-off's lines on standard error.
inline constexpr char HANDOFF_REPORTER[] = "KOPRA";

// Diagnostics (standard error) of a run that failed, after
// "KOPRA: <file>: ".
inline constexpr char PACKED_MISMATCH[] = " does not hold the file: ";
inline constexpr char KEPT_UNCOMPRESSED[] = "; the file stays uncompressed";
inline constexpr char SOURCE_DISAPPEARED[] =
    "the file disappeared while it was being packed, so nothing is deleted and its packed "
    "file is not trusted";

// How long one compressor run may take: `base` plus `per_mib` for every
// MiB of its file, counted from its start. A run still going then is stopped
// and fails like a run that exits with a failure: its file stays
// uncompressed.
struct CompressorTimeLimit {
    std::chrono::milliseconds base{60'000};
    std::chrono::milliseconds per_mib{1'000};

    // The limit for a file of `bytes` bytes (a part of a MiB counts in full).
    std::chrono::milliseconds for_size(uint64_t bytes) const {
        const uint64_t mib = (bytes + (uint64_t{1} << 20) - 1) >> 20;
        return base + per_mib * static_cast<int64_t>(mib);
    }
};

// What the hand-off needs from outside: the way to start programs, the
// compressor's program file (empty when it was not found), where to report
// runs that failed, and each run's time limit.
struct ZipTools {
    platform::ProcessLauncher& launcher;
    std::filesystem::path compressor;
    std::ostream& diagnostics;
    CompressorTimeLimit time_limit = {};
};

// The files to hand off, relative to the working folder, in start order.
std::vector<std::filesystem::path> handoff_files(const std::array<bool, THEME_SLOTS>& present);

// One file to hand off: its name relative to the working folder and the
// bytes that were written into it, kept in memory until its packed file has
// been checked against them.
struct WrittenFile {
    std::filesystem::path file;
    std::vector<uint8_t> bytes;
};

// What the check of one packed file found.
enum class CheckResult {
    holds,        // the packed file holds exactly the written bytes
    differs,      // it does not, or it could not be checked (the error says which)
    source_gone,  // the uncompressed file vanished while it was packed: nothing is trusted
};

// Whether the packed file beside `source` (its name with PACKED_SUFFIX)
// holds exactly `written`, the bytes written into `source`: whatever
// `source` holds now is never read. Reads the packed file whole and unpacks
// it with libdeflate into room of the written size. `error` names the first
// thing that differs: the size field, a stream that is damaged (its Adler-32
// included), cut short or longer than the file, the offset where bytes after
// the stream begin, or the first offset whose byte differs (format); or why
// the check could not be made: no packed file, one that cannot be read (io),
// not enough memory (memory). A source that is gone gives source_gone with
// the message SOURCE_DISAPPEARED.
CheckResult check_packed_bytes(const std::filesystem::path& source, std::span<const uint8_t> written,
                               Error& error);

// check_packed_bytes with the bytes `source` holds now, for a file whose
// written bytes were not kept. True when the packed file holds them.
bool check_packed_file(const std::filesystem::path& source, Error& error);

// check_packed_file for every source, side by side on the worker pool, in
// the same order: each entry is empty when that packed file holds its file,
// else what its check found.
std::vector<std::optional<Error>> check_packed_files(const std::vector<std::filesystem::path>& sources);

// Packs every written file with the compressor, all runs at once (at most
// `jobs` at once when it is not 0, with as many checking workers), in the
// order given (handoff_files' order), and waits for each; each packed file
// is checked against its written bytes as soon as its run has ended, while
// later runs still go. True when every packed file holds its file (the
// uncompressed files are then removed); false when any run could not start,
// failed or left a packed file that does not hold its file (its
// uncompressed file stays, and one line on `diagnostics` names it and says
// why, followed by the run's own output, cut to its first and last part
// when it is long). The compressor's output never reaches standard output.
// The caller's current directory is not changed. Every run is started with
// `level_option` ("-9" or "-12"). `themes_packed`, when given, counts the
// Theme.bin runs that have ended.
bool zip_theme_files(std::vector<WrittenFile> written, const std::filesystem::path& working_folder,
                     ZipTools& tools, const char* level_option = COMPRESS_LEVEL_OPTION, unsigned jobs = 0,
                     std::atomic<size_t>* themes_packed = nullptr);

// The same for Index.bin and every present theme's Theme.bin as they are
// now: each is read whole before any run starts, and its packed file is
// checked against those bytes.
bool zip_theme_files(const std::array<bool, THEME_SLOTS>& present,
                     const std::filesystem::path& working_folder, ZipTools& tools,
                     const char* level_option = COMPRESS_LEVEL_OPTION);

}  // namespace kopra
