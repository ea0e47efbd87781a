#pragma once
// The run-length encoder: the pixels of a PRI0 image in, an RLE4 image
// (16-bit units) or an RLE5 image (32-bit units) out. Both layouts are drawn
// in format/rle.h, with the room each needs (rle4_bound, rle5_lines_bound,
// rle5_stream_bound).
//
// Every entry point writes the whole image, header included, into `dst` and
// sets `written` to its size in bytes (a whole number of 32-bit words). It
// refuses, with `dst` untouched:
//   - width x height of PICTURE_PIXELS_LIMIT or more (ErrorKind::limit);
//   - a `dst` shorter than the bound for the picture's size (ErrorKind::room);
//   - `pixels` shorter than the picture (ErrorKind::argument);
// and refuses, with `dst` left in an unspecified state, a run or literal
// stretch longer than a control's count field holds (ErrorKind::limit).

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.h"
#include "format/rle.h"

namespace kopra {

// The shortest run that becomes a repeat control.
inline constexpr uint32_t RLE_MIN_REPEAT = 3;

// A picture's pixels as the encoder reads them: `height` rows of `width`
// pixels, top row first, no gap between rows, each pixel little-endian.
struct PixelRows {
    std::span<const uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

// 16-bit pixels into an RLE4 image of depth 16, each row one line. `dst`
// must hold rle4_bound(width, height) bytes.
bool encode_rle4(const PixelRows& source, std::span<uint8_t> dst, size_t& written, Error& error);

// 32-bit pixels into an RLE5 image of depth 32, each row one line. `dst`
// must hold rle5_lines_bound(width, height) bytes.
bool encode_rle5_lines(const PixelRows& source, std::span<uint8_t> dst, size_t& written, Error& error);

// The pixel array of a PRI0 image of any `depth` as one stream of
// (width * height * depth + 31) / 32 whole 32-bit words, encoded as a single
// last line of an RLE5 image whose header keeps `depth`. `source.pixels`
// must hold those words and `dst` rle5_stream_bound(words) bytes.
bool encode_rle5_stream(const PixelRows& source, uint32_t depth, std::span<uint8_t> dst, size_t& written,
                        Error& error);

}  // namespace kopra
