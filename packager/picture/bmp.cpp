#include "packager/picture/bmp.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "common/bytes.h"
#include "platform/file.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace kopra {

namespace {

namespace fs = std::filesystem;

enum class PixelKind {
    bgr24,     // B, G, R
    bgrx32,    // B, G, R, X
    rgb555,    // 16-bit 5-5-5
    rgb565,    // 16-bit 5-6-5
    masked16,  // 16-bit, each channel through its mask
    masked32,  // 32-bit, each channel through its mask
    palette,   // 1, 2, 4 or 8-bit index into the colour table
};

// One colour channel of a masked pixel: (pixel & mask) >> shift gives a
// value of `bits` bits.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
};

// Everything the converter needs, taken from the headers and checked
// against the file's length.
struct BmpLayout {
    uint32_t header_size = 0;
    uint32_t pixel_offset = 0;
    int32_t width = 0;
    int32_t rows = 0;
    bool top_down = false;
    uint16_t bits = 0;
    uint32_t compression = 0;
    uint64_t row_length = 0;  // stored bytes per row, padding included
    PixelKind kind = PixelKind::bgr24;
    Channel red, green, blue;
    uint32_t palette_offset = 0;
    uint32_t palette_entry_size = 4;
    uint32_t palette_entries = 0;
};

