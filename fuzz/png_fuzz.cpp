// Reading untrusted PNG files: whatever the bytes, the reader refuses them
// with a reason or gives a picture whose pixels fill it exactly, never
// reading past the input; an accepted picture is cut and dithered to 5-6-5
// and, over a matte, comes out fully opaque.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "packager/picture/dither.h"
#include "packager/picture/picture_reader.h"
#include "packager/picture/png_reader.h"

namespace {

// Inputs above this are skipped: they only slow the search.
constexpr size_t INPUT_SIZE_CAP = 64 * 1024;
// Pictures above this many pixels are decoded row by row but not whole,
// and not cut: the reader's own bound still lets a small file describe a
// large picture.
constexpr uint64_t PIXELS_CAP = 1u << 22;
// Pictures above this many are not decoded at all (their header is read):
// a 17 KB file may declare 144 million pixels, which only slows the search.
constexpr uint64_t ROW_PIXELS_CAP = 1u << 24;

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INPUT_SIZE_CAP) return -1;
    using namespace kopra;
    // An exact copy, so that any read past the input's end is caught.
    const std::vector<uint8_t> file(data, data + size);

    // Row by row first: every row whole, as many as the picture has. Large
    // pictures are read only this way (a small file may declare many pixels).
    struct RowCheck final : PngRowSink {
        uint32_t width = 0, height = 0, rows = 0;
        bool too_large = false;
        bool begin(uint32_t w, uint32_t h, Error& e) override {
            width = w;
            height = h;
            too_large = uint64_t{w} * h > ROW_PIXELS_CAP;
            if (too_large) e = Error(ErrorKind::limit, "skipped");
            return !too_large;
        }
        bool row(std::span<const uint8_t> bgra, Error&) override {
            check(bgra.size() == size_t{width} * 4 && rows < height);
            ++rows;
            return true;
        }
    } rows;
    Error row_error;
    if (!read_png_rows(file, rows, row_error)) {
        check(rows.too_large ? row_error.message == "skipped" : row_error.message.rfind("bad PNG: ", 0) == 0);
        return 0;
    }
    check(rows.rows == rows.height && rows.height > 0);
    if (uint64_t{rows.width} * rows.height > PIXELS_CAP) return 0;

    Bgra8Picture picture;
    Error error;
    if (!read_png(file, picture, error)) {
        check(error.message.rfind("bad PNG: ", 0) == 0 && picture.pixels.empty());
        return 0;
    }
    check(picture.width > 0 && picture.height > 0);
    const uint64_t pixels = uint64_t{static_cast<uint32_t>(picture.width)} * static_cast<uint32_t>(picture.height);
    check(picture.pixels.size() == pixels * 4);
    if (pixels > PIXELS_CAP) return 0;

    std::vector<uint8_t> cut(pixels * 2), dithered(pixels * 2);
    check(cut_to_565(picture.pixels, picture.width, picture.height, cut));
    check(dither_to_565(picture.pixels, picture.width, picture.height, dithered));

    Bgra8Picture flat = picture;
    Error matte_error;
    check(flatten_alpha(flat, MatteColour{1, 2, 3}, matte_error) && flat.opaque());
    Error refusal;
    check(flatten_alpha(picture, std::nullopt, refusal) == picture.opaque());
    return 0;
}
