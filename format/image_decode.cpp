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

// Sets `error` to the fault `what` found at `offset` of the image; false.
bool fail(Error& error, size_t offset, std::string what, ErrorKind kind = ErrorKind::format) {
    error = Error(kind, std::move(what));
    error.offset = offset;
    return false;
}

std::string too_short(size_t size) {
    return "too short for an image header (" + std::to_string(size) + " bytes)";
}

struct Header {
    uint32_t magic = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
};

// Reads the 16-byte header shared by the three formats and checks the magic,
// the sign of the sizes and the pixel limit.
bool read_header(std::span<const uint8_t> bytes, uint32_t expected_magic, const char* kind, Header& h,
                 Error& error) {
    ByteReader in(bytes);
    if (!in.u32(h.magic)) return fail(error, 0, too_short(bytes.size()));
    if (h.magic != expected_magic) return fail(error, 0, std::string("not a ") + kind + " image (magic)");
    if (!in.i32(h.width) || !in.i32(h.height) || !in.i32(h.depth)) {
        return fail(error, bytes.size(), "the data ends inside the image header");
    }
    if (h.width < 0) return fail(error, PRI0_WIDTH_AT, "negative width " + std::to_string(h.width));
    if (h.height < 0) return fail(error, PRI0_HEIGHT_AT, "negative height " + std::to_string(h.height));
    if (!picture_pixels_fit(static_cast<uint64_t>(h.width), static_cast<uint64_t>(h.height))) {
        return fail(error, PRI0_WIDTH_AT,
                    std::to_string(h.width) + " x " + std::to_string(h.height) +
                        " pixels are more than a picture may have",
                    ErrorKind::limit);
    }
    return true;
}

std::string bad_depth(int32_t depth, const char* where) {
    return "depth " + std::to_string(depth) + " in " + where;
}

// "control 0x4003 of line 7", as faults name a control.
template <class U>
std::string control_name(uint32_t control, uint64_t y) {
    return "control " + hex(control, static_cast<int>(2 * U::BYTES)) + " of line " + std::to_string(y);
}

// Checks the control found at `at` in line `y` of `lines`, where `left`
// pixels of the line are still to be covered: its reserved bits, its count,
// and that its end-of-line and end-of-image flags are set exactly where the
// line and the image end.
template <class U>
bool check_control(uint32_t control, size_t at, uint64_t y, uint64_t lines, uint64_t left, Error& error) {
    auto name = [&] { return control_name<U>(control, y); };  // built only for a fault
    if (control & U::ZERO_BITS) return fail(error, at, name() + " has a reserved bit set");
    const uint32_t count = control & U::COUNT_MASK;
    if (count == 0) return fail(error, at, name() + " has a count of 0");
    if (count > left) {
        return fail(error, at, name() + " covers " + std::to_string(count) + " pixels where " +
                                   std::to_string(left) + " are left in the line");
    }
    const bool covers_last = count == left;
    const bool end_of_line = control & U::END_OF_LINE;
    const bool end_of_image = control & U::END_OF_IMAGE;
    const bool last_line = y + 1 == lines;
    if (end_of_line && !covers_last) return fail(error, at, name() + " ends the line before its last pixel");
    if (!end_of_line && covers_last) {
        return fail(error, at, name() + " covers the line's last pixel without the end-of-line flag");
    }
    if (end_of_image && !end_of_line) {
        return fail(error, at, name() + " has the end-of-image flag without the end-of-line flag");
    }
    if (end_of_image && !last_line) {
        return fail(error, at, name() + " ends the image before its last line (" + std::to_string(lines) + " lines)");
    }
    if (end_of_line && !end_of_image && last_line) {
        return fail(error, at, name() + " ends the last line without the end-of-image flag");
    }
    return true;
}

