#pragma once
// The picture record and the PRI0 image, the raw picture format.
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
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/bytes.h"

namespace kopra {

inline constexpr std::array<uint8_t, 4> PRI0_MAGIC = {'P', 'R', 'I', '0'};
inline constexpr uint32_t PRI0_MAGIC_WORD = 0x30495250;  // "PRI0" read little-endian
inline constexpr size_t PRI0_HEADER_SIZE = 16;
inline constexpr int32_t PRI0_DEPTH = 16;

// Pictures whose width*height reach this cannot be held: 4 * (16 + w*h*2),
// the encoder's room, must stay below 2^32.
inline constexpr uint64_t PICTURE_PIXELS_LIMIT = 536'870'904;

// The in-memory form of an unencoded picture: the PRI0 header's fields and,
// apart from them, the pixel array.
struct Pri0Header {
    std::array<uint8_t, 4> magic = PRI0_MAGIC;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = PRI0_DEPTH;
    std::vector<uint8_t> pixels;  // width*height*2 bytes

    // The 16 header bytes exactly as a PRI0 image begins.
    std::array<uint8_t, PRI0_HEADER_SIZE> header_bytes() const {
        std::array<uint8_t, PRI0_HEADER_SIZE> h{};
        std::copy(magic.begin(), magic.end(), h.begin());
        store_le32(h.data() + 4, static_cast<uint32_t>(width));
        store_le32(h.data() + 8, static_cast<uint32_t>(height));
        store_le32(h.data() + 12, static_cast<uint32_t>(depth));
        return h;
    }
};

// One listed picture. `image` is empty until the picture is loaded; then it
// holds either the encoded (RLE4) image as one block that begins with its
// 16-byte header, or, uncompressed, the Pri0Header with its pixel array.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t image_size = 0;       // bytes of the image, header included
    std::filesystem::path path;    // the BMP file
    std::string name;              // the file's name with its extension, as the index stores it
    std::variant<std::monostate, std::vector<uint8_t>, Pri0Header> image;

    // The image's first 16 bytes, whichever form it is held in.
    std::array<uint8_t, PRI0_HEADER_SIZE> image_header() const {
        if (const auto* pri0 = std::get_if<Pri0Header>(&image)) return pri0->header_bytes();
        std::array<uint8_t, PRI0_HEADER_SIZE> h{};
        if (const auto* block = std::get_if<std::vector<uint8_t>>(&image)) {
            std::copy_n(block->begin(), std::min(block->size(), h.size()), h.begin());
        }
        return h;
    }
    // The image's remaining image_size - 16 bytes.
    std::span<const uint8_t> image_body() const {
        if (const auto* pri0 = std::get_if<Pri0Header>(&image)) return pri0->pixels;
        if (const auto* block = std::get_if<std::vector<uint8_t>>(&image)) {
            if (block->size() <= PRI0_HEADER_SIZE) return {};
            return std::span<const uint8_t>(*block).subspan(PRI0_HEADER_SIZE);
        }
        return {};
    }
};

}  // namespace kopra
