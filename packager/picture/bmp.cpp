#include "packager/picture/bmp.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "common/bytes.h"
#include "format/pri0.h"
#include "packager/picture/png_reader.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace kopra {

namespace {

using PixelKind = BmpPixelKind;
using Channel = BmpChannel;

bool refuse(Error& error, ErrorKind kind, std::string message) {
    error = Error(kind, std::move(message));
    return false;
}

std::string hex32(uint32_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "0x00000000";
    for (int i = 9; i >= 2; --i, v >>= 4) s[static_cast<size_t>(i)] = digits[v & 0xF];
    return s;
}

const char* compression_name(uint32_t compression) {
    switch (compression) {
        case BMP_COMPRESSION_RLE8:
        case BMP_COMPRESSION_RLE4: return "run-length";
        case BMP_COMPRESSION_JPEG: return "JPEG";
        case BMP_COMPRESSION_PNG: return "PNG";
        default: return nullptr;
    }
}

// A mask must be one run of set bits inside the pixel.
bool read_channel(uint32_t mask, uint16_t pixel_bits, const char* name, Channel& channel, Error& error) {
    if (mask == 0) return refuse(error, ErrorKind::format, std::string(name) + " colour mask is zero");
    const int shift = std::countr_zero(mask);
    const uint32_t run = mask >> shift;
    if ((run & (run + 1)) != 0) {
        return refuse(error, ErrorKind::format,
                      std::string(name) + " colour mask " + hex32(mask) + " is not one run of bits");
    }
    if (pixel_bits == 16 && mask > 0xFFFF) {
        return refuse(error, ErrorKind::format,
                      std::string(name) + " colour mask " + hex32(mask) + " does not fit a 16-bit pixel");
    }
    channel.mask = mask;
    channel.shift = shift;
    channel.bits = std::popcount(run);
    return true;
}

// What the file header and the info header say before the pixels are
// looked at; only read_bmp_info's steps see it.
struct Headers {
    uint32_t pixel_offset = 0;
    uint32_t header_size = 0;
    uint32_t headers_end = 0;     // file header and info header
    bool modern_header = false;   // a 108- or 124-byte header read under BmpHeaders::modern
    uint32_t colours_used = 0;
};

// The signature, the file header and the info header's size. Under
// `modern_headers` (--modern), 108- and 124-byte info headers are read like
// a 40-byte header whose colour masks follow it; their other fields (alpha
// mask, colour space, profile) are not read.
bool read_file_header(const ByteReader& in, bool modern_headers, Headers& h, Error& error) {
    const std::span<const uint8_t> bytes = in.data();
    if (bytes.size() < 2 || bytes[0] != BMP_SIGNATURE[0] || bytes[1] != BMP_SIGNATURE[1]) {
        std::string message = "not a BMP (signature)";
        if (std::ranges::equal(bytes.first(std::min(bytes.size(), sizeof PNG_SIGNATURE)), PNG_SIGNATURE)) {
            message += BMP_HOLDS_PNG_HINT;
        }
        return refuse(error, ErrorKind::format, std::move(message));
    }
    if (!in.u32_at(BMP_PIXEL_OFFSET_AT, h.pixel_offset) || !in.u32_at(BMP_INFO_HEADER_SIZE_AT, h.header_size)) {
        return refuse(error, ErrorKind::format, "file too short for the BMP file header");
    }
    const bool v4_or_v5 = h.header_size == BMP_V4_HEADER_SIZE || h.header_size == BMP_V5_HEADER_SIZE;
    h.modern_header = modern_headers && v4_or_v5;
    if (h.header_size != BMP_INFO_HEADER_SIZE && h.header_size != BMP_INFO_HEADER_MASKS_SIZE &&
        h.header_size != BMP_CORE_HEADER_SIZE && !h.modern_header) {
        std::string message = "info header size " + std::to_string(h.header_size) + " is not supported";
        // The sizes that common image editors write: the author can save
        // the picture again with the header that is read.
        if (v4_or_v5) message += BMP_RESAVE_HINT;
        return refuse(error, ErrorKind::unsupported, std::move(message));
    }
    h.headers_end = BMP_FILE_HEADER_SIZE + h.header_size;
    if (!in.has(0, h.headers_end)) {
        return refuse(error, ErrorKind::format,
                      "file too short for its " + std::to_string(h.header_size) + "-byte info header");
    }
    return true;
}

// Width, height, bits per pixel, compression and colours used, from a core
// header (unsigned 16-bit sizes, no compression) or any longer one.
bool read_info_fields(const ByteReader& in, Headers& h, BmpInfo& info, int64_t& height, Error& error) {
    bool read = false;
    if (h.header_size == BMP_CORE_HEADER_SIZE) {
        uint16_t w = 0, rows = 0;
        read = in.u16_at(18, w) && in.u16_at(20, rows) && in.u16_at(24, info.bits);
        info.width = w;
        height = rows;
        info.compression = BMP_COMPRESSION_NONE;
        info.palette_entry_size = 3;
    } else {
        int32_t w = 0, rows = 0;
        read = in.i32_at(18, w) && in.i32_at(22, rows) && in.u16_at(28, info.bits) &&
               in.u32_at(30, info.compression) && in.u32_at(46, h.colours_used);
        info.width = w;
        height = rows;
        info.palette_entry_size = 4;
    }
    if (!read) {
        return refuse(error, ErrorKind::format,
                      "file too short for its " + std::to_string(h.header_size) + "-byte info header");
    }
    return true;
}

// The picture's size: a width of 0 or more, rows from a height of either
// sign, and a pixel count that fits.
bool check_size(int64_t height, BmpInfo& info, Error& error) {
    if (info.width < 0) {
        return refuse(error, ErrorKind::format, "width " + std::to_string(info.width) + " is negative");
    }
    info.top_down = height < 0;
    const int64_t rows = info.top_down ? -height : height;
    if (rows > INT32_MAX) {
        return refuse(error, ErrorKind::format, "height " + std::to_string(height) + " is out of range");
    }
    info.rows = static_cast<int32_t>(rows);
    if (!picture_pixels_fit(static_cast<uint64_t>(info.width), static_cast<uint64_t>(info.rows))) {
        return refuse(error, ErrorKind::limit,
                      "width x height too large (" + std::to_string(info.width) + " x " +
                          std::to_string(info.rows) + ")");
    }
    return true;
}

bool is_palette_bits(uint16_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

// The compression and bit count this converter reads.
bool check_pixel_format(const BmpInfo& info, Error& error) {
    if (const char* name = compression_name(info.compression)) {
        return refuse(error, ErrorKind::unsupported,
                      "compression " + std::to_string(info.compression) + " (" + name + ") is not supported");
    }
    const bool is_palette = is_palette_bits(info.bits);
    if (is_palette && info.compression != BMP_COMPRESSION_NONE) {
        return refuse(error, ErrorKind::unsupported,
                      "compression " + std::to_string(info.compression) +
                          " is not supported for a palette picture");
    }
    if (!is_palette && info.bits != 16 && info.bits != 24 && info.bits != 32) {
        return refuse(error, ErrorKind::unsupported,
                      "bits per pixel " + std::to_string(info.bits) + " is not supported");
    }
    return true;
}

// The pixel array: after the headers and wholly inside the file.
bool locate_pixel_array(std::span<const uint8_t> bytes, const Headers& h, BmpInfo& info, Error& error) {
    if (h.pixel_offset < h.headers_end) {
        return refuse(error, ErrorKind::format,
                      "pixel array offset " + std::to_string(h.pixel_offset) + " lies inside the headers");
    }
    info.row_length = (static_cast<uint64_t>(info.width) * info.bits + 31) / 32 * 4;
    const uint64_t length = info.row_length * static_cast<uint64_t>(info.rows);
    if (uint64_t{h.pixel_offset} + length > bytes.size()) {
        return refuse(error, ErrorKind::format, "pixel array ends past the end of the file");
    }
    info.pixel_array = bytes.subspan(h.pixel_offset, static_cast<size_t>(length));
    return true;
}

// The colour table: right after the info header, as many entries as the
// header asks for (all that the bits can index when it says 0), cut to
// what fits before the pixel array.
void locate_palette(std::span<const uint8_t> bytes, const Headers& h, BmpInfo& info) {
    const uint32_t most = 1u << info.bits;
    const uint32_t wanted = h.colours_used == 0 ? most : std::min(h.colours_used, most);
    const uint32_t fit = (h.pixel_offset - h.headers_end) / info.palette_entry_size;
    info.palette_entries = std::min(wanted, fit);
    info.palette = bytes.subspan(h.headers_end, size_t{info.palette_entries} * info.palette_entry_size);
}

// The three colour masks of a 16- or 32-bit picture; the common layouts
// are read by their own fast kinds.
bool read_masks(const ByteReader& in, BmpInfo& info, Error& error) {
    uint32_t r = 0, g = 0, b = 0;
    if (!in.u32_at(BMP_MASKS_OFFSET, r) || !in.u32_at(BMP_MASKS_OFFSET + 4, g) ||
        !in.u32_at(BMP_MASKS_OFFSET + 8, b)) {
        return refuse(error, ErrorKind::format, "file too short for its colour masks");
    }
    if (!read_channel(r, info.bits, "red", info.red, error) ||
        !read_channel(g, info.bits, "green", info.green, error) ||
        !read_channel(b, info.bits, "blue", info.blue, error)) {
        return false;
    }
    if (info.bits == 16) {
        if (r == 0xF800 && g == 0x07E0 && b == 0x001F) info.kind = PixelKind::rgb565;
        else if (r == 0x7C00 && g == 0x03E0 && b == 0x001F) info.kind = PixelKind::rgb555;
        else info.kind = PixelKind::masked16;
    } else {
        if (r == 0x00FF0000 && g == 0x0000FF00 && b == 0x000000FF) info.kind = PixelKind::bgrx32;
        else info.kind = PixelKind::masked32;
    }
    return true;
}

// How the stored pixels are read: through the colour table, through the
// colour masks, or in the layout the bit count implies.
bool choose_pixel_kind(const ByteReader& in, const Headers& h, BmpInfo& info, Error& error) {
    const bool bitfields = info.compression == BMP_COMPRESSION_BITFIELDS ||
                           info.compression == BMP_COMPRESSION_ALPHA_BITFIELDS;
    const bool has_masks = (info.bits == 16 || info.bits == 32) && bitfields &&
                           (h.header_size == BMP_INFO_HEADER_MASKS_SIZE || h.modern_header ||
                            (h.header_size == BMP_INFO_HEADER_SIZE && h.pixel_offset >= BMP_MASKS_END));
    if (is_palette_bits(info.bits)) {
        info.kind = PixelKind::palette;
        locate_palette(in.data(), h, info);
    } else if (has_masks) {
        return read_masks(in, info, error);
    } else if (info.bits == 16) {
        info.kind = info.compression == BMP_COMPRESSION_NONE ? PixelKind::rgb555 : PixelKind::rgb565;
    } else {
        info.kind = info.bits == 24 ? PixelKind::bgr24 : PixelKind::bgrx32;
    }
    return true;
}

// ---- Per-row converters, one per pixel kind and output depth. ----------

inline uint16_t pack565(uint32_t r8, uint32_t g8, uint32_t b8) {
    return static_cast<uint16_t>(((r8 & 0xF8) << 8) | ((g8 & 0xFC) << 3) | (b8 >> 3));
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KOPRA_BMP_SSSE3 1
// Sixteen 24-bit pixels per step: each 16-byte load holds four pixels (12
// bytes) and a shuffle spreads them into 32-bit lanes, B, G, R, 0; the
// 5-6-5 values are then packed into 16-bit lanes. The last load of a step
// reads four bytes past its sixteen pixels, so the loop stops while at least
// two more pixels of the row follow. Returns the pixels converted.
__attribute__((target("ssse3"))) inline __m128i four_bgr24_to_565(const uint8_t* p) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), spread);
    const __m128i c = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(0xF800)),
                                                _mm_and_si128(_mm_srli_epi32(v, 5), _mm_set1_epi32(0x07E0))),
                                   _mm_and_si128(_mm_srli_epi32(v, 3), _mm_set1_epi32(0x001F)));
    return _mm_srai_epi32(_mm_slli_epi32(c, 16), 16);  // sign-extended, so the signed pack keeps it
}

