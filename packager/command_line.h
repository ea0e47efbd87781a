#pragma once
// KOPRA's command line: KOPRA [OPTIONS] [FOLDER].
//
//   --no-zip    the zip setting off: the files are written and not packed
//   --raw       the compress setting off: PRI0 images
//   --strict    every warning fails the build
//   --dither    error diffusion to 5-6-5 (pictures not already 16-bit)
//   --modern    PNG files and 108- or 124-byte BMP headers are read too
//   --matte RRGGBB (or --matte=RRGGBB)  the colour that pictures which are
//               not fully opaque are laid over; needs --modern
//   --max       ORB_ZIP packs at -12 (its strongest level) instead of -9
//   --output DIR (or --output=DIR)  the files are written under DIR, which
//               is created as needed; nothing is written in FOLDER. DIR may
//               not be a theme folder of FOLDER or lie inside one
//   --depfile FILE (or --depfile=FILE)  after a successful run, a dependency
//               file for Make and Ninja (depfile.h). FILE may not be a file
//               of the set being written, a picture being read or lie inside
//               a theme folder (output_guard.h), and its folder must exist
//               (or be DIR, which the run makes)
//   --jobs N, -j N (or --jobs=N, -jN)  at most N pictures loaded and N
//               compressors running at once; N is 1 or more
//   --quiet     nothing on standard output after a run that ends with
//               status 0 (any other run shows its lines); no progress line
//   --help      the usage text on standard output, status 0
//   --version   the program's name and version, status 0
//   --          what follows is the folder, even when it starts with "-"
//
// With no arguments the run is exactly the run in the current folder.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "packager/driver.h"

namespace kopra {

struct CommandLine {
    enum class Action { run, help, version, wrong };
    Action action = Action::run;
    RunOptions options;
    std::filesystem::path folder;  // empty: the current folder
    bool quiet = false;            // --quiet: standard output only after a failed run
    std::string problem;           // Action::wrong: what is wrong, the line after "KOPRA: "
};

// Reads the arguments (the program name not included). FOLDER must be a
// folder (a symbolic link to one counts). --help and --version win over
// everything after them but not over a wrong argument before them.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The whole program: --help and --version print their text, a wrong
// command line (the outputs checked against the inputs of the run in
// FOLDER or `current_folder` too) prints its reason and the usage on `err` and returns
// EXIT_USAGE without a banner; otherwise the run in FOLDER or in
// `current_folder`. `err_is_terminal`: `err` is a terminal, and the run
// draws its progress line there. Returns the exit status.
int run_command_line(const std::vector<std::string>& args, const std::filesystem::path& current_folder,
                     std::ostream& out, std::ostream& err, ZipTools& tools, bool err_is_terminal = false);

}  // namespace kopra
