#pragma once
// The PRI0 image, the raw picture format: a picture of 5-6-5 pixels as the
// packager stores it uncompressed, and as the run-length codec reads it.
// This module writes it (pri0_header_bytes, Pri0Header, encode_pri0) and
// reads it back (read_pri0).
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
// marker and no checksum. A reader also takes depth 32 (32-bit pixels,
// 16 + width*height*4 bytes).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "format/image.h"

namespace kopra {

inline constexpr std::array<uint8_t, 4> PRI0_MAGIC = {'P', 'R', 'I', '0'};
inline constexpr uint32_t PRI0_MAGIC_WORD = 0x30495250;  // "PRI0" read little-endian
inline constexpr size_t PRI0_HEADER_SIZE = IMAGE_HEADER_SIZE;
inline constexpr int32_t PRI0_DEPTH = 16;
// The only other depth a PRI0 image is read at: 32-bit pixels.
inline constexpr int32_t PRI0_WIDE_DEPTH = 32;

// Field offsets of the header, those of every image (image.h).
inline constexpr size_t PRI0_WIDTH_AT = IMAGE_WIDTH_AT;
inline constexpr size_t PRI0_HEIGHT_AT = IMAGE_HEIGHT_AT;
inline constexpr size_t PRI0_DEPTH_AT = IMAGE_DEPTH_AT;

// The bytes of a PRI0 image of depth 16: header and pixel array.
constexpr uint64_t pri0_image_size(uint64_t width, uint64_t height) {
    return PRI0_HEADER_SIZE + width * height * 2;
}

// The 16 header bytes of a PRI0 image.
inline std::array<uint8_t, PRI0_HEADER_SIZE> pri0_header_bytes(int32_t width, int32_t height,
                                                               int32_t depth = PRI0_DEPTH) {
    std::array<uint8_t, PRI0_HEADER_SIZE> h{};
    std::copy(PRI0_MAGIC.begin(), PRI0_MAGIC.end(), h.begin());
    store_le32(h.data() + PRI0_WIDTH_AT, static_cast<uint32_t>(width));
    store_le32(h.data() + PRI0_HEIGHT_AT, static_cast<uint32_t>(height));
    store_le32(h.data() + PRI0_DEPTH_AT, static_cast<uint32_t>(depth));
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

// The whole PRI0 image of depth 16 of `width` x `height` 5-6-5 `pixels`
// (width*height of them, top row first).
std::vector<uint8_t> encode_pri0(int32_t width, int32_t height, std::span<const uint16_t> pixels);

// Reads the PRI0 image (depth 16 or 32) at the start of `bytes` (more bytes
// may follow it; they are not read). Faults as image.h lists them, and a
// pixel array that ends past the end of `bytes`.
bool read_pri0(std::span<const uint8_t> bytes, DecodedImage& out, Error& error,
               DecodeOutput output = DecodeOutput::pixels);

}  // namespace kopra
