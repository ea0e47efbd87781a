#pragma once
// The BMP reader and pixel converter: one BMP file, read whole, into the
// packager's own pixel layout (rows top to bottom, no gap between rows,
// 16-bit 5-6-5 or 32-bit B, G, R, 0 pixels).
//
// The BMP file as accepted (all numbers little-endian, offsets from the
// start of the file):
//
//   offset  size  field
//   ------  ----  ------------------------------------------------------
//        0  2     signature "BM" (42 4D)
//       10  4     pixel array offset, unsigned
//       14  4     info header size: 40, 56 or 12 (108 and 124 read only
//                 under BmpHeaders::modern, like 40; others refused)
//
//   40- and 56-byte info header         12-byte (core) header
//   ------  ----  -----------------     ------  ----  ------------------
//       18  4     width, signed             18  2     width, unsigned
//       22  4     height, signed            20  2     height, unsigned
//       28  2     bits per pixel            24  2     bits per pixel
//       30  4     compression               (no compression field: 0)
//       46  4     colours used
//       54  12    red, green, blue masks (56-, 108- and 124-byte headers;
//                 after a 40-byte header only when the pixel array offset
//                 is 66 or more)
//
//   colour table: right after the info header; 4-byte entries (blue,
//   green, red, unused), 3-byte entries after a core header.
//
//   pixel array: at the pixel array offset; height rows of
//   L = (width * bits + 31) / 32 * 4 bytes (rows padded to 4 bytes),
//   bottom row first, or top row first when the height is negative.
//
// Pixel kinds converted (depth 16 result; depth 32 gives B, G, R, 0 with
// every channel widened by a shift alone, new low bits 0):
//
//   bits  compression        pixel                      5-6-5 result
//   ----  -----------------  -------------------------  -------------------
//   24    0, 3, 6 (ignored)  B, G, R                    R>>3, G>>2, B>>3
//   32    0                  B, G, R, X                 as 24 bits
//   32    3, 6 with masks    each channel by its mask   cut to 5/6/5 bits
//   16    0                  5-5-5 (bit 15 ignored)     R5, G5<<1, B5
//   16    3, 6 with masks    each channel by its mask   cut or widened to 5/6/5
//   16    other non-zero     5-6-5                      unchanged
//   1, 2, 4, 8  0            index into colour table    table colour as 24 bits
//
// Refused, each with its reason: a wrong signature, an info header size
// other than 12, 40 or 56, headers, colour masks or a pixel array that end
// past the end of the file, a pixel array offset inside the headers, a
// negative width, width x height of BMP_PIXELS_LIMIT or more, compression
// 1, 2, 4 or 5 (run-length, JPEG, PNG), a palette picture with any other
// compression than 0, any other bit count, masks that are zero, not one run
// of bits, or wider than the pixel, and a palette index beyond the table.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"
#include "packager/picture/picture.h"

namespace kopra {

inline constexpr uint8_t BMP_SIGNATURE[2] = {0x42, 0x4D};  // "BM"
inline constexpr uint32_t BMP_FILE_HEADER_SIZE = 14;
inline constexpr uint32_t BMP_CORE_HEADER_SIZE = 12;
inline constexpr uint32_t BMP_INFO_HEADER_SIZE = 40;
inline constexpr uint32_t BMP_INFO_HEADER_MASKS_SIZE = 56;
// Refused, but named in the reason with a way out: image editors write them.
inline constexpr uint32_t BMP_V4_HEADER_SIZE = 108;
inline constexpr uint32_t BMP_V5_HEADER_SIZE = 124;
inline constexpr char BMP_RESAVE_HINT[] = "; save the picture with a 40-byte info header";
inline constexpr uint32_t BMP_MASKS_OFFSET = 54;   // red, green, blue masks, 4 bytes each
inline constexpr uint32_t BMP_MASKS_END = 66;

inline constexpr uint32_t BMP_COMPRESSION_NONE = 0;
inline constexpr uint32_t BMP_COMPRESSION_RLE8 = 1;
inline constexpr uint32_t BMP_COMPRESSION_RLE4 = 2;
inline constexpr uint32_t BMP_COMPRESSION_BITFIELDS = 3;
inline constexpr uint32_t BMP_COMPRESSION_JPEG = 4;
inline constexpr uint32_t BMP_COMPRESSION_PNG = 5;
inline constexpr uint32_t BMP_COMPRESSION_ALPHA_BITFIELDS = 6;

// width x height must stay below this: the picture's sizes, 16 + w*h*2 and
// four times that, are held in unsigned 32-bit fields.
inline constexpr uint64_t BMP_PIXELS_LIMIT = PICTURE_PIXELS_LIMIT;

// Reads the whole file named by `picture.path`. Only regular files are
// opened (a FIFO or device is refused before it could block). Returns the
// bytes, or nothing with the reason in `error` (when given).
std::optional<std::vector<uint8_t>> read_whole_file(const Picture& picture, Error* error = nullptr);

// The same into a buffer that the caller reuses from picture to picture:
// `buffer` grows when the file is larger and never shrinks, so loading many
// pictures does not allocate (and clear) fresh memory for each. Returns the
// file's bytes, a view into `buffer`, or nothing with the reason in `error`.
std::optional<std::span<const uint8_t>> read_whole_file_into(const Picture& picture,
                                                             std::vector<uint8_t>& buffer,
                                                             Error* error = nullptr);

// Checks that `bytes` hold a BMP this reader converts, every field
// bounds-checked against the file's length, and sets `picture.width` and
// `picture.height` (the number of rows, positive also for a top-down file).
// Returns 1, or 0 with the picture unchanged and the reason in `error`.
// A height of 0 is accepted here; convert_bmp_pixels refuses it.
int read_bmp_info(Picture& picture, std::span<const uint8_t> bytes, Error* error = nullptr);

// Converts the pixel array of `bytes` (a whole BMP file) into `out`: height
// rows, top row first, width pixels each, at `depth` 16 (5-6-5, little-
// endian) or 32 (B, G, R, 0). Every value comes from the file's own headers,
// checked again here. `out` must hold width * height * depth / 8 bytes.
// Returns 1, or 0 with `out` untouched and the reason in `error`.
int convert_bmp_pixels(std::span<const uint8_t> bytes, std::span<uint8_t> out, int depth,
                       Error* error = nullptr);

// Which info headers are read. `modern` (KOPRA --modern) adds the 108- and
// 124-byte headers that image editors write, read like a 40-byte header
// with its colour masks (the masks at offset 54 take part when the
// compression is 3 or 6); their alpha mask, colour space and profile are
// not read. Their compression 4 and 5 (embedded JPEG, PNG) stay refused.
enum class BmpHeaders { classic, modern };

// read_bmp_info and convert_bmp_pixels with the headers chosen.
int read_bmp_info(Picture& picture, std::span<const uint8_t> bytes, BmpHeaders headers, Error* error);
int convert_bmp_pixels(std::span<const uint8_t> bytes, std::span<uint8_t> out, int depth, BmpHeaders headers,
                       Error* error);

// The bits per pixel of a BMP that read_bmp_info accepts with `headers`, or
// 0 for one it refuses.
int bmp_bits_per_pixel(std::span<const uint8_t> bytes, BmpHeaders headers);

}  // namespace kopra
