#pragma once
// The PRI0 image, the raw picture format: a picture of 5-6-5 pixels as the
// packager stores it uncompressed, and as the run-length codec reads it.
//
// PRI0 image (all numbers little-endian):
//
//   offset  size          field
//   ------  ------------  ------------------------------------------------
//        0  4             magic "PRI0" (50 52 49 30)
//        4  4             width in pixels, signed 32-bit
//        8  4             height in rows, signed 32-bit
//       12  4             depth in bits per pixel, signed 32-bit: 16
//       16  width*height*2 pixels: top row first, left to right, no gap
//                         between rows; each a 16-bit 5-6-5 value
//                         (red bits 11-15, green 5-10, blue 0-4)
//
// A PRI0 image of depth 16 takes 16 + width*height*2 bytes; it has no end
// marker and no checksum.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bytes.h"

namespace kopra {

inline constexpr std::array<uint8_t, 4> PRI0_MAGIC = {'P', 'R', 'I', '0'};
inline constexpr uint32_t PRI0_MAGIC_WORD = 0x30495250;  // "PRI0" read little-endian
inline constexpr size_t PRI0_HEADER_SIZE = 16;
inline constexpr int32_t PRI0_DEPTH = 16;
// The only other depth a PRI0 image is read at: 32-bit pixels.
inline constexpr int32_t PRI0_WIDE_DEPTH = 32;

// Field offsets of the header; the RLE4 and RLE5 headers (rle.h) put the
// same fields at the same places.
inline constexpr size_t PRI0_WIDTH_AT = 4;
inline constexpr size_t PRI0_HEIGHT_AT = 8;
inline constexpr size_t PRI0_DEPTH_AT = 12;

// Pictures whose width*height reach this cannot be held: 4 * (16 + w*h*2),
// the encoder's room, must stay below 2^32.
inline constexpr uint64_t PICTURE_PIXELS_LIMIT = 536'870'904;

// Whether a picture of `width` x `height` pixels can be held: every reader
// and writer of pictures asks this one question.
constexpr bool picture_pixels_fit(uint64_t width, uint64_t height) {
    return width * height < PICTURE_PIXELS_LIMIT;
}

// The bytes of a PRI0 image of depth 16: header and pixel array.
constexpr uint64_t pri0_image_size(uint64_t width, uint64_t height) {
    return PRI0_HEADER_SIZE + width * height * 2;
}

// The 16 header bytes of a PRI0 image.
inline std::array<uint8_t, PRI0_HEADER_SIZE> pri0_header_bytes(int32_t width, int32_t height,
                                                               int32_t depth = PRI0_DEPTH) {
    std::array<uint8_t, PRI0_HEADER_SIZE> h{};
    std::copy(PRI0_MAGIC.begin(), PRI0_MAGIC.end(), h.begin());
    store_le32(h.data() + 4, static_cast<uint32_t>(width));
    store_le32(h.data() + 8, static_cast<uint32_t>(height));
    store_le32(h.data() + 12, static_cast<uint32_t>(depth));
    return h;
}

// The in-memory form of an unencoded picture: the PRI0 header's fields and,
// apart from them, the pixel array.
struct Pri0Header {
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = PRI0_DEPTH;
    std::vector<uint8_t> pixels;  // width*height*2 bytes

    // The 16 header bytes exactly as a PRI0 image begins.
    std::array<uint8_t, PRI0_HEADER_SIZE> header_bytes() const {
        return pri0_header_bytes(width, height, depth);
    }
};

}  // namespace kopra
