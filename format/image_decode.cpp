#include "format/image_decode.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/bytes.h"
#include "format/pri0.h"
#include "format/rle.h"

namespace kopra {

namespace {

std::string hex(uint32_t value, int digits) {
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string s = "0x";
    for (int i = digits - 1; i >= 0; --i) s += DIGITS[(value >> (4 * i)) & 0xF];
    return s;
}

bool fail(ImageFault& fault, size_t offset, std::string what) {
    fault.offset = offset;
    fault.what = std::move(what);
    return false;
}

struct Header {
    uint32_t magic = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
};

// Reads the 16-byte header shared by the three formats and checks the magic,
// the sign of the sizes and the pixel limit.
bool read_header(std::span<const uint8_t> bytes, uint32_t expected_magic, const char* kind,
                 Header& h, ImageFault& fault) {
    ByteReader in(bytes);
    if (!in.u32(h.magic)) {
        return fail(fault, 0, std::string("too short for an image header (") +
                                  std::to_string(bytes.size()) + " bytes)");
    }
    if (h.magic != expected_magic) return fail(fault, 0, std::string("not a ") + kind + " image (magic)");
    if (!in.i32(h.width) || !in.i32(h.height) || !in.i32(h.depth)) {
        return fail(fault, bytes.size(), "the data ends inside the image header");
    }
    if (h.width < 0) return fail(fault, 4, "negative width " + std::to_string(h.width));
    if (h.height < 0) return fail(fault, 8, "negative height " + std::to_string(h.height));
    if (static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height) > DECODE_PIXELS_LIMIT) {
        return fail(fault, 4, std::to_string(h.width) + " x " + std::to_string(h.height) +
                                  " pixels are more than a picture may have");
    }
    return true;
}

// Decodes `lines` lines of `width` values each from bytes[pos...], moving pos
// past the last control's values. With Write false nothing is stored (used
// when the bytes cannot hold the image, so that the first fault in stream
// order is still the one reported).
template <class U, bool Write>
bool decode_lines(std::span<const uint8_t> bytes, size_t& pos, uint64_t width, uint64_t lines,
                  typename U::Value* out, ImageFault& fault) {
    using Unit = typename U::Value;
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    if (width == 0) return true;  // lines of width 0 have no controls at all
    for (uint64_t y = 0; y < lines; ++y) {
        uint64_t x = 0;
        while (x < width) {
            if (size - pos < U::BYTES) {
                return fail(fault, pos, "the data ends inside line " + std::to_string(y));
            }
            const size_t at = pos;
            const uint32_t control = U::load(data + pos);
            pos += U::BYTES;
            // Built only when a fault is reported.
            auto name = [&] { return "control " + hex(control, static_cast<int>(2 * U::BYTES)) + " of line " + std::to_string(y); };
            if (control & U::ZERO_BITS) return fail(fault, at, name() + " has a reserved bit set");
            const uint32_t count = control & U::COUNT_MASK;
            if (count == 0) return fail(fault, at, name() + " has a count of 0");
            if (count > width - x) {
                return fail(fault, at, name() + " covers " + std::to_string(count) + " pixels where " +
                                           std::to_string(width - x) + " are left in the line");
            }
            const bool covers_last = (x + count == width);
            const bool end_of_line = control & U::END_OF_LINE;
            const bool end_of_image = control & U::END_OF_IMAGE;
            if (end_of_line && !covers_last) {
                return fail(fault, at, name() + " ends the line before its last pixel");
            }
            if (!end_of_line && covers_last) {
                return fail(fault, at, name() + " covers the line's last pixel without the end-of-line flag");
            }
            if (end_of_image && !end_of_line) {
                return fail(fault, at, name() + " has the end-of-image flag without the end-of-line flag");
            }
            if (end_of_image && y + 1 != lines) {
                return fail(fault, at, name() + " ends the image before its last line (" +
                                           std::to_string(lines) + " lines)");
            }
            if (end_of_line && !end_of_image && y + 1 == lines) {
                return fail(fault, at, name() + " ends the last line without the end-of-image flag");
            }
            if (control & U::REPEAT) {
                if (size - pos < U::BYTES) {
                    return fail(fault, pos, "the data ends before the value of " + name());
                }
                if constexpr (Write) {
                    const Unit v = static_cast<Unit>(U::load(data + pos));
                    std::fill_n(out + y * width + x, count, v);
                }
                pos += U::BYTES;
            } else {
                const size_t need = static_cast<size_t>(count) * U::BYTES;
                if (size - pos < need) {
                    return fail(fault, pos, "the data ends inside the " + std::to_string(count) +
                                                " values of " + name());
                }
                if constexpr (Write) {
                    Unit* dst = out + y * width + x;
                    if constexpr (std::endian::native == std::endian::little) {
                        std::memcpy(dst, data + pos, need);
                    } else {
                        for (uint32_t i = 0; i < count; ++i) dst[i] = static_cast<Unit>(U::load(data + pos + i * U::BYTES));
                    }
                }
                pos += need;
            }
            x += count;
        }
    }
    return true;
}

// The most pixels that `data_bytes` of controls and values can cover: every
// control with its value takes two units and covers at most COUNT_MASK.
template <class U>
uint64_t coverable_pixels(size_t data_bytes) {
    return static_cast<uint64_t>(data_bytes / U::BYTES / 2) * U::COUNT_MASK;
}

template <class U>
bool decode_units(std::span<const uint8_t> bytes, uint64_t width, uint64_t lines,
                  std::vector<typename U::Value>& out, size_t& pos, ImageFault& fault) {
    pos = RLE_HEADER_SIZE;
    const uint64_t total = width * lines;
    if (total > coverable_pixels<U>(bytes.size() - RLE_HEADER_SIZE)) {
        // Cannot be whole: find the first fault without allocating for it.
        out.clear();
        if (!decode_lines<U, false>(bytes, pos, width, lines, nullptr, fault)) return false;
        return fail(fault, pos, "the data ends before the image does");
    }
    out.resize(static_cast<size_t>(total));
    return decode_lines<U, true>(bytes, pos, width, lines, out.data(), fault);
}

}  // namespace