__attribute__((target("ssse3"))) size_t row_bgr24_16_ssse3(const uint8_t* s, uint8_t* d, size_t width) {
    size_t x = 0;
    for (; x + 18 <= width; x += 16, s += 48, d += 32) {
        const __m128i lo = _mm_packs_epi32(four_bgr24_to_565(s), four_bgr24_to_565(s + 12));
        const __m128i hi = _mm_packs_epi32(four_bgr24_to_565(s + 24), four_bgr24_to_565(s + 36));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), hi);
    }
    return x;
}

const bool HAS_SSSE3 = __builtin_cpu_supports("ssse3");
#endif

void row_bgr24_16(const uint8_t* s, uint8_t* d, size_t width) {
    size_t x = 0;
#if defined(KOPRA_BMP_SSSE3)
    if (HAS_SSSE3) {
        x = row_bgr24_16_ssse3(s, d, width);
        s += x * 3;
        d += x * 2;
    }
#endif
    // Four pixels (12 bytes) per step through three word loads.
    for (; x + 4 <= width; x += 4, s += 12, d += 8) {
        const uint32_t a = load_le32(s), b = load_le32(s + 4), c = load_le32(s + 8);
        // a = B0 G0 R0 B1, b = G1 R1 B2 G2, c = R2 B3 G3 R3 (low byte first)
        const uint32_t p0 = ((a >> 8) & 0xF800) | ((a >> 5) & 0x07E0) | ((a >> 3) & 0x1F);
        const uint32_t p1 = (b & 0xF800) | ((b << 3) & 0x07E0) | ((a >> 27) & 0x1F);
        const uint32_t p2 = ((c << 8) & 0xF800) | ((b >> 21) & 0x07E0) | ((b >> 19) & 0x1F);
        const uint32_t p3 = ((c >> 16) & 0xF800) | ((c >> 13) & 0x07E0) | ((c >> 11) & 0x1F);
        store_le32(d, p0 | (p1 << 16));
        store_le32(d + 4, p2 | (p3 << 16));
    }
    for (; x < width; ++x, s += 3, d += 2) store_le16(d, pack565(s[2], s[1], s[0]));
}

