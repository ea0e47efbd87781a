/*
 * Reads the 16-byte header that the three picture kinds share, and passes whole images to the
 * kind's own reader, chosen by the magic word. read_image_header and read_image_header_of differ
 * only in how the magic is judged. Both then go through read_sizes, which checks width, height and
 * the pixel limit but leaves the depth to the kind's reader. decode_image reads only the magic,
 * and for RLE5 also the depth, before it dispatches. Every fault becomes an Error through
 * image_fault, with an offset from the image's first byte; the `return error = ..., false` form
 * sets the error and returns false in one statement.
 */
#include "format/image.h"

#include "common/bytes.h"
#include "format/pri0.h"
#include "format/rle.h"

namespace kopra {

namespace {

std::string too_short(size_t size) {
    return "too short for an image header (" + std::to_string(size) + " bytes)";
}

uint32_t magic_word(ImageKind kind) {
    switch (kind) {
    case ImageKind::pri0: return PRI0_MAGIC_WORD;
    case ImageKind::rle4: return RLE4_MAGIC_WORD;
    case ImageKind::rle5: return RLE5_MAGIC_WORD;
    }
    // Reached only for a value outside the three enumerators.
    return 0;
}

// The width, height and depth behind a magic already checked.
bool read_sizes(std::span<const uint8_t> bytes, ImageHeader& h, Error& error) {
    const ByteReader in(bytes);
    if (!in.i32_at(IMAGE_WIDTH_AT, h.width) || !in.i32_at(IMAGE_HEIGHT_AT, h.height) ||
        !in.i32_at(IMAGE_DEPTH_AT, h.depth)) {
        // The offset given is the data's length, where it ran out.
        return error = image_fault(bytes.size(), "the data ends inside the image header"), false;
    }
    if (h.width < 0) return error = image_fault(IMAGE_WIDTH_AT, "negative width " + std::to_string(h.width)), false;
    if (h.height < 0) {
        return error = image_fault(IMAGE_HEIGHT_AT, "negative height " + std::to_string(h.height)), false;
    }
    // Both values are non-negative here, so the casts keep them; 30000 x 20000 = 600,000,000
    // reaches the limit and is reported as ErrorKind::limit.
    if (!picture_pixels_fit(static_cast<uint64_t>(h.width), static_cast<uint64_t>(h.height))) {
        return error = image_fault(IMAGE_WIDTH_AT,
                                   std::to_string(h.width) + " x " + std::to_string(h.height) +
                                       " pixels are more than a picture may have",
                                   ErrorKind::limit),
               false;
    }
    return true;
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

Error image_fault(size_t offset, std::string what, ErrorKind kind) {
    Error error(kind, std::move(what));
    error.offset = offset;
    return error;
}

std::string hex_digits(uint32_t value, int digits) {
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string s = "0x";
    // The highest digit comes first, four bits of value each, and bits above 4 * digits are
    // dropped: hex_digits(0x1A, 4) gives "0x001A".
    for (int i = digits - 1; i >= 0; --i) s += DIGITS[(value >> (4 * i)) & 0xF];
    return s;
}

bool read_image_header(std::span<const uint8_t> bytes, ImageHeader& header, Error& error) {
    uint32_t magic = 0;
    if (!ByteReader(bytes).u32_at(0, magic)) return error = image_fault(0, too_short(bytes.size())), false;
    switch (magic) {
    case PRI0_MAGIC_WORD: header.kind = ImageKind::pri0; break;
    case RLE4_MAGIC_WORD: header.kind = ImageKind::rle4; break;
    case RLE5_MAGIC_WORD: header.kind = ImageKind::rle5; break;
    default:
        return error = image_fault(0, "not an image (magic " + hex_digits(magic, 8) + " is none of PRI0, RLE4, RLE5)"),
               false;
    }
    return read_sizes(bytes, header, error);
}

bool read_image_header_of(std::span<const uint8_t> bytes, ImageKind kind, ImageHeader& header, Error& error) {
    uint32_t magic = 0;
    if (!ByteReader(bytes).u32_at(0, magic)) return error = image_fault(0, too_short(bytes.size())), false;
    // Any other magic is refused here, even one of the other two kinds.
    if (magic != magic_word(kind)) {
        return error = image_fault(0, std::string("not a ") + image_kind_name(kind) + " image (magic)"), false;
    }
    header.kind = kind;
    return read_sizes(bytes, header, error);
}

bool decode_image(std::span<const uint8_t> bytes, DecodedImage& out, Error& error, DecodeOutput output) {
    const ByteReader in(bytes);
    uint32_t magic = 0;
    if (!in.u32_at(0, magic)) return error = image_fault(0, too_short(bytes.size())), false;
    switch (magic) {
    case RLE4_MAGIC_WORD: return decode_rle4(bytes, out, error, output);
    case PRI0_MAGIC_WORD: return read_pri0(bytes, out, error, output);
    case RLE5_MAGIC_WORD: {
        // A header too short to hold the depth is refused as a stream's.
        int32_t depth = 0;
        // Only the exact lines depth picks the line layout; every other depth is decoded as a
        // stream.
        const bool lines = in.i32_at(IMAGE_DEPTH_AT, depth) && depth == RLE5_LINES_DEPTH;
        return decode_rle5(bytes, lines ? Rle5Layout::lines : Rle5Layout::stream, out, error, output);
    }
    default:
        return error = image_fault(0, "not an image (magic " + hex_digits(magic, 8) + " is none of PRI0, RLE4, RLE5)"),
               false;
    }
}

}  // namespace kopra
