#pragma once
// Loading one theme's pictures: every entry of the theme's list is read from
// its file and becomes a Picture, filed in the theme's group table under the
// entry's group name.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/error.h"
#include "packager/groups.h"
#include "packager/image_list.h"
#include "packager/picture/picture_options.h"

namespace kopra {

// Reads the whole picture file at `path` into `buffer`, which the caller
// reuses from picture to picture: it grows when the file is larger and never
// shrinks, so loading many pictures does not allocate (and clear) fresh
// memory for each. Only regular files are opened (a FIFO or device is
// refused before it could block). Returns true with `bytes` viewing the
// file's bytes in `buffer`, or false with the reason and the path in `error`.
bool read_picture_file(const std::filesystem::path& path, std::vector<uint8_t>& buffer,
                       std::span<const uint8_t>& bytes, Error& error);

// Reads and loads the picture file `picture.path` into `picture`, whose name
// (the file's name as the index stores it) is set, under `options`;
// `compress` encodes it as an RLE4 image, else it keeps its PRI0 image. A
// failure's error names the picture's file.
bool load_picture_file(Picture& picture, bool compress, const PictureOptions& options, Error& error);

// Loads the pictures of `list`, in list order, into `table`, each under
// `options` (load_picture.h); `compress` encodes every picture as an RLE4
// image, else each keeps its PRI0 image.
// Returns true when every picture is filed. Returns false when any picture
// fails to load or to be filed: the table keeps exactly the pictures filed
// before the first failure, and every later entry is still loaded, but only
// to find its own failure (it is not filed), so that one run names every bad
// picture. Each failure's path and reason is appended to `errors`, in list
// order. An empty list also gives false and appends nothing: it names no
// picture.
bool load_theme_pictures(const ImageList& list, GroupTable& table, bool compress, const PictureOptions& options,
                         std::vector<Error>& errors);

}  // namespace kopra