void row_bgr24_32(const uint8_t* s, uint8_t* d, size_t width) {
    for (size_t x = 0; x < width; ++x, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 0;
    }
}

void row_bgrx32_16(const uint8_t* s, uint8_t* d, size_t width) {
    for (size_t x = 0; x < width; ++x, s += 4, d += 2) {
        const uint32_t w = load_le32(s);
        store_le16(d, static_cast<uint16_t>(((w >> 8) & 0xF800) | ((w >> 5) & 0x07E0) | ((w >> 3) & 0x1F)));
    }
}

void row_bgrx32_32(const uint8_t* s, uint8_t* d, size_t width) {
    for (size_t x = 0; x < width; ++x, s += 4, d += 4) store_le32(d, load_le32(s) & 0x00FFFFFF);
}

void row_555_16(const uint8_t* s, uint8_t* d, size_t width) {
    for (size_t x = 0; x < width; ++x, s += 2, d += 2) {
        const uint32_t v = load_le16(s);
        store_le16(d, static_cast<uint16_t>(((v & 0x7FE0) << 1) | (v & 0x1F)));
    }
}

void row_555_32(const uint8_t* s, uint8_t* d, size_t width) {
    for (size_t x = 0; x < width; ++x, s += 2, d += 4) {
        const uint32_t v = load_le16(s);
        d[0] = static_cast<uint8_t>((v & 0x1F) << 3);
        d[1] = static_cast<uint8_t>(((v >> 5) & 0x1F) << 3);
        d[2] = static_cast<uint8_t>(((v >> 10) & 0x1F) << 3);
        d[3] = 0;
    }
}

