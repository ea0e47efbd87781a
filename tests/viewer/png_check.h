#pragma once
// Reading PNG files back in tests, through libpng's simplified reader.

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/test_support.h"

namespace kopra::test {

struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes per pixel, rows from the top
    bool ok = false;
};

inline RgbImage read_png_rgb(const std::vector<uint8_t>& file) {
    RgbImage out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return out;
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return out;
    }
    out.width = image.width;
    out.height = image.height;
    out.ok = true;
    return out;
}

inline RgbImage read_png_rgb(const std::filesystem::path& path) { return read_png_rgb(read_file(path)); }

// The 8-bit channels of a 5-6-5 pixel, widened by bit replication.
inline std::vector<uint8_t> expand_pixels(const std::vector<uint16_t>& pixels) {
    std::vector<uint8_t> rgb;
    for (uint16_t p : pixels) {
        const unsigned r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
        rgb.push_back(static_cast<uint8_t>((r << 3) | (r >> 2)));
        rgb.push_back(static_cast<uint8_t>((g << 2) | (g >> 4)));
        rgb.push_back(static_cast<uint8_t>((b << 3) | (b >> 2)));
    }
    return rgb;
}

}  // namespace kopra::test