// Takes the values of a checked `control` of line `y` from bytes[pos...]:
// its one value for a repeat, its `count` values otherwise. With Write they
// are stored from `dst` on. Moves pos past them.
template <class U, bool Write>
bool take_values(std::span<const uint8_t> bytes, size_t& pos, uint32_t control, uint64_t y,
                 typename U::Value* dst, Error& error) {
    using Unit = typename U::Value;
    const uint8_t* data = bytes.data();
    const size_t left = bytes.size() - pos;
    const uint32_t count = control & U::COUNT_MASK;
    if (control & U::REPEAT) {
        if (left < U::BYTES) return fail(error, pos, "the data ends before the value of " + control_name<U>(control, y));
        if constexpr (Write) std::fill_n(dst, count, static_cast<Unit>(U::load(data + pos)));
        pos += U::BYTES;
        return true;
    }
    const size_t need = static_cast<size_t>(count) * U::BYTES;
    if (left < need) {
        return fail(error, pos, "the data ends inside the " + std::to_string(count) + " values of " +
                                    control_name<U>(control, y));
    }
    if constexpr (Write) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(dst, data + pos, need);
        } else {
            for (uint32_t i = 0; i < count; ++i) dst[i] = static_cast<Unit>(U::load(data + pos + i * U::BYTES));
        }
    }
    pos += need;
    return true;
}

