#pragma once
// The run-length encoder: a PRI0 image in, an RLE4 image (16-bit units) or an
// RLE5 image (32-bit units) out. Both layouts are drawn in format/rle.h.

#include <cstddef>
#include <cstdint>

#include "format/rle.h"

namespace kopra {

// The shortest run that becomes a repeat control.
inline constexpr uint32_t RLE_MIN_REPEAT = 3;

// Encodes the PRI0 image `src` (header and pixel array in one block) into
// `dst`. op 0: stream mode (the pixel array as 32-bit words, RLE5); any other
// op: line mode (RLE4 for depth 16, RLE5 for depth 32).
// Returns the output's size in 32-bit words, the 4 header words included, or
// -1 when the magic is not "PRI0", line mode meets a depth other than 16 or
// 32, or a stretch is longer than a control's count field can hold; after -1
// the caller must not use dst.
// `dst` must hold at least 16 + h*(w+1)*2 bytes rounded up to 4 (RLE4),
// 16 + h*(w+1)*4 (RLE5 lines), or 16 + (N+1)*4 (stream of N words).
int32_t rle_encode_image(const uint8_t* src, uint8_t* dst, int32_t op);

}  // namespace kopra
