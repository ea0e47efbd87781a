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
// runs are started before any is waited for, so they work at the same time.
// A run succeeded when it exited with status 1 (the compressor's success
// status) and its packed file "<file>.gz" exists and gives the file's size
// in its size field; only then is the uncompressed file removed.

#include <array>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "packager/image_list.h"
#include "platform/process.h"

namespace kopra {

inline constexpr char COMPRESSOR_PROGRAM[] = "ORB_ZIP";
inline constexpr char COMPRESS_OPTION[] = "-c";
inline constexpr char COMPRESS_LEVEL_OPTION[] = "-9";
inline constexpr int COMPRESSOR_SUCCESS_STATUS = 1;
inline constexpr char PACKED_SUFFIX[] = ".gz";
// The program name that starts the hand-off's lines on standard error.
inline constexpr char HANDOFF_REPORTER[] = "KOPRA";

// What the hand-off needs from outside: the way to start programs, the
// compressor's program file (empty when it was not found) and where to
// report runs that failed.
struct ZipTools {
    platform::ProcessLauncher& launcher;
    std::filesystem::path compressor;
    std::ostream& diagnostics;
};

// The files to hand off, relative to the working folder, in start order.
std::vector<std::filesystem::path> handoff_files(const std::array<int, THEME_SLOTS>& present);

// Packs Index.bin and every present theme's Theme.bin with the compressor,
// all runs at once, and waits for each. Returns 1 when every packed file
// exists (the uncompressed files are then removed), 0 when any run could not
// start or failed (its uncompressed file stays, and one line on
// `diagnostics` names it, followed by the run's own output). The compressor's
// output never reaches standard output. The caller's current directory is
// not changed.
int zip_theme_files(const std::array<int, THEME_SLOTS>& present,
                    const std::filesystem::path& working_folder, ZipTools& tools);

}  // namespace kopra
