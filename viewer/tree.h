#pragma once
// Writing a checked theme set back as the folder tree that KOPRA packs into
// the same files (KOPRA_VIEW --tree DIR).
//
// What the tree holds: DIR/N for every present theme N and DIR/KOPRA.txt
// (its first line the KOPRA options the set needs, then a few lines for the
// reader). Theme 0 holds every picture; theme N only the pictures whose
// image differs from theme 0's, at the same place, so that theme 0's stand
// in for the others as KOPRA takes them. Each picture is a 16-bit BMP with
// 5-6-5 colour masks, whose pixels KOPRA copies as they are (with or without
// --dither), or, where its file name ends in "png", a PNG of 8-bit channels
// widened by bit replication, which KOPRA cuts back to the same 5-6-5 values.
//
// Where the pictures go. KOPRA files a picture under the name of the folder
// that directly holds it ("0" for one directly in the theme folder), makes
// the groups in the order their names first arrive, and takes the items of
// every folder in its fixed order (name_order_less). So:
//   - plain layout: each group is a folder of its name directly in the
//     theme folder, group "0"'s pictures lie directly in the theme folder;
//     taken when KOPRA's walk of it gives back the index's order;
//   - ordered layout otherwise: the pictures are cut into runs, a run being
//     the longest stretch of one group's pictures whose file names rise in
//     the fixed order and of which no two are equal upper-case folded; a
//     run lies in <k>/<group>/, the ordering folders numbered from 1 in one
//     width ("01" ... "12"). Runs share one ordering folder while their
//     group folders' names rise and differ when folded. Ordering folders
//     hold folders only, so they are never groups themselves.
// Either layout is walked as KOPRA walks it before anything is written, and
// must give back the index's groups and pictures in order, every folder
// free of two names the file system could take as one.
//
// Names. A picture's file takes its stored name when that ends in "bmp" or
// "png"; a stored name that fills the index's 39 bytes may have been cut,
// so it gets ".bmp" added (KOPRA stores its first 39 bytes again). A group
// folder takes the group's stored name; a group name that fills the 11
// bytes and is repeated (two folders cut to one stored name) gets "~2",
// "~3" ... on its later groups. Refused, naming the picture or group and the
// reason: a name no file can have (empty, only dots, a "/"; on Windows also
// a character Windows refuses, a trailing dot or space, a device name), a
// short picture name ending neither in "bmp" nor "png" (KOPRA would take no
// such file), two groups of one short name (KOPRA gathers them into one),
// an index without pictures.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"
#include "viewer/index_file.h"
#include "viewer/report.h"
#include "viewer/theme_set.h"

namespace kopra::viewer {

// One picture's file, relative to a theme folder, as name parts.
struct TreeFile {
    std::vector<std::string> parts;
    bool png = false;
};

struct TreePlan {
    std::vector<std::vector<std::string>> folders;  // every folder, a parent before its items
    std::vector<std::vector<TreeFile>> files;       // [group][picture]
    bool png = false;      // some picture is a PNG file: the set packs with --modern
    bool ordered = false;  // the ordered layout was needed
};

// Whether names are checked as Windows takes them, on this system.
#ifdef _WIN32
inline constexpr bool WINDOWS_NAMES = true;
#else
inline constexpr bool WINDOWS_NAMES = false;
#endif

// Lays out the tree of `index`. Returns true with `plan`, or false with
// `error` (kind format; its path the group or "group/picture" concerned).
bool plan_tree(const IndexFile& index, bool windows_names, TreePlan& plan, Error& error);

// KOPRA's walk of a planned theme folder: for each picture in the order
// KOPRA meets it, the name of the group KOPRA files it under and its file
// name. For the plan's own check and for tests.
struct WalkedPicture {
    std::string group;
    std::string file;
    std::string path;  // relative to the theme folder, "/" between names
};
std::vector<WalkedPicture> walk_like_kopra(const std::vector<TreeFile>& files);

// The 16-bit BMP file (40-byte header, 5-6-5 colour masks, rows bottom-up)
// of `width` x `height` pixels, rows from the top.
void make_bmp565(int32_t width, int32_t height, const std::vector<uint16_t>& pixels, std::vector<uint8_t>& file);

// The KOPRA options a planned set packs back with, for a set of PRI0 images
// (`raw`) or not: "--raw --modern" or "--modern". --modern packs the tree as
// written into the same bytes, and reads what image editors save over it.
std::string tree_options(const TreePlan& plan, bool raw);

// The KOPRA.txt text: the options on the first line, then what the folder
// holds and how to pack it; for a set read from unpacked files (not
// `packed`) also that --no-zip gives those again.
std::string tree_readme(const TreePlan& plan, bool raw, bool packed);

// What a written tree holds.
struct TreeWritten {
    unsigned files = 0;   // picture files
    std::string options;  // tree_options
};

// Checks the set as a plain run does and writes its tree as `dir`, which
// must not exist or be an empty folder; it is made beside as a temporary
// folder and renamed into place when whole. `sound` tells whether the
// check passed (then `reports` holds its reports). Returns false with `error` when the set is unsound
// or its tree cannot be planned or written; nothing is left at `dir` then.
// `also` and `theme_read` go to the check beside the tree's own work, so
// that other outputs are made in the same pass (check_pictures).
bool check_and_write_tree(const ThemeSet& set, const std::filesystem::path& dir,
                          std::vector<PictureReport>& reports, bool& sound, TreeWritten& written, Error& error,
                          const CheckedPictureVisitor& also = {}, const ThemeFileVisitor& theme_read = {});

}  // namespace kopra::viewer
