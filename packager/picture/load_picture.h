#pragma once
// Loading one picture: read the picture file (a BMP), convert it to a 16-bit PRI0 image
// and, when compress is on, encode it as an RLE4 image.

#include "common/error.h"
#include "packager/picture/picture.h"
#include "packager/picture/picture_options.h"

namespace kopra {

// `picture` is a new Picture whose `path` is set. Returns 1 with `width`,
// `height`, `image_size` and `image` set, or 0 with the reason in `error`
// (when given); a picture that gave 0 is not to be filed.
int load_picture(Picture& picture, int compress, Error* error = nullptr);

// The same under the command line's picture options (picture_reader.h):
// PNG files and 108- or 124-byte BMP headers with --modern, a matte for
// non-opaque pictures, dithering. PictureOptions{} is the call above.
int load_picture(Picture& picture, int compress, const PictureOptions& options, Error* error = nullptr);

}  // namespace kopra
