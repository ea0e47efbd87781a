#include "format/rle.h"

#include "kopra_device.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/bytes.h"
#include "format/pri0.h"


namespace kopra {

// The encoder.

namespace {

constexpr size_t TOO_LONG = static_cast<size_t>(-1);

#if defined(__SSE2__)
template <class U>
inline __m128i equal_lanes(__m128i a, __m128i b) {
    if constexpr (U::BYTES == 2) return _mm_cmpeq_epi16(a, b);
    else return _mm_cmpeq_epi32(a, b);
}
inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif

// The first position s >= i at which three equal units begin, or `count`
// when there is none. Called at the start of a run (the unit before i, if
// any, differs from the unit at i), so s is always the start of a whole
// run of three or more: the runs of one and two before it form the literal
// stretch. Units are compared as raw bytes.
template <class U>
size_t find_repeat(const uint8_t* values, size_t i, size_t count) {
#if defined(__SSE2__)
    constexpr size_t lanes = 16 / U::BYTES;
    for (; i + lanes + 2 <= count; i += lanes) {
        const uint8_t* p = values + i * U::BYTES;
        const __m128i a = load16(p), b = load16(p + U::BYTES), c = load16(p + 2 * U::BYTES);
        const int mask = _mm_movemask_epi8(_mm_and_si128(equal_lanes<U>(a, b), equal_lanes<U>(b, c)));
        if (mask != 0) return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask))) / U::BYTES;
    }
#endif
    for (; i + 2 < count; ++i) {
        const auto v = U::load(values + i * U::BYTES);
        if (U::load(values + (i + 1) * U::BYTES) == v && U::load(values + (i + 2) * U::BYTES) == v) return i;
    }
    return count;
}

// The end of the run that begins with three equal units at s.
template <class U>
size_t run_end(const uint8_t* values, size_t s, size_t count) {
    const typename U::Value v = U::load(values + s * U::BYTES);
    size_t j = s + RLE_MIN_REPEAT;
#if defined(__SSE2__)
    constexpr size_t lanes = 16 / U::BYTES;
    __m128i pattern;
    if constexpr (U::BYTES == 2) pattern = _mm_set1_epi16(static_cast<short>(v));
    else pattern = _mm_set1_epi32(static_cast<int>(v));
    for (; j + lanes <= count; j += lanes) {
        const int mask = _mm_movemask_epi8(equal_lanes<U>(load16(values + j * U::BYTES), pattern));
        if (mask != 0xFFFF) return j + static_cast<size_t>(std::countr_one(static_cast<unsigned>(mask))) / U::BYTES;
    }
#endif
    while (j < count && U::load(values + j * U::BYTES) == v) ++j;
    return j;
}

// Encodes one line of `count` units from `values` into `dst`; returns the
// units written, or TOO_LONG when a stretch exceeds the count field.
//
// Runs are taken greedily from the scan position: a run of three or more
// equal units becomes a repeat control, shorter runs join the pending
// literal stretch, which is emitted just before the next repeat or at the
// end of the line. The control that covers the line's last unit carries the
// end-of-line flag, and on the last line the end-of-image flag as well.
template <class U>
size_t encode_line(uint8_t* dst, const uint8_t* values, size_t count, bool last) {
    const uint32_t line_end = U::END_OF_LINE | (last ? U::END_OF_IMAGE : 0);
    uint8_t* out = dst;
    size_t pending_from = 0;  // the pending literal stretch is [pending_from, s)
    for (;;) {
        const size_t s = find_repeat<U>(values, pending_from, count);
        if (s >= count) break;
        const size_t j = run_end<U>(values, s, count);
        const size_t pending = s - pending_from;
        if (pending > 0) {
            if (pending > U::COUNT_MASK) return TOO_LONG;
            U::store(out, static_cast<uint32_t>(pending));
            std::memcpy(out + U::BYTES, values + pending_from * U::BYTES, pending * U::BYTES);
            out += (pending + 1) * U::BYTES;
        }
        const size_t run = j - s;
        if (run > U::COUNT_MASK) return TOO_LONG;
        U::store(out, static_cast<uint32_t>(run) | U::REPEAT | (j == count ? line_end : 0));
        std::memcpy(out + U::BYTES, values + s * U::BYTES, U::BYTES);
        out += 2 * U::BYTES;
        pending_from = j;
    }
    const size_t pending = count - pending_from;
    if (pending > 0) {
        if (pending > U::COUNT_MASK) return TOO_LONG;
        U::store(out, static_cast<uint32_t>(pending) | line_end);
        std::memcpy(out + U::BYTES, values + pending_from * U::BYTES, pending * U::BYTES);
        out += (pending + 1) * U::BYTES;
    }
    return static_cast<size_t>(out - dst) / U::BYTES;
}

