#pragma once
// Picture images made for the tests with the format's own writers.

#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"
#include "format/pri0.h"
#include "format/rle.h"

namespace kopra::test {

inline std::vector<uint8_t> make_pri0(int32_t width, int32_t height, const std::vector<uint16_t>& pixels) {
    return encode_pri0(width, height, pixels);
}

// The RLE4 image of the pixels, from the real encoder; empty when it refuses.
inline std::vector<uint8_t> make_rle4(int32_t width, int32_t height, const std::vector<uint16_t>& pixels) {
    const auto pri0 = make_pri0(width, height, pixels);
    std::vector<uint8_t> dst(rle4_bound(static_cast<uint32_t>(width), static_cast<uint32_t>(height)), 0);
    const PixelRows rows{std::span<const uint8_t>(pri0).subspan(PRI0_HEADER_SIZE), static_cast<uint32_t>(width),
                         static_cast<uint32_t>(height)};
    size_t written = 0;
    Error error;
    if (!encode_rle4(rows, dst, written, error)) return {};
    dst.resize(written);
    return dst;
}

}  // namespace kopra::test
