#pragma once
// The RLE4 and RLE5 images: a PRI0 image (format/pri0.h) run-length encoded,
// as the packager writes it and the viewer reads it. This module holds the
// codec's both directions: the encoder (encode_rle4, encode_rle5_lines,
// encode_rle5_stream) and the decoder (decode_rle4, decode_rle5).
//
// RLE4 / RLE5 image (all numbers little-endian):
//
//   offset  size  field
//   ------  ----  --------------------------------------------------------
//        0  4     magic "RLE4" (52 4C 45 34) or "RLE5" (52 4C 45 35)
//        4  4     width, copied from the source
//        8  4     height, copied from the source
//       12  4     depth, copied from the source
//       16  ...   units: 16-bit (RLE4) or 32-bit (RLE5), each a control
//                 followed by its values
//
// A control:
//
//   field              RLE4 (16 bits)     RLE5 (32 bits)
//   -----------------  -----------------  -------------------------
//   count              bits 0-11 (1-4095) bits 0-23 (1-16,777,215)
//   always 0           bit 12             bit 24
//   repeat             bit 13 (0x2000)    bit 25 (0x02000000)
//   end of line        bit 14 (0x4000)    bit 26 (0x04000000)
//   end of image       bit 15 (0x8000)    bit 27 (0x08000000)
//   always 0           -                  bits 28-31
//
// A literal control is followed by `count` values; a repeat control by one
// value standing for `count` equal pixels. Each line of one or more pixels
// puts the end-of-line flag on the control that covers its last pixel; the
// end-of-image flag is set only on the last line's end-of-line control. A
// line of width 0 has no control. Lines follow each other with no alignment.
// An RLE4 image with an odd number of data half-words ends with one more
// half-word (written as 0), so the image is a whole number of 32-bit words.
//
// Decoding, line by line from the top: take a control; with the repeat
// flag, write its one value `count` times; without it, copy the `count`
// values that follow; after a control with the end-of-line flag the next
// line begins; the control with the end-of-image flag is the last one. The
// padding half-word may hold any value.
//
// Decoder faults, besides the header's (image.h): a control with a reserved
// bit set, a count of 0, a stretch that runs past the end of its line, the
// end-of-line flag missing on the control that covers a line's last pixel
// or set on any other, the end-of-image flag on any control but the last
// line's end-of-line control, or missing on that one; the data ending before
// the image does (the padding half-word included).
//
// Encoder refusals, with `dst` untouched: width x height of
// PICTURE_PIXELS_LIMIT or more (ErrorKind::limit); a `dst` shorter than the
// bound for the picture's size (ErrorKind::room); `pixels` shorter than the
// picture (ErrorKind::argument); and, with `dst` left in an unspecified
// state, a run or literal stretch longer than a control's count field holds
// (ErrorKind::limit).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/bytes.h"
#include "common/error.h"
#include "format/image.h"