// Encodes `height` lines of `width` units each; returns the units written
// or TOO_LONG.
template <class U>
size_t encode_lines(const uint8_t* pixels, uint8_t* dst, size_t width, size_t height) {
    size_t total = 0;
    if (width == 0) return 0;  // lines of width 0 have no control at all
    for (size_t y = 0; y < height; ++y) {
        const size_t n = encode_line<U>(dst + total * U::BYTES, pixels + y * width * U::BYTES, width,
                                        y + 1 == height);
        if (n == TOO_LONG) return TOO_LONG;
        total += n;
    }
    return total;
}

// A picture's size, checked before any size is computed from it: below
// PICTURE_PIXELS_LIMIT, every byte count of the picture fits 64 bits.
bool check_picture_size(const PixelRows& source, Error& error) {
    if (picture_pixels_fit(source.width, source.height)) return true;
    error = Error(ErrorKind::limit, "width x height too large (" + std::to_string(source.width) + " x " +
                                        std::to_string(source.height) + ")");
    return false;
}

// The room an image needs and the pixels it reads, checked before anything
// is written.
bool check_sizes(uint64_t pixel_bytes, size_t source_size, uint64_t bound, size_t dst_size, Error& error) {
    if (pixel_bytes > source_size) {
        error = Error(ErrorKind::argument, "the pixel array is shorter than the picture");
        return false;
    }
    if (bound > dst_size) {
        error = Error(ErrorKind::room, "output buffer too small for the picture");
        return false;
    }
    return true;
}

template <class U>
Error too_long_stretch(const char* kind) {
    return Error(ErrorKind::limit, "a run or literal stretch is longer than the " + std::to_string(U::COUNT_MASK) +
                                       " pixels an " + kind + " control can hold");
}

void write_header(std::span<uint8_t> dst, const std::array<uint8_t, 4>& magic, uint32_t width, uint32_t height,
                  uint32_t depth) {
    std::memcpy(dst.data(), magic.data(), magic.size());
    // The same header fields as the PRI0 image it was made from.
    store_le32(dst.data() + PRI0_WIDTH_AT, width);
    store_le32(dst.data() + PRI0_HEIGHT_AT, height);
    store_le32(dst.data() + PRI0_DEPTH_AT, depth);
}

}  // namespace

bool encode_rle4(const PixelRows& source, std::span<uint8_t> dst, size_t& written, Error& error) {
    if (!check_picture_size(source, error)) return false;
    const uint64_t pixel_bytes = uint64_t{source.width} * source.height * Rle4Unit::BYTES;
    if (!check_sizes(pixel_bytes, source.pixels.size(), rle4_bound(source.width, source.height), dst.size(),
                     error)) {
        return false;
    }
    uint8_t* data = dst.data() + RLE_HEADER_SIZE;
    const size_t units = encode_lines<Rle4Unit>(source.pixels.data(), data, source.width, source.height);
    if (units == TOO_LONG) {
        error = too_long_stretch<Rle4Unit>("RLE4");
        return false;
    }
    // An odd number of half-words is completed by one zero half-word, so
    // the image is a whole number of 32-bit words.
    if (units % 2 != 0) store_le16(data + units * Rle4Unit::BYTES, 0);
    write_header(dst, RLE4_MAGIC, source.width, source.height, PRI0_DEPTH);
    written = RLE_HEADER_SIZE + (units + 1) / 2 * 4;
    return true;
}

