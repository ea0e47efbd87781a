#include "packager/picture/png_reader.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "format/pri0.h"

namespace kopra {

namespace {

// What the libpng callbacks share. libpng reports errors by longjmp, which
// skips destructors: everything that lives in the frames it may jump over
// (decode_png, its header step and the callbacks) is plain data; the
// vectors are owned by read_png's frame, which the jump never leaves.
struct PngContext {
    ByteReader input;
    char message[256];
    Bgra8Picture* out;
    std::vector<png_bytep>* rows;
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

// Warnings (a bad ancillary chunk, a profile that does not match) are
// dropped: the picture is still read, and standard error keeps its format.
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep data, size_t length) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    std::span<const uint8_t> bytes;
    if (!context->input.bytes(length, bytes)) png_error(png, "the file ends before the PNG does");
    std::memcpy(data, bytes.data(), length);
}

// Sizes the caller's pixel buffer and row pointers. Called between libpng
// calls, so that no jump can pass over it; false when memory runs out.
bool prepare_rows(PngContext* context, uint32_t width, uint32_t height) {
    try {
        const size_t row = size_t{width} * 4;
        context->out->width = static_cast<int32_t>(width);
        context->out->height = static_cast<int32_t>(height);
        context->out->pixels.assign(row * height, 0);
        context->rows->resize(height);
        for (size_t y = 0; y < height; ++y) (*context->rows)[y] = context->out->pixels.data() + y * row;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// The filtered rows' bytes of a picture stored without interlacing: a
// filter byte and the packed samples per row. An interlaced picture holds
// a little more.
uint64_t stored_size(uint64_t width, uint64_t height, int depth, int colour_type) {
    int channels = 1;
    switch (colour_type) {
        case PNG_COLOR_TYPE_RGB: channels = 3; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
        default: channels = 1; break;
    }
    return height * (1 + (width * static_cast<uint64_t>(channels) * static_cast<uint64_t>(depth) + 7) / 8);
}

// Checks the header against our limits and asks libpng for 8-bit B, G, R,
// A rows of `width` x `height` pixels. Called inside decode_png's setjmp
// scope: libpng's errors jump back through this frame, which holds plain
// data only.
void read_header_to_bgra8(png_structp png, png_infop info, const PngContext* context, png_uint_32& width,
                          png_uint_32& height) {
    int depth = 0, colour_type = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour_type, &interlace, nullptr, nullptr);
    if (!picture_pixels_fit(width, height)) png_error(png, "width x height too large");
    if (stored_size(width, height, depth, colour_type) / PNG_INFLATE_RATIO > context->input.size()) {
        png_error(png, "declares more image data than the file can hold");
    }

    const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (has_trns) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_scale_16(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(colour_type & PNG_COLOR_MASK_ALPHA) && !has_trns) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t{width} * 4) png_error(png, "unexpected row layout after conversion");
}

// Returns true with the picture in context->out, or false with
// context->message.
bool decode_png(PngContext* context) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, context, on_error, on_warning);
    if (!png) {
        std::snprintf(context->message, sizeof context->message, "libpng could not start");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(context->message, sizeof context->message, "libpng could not start");
        return false;
    }
    // `png` and `info` are not changed after this point, so they keep their
    // values when an error jumps back here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, context, on_read);
#ifdef PNG_SKIP_sRGB_CHECK_PROFILE
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
#endif
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    read_header_to_bgra8(png, info, context, width, height);
    if (!prepare_rows(context, width, height)) png_error(png, "not enough memory for the picture");
    png_read_image(png, context->rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

bool png_reading_available() { return true; }

bool read_png(std::span<const uint8_t> bytes, Bgra8Picture& out, Error& error) {
    std::vector<png_bytep> rows;
    PngContext context{ByteReader(bytes), {}, &out, &rows};
    if (decode_png(&context)) return true;
    out = Bgra8Picture{};
    error = Error(ErrorKind::format, std::string("bad PNG: ") + context.message);
    return false;
}

}  // namespace kopra