void row_565_16(const uint8_t* s, uint8_t* d, size_t width) { std::memcpy(d, s, width * 2); }

void row_565_32(const uint8_t* s, uint8_t* d, size_t width) {
    for (size_t x = 0; x < width; ++x, s += 2, d += 4) {
        const uint32_t v = load_le16(s);
        d[0] = static_cast<uint8_t>((v & 0x1F) << 3);
        d[1] = static_cast<uint8_t>(((v >> 5) & 0x3F) << 2);
        d[2] = static_cast<uint8_t>((v >> 11) << 3);
        d[3] = 0;
    }
}

// A channel taken to `target` bits: cut by dropping low bits, or widened by
// a shift alone (new low bits 0). One of `down` and `up` is 0.
struct ChannelStep {
    uint32_t mask;
    int shift;
    int down;
    int up;
    uint32_t take(uint32_t pixel) const { return (((pixel & mask) >> shift) >> down) << up; }
};

ChannelStep step_for(const Channel& c, int target) {
    return {c.mask, c.shift, std::max(c.bits - target, 0), std::max(target - c.bits, 0)};
}

template <int PixelBytes, int Depth>
void rows_masked(const BmpInfo& l, const uint8_t* s, uint8_t* d, size_t width) {
    const int rt = Depth == 16 ? 5 : 8, gt = Depth == 16 ? 6 : 8, bt = Depth == 16 ? 5 : 8;
    const ChannelStep r = step_for(l.red, rt), g = step_for(l.green, gt), b = step_for(l.blue, bt);
    for (size_t x = 0; x < width; ++x, s += PixelBytes) {
        const uint32_t v = PixelBytes == 2 ? load_le16(s) : load_le32(s);
        if constexpr (Depth == 16) {
            store_le16(d, static_cast<uint16_t>((r.take(v) << 11) | (g.take(v) << 5) | b.take(v)));
            d += 2;
        } else {
            store_le32(d, (r.take(v) << 16) | (g.take(v) << 8) | b.take(v));
            d += 4;
        }
    }
}

