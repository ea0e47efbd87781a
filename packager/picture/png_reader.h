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
// width x height of PICTURE_PIXELS_LIMIT or more, more filtered rows than
// PNG_INFLATE_RATIO times the file's image data (its IDAT chunks' bytes)
// could hold, a palette index beyond the palette, and an interlaced picture
// of more than PNG_INTERLACED_BYTES_MAX bytes of decoded pixels. The reader
// never reads past the bytes it is given.
//
// Memory: the rows are decoded one at a time and handed on (read_png_rows),
// so the reader holds one row of the picture, the file's bytes and libpng's
// own state. An interlaced picture comes whole only after its last pass, so
// it is held whole, up to PNG_INTERLACED_BYTES_MAX.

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

// The most bytes of decoded pixels (4 per pixel) an interlaced picture may
// hold: its passes fill the rows only when the last one is read, so it is
// kept whole. 16 MiB is 4 million pixels, far more than a device's screen.
inline constexpr uint64_t PNG_INTERLACED_BYTES_MAX = 16u << 20;

// Receives a PNG picture's rows, top row first, each `width` pixels of
// 8-bit B, G, R, A. Its functions must not throw (they catch what they
// call and report it as an Error); false stops the reading with that error.
class PngRowSink {
public:
    virtual ~PngRowSink() = default;
    // The picture's size, once, before any row.
    virtual bool begin(uint32_t width, uint32_t height, Error& error) = 0;
    // The next row; the span is valid for the call only.
    virtual bool row(std::span<const uint8_t> bgra, Error& error) = 0;
};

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

// Decodes the PNG file `bytes` row by row into `sink`. Returns true once
// every row was taken, or false with the reason in `error`: the reader's
// own ("bad PNG: ..."), or the sink's as it gave it.
bool read_png_rows(std::span<const uint8_t> bytes, PngRowSink& sink, Error& error);

// Decodes the PNG file `bytes` whole into `out`. Returns true, or false with
// `out` emptied and the reason in `error`.
bool read_png(std::span<const uint8_t> bytes, Bgra8Picture& out, Error& error);

}  // namespace kopra
