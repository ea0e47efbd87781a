#pragma once
// The hand-off of the written files to the compressor ORB_ZIP.

#include <array>
#include <filesystem>
#include <ostream>

#include "packager/image_list.h"
#include "platform/process.h"

namespace kopra {

// What the hand-off needs from outside: the way to start programs, the
// compressor's program file (empty when it was not found) and where to
// report runs that failed.
struct ZipTools {
    platform::ProcessLauncher& launcher;
    std::filesystem::path compressor;
    std::ostream& diagnostics;
};

// Packs Index.bin and every present theme's Theme.bin with the compressor,
// all runs at once, and waits for each. Returns 1 when every packed file
// exists (the uncompressed files are then removed), 0 when any run could not
// start or failed (its uncompressed file stays).
int zip_theme_files(const std::array<int, THEME_SLOTS>& present,
                    const std::filesystem::path& working_folder, ZipTools& tools);

}  // namespace kopra
