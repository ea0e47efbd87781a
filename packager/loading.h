#pragma once
// Loading one theme's pictures: every entry of the theme's list becomes a
// Picture, filed in the theme's group table under the entry's group name.

#include "common/error.h"
#include "packager/groups.h"
#include "packager/image_list.h"
#include "packager/picture/picture_options.h"

namespace kopra {

// Loads the pictures of `list`, in list order, into `table`; `compress` 1
// encodes every picture as an RLE4 image, 0 keeps its PRI0 image.
// Returns 1 when every picture is filed. Returns 0 at the first picture that
// fails to load: the pictures filed before it stay in the table, it is not
// filed, no later entry is loaded, and its path and reason are put in
// `error` (when given). An empty list also gives 0, with `error` untouched:
// it names no picture.
int load_theme_pictures(const ImageList& list, GroupTable& table, int compress,
                        Error* error = nullptr);

// The same with every picture read under `options` (load_picture.h).
int load_theme_pictures(const ImageList& list, GroupTable& table, int compress,
                        const PictureOptions& options, Error* error = nullptr);

}  // namespace kopra
