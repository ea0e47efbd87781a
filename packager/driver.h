#pragma once
// The packager's run: banner, settings, load step, build step, closing line,
// each exactly once and in this order, whatever the steps meet.
//
// Standard output carries exactly the console lines below, nothing else.
// Details of failures (which picture, why) go to the diagnostics stream
// (standard error) as "KOPRA: <path>: <reason>".

#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "packager/depfile.h"
#include "packager/picture/picture_options.h"
#include "packager/progress.h"
#include "packager/groups.h"
#include "packager/image_list.h"
#include "packager/zip_handoff.h"
#include "platform/file_system.h"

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
inline constexpr char NO_THEME_FOLDER_HERE[] = "holds no theme folder: KOPRA packs the folders 0 to 9 in it";
inline constexpr char WORKING_FOLDER_UNKNOWN[] = "the working folder cannot be read";
inline constexpr char OUT_OF_MEMORY[] = "not enough memory to load the theme's pictures";
// Anything else that stops a theme's load part-way, with its own words.
inline constexpr char LOAD_STOPPED[] = "loading the theme's pictures stopped: %s";
inline constexpr char AMBIGUOUS_NAME[] =
    "several names match \"%s\" when case is ignored, and none exactly: %s";

// The command line. --help prints USAGE on standard output; a wrong
// command line prints "KOPRA: <reason>" and USAGE on standard error.
inline constexpr char USAGE[] =
    "Usage: KOPRA [OPTIONS] [FOLDER]\n"
    "Packs the theme folders 0 to 9 of FOLDER (default: the current folder) into\n"
    "Index.bin.gz and one Theme.bin.gz in each theme folder.\n"
    "  --no-zip   write Index.bin and the Theme.bin files; do not pack them with ORB_ZIP\n"
    "  --raw      store every picture unencoded, as a PRI0 image\n"
    "  --strict   count every warning as a failure: nothing is written, exit status 1\n"
    "  --dither   cut colours to the 16-bit screen with error diffusion (pictures whose\n"
    "             file is 16-bit are kept as they are)\n"
    "  --modern   read PNG files (names ending in \"png\") and BMP files with 108- or\n"
    "             124-byte headers too\n"
    "  --matte RRGGBB  lay pictures that are not fully opaque over this colour (hex);\n"
    "             without it such a picture fails; needs --modern\n"
    "  --max      pack with ORB_ZIP's strongest level (-12) instead of -9: smaller, slower\n"
    "  --budget SIZE  fail, writing nothing, when the packed set (the .bin files with\n"
    "             --no-zip) would be larger than SIZE bytes (K: 1024, M: 1024 x 1024)\n"
    "  --output DIR   write the files under DIR (created as needed), nothing in FOLDER\n"
    "  --depfile FILE after a successful run, write FILE: the files made and every\n"
    "             picture and folder read, as a rule for Make and Ninja\n"
    "  -j N, --jobs N  load at most N pictures and run at most N ORB_ZIP at once\n"
    "             (default: one picture per processor thread, every ORB_ZIP at once)\n"
    "  --quiet    print nothing on standard output when the run succeeds, and no\n"
    "             progress line; a failed run prints its lines as without it\n"
    "  --help     print this text\n"
    "  --version  print the program's name and version\n"
    "Warnings and details go to standard error.\n"
    "Exit status: 0 after success, 1 after a failed run, 2 for a wrong command line.\n";
inline constexpr char VERSION_LINE[] = "KOPRA " KOPRA_VERSION " (KOPRA tool chain)\n";
inline constexpr char UNKNOWN_OPTION[] = "unknown option %s";
inline constexpr char SECOND_FOLDER[] = "more than one folder given: %s";
inline constexpr char NOT_A_FOLDER[] = "not a folder";
inline constexpr char MATTE_MISSING[] = "--matte needs a colour, RRGGBB";
inline constexpr char MATTE_WRONG[] = "--matte %s: the colour must be six hexadecimal digits, RRGGBB";
inline constexpr char BUDGET_MISSING[] = "--budget needs a size in bytes, K or M";
inline constexpr char BUDGET_WRONG[] =
    "--budget %s: the size must be whole bytes, or a number followed by K (1024) or M (1024 x 1024)";
