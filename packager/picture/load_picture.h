#pragma once
// Loading one picture: the bytes of a picture file (a BMP, or a PNG under
// --modern) converted to a 16-bit PRI0 image and, when compress is on,
// encoded as an RLE4 image. The file itself is read by the caller.

#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.h"
#include "packager/picture/picture.h"
#include "packager/picture/picture_options.h"

namespace kopra {

// Converts the picture file `bytes`, whose name `file_name` chooses PNG or
// BMP under `options` (picture_reader.h: PNG files and 108- or 124-byte BMP
// headers with --modern, a matte for non-opaque pictures, dithering;
// PictureOptions{} reads a BMP as always). Returns true with
// `picture.width`, `height`, `image_size` and `image` set (its path and
// name are not touched), or false with `picture` unchanged and the reason
// in `error`, which names no file: the caller adds the path. A picture that
// gave false is not to be filed.
bool load_picture(std::span<const uint8_t> bytes, std::string_view file_name, bool compress,
                  const PictureOptions& options, Picture& picture, Error& error);

}  // namespace kopra
