#pragma once
// Every text that KOPRA_VIEW prints, in one place so that tests can compare
// them exactly. "%s"/"%d"/"%u" parts are filled by the summary writer.

namespace kopra::viewer::text {

inline constexpr char PROGRAM[] = "KOPRA_VIEW";
// An output folder another run holds, after "KOPRA_VIEW: <folder>: ".
inline constexpr char FOLDER_BUSY_BEFORE[] = "another run";
inline constexpr char FOLDER_BUSY_AFTER[] = " is writing into this folder; nothing was changed";

inline constexpr char USAGE[] =
    "Usage: KOPRA_VIEW [--html OUTDIR] [--extract OUTDIR] [--tree DIR] [--sizes] [--sizes-csv FILE]\n"
    "                  [--against OLD] [FOLDER]\n"
    "Checks the packed theme set in FOLDER (default: the current folder) and\n"
    "prints what it holds.\n"
    "  --html OUTDIR     also writes a preview page, OUTDIR/index.html\n"
    "  --extract OUTDIR  also writes every picture as OUTDIR/N/group/name.png\n"
    "  --tree DIR        also writes the theme folders that KOPRA packs back into\n"
    "                    the same set, as DIR (a new or empty folder)\n"
    "  --sizes           also prints what each picture adds to its packed theme file\n"
    "  --sizes-csv FILE  also writes those figures to FILE as CSV\n"
    "  --against OLD     with --sizes or --sizes-csv: what changed against the set\n"
    "                    in the folder OLD, instead of the figures alone\n"
    "  --version         prints the program's name and version\n"
    "Exit status: 0 when the set is sound, 1 when it is not or output failed,\n"
    "2 for a wrong command line.\n";

inline constexpr char VERSION_LINE[] = "KOPRA_VIEW " KOPRA_VERSION " (KOPRA tool chain)\n";

// Summary lines.
inline constexpr char SET_LINE[] = "Theme set in %s\n";
inline constexpr char INDEX_LINE[] = "Index: %s, %u groups, %u pictures\n";
inline constexpr char THEMES_LINE[] = "Themes: %s; %s bytes each\n";  // "0 (0/Theme.bin.gz), 1 (...)"
inline constexpr char GROUP_LINE[] = "Group %u of %u: %s, data at %u, pictures: %u\n";
inline constexpr char PICTURE_LINE[] = "  %s  at %s  span %u  %d x %d  %s  own: %s\n";
inline constexpr char NO_OWN[] = "-";
inline constexpr char SOUND_LINE[] = "Sound: %u themes, %u groups, %u pictures\n";
inline constexpr char PAGE_LINE[] = "Page written: %s\n";
inline constexpr char EXTRACT_LINE[] = "Pictures written: %u PNG files in %s\n";
inline constexpr char TREE_LINE[] = "Tree written: %u picture files in %s; pack it with: KOPRA%s\n";
inline constexpr char CSV_LINE[] = "Sizes written: %s\n";
inline constexpr char EMPTY_SKIPPED_LINE[] = "Skipped %u pictures with no pixels (no PNG can hold them)\n";

// Command-line faults (on standard error, after "KOPRA_VIEW: ").
inline constexpr char MISSING_OUTDIR[] = "%s needs an output folder";
inline constexpr char MISSING_CSV_FILE[] = "%s needs a file name";
inline constexpr char UNKNOWN_OPTION[] = "unknown option %s";
inline constexpr char MISSING_AGAINST[] = "%s needs the folder of the set to compare with";
inline constexpr char AGAINST_ALONE[] = "--against compares the packed sizes: give --sizes or --sizes-csv too";
inline constexpr char CSV_IS_AGAINST_FILE[] =
    "--sizes-csv %s: is a file of the set given with --against, which is only read";
inline constexpr char TOO_MANY_FOLDERS[] = "more than one folder given";
// An output that would write over or into the set being checked:
// "--extract OUTDIR: " (or the other output option and its value) and one of these.
inline constexpr char NAMES_SET_FILE[] = "names a file of the set being checked";
inline constexpr char IN_THEME_FOLDER[] = "is a theme folder of the set being checked, or lies inside one";
inline constexpr char INTO_THEME_FOLDERS[] =
    "is the set's folder: the pictures would be written into its theme folders";

// What runs short when memory cannot be had anywhere else but in the run as
// a whole ("KOPRA_VIEW: FOLDER: not enough memory for checking the set").
inline constexpr char WHOLE_RUN[] = "checking the set";

// HTML page.
inline constexpr char PAGE_TITLE[] = "Theme set preview";
inline constexpr char PAGE_FILE[] = "index.html";
inline constexpr char OWN_VERSION[] = "own version";
inline constexpr char PATTERN_VERSION[] = "theme 0, the pattern";
inline constexpr char SAME_AS_PATTERN[] = "as theme 0";
inline constexpr char NO_PIXELS[] = "no pixels";

}  // namespace kopra::viewer::text
