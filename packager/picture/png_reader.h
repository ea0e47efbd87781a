#pragma once
// The PNG reader: one PNG file, whole in memory, decoded with libpng into
// 8-bit B, G, R, A pixels, rows from the top with no gap.
//
// The PNG file as read (numbers big-endian):
//
//   offset  size  field
//   ------  ----  ------------------------------------------------------
//        0  8     signature 89 50 4E 47 0D 0A 1A 0A
//        8  ...   chunks, each:
//                   4  data length n
//                   4  type, e.g. "IHDR", "PLTE", "tRNS", "IDAT", "IEND"
//                   n  data
//                   4  CRC of type and data
//
//   IHDR data (the first chunk, 13 bytes)
//   ------  ----  ------------------------------------------------------
//        0  4     width, 1 or more
//        4  4     height, 1 or more
//        8  1     bit depth: 1, 2, 4, 8 or 16 (by colour type)
//        9  1     colour type: 0 grey, 2 RGB, 3 palette, 4 grey + alpha,
//                 6 RGB + alpha
//       10  1     compression method 0 (zlib)
//       11  1     filter method 0
//       12  1     interlace: 0 none, 1 Adam7
//
// Every colour type and bit depth is read, interlaced or not. Each channel
// becomes 8 bits: fewer bits are widened by bit replication (grey and
// palette indices as the format defines), 16 bits are reduced by rounding,
// (v * 255 + 32767) / 65535. A palette's tRNS entries, and a grey or RGB
// picture's tRNS colour, become alpha; a picture without alpha is opaque
// (alpha 255). Gamma (gAMA), chromaticities (cHRM) and colour profiles
// (sRGB, iCCP) are not applied: the stored values are taken as they are.
//
// Refused, with libpng's reason ("bad PNG: ..."): a wrong signature, a
// damaged chunk (CRC), an IHDR that breaks the rules, compressed data that
// is damaged or ends early, a file that ends before its IEND chunk. Ours:
// width x height of PICTURE_PIXELS_LIMIT or more, or more image data than
// PNG_INFLATE_RATIO times the file could hold. The reader never reads past
// the bytes it is given.

#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"

namespace kopra {

inline constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// zlib's deflate cannot shrink data by more than about 1032 to 1, so a
// PNG's declared size is believed only while its filtered rows could come
// out of the file's bytes.
inline constexpr uint64_t PNG_INFLATE_RATIO = 1032;

// An 8-bit picture with alpha, rows from the top, each pixel B, G, R, A.
struct Bgra8Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4 bytes

    // True when every pixel's alpha is 255.
    bool opaque() const;
};

// True where this build reads PNG files (it was built with libpng).
bool png_reading_available();

// Decodes the PNG file `bytes` into `out`. Returns true, or false with
// `out` emptied and the reason in `error`.
bool read_png(std::span<const uint8_t> bytes, Bgra8Picture& out, Error& error);

}  // namespace kopra