inline constexpr char OUTPUT_MISSING[] = "%s needs a folder";
inline constexpr char DEPFILE_MISSING[] = "%s needs a file name";
inline constexpr char JOBS_MISSING[] = "%s needs a number, 1 or more";
inline constexpr char JOBS_WRONG[] = "%s %s: the number of jobs must be a whole number, 1 or more";
inline constexpr char MATTE_WITHOUT_MODERN[] =
    "--matte applies to the pictures that --modern reads: give --modern too";
// An output that would write over or into what the run reads or writes:
// "--depfile FILE: " or "--output DIR: " and one of these.
inline constexpr char NAMES_SET_FILE[] = "names a file of the set being written";
inline constexpr char NAMES_PICTURE[] = "names a picture being read";
inline constexpr char IN_THEME_FOLDER[] = "is a theme folder being read, or lies inside one";
// A --depfile whose folder is not there: "--depfile FILE: " and this, with the folder.
inline constexpr char DEPFILE_FOLDER_MISSING[] = "its folder %s does not exist";
inline constexpr char DEPFILE_FOLDER_NOT_FOLDER[] = "its folder %s is not a folder";

// Warnings (standard error), "KOPRA: warning: <path>: " and one of these.
inline constexpr char WARNING_REPORTER[] = "KOPRA: warning";
inline constexpr char UNUSED_PICTURE[] = "never used: theme 0 has no picture at this place";
inline constexpr char UNUSED_FOLDER[] = "never used: theme 0 has no folder at this place";
inline constexpr char NOT_TAKEN[] =
    "looks like a picture but is not taken: only names ending in \"bmp\" (lower case) are";
// NOT_TAKEN for a name ending in "png" (lower case) without --modern.
inline constexpr char NOT_TAKEN_PNG[] =
    "looks like a picture but is not taken: only names ending in \"bmp\" (lower case) are; "
    "--modern takes names ending in \"png\" too";
// UNUSED_PICTURE for a file whose name differs from that of theme 0's
// picture at this place only in its extension (in any case): theme 0's file.
inline constexpr char UNUSED_OTHER_EXTENSION[] =
    "never used: theme 0's picture at this place is %s; an own picture takes its file name";
// NOT_TAKEN under --modern, where names ending in "png" are pictures too.
inline constexpr char NOT_TAKEN_MODERN[] =
    "looks like a picture but is not taken: only names ending in \"bmp\" or \"png\" (lower case) are";
inline constexpr char SIZE_DIFFERS[] = "is %d x %d, but theme 0's picture at this place (%s) is %d x %d";
inline constexpr char GROUP_NAMES_ALIKE[] =
    "the index keeps this folder's group name as \"%s\", as it keeps group \"%s\": "
    "the device cannot tell them apart";
inline constexpr char PICTURE_NAMES_ALIKE[] =
    "the index keeps this picture's name as \"%s\" in group \"%s\", as it keeps that of %s: "
    "the device cannot tell them apart";
inline constexpr char UNREADABLE_OWN[] = "cannot be read (%s); theme 0's picture stands in";
// The closing line of a run with warnings: "KOPRA: warning: " and this.
inline constexpr char WARNING_COUNT[] = "%u warnings in all";
inline constexpr char ONE_WARNING[] = "1 warning in all";
inline constexpr char STRICT_NOTE[] = "; --strict counts them as failures";
}  // namespace console

// The exit statuses: 0 after a successful outcome, 1 after any other, 2
// for a wrong command line.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// What the command line can change. The defaults are the run as it is
// started with no arguments.
struct RunOptions {
    bool zip = true;           // false: the files are written and not handed to ORB_ZIP
    bool compress = true;      // false: every picture is stored as its PRI0 image
    bool strict = false;       // true: every warning fails the build like a picture that fails
    bool max_level = false;    // true: ORB_ZIP packs at its strongest level (-12), not -9
    bool warning_scan = true;  // false: no scan of the theme trees and no checks of the
                               // loaded pictures (for timing the scan alone)
    PictureOptions picture;    // --dither, --modern, --matte; the default reads as always
    std::optional<uint64_t> budget;  // --budget: the packed set's largest size in bytes
    std::filesystem::path output_folder;  // --output: where the files go; empty: the working folder
    std::filesystem::path depfile;        // --depfile: the dependency file to write; empty: none
    unsigned jobs = 0;         // --jobs: at most this many pictures loaded and compressors
                               // running at once; 0: pictures one per processor thread,
                               // every compressor run at once
    bool progress = false;     // draw the progress line on the diagnostics stream (a terminal)
};

