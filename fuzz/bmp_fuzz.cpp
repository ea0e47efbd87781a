// Reading and converting untrusted BMP files: whatever the bytes, the
// reader refuses them or converts them without reading past the end; what
// read_bmp_info accepts with rows, the converter converts (or refuses for a
// palette index); the 16-bit and 32-bit outputs agree pixel for pixel; and
// the 16-bit picture run-length encodes within its bound and decodes back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "packager/picture/bmp.h"
#include "packager/picture/rle.h"
#include "tests/picture/rle_test_decoder.h"

namespace {

// Inputs above this are skipped: they only slow the search.
constexpr size_t INPUT_SIZE_CAP = 64 * 1024;
// Pictures above this many pixels are read but not converted: a few header
// bytes can describe a picture far larger than the input (1-bit rows).
constexpr uint64_t PIXELS_CAP = 1u << 20;

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INPUT_SIZE_CAP) return -1;
    using namespace kopra;
    // An exact copy, so that any read past the input's end is caught.
    const std::vector<uint8_t> file(data, data + size);

    Picture picture;
    Error error;
    if (!read_bmp_info(picture, file, &error)) {
        check(!error.message.empty() && picture.width == 0 && picture.height == 0);
        return 0;
    }
    check(picture.width >= 0 && picture.height >= 0);
    const uint64_t pixels = uint64_t{static_cast<uint32_t>(picture.width)} * static_cast<uint32_t>(picture.height);
    check(pixels < BMP_PIXELS_LIMIT);
    if (pixels > PIXELS_CAP) return 0;

    std::vector<uint8_t> out16(pixels * 2, 0xAB), out32(pixels * 4, 0xAB);
    Error e16, e32;
    const int ok16 = convert_bmp_pixels(file, out16, 16, &e16);
    const int ok32 = convert_bmp_pixels(file, out32, 32, &e32);
    check(ok16 == ok32);
    if (!ok16) {
        check(picture.height == 0 || e16.message.find("palette index") != std::string::npos);
        check(e16.message == e32.message);
        return 0;
    }
    check(picture.height > 0);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = &out32[i * 4];
        check(p[3] == 0);
        const uint16_t expected = static_cast<uint16_t>(((p[2] & 0xF8) << 8) | ((p[1] & 0xFC) << 3) | (p[0] >> 3));
        check(load_le16(&out16[i * 2]) == expected);
    }

    // The picture as a PRI0 image, encoded into exactly its bound.
    std::vector<uint8_t> pri0(16 + out16.size());
    store_le32(&pri0[0], PRI0_MAGIC_WORD);
    store_le32(&pri0[4], static_cast<uint32_t>(picture.width));
    store_le32(&pri0[8], static_cast<uint32_t>(picture.height));
    store_le32(&pri0[12], 16);
    std::copy(out16.begin(), out16.end(), pri0.begin() + 16);
    const uint64_t w = static_cast<uint64_t>(picture.width), h = static_cast<uint64_t>(picture.height);
    std::vector<uint8_t> encoded(w == 0 ? 16 : (16 + h * (w + 1) * 2 + 3) / 4 * 4);
    const int32_t words = rle_encode_image(pri0.data(), encoded.data(), 1);
    if (words < 0) {
        check(w > RLE4_COUNT_MASK);  // only a line wider than a control's count can hold a too-long stretch
        return 0;
    }
    check(static_cast<size_t>(words) * 4 <= encoded.size());
    const test::Decoded d = test::decode_rle_image(encoded.data(), static_cast<size_t>(words) * 4, w, h);
    check(d.error.empty() && d.values.size() == pixels);
    for (size_t i = 0; i < pixels; ++i) check(d.values[i] == load_le16(&out16[i * 2]));
    return 0;
}
