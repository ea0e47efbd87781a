#pragma once
// Writing Index.bin and every present theme's Theme.bin: the checks and the
// files on disk. The layout and the bytes come from the theme set's model
// (format/theme_set.h).

#include <array>
#include <cstdint>
#include <filesystem>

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
// one, and all are renamed into place only when all are written and closed.
// `compress` true: the pictures hold RLE4 images; false: PRI0 images, each
// span raised to a multiple of UNCOMPRESSED_SPAN_MULTIPLE. With `kept`, the
// bytes written into each file are kept there: Index.bin's first, then each
// present theme's in slot order (the hand-off's order); they are the written
// files' bytes only when true is returned.
bool write_theme_files(const std::array<GroupTable, THEME_SLOTS>& tables,
                       const std::array<bool, THEME_SLOTS>& present,
                       const std::filesystem::path& working_folder, bool compress, Error& error,
                       std::vector<std::vector<uint8_t>>* kept = nullptr);

// The same, with the files written under `output_folder` instead (Index.bin
// there, each Theme.bin in its theme's folder there; the folders are made
// once the files are known to be writable); refusals still name the theme
// folders of `working_folder`.
bool write_theme_files(const std::array<GroupTable, THEME_SLOTS>& tables,
                       const std::array<bool, THEME_SLOTS>& present,
                       const std::filesystem::path& working_folder,
                       const std::filesystem::path& output_folder, bool compress, Error& error,
                       std::vector<std::vector<uint8_t>>* kept = nullptr);

}  // namespace kopra
