#include "packager/picture/rle.h"

#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/bytes.h"
#include "packager/picture/picture.h"

namespace kopra {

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

size_t non_negative(int32_t v) { return v > 0 ? static_cast<size_t>(v) : 0; }

}  // namespace

int32_t rle_encode_image(const uint8_t* src, uint8_t* dst, int32_t op) {
    if (load_le32(src) != PRI0_MAGIC_WORD) return -1;
    const int32_t width = static_cast<int32_t>(load_le32(src + 4));
    const int32_t height = static_cast<int32_t>(load_le32(src + 8));
    const int32_t depth = static_cast<int32_t>(load_le32(src + 12));
    const bool stream = op == 0;
    if (!stream && depth != 16 && depth != 32) return -1;

    const uint8_t* pixels = src + PRI0_HEADER_SIZE;
    uint8_t* data = dst + RLE_HEADER_SIZE;
    size_t units = 0;
    bool rle4 = false;
    if (stream) {
        // The pixel array as one stream of whole 32-bit words.
        size_t words = 0;
        if (width > 0 && height > 0 && depth > 0) {
            const uint64_t pixel_count = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height);
            // No buffer holds 2^64 bits; such a header cannot describe a real source.
            if (pixel_count > UINT64_MAX / static_cast<uint32_t>(depth) - 31) return -1;
            words = static_cast<size_t>((pixel_count * static_cast<uint32_t>(depth) + 31) / 32);
        }
        units = words == 0 ? 0 : encode_line<Rle5Unit>(data, pixels, words, true);
    } else if (depth == 16) {
        rle4 = true;
        units = encode_lines<Rle4Unit>(pixels, data, non_negative(width), non_negative(height));
    } else {
        units = encode_lines<Rle5Unit>(pixels, data, non_negative(width), non_negative(height));
    }
    if (units == TOO_LONG) return -1;

    size_t words = units;
    if (rle4) {
        // An odd number of half-words is completed by one zero half-word,
        // so the image is a whole number of 32-bit words.
        if (units % 2 != 0) store_le16(data + units * 2, 0);
        words = (units + 1) / 2;
    }
    std::memcpy(dst, stream || !rle4 ? RLE5_MAGIC.data() : RLE4_MAGIC.data(), 4);
    store_le32(dst + 4, static_cast<uint32_t>(width));
    store_le32(dst + 8, static_cast<uint32_t>(height));
    store_le32(dst + 12, static_cast<uint32_t>(depth));
    return static_cast<int32_t>(words + 4);
}

}  // namespace kopra