template <int Bits, int Depth>
void rows_palette(const uint32_t* table, const uint8_t* s, uint8_t* d, size_t width) {
    constexpr int per_byte = 8 / Bits;
    constexpr uint32_t index_mask = (1u << Bits) - 1;
    size_t x = 0;
    for (; x < width; ++s) {
        const uint32_t byte = *s;
        for (int k = 0; k < per_byte && x < width; ++k, ++x) {
            const uint32_t index = (byte >> (8 - Bits * (k + 1))) & index_mask;
            if constexpr (Depth == 16) {
                store_le16(d, static_cast<uint16_t>(table[index]));
                d += 2;
            } else {
                store_le32(d, table[index]);
                d += 4;
            }
        }
    }
}

// The largest palette index used by any pixel of the picture.
template <int Bits>
uint32_t largest_index(const BmpInfo& l, const uint8_t* pixels) {
    constexpr int per_byte = 8 / Bits;
    constexpr uint32_t index_mask = (1u << Bits) - 1;
    uint32_t largest = 0;
    const size_t width = static_cast<size_t>(l.width);
    for (int32_t k = 0; k < l.rows; ++k) {
        const uint8_t* s = pixels + static_cast<uint64_t>(k) * l.row_length;
        const size_t whole = width / per_byte;
        if constexpr (Bits == 8) {
            for (size_t i = 0; i < whole; ++i) largest = std::max<uint32_t>(largest, s[i]);
        } else {
            for (size_t i = 0; i < whole; ++i) {
                for (int j = 0; j < per_byte; ++j) {
                    largest = std::max(largest, (uint32_t{s[i]} >> (Bits * j)) & index_mask);
                }
            }
            const size_t rest = width % per_byte;
            for (size_t j = 0; j < rest; ++j) {
                largest = std::max(largest, (uint32_t{s[whole]} >> (8 - Bits * (j + 1))) & index_mask);
            }
        }
    }
    return largest;
}

// Walks the stored rows and hands each to `row(src, dst)` with its place in
// the output: bottom-up files fill the output from its last row.
template <class RowFn>
void for_each_row(const BmpInfo& l, const uint8_t* pixels, uint8_t* out, size_t out_row, RowFn row) {
    for (int32_t k = 0; k < l.rows; ++k) {
        const uint8_t* s = pixels + static_cast<uint64_t>(k) * l.row_length;
        const int32_t y = l.top_down ? k : l.rows - 1 - k;
        row(s, out + static_cast<size_t>(y) * out_row);
    }
}

template <int Depth>
void convert_palette(const BmpInfo& l, const uint8_t* pixels, uint8_t* out) {
    uint32_t table[256] = {};
    for (uint32_t i = 0; i < l.palette_entries; ++i) {
        const uint8_t* e = l.palette.data() + i * l.palette_entry_size;
        table[i] = Depth == 16 ? pack565(e[2], e[1], e[0])
                               : (uint32_t{e[0]} | (uint32_t{e[1]} << 8) | (uint32_t{e[2]} << 16));
    }
    const size_t width = static_cast<size_t>(l.width);
    const size_t out_row = width * Depth / 8;
    auto run = [&](auto fn) {
        for_each_row(l, pixels, out, out_row, [&](const uint8_t* s, uint8_t* d) { fn(table, s, d, width); });
    };
    switch (l.bits) {
        case 1: run(rows_palette<1, Depth>); break;
        case 2: run(rows_palette<2, Depth>); break;
        case 4: run(rows_palette<4, Depth>); break;
        default: run(rows_palette<8, Depth>); break;
    }
}

