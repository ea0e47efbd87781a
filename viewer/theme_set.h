#pragma once
// A packed theme set as it lies in a folder: Index.bin (or Index.bin.gz) and
// in each theme folder "0" to "9" its Theme.bin (or Theme.bin.gz). Packed
// files are unpacked in memory through the compressor's library.
//
// Checking a set means: the index and every theme file are read and checked
// (index_file.h); every theme file has the size the index gives; each span of
// each theme holds an image (RLE4, or PRI0 of depth 16) that decodes to
// exactly its width x height pixels and fits in the span, followed only by
// 0x50 fill bytes up to the span's end. The first fault ends the check.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "packager/picture/rle_decode.h"
#include "viewer/index_file.h"

namespace kopra::viewer {

inline constexpr int VIEW_THEME_SLOTS = 10;

struct ThemeData {
    int slot = 0;
    std::string file;            // as shown to the user: "3/Theme.bin.gz"
    std::vector<uint8_t> bytes;  // unpacked
};

struct ThemeSet {
    std::filesystem::path folder;
    std::string index_file;     // "Index.bin" or "Index.bin.gz"
    IndexFile index;
    std::vector<ThemeData> themes;  // present themes in slot order; theme 0 first
};

// Reads the file `name` in `folder`, or its packed form `name`.gz, unpacking
// it. When both exist the packed one is read, and the plain one must hold the
// same bytes. Returns false with `error` when neither exists or one cannot be
// read or unpacked; `shown` gets the name of the file read ("3/Theme.bin.gz"
// style, relative to `folder`).
bool read_set_file(const std::filesystem::path& folder, const std::string& name,
                   std::vector<uint8_t>& bytes, std::string& shown, Error& error);

// Unpacks a packed file's bytes; `file` names it in the error. Refuses a
// size field that differs from the unpacked size.
bool unpack_set_file(std::span<const uint8_t> packed, const std::string& file,
                     std::vector<uint8_t>& bytes, Error& error);

// Reads the index and every theme file of the set in `folder` and checks
// their frames. The pictures are checked by walk_pictures.
bool load_theme_set(const std::filesystem::path& folder, ThemeSet& set, Error& error);

// What the check learns of one picture in one theme.
struct ThemeImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    ImageKind kind = ImageKind::rle4;
    bool own = false;  // differs from theme 0's image
};

// Decodes and checks every picture of every theme, each theme on its own
// thread, and gives info[n][t] for the n-th picture in group order and the
// t-th theme of set.themes. Returns false with the first fault in the order
// walk_pictures meets them.
bool check_all_pictures(const ThemeSet& set, std::vector<std::vector<ThemeImageInfo>>& info, Error& error);

// One picture of the set with its image in every present theme.
struct PictureVisit {
    size_t group = 0;    // index into set.index.groups
    size_t picture = 0;  // index into the group's pictures
    uint64_t offset = 0; // of its span in every Theme.bin
    // One per present theme, in the order of set.themes.
    std::span<const DecodedImage> images;
    // own[i]: theme i (of set.themes) holds its own version, an image that
    // differs from theme 0's (compared as bytes, the RLE4 padding half-word
    // left out); own[0] is always false.
    std::span<const bool> own;
};

// Decodes and checks every picture of every theme, group by group, and calls
// `visit` (when given) once per picture. Stops at the first fault, or when
// `visit` returns false (its error is then returned).
using PictureVisitor = std::function<bool(const PictureVisit&, Error&)>;
bool walk_pictures(const ThemeSet& set, const PictureVisitor& visit, Error& error);

}  // namespace kopra::viewer