bool refuse(Error* error, ErrorKind kind, std::string message) {
    if (error) *error = Error(kind, std::move(message));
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
bool read_channel(uint32_t mask, uint16_t pixel_bits, const char* name, Channel& channel,
                  Error* error) {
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

// `modern_headers` (--modern): 108- and 124-byte info headers are read like
// a 40-byte header whose colour masks follow it; their other fields (alpha
// mask, colour space, profile) are not read.
bool parse_bmp(std::span<const uint8_t> bytes, BmpLayout& l, Error* error, bool modern_headers = false) {
    ByteReader in(bytes);
    if (bytes.size() < 2 || bytes[0] != BMP_SIGNATURE[0] || bytes[1] != BMP_SIGNATURE[1]) {
        return refuse(error, ErrorKind::format, "not a BMP (signature)");
    }
    if (!in.u32_at(10, l.pixel_offset) || !in.u32_at(14, l.header_size)) {
        return refuse(error, ErrorKind::format, "file too short for the BMP file header");
    }
    const bool modern_header =
        modern_headers && (l.header_size == BMP_V4_HEADER_SIZE || l.header_size == BMP_V5_HEADER_SIZE);
    if (l.header_size != BMP_INFO_HEADER_SIZE && l.header_size != BMP_INFO_HEADER_MASKS_SIZE &&
        l.header_size != BMP_CORE_HEADER_SIZE && !modern_header) {
        std::string message = "info header size " + std::to_string(l.header_size) + " is not supported";
        // The sizes that common image editors write: the author can save
        // the picture again with the header that is read.
        if (l.header_size == BMP_V4_HEADER_SIZE || l.header_size == BMP_V5_HEADER_SIZE) {
            message += BMP_RESAVE_HINT;
        }
        return refuse(error, ErrorKind::unsupported, std::move(message));
    }
    const uint32_t headers_end = BMP_FILE_HEADER_SIZE + l.header_size;
    if (!in.has(0, headers_end)) {
        return refuse(error, ErrorKind::format,
                      "file too short for its " + std::to_string(l.header_size) + "-byte info header");
    }

    int64_t height = 0;
    uint32_t colours_used = 0;
    if (l.header_size == BMP_CORE_HEADER_SIZE) {
        uint16_t w = 0, h = 0;
        in.u16_at(18, w);
        in.u16_at(20, h);
        in.u16_at(24, l.bits);
        l.width = w;
        height = h;
        l.compression = BMP_COMPRESSION_NONE;
        l.palette_entry_size = 3;
    } else {
        int32_t w = 0, h = 0;
        in.i32_at(18, w);
        in.i32_at(22, h);
        in.u16_at(28, l.bits);
        in.u32_at(30, l.compression);
        in.u32_at(46, colours_used);
        l.width = w;
        height = h;
        l.palette_entry_size = 4;
    }

    if (l.width < 0) {
        return refuse(error, ErrorKind::format, "width " + std::to_string(l.width) + " is negative");
    }
    l.top_down = height < 0;
    const int64_t rows = l.top_down ? -height : height;
    if (rows > INT32_MAX) {
        return refuse(error, ErrorKind::format, "height " + std::to_string(height) + " is out of range");
    }
    l.rows = static_cast<int32_t>(rows);
    if (static_cast<uint64_t>(l.width) * static_cast<uint64_t>(l.rows) >= BMP_PIXELS_LIMIT) {
        return refuse(error, ErrorKind::limit,
                      "width x height too large (" + std::to_string(l.width) + " x " +
                          std::to_string(l.rows) + ")");
    }

    if (const char* name = compression_name(l.compression)) {
        return refuse(error, ErrorKind::unsupported,
                      "compression " + std::to_string(l.compression) + " (" + name + ") is not supported");
    }
    const bool is_palette = l.bits == 1 || l.bits == 2 || l.bits == 4 || l.bits == 8;
    if (is_palette && l.compression != BMP_COMPRESSION_NONE) {
        return refuse(error, ErrorKind::unsupported,
                      "compression " + std::to_string(l.compression) +
                          " is not supported for a palette picture");
    }
    if (!is_palette && l.bits != 16 && l.bits != 24 && l.bits != 32) {
        return refuse(error, ErrorKind::unsupported,
                      "bits per pixel " + std::to_string(l.bits) + " is not supported");
    }
    if (l.pixel_offset < headers_end) {
        return refuse(error, ErrorKind::format,
                      "pixel array offset " + std::to_string(l.pixel_offset) + " lies inside the headers");
    }

    l.row_length = (static_cast<uint64_t>(l.width) * l.bits + 31) / 32 * 4;
    const uint64_t pixels_end = uint64_t{l.pixel_offset} + l.row_length * static_cast<uint64_t>(l.rows);
    if (pixels_end > bytes.size()) {
        return refuse(error, ErrorKind::format, "pixel array ends past the end of the file");
    }

    const bool bitfields =
        l.compression == BMP_COMPRESSION_BITFIELDS || l.compression == BMP_COMPRESSION_ALPHA_BITFIELDS;
    const bool has_masks = (l.bits == 16 || l.bits == 32) && bitfields &&
                           (l.header_size == BMP_INFO_HEADER_MASKS_SIZE || modern_header ||
                            (l.header_size == BMP_INFO_HEADER_SIZE && l.pixel_offset >= BMP_MASKS_END));
    if (is_palette) {
        l.kind = PixelKind::palette;
        l.palette_offset = headers_end;
        const uint32_t most = 1u << l.bits;
        const uint32_t wanted = colours_used == 0 ? most : std::min(colours_used, most);
        const uint32_t fit = (l.pixel_offset - headers_end) / l.palette_entry_size;
        l.palette_entries = std::min(wanted, fit);
    } else if (has_masks) {
        uint32_t r = 0, g = 0, b = 0;
        if (!in.u32_at(BMP_MASKS_OFFSET, r) || !in.u32_at(BMP_MASKS_OFFSET + 4, g) ||
            !in.u32_at(BMP_MASKS_OFFSET + 8, b)) {
            return refuse(error, ErrorKind::format, "file too short for its colour masks");
        }
        if (!read_channel(r, l.bits, "red", l.red, error) ||
            !read_channel(g, l.bits, "green", l.green, error) ||
            !read_channel(b, l.bits, "blue", l.blue, error)) {
            return false;
        }
        if (l.bits == 16) {
            if (r == 0xF800 && g == 0x07E0 && b == 0x001F) l.kind = PixelKind::rgb565;
            else if (r == 0x7C00 && g == 0x03E0 && b == 0x001F) l.kind = PixelKind::rgb555;
            else l.kind = PixelKind::masked16;
        } else {
            if (r == 0x00FF0000 && g == 0x0000FF00 && b == 0x000000FF) l.kind = PixelKind::bgrx32;
            else l.kind = PixelKind::masked32;
        }
    } else if (l.bits == 16) {
        l.kind = l.compression == BMP_COMPRESSION_NONE ? PixelKind::rgb555 : PixelKind::rgb565;
    } else {
        l.kind = l.bits == 24 ? PixelKind::bgr24 : PixelKind::bgrx32;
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
void rows_masked(const BmpLayout& l, const uint8_t* s, uint8_t* d, size_t width) {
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
uint32_t largest_index(const BmpLayout& l, const uint8_t* pixels) {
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
void for_each_row(const BmpLayout& l, const uint8_t* pixels, uint8_t* out, size_t out_row, RowFn row) {
    for (int32_t k = 0; k < l.rows; ++k) {
        const uint8_t* s = pixels + static_cast<uint64_t>(k) * l.row_length;
        const int32_t y = l.top_down ? k : l.rows - 1 - k;
        row(s, out + static_cast<size_t>(y) * out_row);
    }
}

template <int Depth>
void convert_palette(const BmpLayout& l, std::span<const uint8_t> bytes, const uint8_t* pixels,
                     uint8_t* out) {
    uint32_t table[256] = {};
    for (uint32_t i = 0; i < l.palette_entries; ++i) {
        const uint8_t* e = bytes.data() + l.palette_offset + i * l.palette_entry_size;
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
void convert_direct(const BmpLayout& l, const uint8_t* pixels, uint8_t* out) {
    const size_t width = static_cast<size_t>(l.width);
    const size_t out_row = width * Depth / 8;
    auto run = [&](void (*fn)(const uint8_t*, uint8_t*, size_t)) {
        for_each_row(l, pixels, out, out_row, [&](const uint8_t* s, uint8_t* d) { fn(s, d, width); });
    };
    auto run_masked = [&](void (*fn)(const BmpLayout&, const uint8_t*, uint8_t*, size_t)) {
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

}  // namespace

std::optional<std::span<const uint8_t>> read_whole_file_into(const Picture& picture,
                                                             std::vector<uint8_t>& buffer,
                                                             Error* error) {
    const std::string where = picture.path.string();
    auto fail = [&](std::string message) -> std::optional<std::span<const uint8_t>> {
        if (error) *error = Error(ErrorKind::io, std::move(message), where);
        return std::nullopt;
    };
    std::error_code ec;
    const fs::file_status status = fs::status(picture.path, ec);
    if (ec) return fail("cannot be opened (" + ec.message() + ")");
    // Opening a FIFO or a device could block or never end; only regular
    // files (also through a symbolic link) are read.
    if (!fs::is_regular_file(status)) return fail("not a regular file");

    platform::FilePtr file = platform::open_file(picture.path, "rb");
    if (!file) return fail(std::string("cannot be opened (") + std::strerror(errno) + ")");
    const uintmax_t length = fs::file_size(picture.path, ec);
    if (ec) return fail("cannot be read (" + ec.message() + ")");

    try {
        if (buffer.size() < length) buffer.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        if (error) *error = Error(ErrorKind::limit, "not enough memory to read the file", where);
        return std::nullopt;
    } catch (const std::length_error&) {
        if (error) *error = Error(ErrorKind::limit, "not enough memory to read the file", where);
        return std::nullopt;
    }
    const size_t size = static_cast<size_t>(length);
    if (std::fread(buffer.data(), 1, size, file.get()) != size) {
        return fail("cannot be read to its end");
    }
    return std::span<const uint8_t>(buffer.data(), size);
}

std::optional<std::vector<uint8_t>> read_whole_file(const Picture& picture, Error* error) {
    std::vector<uint8_t> bytes;
    if (!read_whole_file_into(picture, bytes, error)) return std::nullopt;
    return bytes;
}

int read_bmp_info(Picture& picture, std::span<const uint8_t> bytes, Error* error) {
    return read_bmp_info(picture, bytes, BmpHeaders::classic, error);
}

int read_bmp_info(Picture& picture, std::span<const uint8_t> bytes, BmpHeaders headers, Error* error) {
    BmpLayout l;
    if (!parse_bmp(bytes, l, error, headers == BmpHeaders::modern)) {
        if (error) error->path = picture.path.string();
        return 0;
    }
    picture.width = l.width;
    picture.height = l.rows;
    return 1;
}

int convert_bmp_pixels(std::span<const uint8_t> bytes, std::span<uint8_t> out, int depth, Error* error) {
    return convert_bmp_pixels(bytes, out, depth, BmpHeaders::classic, error);
}

int bmp_bits_per_pixel(std::span<const uint8_t> bytes, BmpHeaders headers) {
    BmpLayout l;
    return parse_bmp(bytes, l, nullptr, headers == BmpHeaders::modern) ? l.bits : 0;
}

int convert_bmp_pixels(std::span<const uint8_t> bytes, std::span<uint8_t> out, int depth, BmpHeaders headers,
                       Error* error) {
    if (depth != 16 && depth != 32) {
        return refuse(error, ErrorKind::unsupported, "output depth " + std::to_string(depth) + " is not supported");
    }
    BmpLayout l;
    if (!parse_bmp(bytes, l, error, headers == BmpHeaders::modern)) return 0;
    if (l.rows == 0) return refuse(error, ErrorKind::format, "height is 0");
    const uint64_t needed = static_cast<uint64_t>(l.width) * static_cast<uint64_t>(l.rows) *
                            static_cast<uint64_t>(depth / 8);
    if (out.size() < needed) return refuse(error, ErrorKind::limit, "output buffer too small for the picture");
    if (l.width == 0) return 1;

    const uint8_t* pixels = bytes.data() + l.pixel_offset;
    if (l.kind == PixelKind::palette) {
        if (l.palette_entries < (1u << l.bits)) {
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
        }
        if (depth == 16) convert_palette<16>(l, bytes, pixels, out.data());
        else convert_palette<32>(l, bytes, pixels, out.data());
        return 1;
    }
    if (depth == 16) convert_direct<16>(l, pixels, out.data());
    else convert_direct<32>(l, pixels, out.data());
    return 1;
}

}  // namespace kopra