// Where the run writes: `out` for the console lines, `err` for diagnostics.
struct Console {
    std::ostream& out;
    std::ostream& err;
};

// What stopped a theme's load part-way, for the theme's folder: std::bad_alloc
// is OUT_OF_MEMORY; anything else is LOAD_STOPPED with its own words.
Error load_stopped(const std::exception& why, const std::filesystem::path& theme_folder);

// The three banner lines.
void print_banner(Console& console);

// What the load step makes: the theme folders found and, for each present
// theme, its group table, with every failure and warning met on the way.
struct LoadedThemes {
    std::filesystem::path working_folder;  // absolute
    int theme_count = 0;                   // theme folders found
    bool loaded = false;                   // the load found a theme folder and ran to its end
    std::array<bool, THEME_SLOTS> present{};
    std::array<GroupTable, THEME_SLOTS> group_tables;
    std::vector<Error> load_failures;  // folders and pictures that failed to load, in load order
    std::vector<Error> warnings;       // what the author should know, in the order found
    RunInputs inputs;                  // with options.depfile: every folder listed, every picture read
};

// The load step in `working_folder` (absolute): finds the theme folders,
// lists every present theme's pictures (theme 0 from its tree, the others by
// mirroring theme 0's list) and loads them into each theme's group table.
// Each picture file is read and decoded once, however many themes use it
// (theme 0's file stands in for every theme without its own), on the worker
// pool. Prints NO_THEME_FOLDER when no theme folder is found, and one
// diagnostic line for each folder of theme 0's tree that cannot be listed
// and each picture that fails to load (a file that fails for several themes
// is named once) and for a missing theme 0 while other themes exist. A name
// of theme 1 to 9 that is ambiguous (several names alike but for case, none
// exact) fails like a picture. Each warning is printed as it is found;
// `options.warning_scan` false leaves out the scan of the theme trees and
// the checks of the loaded pictures.
// At most options.jobs pictures load at once (0: one per processor thread).
// `progress`, when given, counts the pictures and stands on the terminal
// while they load.
LoadedThemes load_themes(const std::filesystem::path& working_folder, const RunOptions& options,
                         Console& console, ProgressLine* progress = nullptr);

// The build step: checks what was loaded, writes Index.bin and every
// present theme's Theme.bin, hands them to the compressor when options.zip
// is on (each packed file checked against the bytes written here), and
// prints exactly one outcome line. A run with any picture or folder that
// failed to load, or with a warning under options.strict, writes no file.
// Returns EXIT_OK after a successful outcome (ZIP_CREATED, or BIN_CREATED
// when zip is off), EXIT_FAILED otherwise.
// The output folder (options.output_folder when it is set, else the working
// folder) is held for the run from before anything is written until the new
// set stands: through `held` when the caller took it, else taken here (a
// folder another run holds fails like a write failure). At most
// options.jobs compressor runs at once (0: all). `progress`, when given,
// stands on the terminal during the hand-off, whose own lines follow once it
// is erased.
// `depfile`, when given, is a dependency file written beside its place: it
// is renamed into place right after the set is committed, when the outcome
// is a success.
int build_theme_files(const LoadedThemes& themes, const RunOptions& options, ZipTools& tools,
                      Console& console, platform::FolderLock* held = nullptr, ProgressLine* progress = nullptr,
                      platform::PendingFile* depfile = nullptr);

// "All of processing is complented."
void print_closing_line(Console& console);

// The whole run in `working_folder`; returns the exit status. A run with
// warnings ends with one line on `err` giving their number.
int run_packager(const std::filesystem::path& working_folder, std::ostream& out,
                 std::ostream& err, ZipTools& tools, const RunOptions& options = {});

}  // namespace kopra
