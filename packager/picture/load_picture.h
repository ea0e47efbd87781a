#pragma once
// Loading one picture: read the BMP file, convert it to a 16-bit PRI0 image
// and, when compress is on, encode it as an RLE4 image.

#include "common/error.h"
#include "packager/picture/picture.h"

namespace kopra {

// `picture` is a new Picture whose `path` is set. Returns 1 with `width`,
// `height`, `image_size` and `image` set, or 0 with the reason in `error`
// (when given); a picture that gave 0 is not to be filed.
int load_picture(Picture& picture, int compress, Error* error = nullptr);

}  // namespace kopra