template <int Depth>
void convert_direct(const BmpInfo& l, const uint8_t* pixels, uint8_t* out) {
    const size_t width = static_cast<size_t>(l.width);
    const size_t out_row = width * Depth / 8;
    auto run = [&](void (*fn)(const uint8_t*, uint8_t*, size_t)) {
        for_each_row(l, pixels, out, out_row, [&](const uint8_t* s, uint8_t* d) { fn(s, d, width); });
    };
    auto run_masked = [&](void (*fn)(const BmpInfo&, const uint8_t*, uint8_t*, size_t)) {
        for_each_row(l, pixels, out, out_row, [&](const uint8_t* s, uint8_t* d) { fn(l, s, d, width); });
    };
    switch (l.kind) {
        case PixelKind::bgr24: run(Depth == 16 ? row_bgr24_16 : row_bgr24_32); break;
        case PixelKind::bgrx32: run(Depth == 16 ? row_bgrx32_16 : row_bgrx32_32); break;
        case PixelKind::rgb555: run(Depth == 16 ? row_555_16 : row_555_32); break;
        case PixelKind::rgb565: run(Depth == 16 ? row_565_16 : row_565_32); break;
        case PixelKind::masked16: run_masked(rows_masked<2, Depth>); break;
        case PixelKind::masked32: run_masked(rows_masked<4, Depth>); break;
        case PixelKind::palette: break;
    }
}

// The largest palette index any pixel uses, checked against the table.
bool check_palette_indices(const BmpInfo& l, Error& error) {
    if (l.palette_entries >= (1u << l.bits)) return true;  // every index has its entry
    const uint8_t* pixels = l.pixel_array.data();
    uint32_t largest = 0;
    switch (l.bits) {
        case 1: largest = largest_index<1>(l, pixels); break;
        case 2: largest = largest_index<2>(l, pixels); break;
        case 4: largest = largest_index<4>(l, pixels); break;
        default: largest = largest_index<8>(l, pixels); break;
    }
    if (largest >= l.palette_entries) {
        return refuse(error, ErrorKind::format,
                      "palette index " + std::to_string(largest) + " is beyond the colour table of " +
                          std::to_string(l.palette_entries) + " entries");
    }
    return true;
}

}  // namespace

bool read_bmp_info(std::span<const uint8_t> bytes, BmpHeaders headers, BmpInfo& info, Error& error) {
    const ByteReader in(bytes);
    Headers h;
    BmpInfo read;
    int64_t height = 0;
    if (!read_file_header(in, headers == BmpHeaders::modern, h, error) ||
        !read_info_fields(in, h, read, height, error) || !check_size(height, read, error) ||
        !check_pixel_format(read, error) || !locate_pixel_array(bytes, h, read, error) ||
        !choose_pixel_kind(in, h, read, error)) {
        return false;
    }
    info = read;
    return true;
}

bool convert_bmp_pixels(const BmpInfo& info, std::span<uint8_t> out, int depth, Error& error) {
    if (depth != 16 && depth != 32) {
        return refuse(error, ErrorKind::unsupported, "output depth " + std::to_string(depth) + " is not supported");
    }
    if (info.rows == 0) return refuse(error, ErrorKind::format, "height is 0");
    const uint64_t needed = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.rows) *
                            static_cast<uint64_t>(depth / 8);
    if (out.size() < needed) return refuse(error, ErrorKind::room, "output buffer too small for the picture");
    if (info.width == 0) return true;

    const uint8_t* pixels = info.pixel_array.data();
    if (info.kind == PixelKind::palette) {
        if (!check_palette_indices(info, error)) return false;
        if (depth == 16) convert_palette<16>(info, pixels, out.data());
        else convert_palette<32>(info, pixels, out.data());
        return true;
    }
    if (depth == 16) convert_direct<16>(info, pixels, out.data());
    else convert_direct<32>(info, pixels, out.data());
    return true;
}

bool check_bmp_palette_indices(const BmpInfo& info, Error& error) {
    if (info.kind != PixelKind::palette || info.width == 0 || info.rows == 0) return true;
    return check_palette_indices(info, error);
}

BmpInfo bmp_row_band(const BmpInfo& info, size_t first, size_t count) {
    BmpInfo band = info;
    const size_t rows = static_cast<size_t>(info.rows);
    // A bottom-up file stores the picture's top rows last.
    const size_t stored_first = info.top_down ? first : rows - first - count;
    const size_t row_length = static_cast<size_t>(info.row_length);
    band.rows = static_cast<int32_t>(count);
    band.pixel_array = info.pixel_array.subspan(stored_first * row_length, count * row_length);
    return band;
}

}  // namespace kopra
