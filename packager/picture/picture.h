#pragma once
// The picture record: one listed picture file and, once loaded, its image
// (the PRI0 image is drawn in format/pri0.h, RLE4 in format/rle.h).

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "format/pri0.h"

namespace kopra {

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
