#include "viewer/png_writer.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kopra::viewer {

namespace {

// The 8-bit value of each 5-bit and 6-bit channel value.
constexpr std::array<uint8_t, 32> make_table5() {
    std::array<uint8_t, 32> t{};
    for (unsigned v = 0; v < 32; ++v) t[v] = static_cast<uint8_t>((v << 3) | (v >> 2));
    return t;
}
constexpr std::array<uint8_t, 64> make_table6() {
    std::array<uint8_t, 64> t{};
    for (unsigned v = 0; v < 64; ++v) t[v] = static_cast<uint8_t>((v << 2) | (v >> 4));
    return t;
}
constexpr auto EXPAND5 = make_table5();
constexpr auto EXPAND6 = make_table6();

// zlib level of the PNG files: 1, the fastest.
constexpr int PNG_FAST_LEVEL = 1;

// libpng reports errors through its error callback, which must not return:
// it jumps back to the setjmp in encode_png with the message kept here.
struct PngSink {
    const PngOutput* output = nullptr;
    bool output_failed = false;
    bool no_memory = false;
    char message[200] = {};
};

void on_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    std::strncpy(sink->message, message ? message : "libpng error", sizeof sink->message - 1);
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    bool stored = false;
    try {
        stored = (*sink->output)(std::span<const uint8_t>(data, length));
    } catch (const std::bad_alloc&) {
        sink->no_memory = true;
    }
    if (!stored) {
        sink->output_failed = !sink->no_memory;
        png_error(png, "the PNG file cannot be stored");
    }
}
void on_flush(png_structp) {}

// libpng's memory, through these so that running short is told apart from
// its other errors.
png_voidp on_malloc(png_structp png, png_alloc_size_t size) {
    void* p = std::malloc(size);
    if (!p) static_cast<PngSink*>(png_get_mem_ptr(png))->no_memory = true;
    return p;
}
void on_free(png_structp, png_voidp p) { std::free(p); }

// Frees libpng's structures on every path out of encode_png.
struct PngWriteGuard {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriteGuard() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// One row of 5-6-5 pixels as 8-bit RGB triplets at `rgb`.
void expand_row(std::span<const uint16_t> pixels, uint8_t* rgb) {
    for (const uint16_t v : pixels) {
        rgb[0] = EXPAND5[v >> 11];
        rgb[1] = EXPAND6[(v >> 5) & 0x3F];
        rgb[2] = EXPAND5[v & 0x1F];
        rgb += 3;
    }
}

}  // namespace

Rgb8 expand_565(uint16_t pixel) {
    return Rgb8{EXPAND5[pixel >> 11], EXPAND6[(pixel >> 5) & 0x3F], EXPAND5[pixel & 0x1F]};
}

bool encode_png(uint32_t width, uint32_t height, std::span<const uint16_t> pixels, const PngOutput& output,
                Error& error) {
    if (width == 0 || height == 0 || pixels.size() != uint64_t{width} * height) {
        error = Error(ErrorKind::argument, "a PNG file needs at least one pixel, and exactly width x height of them");
        return false;
    }
    const Error no_memory(ErrorKind::memory, "not enough memory for the PNG file");
    PngSink sink;
    sink.output = &output;
    std::vector<uint8_t> row;
    try {
        row.resize(size_t{width} * 3);
    } catch (const std::bad_alloc&) {
        error = no_memory;
        return false;
    }
    PngWriteGuard guard;
    guard.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning, &sink, on_malloc,
                                          on_free);
    if (guard.png) guard.info = png_create_info_struct(guard.png);
    if (!guard.png || !guard.info) {
        error = no_memory;
        return false;
    }
    // Nothing constructed below this point may need a destructor: an error
    // jumps back here past the frames in between.
    if (setjmp(png_jmpbuf(guard.png))) {
        error = sink.no_memory       ? no_memory
                : sink.output_failed ? Error(ErrorKind::io, sink.message)
                                     : Error(ErrorKind::unsupported, sink.message);
        return false;
    }
    png_set_write_fn(guard.png, &sink, on_write, on_flush);
    png_set_IHDR(guard.png, guard.info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The page is for looking at, on this machine: speed over size.
    png_set_compression_level(guard.png, PNG_FAST_LEVEL);
    png_write_info(guard.png, guard.info);
    for (uint32_t y = 0; y < height; ++y) {
        expand_row(pixels.subspan(size_t{y} * width, width), row.data());
        png_write_row(guard.png, row.data());
    }
    png_write_end(guard.png, guard.info);
    return true;
}

}  // namespace kopra::viewer
