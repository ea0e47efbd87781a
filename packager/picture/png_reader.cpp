#include "packager/picture/png_reader.h"

#include <png.h>

#include <algorithm>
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

// Memory the reading needs between libpng calls, owned by read_png_rows'
// frame, which a jump never leaves.
struct RowBuffers {
    std::vector<uint8_t> row;    // one decoded row (palette indices for a palette picture)
    std::vector<uint8_t> bgra;   // a palette row as B, G, R, A
    std::vector<uint8_t> image;  // an interlaced picture's decoded rows
};

// What the libpng callbacks and the decoding steps share. libpng reports
// errors by longjmp, which skips destructors: everything that lives in the
// frames it may jump over (decode_png, its steps and the callbacks) is plain
// data; the vectors and the error are owned by read_png_rows' frame.
struct PngContext {
    ByteReader input{std::span<const uint8_t>{}};
    uint64_t image_data_size = 0;  // the IDAT chunks' data bytes
    char message[256] = {};
    bool sink_failed = false;  // the sink's own reason is in *error
    PngRowSink* sink = nullptr;
    Error* error = nullptr;
    RowBuffers* buffers = nullptr;
    bool palette = false;
    uint32_t palette_size = 0;
    uint8_t palette_bgra[256 * 4] = {};  // each index's B, G, R, A
    uint32_t width = 0;
    uint32_t height = 0;
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    // Our own steps pass the message they already wrote there.
    if (message != context->message) {
        std::snprintf(context->message, sizeof context->message, "%s", message ? message : "unknown error");
    }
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

uint32_t load_be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The data bytes of the file's IDAT chunks, as far as the file holds them.
// The chunks are only walked, not checked: libpng does that.
uint64_t image_data_size(std::span<const uint8_t> bytes) {
    ByteReader reader(bytes);
    uint64_t total = 0;
    std::span<const uint8_t> head;
    if (!reader.skip(sizeof PNG_SIGNATURE)) return 0;
    while (reader.bytes(8, head)) {
        const uint32_t length = load_be32(head.data());
        const size_t present = static_cast<size_t>(std::min<uint64_t>(length, reader.remaining()));
        if (std::memcmp(head.data() + 4, "IDAT", 4) == 0) total += present;
        if (!reader.skip(present) || !reader.skip(4)) break;
    }
    return total;
}

// Sizes the buffers: one row of `row_bytes`, a palette row, and for an
// interlaced picture every row. Called between libpng calls, so that no
// jump can pass over it; false when memory runs out.
bool prepare_buffers(PngContext* context, size_t row_bytes, bool interlaced) {
    try {
        RowBuffers& b = *context->buffers;
        if (interlaced) {
            b.image.assign(row_bytes * context->height, 0);
        } else {
            b.row.assign(row_bytes, 0);
        }
        if (context->palette) b.bgra.assign(size_t{context->width} * 4, 0);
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

// A palette picture's colours: its PLTE entries with their tRNS alpha
// (opaque beyond the tRNS entries).
void read_palette(png_structp png, png_infop info, PngContext* context) {
    png_colorp colours = nullptr;
    int count = 0;
    if (!png_get_PLTE(png, info, &colours, &count) || count < 0) count = 0;
    png_bytep alpha = nullptr;
    int alpha_count = 0;
    if (!png_get_tRNS(png, info, &alpha, &alpha_count, nullptr)) alpha_count = 0;
    context->palette_size = static_cast<uint32_t>(std::min(count, 256));
    for (uint32_t i = 0; i < context->palette_size; ++i) {
        uint8_t* p = context->palette_bgra + i * 4;
        p[0] = colours[i].blue;
        p[1] = colours[i].green;
        p[2] = colours[i].red;
        p[3] = static_cast<int>(i) < alpha_count ? alpha[i] : 255;
    }
}

// Checks the header against our limits and asks libpng for rows of 8-bit
// B, G, R, A pixels (of one palette index per byte for a palette picture).
// Returns the number of interlace passes. Called inside decode_png's setjmp
// scope: libpng's errors jump back through this frame, which holds plain
// data only.
int read_header(png_structp png, png_infop info, PngContext* context) {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour_type = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour_type, &interlace, nullptr, nullptr);
    if (!picture_pixels_fit(width, height)) png_error(png, "width x height too large");
    if (stored_size(width, height, depth, colour_type) / PNG_INFLATE_RATIO > context->image_data_size) {
        png_error(png, "declares more image data than the file can hold");
    }
    context->width = width;
    context->height = height;
    context->palette = colour_type == PNG_COLOR_TYPE_PALETTE;

    size_t pixel_bytes = 4;
    if (context->palette) {
        // The indices themselves, one a byte, so that each can be checked
        // against the palette.
        read_palette(png, info, context);
        if (depth < 8) png_set_packing(png);
        pixel_bytes = 1;
    } else {
        const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        if (colour_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (has_trns) png_set_tRNS_to_alpha(png);
        if (depth == 16) png_set_scale_16(png);
        if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
            png_set_gray_to_rgb(png);
        }
        if (!(colour_type & PNG_COLOR_MASK_ALPHA) && !has_trns) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        png_set_bgr(png);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t{width} * pixel_bytes) {
        png_error(png, "unexpected row layout after conversion");
    }
    if (passes > 1 && uint64_t{width} * height * pixel_bytes > PNG_INTERLACED_BYTES_MAX) {
        png_error(png, "an interlaced picture of more than 16 MiB of pixels is not read (save it without "
                       "interlacing)");
    }
    return passes;
}

// Hands one decoded row to the sink, a palette row as its colours. False
// with the reason set (in context->message, or the sink's in *error).
bool hand_row(PngContext* context, const uint8_t* row) {
    const size_t width = context->width;
    std::span<const uint8_t> bgra(row, width * 4);
    if (context->palette) {
        uint8_t* out = context->buffers->bgra.data();
        for (size_t x = 0; x < width; ++x) {
            const uint32_t index = row[x];
            if (index >= context->palette_size) {
                std::snprintf(context->message, sizeof context->message,
                              "palette index %u is beyond the palette of %u entries", index,
                              context->palette_size);
                return false;
            }
            std::memcpy(out + x * 4, context->palette_bgra + index * 4, 4);
        }
        bgra = std::span<const uint8_t>(out, width * 4);
    }
    if (context->sink->row(bgra, *context->error)) return true;
    context->sink_failed = true;
    return false;
}

// Returns true with every row handed to the sink, or false with
// context->message (or the sink's failure).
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
    const int passes = read_header(png, info, context);
    const size_t row_bytes = png_get_rowbytes(png, info);
    if (!prepare_buffers(context, row_bytes, passes > 1)) png_error(png, "not enough memory for the picture");
    if (!context->sink->begin(context->width, context->height, *context->error)) {
        context->sink_failed = true;
        png_error(png, "stopped");
    }
    if (passes > 1) {
        // Each pass fills in more of every row: the rows are whole only
        // after the last.
        uint8_t* image = context->buffers->image.data();
        for (int pass = 0; pass < passes; ++pass) {
            for (uint32_t y = 0; y < context->height; ++y) png_read_row(png, image + y * row_bytes, nullptr);
        }
        for (uint32_t y = 0; y < context->height; ++y) {
            if (!hand_row(context, image + y * row_bytes)) png_error(png, context->message);
        }
    } else {
        uint8_t* row = context->buffers->row.data();
        for (uint32_t y = 0; y < context->height; ++y) {
            png_read_row(png, row, nullptr);
            if (!hand_row(context, row)) png_error(png, context->message);
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

bool png_reading_available() { return true; }

bool read_png_rows(std::span<const uint8_t> bytes, PngRowSink& sink, Error& error) {
    RowBuffers buffers;
    PngContext context;
    context.input = ByteReader(bytes);
    context.image_data_size = image_data_size(bytes);
    context.sink = &sink;
    context.error = &error;
    context.buffers = &buffers;
    if (decode_png(&context)) return true;
    if (!context.sink_failed) error = Error(ErrorKind::format, std::string("bad PNG: ") + context.message);
    return false;
}

}  // namespace kopra
