#pragma once
// Making PNG files in the tests, with libpng's own writer, in memory: any
// colour type, bit depth and interlacing, with a palette and tRNS when
// asked. Only where the build has libpng (KOPRA_HAS_PNG).

#if defined(KOPRA_HAS_PNG)

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <optional>
#include <cstdint>
#include <stdexcept>
#include <iterator>
#include <utility>
#include <vector>

namespace kopra::test {

inline constexpr uint8_t PNG_SIGNATURE_BYTES[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

struct PngFields {
    uint32_t width = 1;
    uint32_t height = 1;
    int colour_type = PNG_COLOR_TYPE_RGB;
    int bit_depth = 8;
    bool interlaced = false;
    // Samples, rows from the top, channels in the colour type's order
    // (grey; grey, alpha; R, G, B; R, G, B, A; or the palette index), each
    // below 2^bit_depth.
    std::vector<uint16_t> samples;
    std::vector<png_color> palette;
    std::vector<uint8_t> palette_alpha;     // tRNS of a palette picture
    std::optional<png_color_16> trns_colour;  // tRNS of a grey or RGB picture
};

inline int png_channels(int colour_type) {
    switch (colour_type) {
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;
    }
}

namespace png_detail {
inline void append(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
inline void flush(png_structp) {}

// Packs the samples of each row as the format stores them. Plain data only
// in the frame that libpng may jump out of.
inline std::vector<std::vector<uint8_t>> pack_rows(const PngFields& s) {
    const size_t per_row = size_t{s.width} * static_cast<size_t>(png_channels(s.colour_type));
    std::vector<std::vector<uint8_t>> rows(s.height);
    for (uint32_t y = 0; y < s.height; ++y) {
        std::vector<uint8_t>& row = rows[y];
        row.assign((per_row * static_cast<size_t>(s.bit_depth) + 7) / 8, 0);
        for (size_t i = 0; i < per_row; ++i) {
            const uint32_t v = s.samples.at(y * per_row + i);
            if (s.bit_depth == 16) {
                row[i * 2] = static_cast<uint8_t>(v >> 8);
                row[i * 2 + 1] = static_cast<uint8_t>(v);
            } else if (s.bit_depth == 8) {
                row[i] = static_cast<uint8_t>(v);
            } else {
                const size_t bit = i * static_cast<size_t>(s.bit_depth);
                row[bit / 8] |= static_cast<uint8_t>(v << (8 - s.bit_depth - bit % 8));
            }
        }
    }
    return rows;
}

inline bool write(const PngFields& s, png_bytepp rows, std::vector<uint8_t>* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, append, flush);
    png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.colour_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) {
        png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    }
    if (!s.palette_alpha.empty()) {
        png_set_tRNS(png, info, s.palette_alpha.data(), static_cast<int>(s.palette_alpha.size()), nullptr);
    }
    if (s.trns_colour) {
        png_color_16 c = *s.trns_colour;
        png_set_tRNS(png, info, nullptr, 0, &c);
    }
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
}  // namespace png_detail

// The PNG file of `s`; throws std::runtime_error when libpng refuses it.
inline std::vector<uint8_t> make_png(const PngFields& s) {
    std::vector<std::vector<uint8_t>> rows = png_detail::pack_rows(s);
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    std::vector<uint8_t> out;
    if (!png_detail::write(s, pointers.data(), &out)) throw std::runtime_error("libpng refused the test picture");
    return out;
}

// An 8-bit RGB or RGBA PNG whose pixel(x, y) gives R, G, B (and A).
template <class PixelFn>
std::vector<uint8_t> make_png_rgb(uint32_t width, uint32_t height, bool alpha, PixelFn pixel) {
    PngFields s;
    s.width = width;
    s.height = height;
    s.colour_type = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const auto c = pixel(x, y);
            s.samples.push_back(c[0]);
            s.samples.push_back(c[1]);
            s.samples.push_back(c[2]);
            if (alpha) s.samples.push_back(c[3]);
        }
    }
    return make_png(s);
}

// One PNG chunk: length, type, data and the CRC of type and data.
inline void append_png_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    const auto be32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (24 - 8 * k)));
    };
    be32(static_cast<uint32_t>(data.size()));
    const size_t from = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uInt length = static_cast<uInt>(out.size() - from);
    be32(static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), out.data() + from, length)));
}

// A PNG written chunk by chunk, for pictures too large to hold as samples:
// `height` rows that are each `row` (the packed samples after a filter byte
// of 0), deflated as they go, not interlaced. `extra` chunks (type, data)
// come before the image data.
inline std::vector<uint8_t> make_png_of_rows(
    uint32_t width, uint32_t height, uint8_t depth, uint8_t colour_type, const std::vector<uint8_t>& row,
    const std::vector<std::pair<const char*, std::vector<uint8_t>>>& extra = {}) {
    std::vector<uint8_t> out(std::begin(PNG_SIGNATURE_BYTES), std::end(PNG_SIGNATURE_BYTES));
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {width, height}) {
        for (int k = 0; k < 4; ++k) ihdr.push_back(static_cast<uint8_t>(v >> (24 - 8 * k)));
    }
    ihdr.insert(ihdr.end(), {depth, colour_type, 0, 0, 0});
    append_png_chunk(out, "IHDR", ihdr);
    for (const auto& [type, data] : extra) append_png_chunk(out, type, data);

    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("zlib refused to start");
    std::vector<uint8_t> line(1, 0);
    line.insert(line.end(), row.begin(), row.end());
    std::vector<uint8_t> idat;
    uint8_t buffer[65536];
    for (uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = last ? nullptr : line.data();
        z.avail_in = last ? 0 : static_cast<uInt>(line.size());
        int result = Z_OK;
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.insert(idat.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        } while (z.avail_out == 0 || (last && result != Z_STREAM_END));
    }
    deflateEnd(&z);
    append_png_chunk(out, "IDAT", idat);
    append_png_chunk(out, "IEND", {});
    return out;
}

}  // namespace kopra::test

#endif
