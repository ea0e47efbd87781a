#pragma once
// Writing Index.bin and every present theme's Theme.bin: the checks and the
// files on disk. The layout and the bytes come from the theme set's model
// (format/theme_set.h).

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "packager/groups.h"
#include "packager/image_list.h"
#include "format/theme_files.h"

namespace kopra {

// Writes Index.bin in the working folder and Theme.bin in every present
// theme's folder. Files are written whole or not at all: returns true when
// every file is complete and in place, false (with the reason in `error`)
// when nothing was changed.
//
// Refused before any file is created: theme 0 absent (it is the pattern of
// the index); a present theme whose groups and pictures do not follow theme
// 0's one for one (group count, picture count per group); a picture without
// a loaded image; a file that would reach 4 GiB, beyond the index's 32-bit
// offsets. Every file is written under a temporary name beside its final
// one, and all are renamed into place only when all are written and closed;
// the earlier set's files of both forms (plain and packed) are set aside
// meanwhile and removed at the end (set_commit.h).
// `compress` true: the pictures hold RLE4 images; false: PRI0 images, each
// span raised to a multiple of UNCOMPRESSED_SPAN_MULTIPLE. With `kept`, the
// bytes written into each file are kept there: Index.bin's first, then each
// present theme's in slot order (the hand-off's order); they are the written
// files' bytes only when true is returned. Files kept that way are to be
// packed: they are made durable only when the commit finishes, if they are
// still there then; the others before they are put in place.
bool write_theme_files(const std::array<GroupTable, THEME_SLOTS>& tables,
                       const std::array<bool, THEME_SLOTS>& present,
                       const std::filesystem::path& working_folder, bool compress, Error& error,
                       std::vector<std::vector<uint8_t>>* kept = nullptr);

class SetCommit;
// The same, with the set's commit left to the caller: the new files are in
// place and the earlier ones set aside; `commit` finishes or undoes it.
// The files go under `output_folder` (Index.bin there, each Theme.bin in its
// theme's folder there; the folders are made once the files are known to be
// writable); refusals still name the theme folders of `working_folder`.
bool write_theme_files(const std::array<GroupTable, THEME_SLOTS>& tables,
                       const std::array<bool, THEME_SLOTS>& present,
                       const std::filesystem::path& working_folder,
                       const std::filesystem::path& output_folder, bool compress, SetCommit& commit,
                       Error& error, std::vector<std::vector<uint8_t>>* kept = nullptr);

// What build_theme_files hands over for each file: the theme's slot (-1 for
// Index.bin), the file's bytes and, for a Theme.bin, where each picture's span
// starts (group order) followed by where the end marker starts. False with
// `error` stops the building.
using BuiltFileVisitor = std::function<bool(int slot, std::span<const uint8_t> bytes,
                                            std::span<const uint64_t> picture_starts, Error& error)>;

// Builds in memory, one at a time, exactly the files write_theme_files
// would write, and hands each to `visit`: Index.bin first, then each present
// theme's Theme.bin in slot order. Refuses what write_theme_files refuses
// before creating a file. Nothing is written.
bool build_theme_files(const std::array<GroupTable, THEME_SLOTS>& tables,
                       const std::array<bool, THEME_SLOTS>& present,
                       const std::filesystem::path& working_folder, bool compress,
                       const BuiltFileVisitor& visit, Error& error);

}  // namespace kopra
