#pragma once
// The BMP reader and pixel converter: the bytes of one BMP file into the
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
// negative width, width x height of PICTURE_PIXELS_LIMIT or more, compression
// 1, 2, 4 or 5 (run-length, JPEG, PNG), a palette picture with any other
// compression than 0, any other bit count, masks that are zero, not one run
// of bits, or wider than the pixel, and a palette index beyond the table.

#include <cstdint>
#include <span>

#include "common/error.h"

namespace kopra {

inline constexpr uint8_t BMP_SIGNATURE[2] = {0x42, 0x4D};  // "BM"
inline constexpr uint32_t BMP_FILE_HEADER_SIZE = 14;
inline constexpr uint32_t BMP_PIXEL_OFFSET_AT = 10;
inline constexpr uint32_t BMP_INFO_HEADER_SIZE_AT = 14;
inline constexpr uint32_t BMP_CORE_HEADER_SIZE = 12;
inline constexpr uint32_t BMP_INFO_HEADER_SIZE = 40;
inline constexpr uint32_t BMP_INFO_HEADER_MASKS_SIZE = 56;
// Refused, but named in the reason with a way out: image editors write them.
inline constexpr uint32_t BMP_V4_HEADER_SIZE = 108;
inline constexpr uint32_t BMP_V5_HEADER_SIZE = 124;
inline constexpr char BMP_RESAVE_HINT[] = "; give --modern to read it, or save the picture with a 40-byte info header";
// A file named as a BMP that holds a PNG picture: the reason says what reads it.
inline constexpr char BMP_HOLDS_PNG_HINT[] =
    ": the file holds a PNG picture, which --modern reads from names ending in \"png\"";
inline constexpr uint32_t BMP_MASKS_OFFSET = 54;   // red, green, blue masks, 4 bytes each
inline constexpr uint32_t BMP_MASKS_END = 66;

inline constexpr uint32_t BMP_COMPRESSION_NONE = 0;
inline constexpr uint32_t BMP_COMPRESSION_RLE8 = 1;
inline constexpr uint32_t BMP_COMPRESSION_RLE4 = 2;
inline constexpr uint32_t BMP_COMPRESSION_BITFIELDS = 3;
inline constexpr uint32_t BMP_COMPRESSION_JPEG = 4;
inline constexpr uint32_t BMP_COMPRESSION_PNG = 5;
inline constexpr uint32_t BMP_COMPRESSION_ALPHA_BITFIELDS = 6;

// Which info headers are read. `modern` (KOPRA --modern) adds the 108- and
// 124-byte headers that image editors write, read like a 40-byte header
// with its colour masks (the masks at offset 54 take part when the
// compression is 3 or 6); their alpha mask, colour space and profile are
// not read. Their compression 4 and 5 (embedded JPEG, PNG) stay refused.
enum class BmpHeaders { classic, modern };

// How the stored pixels are read.
enum class BmpPixelKind {
    bgr24,     // B, G, R
    bgrx32,    // B, G, R, X
    rgb555,    // 16-bit 5-5-5
    rgb565,    // 16-bit 5-6-5
    masked16,  // 16-bit, each channel through its mask
    masked32,  // 32-bit, each channel through its mask
    palette,   // 1, 2, 4 or 8-bit index into the colour table
};

// One colour channel of a masked pixel: (pixel & mask) >> shift gives a
// value of `bits` bits.
struct BmpChannel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
};

// One BMP file as read_bmp_info found it: everything the converter needs,
// each part checked against the file's length. `palette` and `pixel_array`
// are views into the file's bytes, which must outlive the record.
struct BmpInfo {
    int32_t width = 0;
    int32_t rows = 0;  // the height, positive also for a top-down file; may be 0
    bool top_down = false;
    uint16_t bits = 0;  // bits per pixel
    uint32_t compression = BMP_COMPRESSION_NONE;
    BmpPixelKind kind = BmpPixelKind::bgr24;
    BmpChannel red, green, blue;        // the masked kinds only
    std::span<const uint8_t> palette;   // palette_entries entries (palette kind only)
    uint32_t palette_entry_size = 4;    // B, G, R, unused; 3 bytes after a core header
    uint32_t palette_entries = 0;
    uint64_t row_length = 0;               // stored bytes per row, padding included
    std::span<const uint8_t> pixel_array;  // rows * row_length bytes, as stored
};

// Reads the headers of the BMP file `bytes` under `headers`, every field
// bounds-checked against the file's length, into `info`. Returns true, or
// false with the reason in `error` (which names no file: the caller knows
// it). A height of 0 is accepted here; convert_bmp_pixels refuses it.
bool read_bmp_info(std::span<const uint8_t> bytes, BmpHeaders headers, BmpInfo& info, Error& error);

// Converts the pixel array that `info` describes into `out`: info.rows rows,
// top row first, info.width pixels each, at `depth` 16 (5-6-5, little-
// endian) or 32 (B, G, R, 0). `out` must hold width * rows * depth / 8 bytes.
// Returns true, or false with `out` untouched and the reason in `error`:
// another depth, a height of 0, `out` too small, or a palette index beyond
// the colour table.
bool convert_bmp_pixels(const BmpInfo& info, std::span<uint8_t> out, int depth, Error& error);

// Whether every palette index of a palette picture's pixel array lies within
// its colour table (true for other kinds). False with the reason, naming the
// largest index, in `error`: the refusal convert_bmp_pixels gives.
bool check_bmp_palette_indices(const BmpInfo& info, Error& error);

// Rows [first, first + count) of the picture, counted from the top, as a
// picture of their own: the same record over just those stored rows.
// `first + count` must not pass info.rows.
BmpInfo bmp_row_band(const BmpInfo& info, size_t first, size_t count);

}  // namespace kopra
