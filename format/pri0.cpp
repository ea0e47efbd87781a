/*
 * Writes and reads the PRI0 raw picture. encode_pri0 lays the 16 header bytes before each 16-bit
 * pixel, stored little-endian. read_pri0 checks the shared header, then the depth (16 or 32), then
 * that the pixel array fits in the bytes, and only then copies pixels.
 */
#include "format/pri0.h"

namespace kopra {

std::vector<uint8_t> encode_pri0(int32_t width, int32_t height, std::span<const uint16_t> pixels) {
    const auto header = pri0_header_bytes(width, height);
    std::vector<uint8_t> image(header.begin(), header.end());
    // The vector already holds the header, and resize keeps it while adding two bytes per pixel
    // for the loop to fill.
    image.resize(PRI0_HEADER_SIZE + pixels.size() * 2);
    for (size_t i = 0; i < pixels.size(); ++i) store_le16(&image[PRI0_HEADER_SIZE + 2 * i], pixels[i]);
    return image;
}

bool read_pri0(std::span<const uint8_t> bytes, DecodedImage& out, Error& error, DecodeOutput output) {
    ImageHeader h;
    if (!read_image_header_of(bytes, ImageKind::pri0, h, error)) return false;
    if (h.depth != PRI0_DEPTH && h.depth != PRI0_WIDE_DEPTH) {
        return error = image_fault(PRI0_DEPTH_AT, "depth " + std::to_string(h.depth) + " in a PRI0 image (16 or 32)"),
               false;
    }
    const uint64_t pixels = static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height);
    // For example, 100 x 50 pixels at depth 32 gives 5000 pixels and 20000 bytes.
    const uint64_t pixel_bytes = pixels * static_cast<uint64_t>(h.depth / 8);
    if (pixel_bytes > bytes.size() - PRI0_HEADER_SIZE) {
        return error = image_fault(bytes.size(), "the pixel array of " + std::to_string(h.width) + " x " +
                                                     std::to_string(h.height) + " pixels ends past the end of the data"),
               false;
    }
    out.pixels16.clear();
    out.units32.clear();
    // With any other output the image is only checked: both pixel vectors stay empty, but the size
    // fields are still set.
    if (output == DecodeOutput::pixels) {
        const uint8_t* src = bytes.data() + PRI0_HEADER_SIZE;
        if (h.depth == PRI0_DEPTH) {
            out.pixels16.resize(static_cast<size_t>(pixels));
            for (size_t i = 0; i < out.pixels16.size(); ++i) out.pixels16[i] = load_le16(src + 2 * i);
        } else {
            out.units32.resize(static_cast<size_t>(pixels));
            for (size_t i = 0; i < out.units32.size(); ++i) out.units32[i] = load_le32(src + 4 * i);
        }
    }
    out.kind = ImageKind::pri0;
    out.width = h.width;
    out.height = h.height;
    out.depth = h.depth;
    // Any bytes after the pixel array are not counted, and content_size is the same because PRI0
    // has no padding.
    out.size = PRI0_HEADER_SIZE + static_cast<size_t>(pixel_bytes);
    out.content_size = out.size;
    return true;
}

}  // namespace kopra
