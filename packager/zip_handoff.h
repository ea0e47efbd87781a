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
// exactly the file: unpacked in memory with the compressor's own library,
// its size field gives the file's size, its stream is complete, nothing
// follows it and every byte equals the file's. Only then is the uncompressed file removed: an exit
// status alone cannot tell this run's packed file from a stale one of an
// earlier run, or from one cut short or with bytes after its stream.

#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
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

// What the hand-off needs from outside: the way to start programs, the
// compressor's program file (empty when it was not found) and where to
// report runs that failed.
struct ZipTools {
    platform::ProcessLauncher& launcher;
    std::filesystem::path compressor;
    std::ostream& diagnostics;
};

// The files to hand off, relative to the working folder, in start order.
std::vector<std::filesystem::path> handoff_files(const std::array<bool, THEME_SLOTS>& present);

// Whether the packed file beside `source` (its name with PACKED_SUFFIX)
// holds exactly `source`. Reads the packed file whole and unpacks it into
// room of the source's size; the source is compared a block at a time.
// False with `error` naming the first thing that differs: the size field, a
// stream that is damaged, cut short or longer than the file, the offset
// where bytes after the stream begin, or the first offset whose byte differs
// (format); or why the check could not be made: no packed file, a file that
// cannot be read (io), not enough memory (memory). A source that is gone
// gives the message SOURCE_DISAPPEARED.
bool check_packed_file(const std::filesystem::path& source, Error& error);

// check_packed_file for every source, in the same order: each entry is empty
// when that packed file holds its file, else what its check found. The
// checks are independent, so they run side by side (one worker per
// processor, or `jobs` when it is not 0): the compressor runs end at about
// the same time, and one check after another would add up after the last of
// them. A check that cannot get
// memory gives "not enough memory to check the packed file".
std::vector<std::optional<Error>> check_packed_files(const std::vector<std::filesystem::path>& sources,
                                                     size_t jobs = 0);

// The number of jobs that run at once: `jobs`, or one per processor thread
// when it is 0.
size_t job_limit(unsigned jobs);

// Packs Index.bin and every present theme's Theme.bin with the compressor,
// at most `jobs` runs at once (0: all at once), and waits for each; the
// checks run `jobs` side by side (0: one per processor thread).
// `themes_packed`, when given, counts the Theme.bin runs that ended. True when every packed file holds
// its file (the uncompressed files are then removed); false when any run
// could not start, failed or left a packed file that does not hold its file
// (its uncompressed file stays, and one line on `diagnostics` names it and
// says why, followed by the run's own output). The compressor's output never
// reaches standard output. The caller's current directory is not changed.
// Every run is started with `level_option` ("-9" or "-12").
bool zip_theme_files(const std::array<bool, THEME_SLOTS>& present,
                     const std::filesystem::path& working_folder, ZipTools& tools,
                     const char* level_option = COMPRESS_LEVEL_OPTION, unsigned jobs = 0,
                     std::atomic<size_t>* themes_packed = nullptr);

}  // namespace kopra