namespace kopra {

inline constexpr std::array<uint8_t, 4> RLE4_MAGIC = {'R', 'L', 'E', '4'};
inline constexpr std::array<uint8_t, 4> RLE5_MAGIC = {'R', 'L', 'E', '5'};
inline constexpr uint32_t RLE4_MAGIC_WORD = 0x34454C52;
inline constexpr uint32_t RLE5_MAGIC_WORD = 0x35454C52;
inline constexpr int RLE_HEADER_SIZE = static_cast<int>(IMAGE_HEADER_SIZE);
// An RLE5 image of this depth is one of lines of 32-bit pixels; at any
// other depth (1 to RLE5_STREAM_DEPTH_MAX) its units are one stream of words.
inline constexpr int32_t RLE5_LINES_DEPTH = 32;
inline constexpr int32_t RLE5_STREAM_DEPTH_MAX = 32;

inline constexpr uint16_t RLE4_COUNT_MASK = 0x0FFF;
inline constexpr uint16_t RLE4_REPEAT = 0x2000;
inline constexpr uint16_t RLE4_END_OF_LINE = 0x4000;
inline constexpr uint16_t RLE4_END_OF_IMAGE = 0x8000;
inline constexpr uint16_t RLE4_ZERO_BITS = 0x1000;

inline constexpr uint32_t RLE5_COUNT_MASK = 0x00FFFFFF;
inline constexpr uint32_t RLE5_REPEAT = 0x02000000;
inline constexpr uint32_t RLE5_END_OF_LINE = 0x04000000;
inline constexpr uint32_t RLE5_END_OF_IMAGE = 0x08000000;
inline constexpr uint32_t RLE5_ZERO_BITS = 0xF1000000;

// The two unit widths of the codec, shared by the encoder and the decoder:
// RLE4 works on 16-bit units with a 12-bit count, RLE5 on 32-bit units with a
// 24-bit count.
struct Rle4Unit {
    using Value = uint16_t;
    static constexpr size_t BYTES = 2;
    static constexpr uint32_t COUNT_MASK = RLE4_COUNT_MASK;
    static constexpr uint32_t ZERO_BITS = RLE4_ZERO_BITS;
    static constexpr uint32_t REPEAT = RLE4_REPEAT;
    static constexpr uint32_t END_OF_LINE = RLE4_END_OF_LINE;
    static constexpr uint32_t END_OF_IMAGE = RLE4_END_OF_IMAGE;
    static Value load(const uint8_t* p) { return load_le16(p); }
    static void store(uint8_t* p, uint32_t v) { store_le16(p, static_cast<uint16_t>(v)); }
};

struct Rle5Unit {
    using Value = uint32_t;
    static constexpr size_t BYTES = 4;
    static constexpr uint32_t COUNT_MASK = RLE5_COUNT_MASK;
    static constexpr uint32_t ZERO_BITS = RLE5_ZERO_BITS;
    static constexpr uint32_t REPEAT = RLE5_REPEAT;
    static constexpr uint32_t END_OF_LINE = RLE5_END_OF_LINE;
    static constexpr uint32_t END_OF_IMAGE = RLE5_END_OF_IMAGE;
    static Value load(const uint8_t* p) { return load_le32(p); }
    static void store(uint8_t* p, uint32_t v) { store_le32(p, v); }
};

// The most bytes an RLE4 image of `width` x `height` pixels can take: every
// line of width >= 1 pixels encodes into at most width + 1 half-words, and
// the padding half-word rounds the image up to whole 32-bit words. A picture
// with no pixels is its header alone.
constexpr uint64_t rle4_bound(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) return RLE_HEADER_SIZE;
    return (RLE_HEADER_SIZE + height * (width + 1) * 2 + 3) / 4 * 4;
}

// The same for an RLE5 image of lines (32-bit pixels).
constexpr uint64_t rle5_lines_bound(uint64_t width, uint64_t height) {
    return RLE_HEADER_SIZE + height * (width + 1) * 4;
}

// The same for an RLE5 stream of `words` 32-bit words.
constexpr uint64_t rle5_stream_bound(uint64_t words) { return RLE_HEADER_SIZE + (words + 1) * 4; }

// The fewest bytes of controls and values that `lines` lines of `width`
// units each can take, with units of `unit_bytes` and counts of at most
// `count_max`: every line needs a control and a value for each stretch of
// up to count_max units. A decoder refuses, before it allocates, an image
// whose bytes are fewer.
constexpr uint64_t rle_min_data_bytes(uint64_t width, uint64_t lines, uint64_t unit_bytes, uint64_t count_max) {
    if (width == 0) return 0;
    return lines * ((width + count_max - 1) / count_max) * 2 * unit_bytes;
}

// The shortest run that becomes a repeat control.
inline constexpr uint32_t RLE_MIN_REPEAT = 3;

// A picture's pixels as the encoder reads them: `height` rows of `width`
// pixels, top row first, no gap between rows, each pixel little-endian.
struct PixelRows {
    std::span<const uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Every encoder writes the whole image, header included, into `dst` and
// sets `written` to its size in bytes (a whole number of 32-bit words).
// Runs are taken greedily: a run of RLE_MIN_REPEAT or more equal units
// becomes a repeat control, shorter runs join a literal stretch.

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

// Decodes the RLE4 image at the start of `bytes` (more bytes may follow it;
// they are not read).
bool decode_rle4(std::span<const uint8_t> bytes, DecodedImage& out, Error& error,
                 DecodeOutput output = DecodeOutput::pixels);

// How the units of an RLE5 image are laid out: `lines` of width 32-bit pixels
// each (depth 32), or one `stream` of (width*height*depth + 31)/32 words that
// is encoded as a single last line.
enum class Rle5Layout { lines, stream };

// Decodes the RLE5 image at the start of `bytes`, laid out as `layout`.
bool decode_rle5(std::span<const uint8_t> bytes, Rle5Layout layout, DecodedImage& out, Error& error,
                 DecodeOutput output = DecodeOutput::pixels);

}  // namespace kopra
