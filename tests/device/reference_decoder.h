/*
 * Reads a 16-byte header of little-endian magic, width, height and depth, then either copies raw
 * 16-bit pixels or walks RLE4 controls line by line, refusing at the first fault. `ok` is set only
 * once the whole image has been checked. Width and height are filled as soon as the header passes,
 * even when the body is later refused.
 */
#pragma once
// An independent reading of the format's decoding rule (RLE4 and PRI0 images
// of depth 16, strict), for the tests only: since format/ decodes RLE4
// through the device library, the library's tests hold it to this, which
// shares no code with it.

#include <cstdint>
#include <span>
#include <vector>

namespace kopra::test {

struct ReferenceImage {
    bool ok = false;
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> pixels;  // filled when `with_pixels`
};

// With `with_pixels` false the image is only checked. A refused image may leave `pixels` partly
// filled.
inline ReferenceImage reference_decode(std::span<const uint8_t> b, bool with_pixels = true) {
    ReferenceImage r;
    auto le16 = [&](size_t at) { return static_cast<uint32_t>(b[at] | b[at + 1] << 8); };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    if (b.size() < 16) return r;
    const uint32_t magic = le32(0), w = le32(4), h = le32(8), depth = le32(12);
    const bool pri0 = magic == 0x30495250u, rle4 = magic == 0x34454C52u;
    // The product is taken in 64 bits so that width times height cannot wrap.
    if ((!pri0 && !rle4) || w >= 0x80000000u || h >= 0x80000000u || uint64_t{w} * h >= 536870904u || depth != 16)
        return r;
    r.width = w;
    r.height = h;
    if (pri0) {
        if (16 + uint64_t{w} * h * 2 > b.size()) return r;
        if (with_pixels)
            for (uint64_t i = 0; i < uint64_t{w} * h; ++i) r.pixels.push_back(static_cast<uint16_t>(le16(16 + 2 * i)));
        r.ok = true;
        return r;
    }
    size_t pos = 16;
    // A zero width skips every line, so such an image has no controls.
    for (uint32_t y = 0; w != 0 && y < h; ++y) {
        const bool last_line = y + 1 == h;
        for (uint32_t x = 0; x < w;) {
            if (b.size() - pos < 2) return r;
            // The low 12 bits are the count. The code refuses bit 0x1000, treats 0x2000 as a
            // repeat of one value, and checks 0x4000 and 0x8000 as the line and image ends.
            const uint32_t c = le16(pos), count = c & 0x0FFF;
            pos += 2;
            if ((c & 0x1000) || count == 0 || count > w - x) return r;
            const bool ends_line = x + count == w;
            // End-of-line must be set exactly when the run reaches the width, and end-of-image
            // only on the last line's final run. For example, 0xC002 closes a two-pixel last line.
            if (((c & 0x4000) != 0) != ends_line || ((c & 0x8000) != 0) != (ends_line && last_line)) return r;
            if (c & 0x2000) {
                if (b.size() - pos < 2) return r;
                if (with_pixels) r.pixels.insert(r.pixels.end(), count, static_cast<uint16_t>(le16(pos)));
                pos += 2;
            } else {
                if (b.size() - pos < 2 * size_t{count}) return r;
                if (with_pixels)
                    for (uint32_t i = 0; i < count; ++i) r.pixels.push_back(static_cast<uint16_t>(le16(pos + 2 * i)));
                pos += 2 * size_t{count};
            }
            x += count;
        }
    }
    // The data after the header fills whole 4-byte words. An odd number of half-words, such as 3
    // (6 bytes), needs one more half-word present.
    if ((pos - 16) % 4 != 0 && b.size() - pos < 2) return r;
    r.ok = true;
    return r;
}

}  // namespace kopra::test
