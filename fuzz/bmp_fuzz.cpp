// Reading and converting untrusted BMP files: whatever the bytes, the
// reader refuses them or converts them without reading past the end; what
// read_bmp_info accepts with rows, the converter converts (or refuses for a
// palette index); the 16-bit and 32-bit outputs agree pixel for pixel; and
// the 16-bit picture run-length encodes within its bound and the viewer's
// decoder reads it back exactly.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "format/image.h"
#include "format/pri0.h"
#include "format/rle.h"
#include "packager/picture/bmp.h"

namespace {

// Inputs above this are skipped: they only slow the search.
constexpr size_t INPUT_SIZE_CAP = 64 * 1024;
// Pictures above this many pixels are read but not converted: a few header
// bytes can describe a picture far larger than the input (1-bit rows).
constexpr uint64_t PIXELS_CAP = 1u << 20;

void check(bool ok) {
    if (!ok) std::abort();
}

// The 16-bit pixels encoded as RLE4 into exactly their bound, then decoded
// again by the real image reader.
void check_round_trip(const kopra::BmpInfo& info, const std::vector<uint8_t>& out16) {
    using namespace kopra;
    const uint32_t w = static_cast<uint32_t>(info.width), h = static_cast<uint32_t>(info.rows);
    std::vector<uint8_t> encoded(static_cast<size_t>(rle4_bound(w, h)));
    size_t written = 0;
    Error error;
    if (!encode_rle4(PixelRows{out16, w, h}, encoded, written, error)) {
        // Only a line wider than a control's count can hold a too-long stretch.
        check(error.kind == ErrorKind::limit && w > RLE4_COUNT_MASK);
        return;
    }
    check(written <= encoded.size() && written % 4 == 0);
    DecodedImage decoded;
    Error fault;
    check(decode_rle4(std::span<const uint8_t>(encoded).first(written), decoded, fault));
    check(decoded.width == info.width && decoded.height == info.rows && decoded.size == written);
    const size_t pixels = size_t{w} * h;
    check(decoded.pixels16.size() == pixels);
    for (size_t i = 0; i < pixels; ++i) check(decoded.pixels16[i] == load_le16(&out16[i * 2]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INPUT_SIZE_CAP) return -1;
    using namespace kopra;
    // An exact copy, so that any read past the input's end is caught.
    const std::vector<uint8_t> file(data, data + size);

    BmpInfo info;
    Error error;
    if (!read_bmp_info(file, BmpHeaders::classic, info, error)) {
        check(!error.message.empty() && info.width == 0 && info.rows == 0 && info.pixel_array.empty());
        return 0;
    }
    check(info.width >= 0 && info.rows >= 0);
    check(picture_pixels_fit(static_cast<uint64_t>(info.width), static_cast<uint64_t>(info.rows)));
    const uint64_t pixels = uint64_t{static_cast<uint32_t>(info.width)} * static_cast<uint32_t>(info.rows);
    if (pixels > PIXELS_CAP) return 0;

    std::vector<uint8_t> out16(pixels * 2, 0xAB), out32(pixels * 4, 0xAB);
    Error e16, e32;
    const bool ok16 = convert_bmp_pixels(info, out16, 16, e16);
    const bool ok32 = convert_bmp_pixels(info, out32, 32, e32);
    check(ok16 == ok32);
    if (!ok16) {
        check(info.rows == 0 || e16.message.find("palette index") != std::string::npos);
        check(e16.message == e32.message);
        return 0;
    }
    check(info.rows > 0);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = &out32[i * 4];
        check(p[3] == 0);
        const uint16_t expected = static_cast<uint16_t>(((p[2] & 0xF8) << 8) | ((p[1] & 0xFC) << 3) | (p[0] >> 3));
        check(load_le16(&out16[i * 2]) == expected);
    }
    check_round_trip(info, out16);
    return 0;
}