// Decodes `lines` lines of `width` values each from bytes[pos...], moving pos
// past the last control's values. With Write false nothing is stored (used
// when the bytes cannot hold the image, so that the first fault in stream
// order is still the one reported).
template <class U, bool Write>
bool decode_lines(std::span<const uint8_t> bytes, size_t& pos, uint64_t width, uint64_t lines,
                  typename U::Value* out, Error& error) {
    if (width == 0) return true;  // lines of width 0 have no controls at all
    for (uint64_t y = 0; y < lines; ++y) {
        for (uint64_t x = 0; x < width;) {
            if (bytes.size() - pos < U::BYTES) {
                return fail(error, pos, "the data ends inside line " + std::to_string(y));
            }
            const size_t at = pos;
            const uint32_t control = U::load(bytes.data() + pos);
            pos += U::BYTES;
            if (!check_control<U>(control, at, y, lines, width - x, error)) return false;
            typename U::Value* dst = nullptr;
            if constexpr (Write) dst = out + y * width + x;
            if (!take_values<U, Write>(bytes, pos, control, y, dst, error)) return false;
            x += control & U::COUNT_MASK;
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
                  std::vector<typename U::Value>& out, size_t& pos, Error& error) {
    pos = RLE_HEADER_SIZE;
    const uint64_t total = width * lines;
    if (total > coverable_pixels<U>(bytes.size() - RLE_HEADER_SIZE)) {
        // Cannot be whole: find the first fault without allocating for it.
        out.clear();
        if (!decode_lines<U, false>(bytes, pos, width, lines, nullptr, error)) return false;
        return fail(error, pos, "the data ends before the image does");
    }
    out.resize(static_cast<size_t>(total));
    return decode_lines<U, true>(bytes, pos, width, lines, out.data(), error);
}

void take_header(const Header& h, ImageKind kind, DecodedImage& out) {
    out.kind = kind;
    out.width = h.width;
    out.height = h.height;
    out.depth = h.depth;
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

bool decode_rle4(std::span<const uint8_t> bytes, DecodedImage& out, Error& error) {
    Header h;
    if (!read_header(bytes, RLE4_MAGIC_WORD, "RLE4", h, error)) return false;
    if (h.depth != PRI0_DEPTH) {
        return fail(error, PRI0_DEPTH_AT, bad_depth(h.depth, "an RLE4 image (it holds 16-bit pixels)"));
    }
    size_t pos = 0;
    if (!decode_units<Rle4Unit>(bytes, static_cast<uint64_t>(h.width), static_cast<uint64_t>(h.height),
                                out.pixels16, pos, error)) {
        return false;
    }
    out.content_size = pos;
    // An odd number of data half-words is completed to a whole 32-bit word.
    if ((pos - RLE_HEADER_SIZE) % 4 != 0) {
        if (bytes.size() - pos < Rle4Unit::BYTES) {
            return fail(error, pos, "the data ends before the image's final half-word");
        }
        pos += Rle4Unit::BYTES;
    }
    take_header(h, ImageKind::rle4, out);
    out.units32.clear();
    out.size = pos;
    return true;
}

bool decode_rle5(std::span<const uint8_t> bytes, Rle5Layout layout, DecodedImage& out, Error& error) {
    Header h;
    if (!read_header(bytes, RLE5_MAGIC_WORD, "RLE5", h, error)) return false;
    uint64_t width = static_cast<uint64_t>(h.width);
    uint64_t lines = static_cast<uint64_t>(h.height);
    if (layout == Rle5Layout::lines) {
        if (h.depth != RLE5_LINES_DEPTH) {
            return fail(error, PRI0_DEPTH_AT, bad_depth(h.depth, "an RLE5 image of lines (it holds 32-bit pixels)"));
        }
    } else {
        if (h.depth < 1 || h.depth > RLE5_STREAM_DEPTH_MAX) {
            return fail(error, PRI0_DEPTH_AT, bad_depth(h.depth, "an RLE5 stream (1 to 32 bits per pixel)"));
        }
        width = (width * lines * static_cast<uint64_t>(h.depth) + 31) / 32;
        lines = 1;
    }
    size_t pos = 0;
    if (!decode_units<Rle5Unit>(bytes, width, lines, out.units32, pos, error)) return false;
    take_header(h, ImageKind::rle5, out);
    out.pixels16.clear();
    out.size = pos;
    out.content_size = pos;
    return true;
}

bool read_pri0(std::span<const uint8_t> bytes, DecodedImage& out, Error& error) {
    Header h;
    if (!read_header(bytes, PRI0_MAGIC_WORD, "PRI0", h, error)) return false;
    if (h.depth != PRI0_DEPTH && h.depth != PRI0_WIDE_DEPTH) {
        return fail(error, PRI0_DEPTH_AT, bad_depth(h.depth, "a PRI0 image (16 or 32)"));
    }
    const uint64_t pixels = static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height);
    const uint64_t pixel_bytes = pixels * static_cast<uint64_t>(h.depth / 8);
    if (pixel_bytes > bytes.size() - PRI0_HEADER_SIZE) {
        return fail(error, bytes.size(), "the pixel array of " + std::to_string(h.width) + " x " +
                                             std::to_string(h.height) + " pixels ends past the end of the data");
    }
    const uint8_t* src = bytes.data() + PRI0_HEADER_SIZE;
    if (h.depth == PRI0_DEPTH) {
        out.pixels16.resize(static_cast<size_t>(pixels));
        out.units32.clear();
        for (size_t i = 0; i < out.pixels16.size(); ++i) out.pixels16[i] = load_le16(src + 2 * i);
    } else {
        out.units32.resize(static_cast<size_t>(pixels));
        out.pixels16.clear();
        for (size_t i = 0; i < out.units32.size(); ++i) out.units32[i] = load_le32(src + 4 * i);
    }
    take_header(h, ImageKind::pri0, out);
    out.size = PRI0_HEADER_SIZE + static_cast<size_t>(pixel_bytes);
    out.content_size = out.size;
    return true;
}

bool decode_image(std::span<const uint8_t> bytes, DecodedImage& out, Error& error) {
    const ByteReader in(bytes);
    uint32_t magic = 0;
    if (!in.u32_at(0, magic)) return fail(error, 0, too_short(bytes.size()));
    switch (magic) {
    case RLE4_MAGIC_WORD: return decode_rle4(bytes, out, error);
    case PRI0_MAGIC_WORD: return read_pri0(bytes, out, error);
    case RLE5_MAGIC_WORD: {
        // A header too short to hold the depth is refused as a stream's.
        int32_t depth = 0;
        const bool lines = in.i32_at(PRI0_DEPTH_AT, depth) && depth == RLE5_LINES_DEPTH;
        return decode_rle5(bytes, lines ? Rle5Layout::lines : Rle5Layout::stream, out, error);
    }
    default: return fail(error, 0, "not an image (magic " + hex(magic, 8) + " is none of PRI0, RLE4, RLE5)");
    }
}

}  // namespace kopra
