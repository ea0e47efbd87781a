#pragma once
// Reading the picture formats back: the RLE4 and RLE5 decoders and the PRI0
// reader. The layouts are drawn in rle.h (RLE4, RLE5) and pri0.h (PRI0).
//
// Decoding an RLE4 or RLE5 image, line by line from the top:
//
//   take a control; with the repeat flag, write its one value `count` times;
//   without it, copy the `count` values that follow; after a control with
//   the end-of-line flag the next line begins; the control with the
//   end-of-image flag is the last one. An RLE4 image whose data holds an odd
//   number of half-words ends with one more half-word of any value.
//
// The decoders are strict: an image is accepted only when its control stream
// is well formed, and the first fault is reported with its offset from the
// image's first byte. Faults:
//   - the header: too short, wrong magic, negative width or height, a depth
//     that the image kind does not use, more pixels than a picture may have
//     (picture_pixels_fit in pri0.h, the rule the writers follow too);
//   - a control: a reserved bit set, a count of 0, a stretch that runs past
//     the end of its line, the end-of-line flag missing on the control that
//     covers a line's last pixel or set on any other, the end-of-image flag
//     on any control but the last line's end-of-line control, or missing on
//     that one;
//   - the data ends before the image does (the padding half-word included).
// A decoder never reads past the end of the bytes it is given, and allocates
// for the pixels only once the bytes could possibly hold them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"

namespace kopra {

enum class ImageKind { pri0, rle4, rle5 };

// "PRI0", "RLE4" or "RLE5".
const char* image_kind_name(ImageKind kind);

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

// Every reader below returns true with `out` filled, or false with `error`:
// its message says what is wrong (e.g. "control 0x0000 of line 0 has a count
// of 0"), its offset where, from the image's first byte; it names no file.
// The kind is `limit` for a picture of more pixels than may be held,
// `format` for every other fault.

// Decodes the RLE4 image at the start of `bytes` (more bytes may follow it;
// they are not read).
bool decode_rle4(std::span<const uint8_t> bytes, DecodedImage& out, Error& error);

// How the units of an RLE5 image are laid out: `lines` of width 32-bit pixels
// each (depth 32), or one `stream` of (width*height*depth + 31)/32 words that
// is encoded as a single last line.
enum class Rle5Layout { lines, stream };

// Decodes the RLE5 image at the start of `bytes`, laid out as `layout`.
bool decode_rle5(std::span<const uint8_t> bytes, Rle5Layout layout, DecodedImage& out, Error& error);

// Reads the PRI0 image (depth 16 or 32) at the start of `bytes`.
bool read_pri0(std::span<const uint8_t> bytes, DecodedImage& out, Error& error);

// Decodes whatever image starts `bytes`, chosen by its magic: PRI0, RLE4, or
// RLE5 (lines at depth 32, a stream at any other depth).
bool decode_image(std::span<const uint8_t> bytes, DecodedImage& out, Error& error);

}  // namespace kopra
