#pragma once
// Loading one theme's pictures: every entry of the theme's list becomes a
// Picture, filed in the theme's group table under the entry's group name.

#include <vector>

#include "common/error.h"
#include "packager/groups.h"
#include "packager/image_list.h"

namespace kopra {

// Loads the pictures of `list`, in list order, into `table`; `compress` 1
// encodes every picture as an RLE4 image, 0 keeps its PRI0 image.
// Returns 1 when every picture is filed. Returns 0 when any picture fails
// to load or to be filed: the table keeps exactly the pictures filed before
// the first failure, and every later entry is still loaded, but only to
// find its own failure (it is not filed), so that one run names every bad
// picture. Each failure's path and reason is appended to `errors` (when
// given), in list order. An empty list also gives 0 and appends nothing: it
// names no picture.
int load_theme_pictures(const ImageList& list, GroupTable& table, int compress,
                        std::vector<Error>* errors = nullptr);

}  // namespace kopra