const char* image_kind_name(ImageKind kind) {
    switch (kind) {
    case ImageKind::pri0: return "PRI0";
    case ImageKind::rle4: return "RLE4";
    case ImageKind::rle5: return "RLE5";
    }
    return "?";
}

bool decode_rle4(std::span<const uint8_t> bytes, DecodedImage& out, ImageFault& fault) {
    Header h;
    if (!read_header(bytes, RLE4_MAGIC_WORD, "RLE4", h, fault)) return false;
    if (h.depth != PRI0_DEPTH) {
        return fail(fault, 12, "depth " + std::to_string(h.depth) + " in an RLE4 image (it holds 16-bit pixels)");
    }
    size_t pos = 0;
    if (!decode_units<Rle4Unit>(bytes, static_cast<uint64_t>(h.width), static_cast<uint64_t>(h.height),
                                out.pixels16, pos, fault)) {
        return false;
    }
    out.content_size = pos;
    // An odd number of data half-words is completed to a whole 32-bit word.
    if ((pos - RLE_HEADER_SIZE) % 4 != 0) {
        if (bytes.size() - pos < 2) return fail(fault, pos, "the data ends before the image's final half-word");
        pos += 2;
    }
    out.kind = ImageKind::rle4;
    out.width = h.width;
    out.height = h.height;
    out.depth = h.depth;
    out.units32.clear();
    out.size = pos;
    return true;
}

bool decode_rle5(std::span<const uint8_t> bytes, Rle5Layout layout, DecodedImage& out,
                 ImageFault& fault) {
    Header h;
    if (!read_header(bytes, RLE5_MAGIC_WORD, "RLE5", h, fault)) return false;
    uint64_t width = static_cast<uint64_t>(h.width);
    uint64_t lines = static_cast<uint64_t>(h.height);
    if (layout == Rle5Layout::lines) {
        if (h.depth != 32) {
            return fail(fault, 12, "depth " + std::to_string(h.depth) + " in an RLE5 image of lines (it holds 32-bit pixels)");
        }
    } else {
        if (h.depth < 1 || h.depth > 32) {
            return fail(fault, 12, "depth " + std::to_string(h.depth) + " in an RLE5 stream (1 to 32 bits per pixel)");
        }
        width = (width * lines * static_cast<uint64_t>(h.depth) + 31) / 32;
        lines = 1;
    }
    size_t pos = 0;
    if (!decode_units<Rle5Unit>(bytes, width, lines, out.units32, pos, fault)) return false;
    out.kind = ImageKind::rle5;
    out.width = h.width;
    out.height = h.height;
    out.depth = h.depth;
    out.pixels16.clear();
    out.size = pos;
    out.content_size = pos;
    return true;
}

bool read_pri0(std::span<const uint8_t> bytes, DecodedImage& out, ImageFault& fault) {
    Header h;
    if (!read_header(bytes, PRI0_MAGIC_WORD, "PRI0", h, fault)) return false;
    if (h.depth != 16 && h.depth != 32) {
        return fail(fault, 12, "depth " + std::to_string(h.depth) + " in a PRI0 image (16 or 32)");
    }
    const uint64_t pixels = static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height);
    const uint64_t pixel_bytes = pixels * static_cast<uint64_t>(h.depth / 8);
    if (pixel_bytes > bytes.size() - PRI0_HEADER_SIZE) {
        return fail(fault, bytes.size(), "the pixel array of " + std::to_string(h.width) + " x " +
                                             std::to_string(h.height) + " pixels ends past the end of the data");
    }
    const uint8_t* src = bytes.data() + PRI0_HEADER_SIZE;
    if (h.depth == 16) {
        out.pixels16.resize(static_cast<size_t>(pixels));
        out.units32.clear();
        for (size_t i = 0; i < out.pixels16.size(); ++i) out.pixels16[i] = load_le16(src + 2 * i);
    } else {
        out.units32.resize(static_cast<size_t>(pixels));
        out.pixels16.clear();
        for (size_t i = 0; i < out.units32.size(); ++i) out.units32[i] = load_le32(src + 4 * i);
    }
    out.kind = ImageKind::pri0;
    out.width = h.width;
    out.height = h.height;
    out.depth = h.depth;
    out.size = PRI0_HEADER_SIZE + static_cast<size_t>(pixel_bytes);
    out.content_size = out.size;
    return true;
}

bool decode_image(std::span<const uint8_t> bytes, DecodedImage& out, ImageFault& fault) {
    uint32_t magic = 0;
    if (!ByteReader(bytes).u32_at(0, magic)) {
        return fail(fault, 0, "too short for an image header (" + std::to_string(bytes.size()) + " bytes)");
    }
    switch (magic) {
    case RLE4_MAGIC_WORD: return decode_rle4(bytes, out, fault);
    case PRI0_MAGIC_WORD: return read_pri0(bytes, out, fault);
    case RLE5_MAGIC_WORD: {
        int32_t depth = 0;
        ByteReader(bytes).i32_at(12, depth);
        return decode_rle5(bytes, depth == 32 ? Rle5Layout::lines : Rle5Layout::stream, out, fault);
    }
    default: return fail(fault, 0, "not an image (magic " + hex(magic, 8) + " is none of PRI0, RLE4, RLE5)");
    }
}

}  // namespace kopra
