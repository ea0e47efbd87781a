#pragma once
// A picture image, whichever of the three kinds: PRI0 (format/pri0.h), RLE4
// or RLE5 (format/rle.h). All three begin with the same 16-byte header:
//
//   offset  size  field
//   ------  ----  -------------------------------------------------------
//        0  4     magic: "PRI0", "RLE4" or "RLE5"
//        4  4     width in pixels, signed 32-bit little-endian
//        8  4     height in rows, signed 32-bit little-endian
//       12  4     depth in bits per pixel, signed 32-bit little-endian
//
// This module reads that header and dispatches on the magic; the kinds'
// own modules hold their writers and readers.
//
// Readers are strict: an image is accepted only when it is well formed, and
// the first fault is reported with its offset from the image's first byte.
// Header faults: too short, wrong magic, negative width or height, a depth
// that the image kind does not use, more pixels than a picture may have
// (picture_pixels_fit, the rule the writers follow too). A reader never
// reads past the end of the bytes it is given, and allocates for the pixels
// only once the bytes could possibly hold them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

namespace kopra {

enum class ImageKind { pri0, rle4, rle5 };

// "PRI0", "RLE4" or "RLE5".
const char* image_kind_name(ImageKind kind);

inline constexpr size_t IMAGE_HEADER_SIZE = 16;

// Field offsets of the header, the same in the three kinds.
inline constexpr size_t IMAGE_WIDTH_AT = 4;
inline constexpr size_t IMAGE_HEIGHT_AT = 8;
inline constexpr size_t IMAGE_DEPTH_AT = 12;

// Pictures whose width*height reach this cannot be held: 4 * (16 + w*h*2),
// the encoder's room, must stay below 2^32.
inline constexpr uint64_t PICTURE_PIXELS_LIMIT = 536'870'904;

// Whether a picture of `width` x `height` pixels can be held: every reader
// and writer of pictures asks this one question.
constexpr bool picture_pixels_fit(uint64_t width, uint64_t height) {
    return width * height < PICTURE_PIXELS_LIMIT;
}

// The header's fields.
struct ImageHeader {
    ImageKind kind = ImageKind::rle4;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
};

// A decoded picture. 16-bit images (RLE4, PRI0 of depth 16) fill `pixels16`
// with width*height 5-6-5 values; 32-bit ones (RLE5 in line mode, PRI0 of
// depth 32) fill `units32` with width*height values; an RLE5 stream fills
// `units32` with its N words. Rows run from the top, with no gap.
// The vectors keep their capacity between uses, so one DecodedImage can be
// reused for many pictures without new allocations.
struct DecodedImage {
    ImageKind kind = ImageKind::rle4;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    std::vector<uint16_t> pixels16;
    std::vector<uint32_t> units32;
    size_t size = 0;          // bytes the image takes, header and padding included
    size_t content_size = 0;  // the same without an RLE4 image's padding half-word,
                              // whose value the format leaves free
};

// What a reader makes: the pixels, or only the answer whether the image is
// well formed (`check`: every fault is found as with `pixels`, the pixel
// vectors are left empty and nothing is allocated for them).
enum class DecodeOutput { pixels, check };

// Every reader returns true with its output filled, or false with `error`:
// its message says what is wrong (e.g. "control 0x0000 of line 0 has a count
// of 0"), its offset where, from the image's first byte; it names no file.
// The kind is `limit` for a picture of more pixels than may be held,
// `format` for every other fault.

// Reads the header of whatever image starts `bytes`: a known magic,
// non-negative width and height within the pixel limit. The depth is read,
// not checked: that is the kind's reader's job.
bool read_image_header(std::span<const uint8_t> bytes, ImageHeader& header, Error& error);

// The same for an image that must be of `kind` ("not a RLE4 image (magic)"
// for any other magic).
bool read_image_header_of(std::span<const uint8_t> bytes, ImageKind kind, ImageHeader& header, Error& error);

// Decodes whatever image starts `bytes`, chosen by its magic: PRI0, RLE4, or
// RLE5 (lines at depth 32, a stream at any other depth).
bool decode_image(std::span<const uint8_t> bytes, DecodedImage& out, Error& error,
                  DecodeOutput output = DecodeOutput::pixels);

// The fault `what` at `offset` of an image, as the readers report it.
Error image_fault(size_t offset, std::string what, ErrorKind kind = ErrorKind::format);

// `value` as "0x" and `digits` upper-case hexadecimal digits.
std::string hex_digits(uint32_t value, int digits);

}  // namespace kopra
