#pragma once
// The packager's run: banner, settings, load step, build step, closing line,
// each exactly once and in this order, whatever the steps meet.
//
// Standard output carries exactly the console lines below, nothing else.
// Details of failures (which picture, why) go to the diagnostics stream
// (standard error) as "KOPRA: <path>: <reason>".

#include <filesystem>
#include <ostream>

#include "packager/run_state.h"
#include "packager/zip_handoff.h"

namespace kopra {

// The packager's console texts, exactly as printed.
namespace console {
inline constexpr char PROGRAM_NAME[] = "KOPRA";
inline constexpr char BANNER_RULE[] = "------------------------------------------------\n";
inline constexpr char BANNER_TITLE[] = " VELA Theme Resource Packager V0.1 (2008.08.22) \n";
inline constexpr char NO_THEME_FOLDER[] = "Error: Theme Folder does not exist\n";
inline constexpr char NOTHING_LOADED[] =
    "Error: There are no loaded theme Folder. Can't make Bin File\n";
inline constexpr char NO_PICTURES[] = "Error: There are no BMP images for packing\n";
inline constexpr char CANNOT_WRITE[] = "Error: Can't write Bin File\n";
inline constexpr char BIN_CREATED[] = "Succees: Bin file is created!!";  // no line end
inline constexpr char ZIP_CREATED[] = "Success: Zip file is created!!\n";
inline constexpr char ZIP_FAILED[] =
    "Success(1): Bin file is created, but failed to build Zip files\n";
inline constexpr char CLOSING_LINE[] = "All of processing is complented.\n";

// Diagnostics (standard error), after "KOPRA: <path>: ".
inline constexpr char PATTERN_MISSING[] =
    "theme folder 0 is missing; it is the pattern of every other theme";
inline constexpr char WORKING_FOLDER_UNKNOWN[] = "the working folder cannot be read";
inline constexpr char OUT_OF_MEMORY[] = "not enough memory to load the theme's pictures";
}  // namespace console

// The exit statuses: 0 after a successful outcome, 1 after any other.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;

// Where the run writes: `out` for the console lines, `err` for diagnostics.
struct Console {
    std::ostream& out;
    std::ostream& err;
};

// The three banner lines.
void print_banner(Console& console);

// The settings' fixed values: zip 1, compress 1, theme_count 0, loaded 0.
// Nothing else of `state` is touched.
void init_settings(RunState& state);

// The load step in `working_folder` (absolute): finds the theme folders,
// lists every present theme's pictures (theme 0 from its tree, the others by
// mirroring theme 0's list) and loads each theme's pictures into its group
// table, releasing each list once loaded. Prints NO_THEME_FOLDER when no
// theme folder is found, and one diagnostic line for each folder of theme
// 0's tree that cannot be listed and each picture that fails to load (both
// kept in state.load_failures; a file that fails for several themes is named
// once) and for a missing theme 0 while other themes exist.
void load_themes(RunState& state, const std::filesystem::path& working_folder, Console& console);

// The build step: checks what was loaded, writes Index.bin and every
// present theme's Theme.bin, hands them to the compressor when zip is 1, and
// prints exactly one outcome line. A run with any picture or folder that
// failed to load writes no file. Returns EXIT_OK after a successful outcome
// (ZIP_CREATED, or BIN_CREATED when zip is 0), EXIT_FAILED otherwise.
int build_theme_files(RunState& state, ZipTools& tools, Console& console);

// "All of processing is complented."
void print_closing_line(Console& console);

// The whole run in `working_folder`; returns the exit status.
int run_packager(const std::filesystem::path& working_folder, std::ostream& out,
                 std::ostream& err, ZipTools& tools);

}  // namespace kopra