bool encode_rle5_lines(const PixelRows& source, std::span<uint8_t> dst, size_t& written, Error& error) {
    if (!check_picture_size(source, error)) return false;
    const uint64_t pixel_bytes = uint64_t{source.width} * source.height * Rle5Unit::BYTES;
    if (!check_sizes(pixel_bytes, source.pixels.size(), rle5_lines_bound(source.width, source.height), dst.size(),
                     error)) {
        return false;
    }
    const size_t units =
        encode_lines<Rle5Unit>(source.pixels.data(), dst.data() + RLE_HEADER_SIZE, source.width, source.height);
    if (units == TOO_LONG) {
        error = too_long_stretch<Rle5Unit>("RLE5");
        return false;
    }
    write_header(dst, RLE5_MAGIC, source.width, source.height, RLE5_LINES_DEPTH);
    written = RLE_HEADER_SIZE + units * Rle5Unit::BYTES;
    return true;
}

bool encode_rle5_stream(const PixelRows& source, uint32_t depth, std::span<uint8_t> dst, size_t& written,
                        Error& error) {
    if (!check_picture_size(source, error)) return false;
    // Below 2^29 pixels of at most 2^32 bits each: the bit count fits 64 bits.
    const uint64_t pixel_count = uint64_t{source.width} * source.height;
    const uint64_t words = (pixel_count * depth + 31) / 32;
    if (!check_sizes(words * Rle5Unit::BYTES, source.pixels.size(), rle5_stream_bound(words), dst.size(), error)) {
        return false;
    }
    const size_t units = words == 0 ? 0
                                    : encode_line<Rle5Unit>(dst.data() + RLE_HEADER_SIZE, source.pixels.data(),
                                                            static_cast<size_t>(words), true);
    if (units == TOO_LONG) {
        error = too_long_stretch<Rle5Unit>("RLE5");
        return false;
    }
    write_header(dst, RLE5_MAGIC, source.width, source.height, depth);
    written = RLE_HEADER_SIZE + units * Rle5Unit::BYTES;
    return true;
}


// The decoder.

namespace {

bool fail(Error& error, size_t offset, std::string what) {
    error = image_fault(offset, std::move(what));
    return false;
}

std::string bad_depth(int32_t depth, const char* where) {
    return "depth " + std::to_string(depth) + " in " + where;
}

// "control 0x4003 of line 7", as faults name a control.
template <class U>
std::string control_name(uint32_t control, uint64_t y) {
    return "control " + hex_digits(control, static_cast<int>(2 * U::BYTES)) + " of line " + std::to_string(y);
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
// past the last control's values. With Write false nothing is stored: the
// stream is only checked.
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

// Decodes the units behind the header into `out`, or only checks them.
// Room for the pixels is taken only when the bytes can hold the image: an
// image whose bytes are fewer than its lines need is only checked, so that
// the first fault in stream order is still the one reported.
template <class U>
bool decode_units(std::span<const uint8_t> bytes, uint64_t width, uint64_t lines, DecodeOutput output,
                  std::vector<typename U::Value>& out, size_t& pos, Error& error) {
    pos = RLE_HEADER_SIZE;
    out.clear();
    const bool possible =
        rle_min_data_bytes(width, lines, U::BYTES, U::COUNT_MASK) <= bytes.size() - RLE_HEADER_SIZE;
    if (output == DecodeOutput::check || !possible) {
        if (!decode_lines<U, false>(bytes, pos, width, lines, nullptr, error)) return false;
        return possible || fail(error, pos, "the data ends before the image does");
    }
    out.resize(static_cast<size_t>(width * lines));
    return decode_lines<U, true>(bytes, pos, width, lines, out.data(), error);
}

void take_header(const ImageHeader& h, DecodedImage& out) {
    out.kind = h.kind;
    out.width = h.width;
    out.height = h.height;
    out.depth = h.depth;
}

}  // namespace

// RLE4 images are decoded by the device library (device/, the decoder the
// firmware runs); its fault is told here in the host's words.
namespace {

std::string rle4_fault_text(const kopra_fault& f, uint64_t lines) {
    const std::string name = control_name<Rle4Unit>(f.control, f.line);
    switch (f.what) {
    case KOPRA_FAULT_RESERVED: return name + " has a reserved bit set";
    case KOPRA_FAULT_COUNT_ZERO: return name + " has a count of 0";
    case KOPRA_FAULT_PAST_LINE:
        return name + " covers " + std::to_string(f.control & Rle4Unit::COUNT_MASK) + " pixels where " +
               std::to_string(f.left) + " are left in the line";
    case KOPRA_FAULT_EARLY_EOL: return name + " ends the line before its last pixel";
    case KOPRA_FAULT_MISSING_EOL: return name + " covers the line's last pixel without the end-of-line flag";
    case KOPRA_FAULT_EOI_NO_EOL: return name + " has the end-of-image flag without the end-of-line flag";
    case KOPRA_FAULT_EARLY_EOI:
        return name + " ends the image before its last line (" + std::to_string(lines) + " lines)";
    case KOPRA_FAULT_MISSING_EOI: return name + " ends the last line without the end-of-image flag";
    case KOPRA_FAULT_DATA_END: return "the data ends inside line " + std::to_string(f.line);
    case KOPRA_FAULT_VALUE_END: return "the data ends before the value of " + name;
    case KOPRA_FAULT_VALUES_END:
        return "the data ends inside the " + std::to_string(f.control & Rle4Unit::COUNT_MASK) + " values of " + name;
    case KOPRA_FAULT_PAD_END: return "the data ends before the image's final half-word";
    default: return f.reason ? f.reason : "damaged image";
    }
}

}  // namespace

bool decode_rle4(std::span<const uint8_t> bytes, DecodedImage& out, Error& error, DecodeOutput output) {
    ImageHeader h;
    if (!read_image_header_of(bytes, ImageKind::rle4, h, error)) return false;
    if (h.depth != PRI0_DEPTH) {
        return fail(error, PRI0_DEPTH_AT, bad_depth(h.depth, "an RLE4 image (it holds 16-bit pixels)"));
    }
    const uint64_t width = static_cast<uint64_t>(h.width), lines = static_cast<uint64_t>(h.height);
    // The image as the only picture of a theme file: its span is the bytes
    // (an image lies inside 4 GiB, as the index's offsets do).
    kopra_picture picture{};
    picture.offset = 0;
    picture.span = static_cast<uint32_t>(std::min<uint64_t>(bytes.size(), UINT32_MAX));
    kopra_fault fault{};
    out.pixels16.clear();
    // Room for the pixels is taken only when the bytes can hold the image.
    const bool possible =
        rle_min_data_bytes(width, lines, Rle4Unit::BYTES, Rle4Unit::COUNT_MASK) <= bytes.size() - RLE_HEADER_SIZE;
    int r;
    if (output == DecodeOutput::check || !possible) {
        r = kopra_decode_ex(bytes.data(), bytes.size(), &picture, nullptr, 0, KOPRA_CHECK_ONLY, &fault);
        if (r == KOPRA_OK && !possible) return fail(error, fault.offset, "the data ends before the image does");
    } else {
        out.pixels16.resize(static_cast<size_t>(width * lines));
        r = kopra_decode_ex(bytes.data(), bytes.size(), &picture, out.pixels16.data(), out.pixels16.size(), 0, &fault);
    }
    if (r != KOPRA_OK) {
        out.pixels16.clear();
        return fail(error, fault.offset, rle4_fault_text(fault, lines));
    }
    size_t pos = fault.offset;
    out.content_size = pos;
    // An odd number of data half-words is completed to a whole 32-bit word
    // (the library has checked that it is there).
    if ((pos - RLE_HEADER_SIZE) % 4 != 0) pos += Rle4Unit::BYTES;
    take_header(h, out);
    out.units32.clear();
    out.size = pos;
    return true;
}

bool decode_rle5(std::span<const uint8_t> bytes, Rle5Layout layout, DecodedImage& out, Error& error,
                 DecodeOutput output) {
    ImageHeader h;
    if (!read_image_header_of(bytes, ImageKind::rle5, h, error)) return false;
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
    if (!decode_units<Rle5Unit>(bytes, width, lines, output, out.units32, pos, error)) return false;
    take_header(h, out);
    out.pixels16.clear();
    out.size = pos;
    out.content_size = pos;
    return true;
}

}  // namespace kopra
