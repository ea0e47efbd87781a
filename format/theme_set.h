#pragma once
// A theme set: Index.bin and one Theme.bin per present theme, as one model
// (SetLayout) with both directions: laying the set out and encoding its
// files for the packager, decoding and checking them for the viewer. The
// byte tables and constants are in format/theme_files.h; in short:
//
//   Index.bin   header "Index" 0 0 0, G, 16 | G directory entries
//               (name[11], 0x02, record offset) | per group: record
//               (n, group data offset, 8 zeros) and n picture entries
//               (name[39], 0x02, offset in the group, span) | "EndOfIndex"
//   Theme.bin   header "Theme" 0 0 0 and 8 zeros | every picture's span in
//               group order: its image, then 0x50 up to the span's size |
//               "EndOfTheme"
//
// The readers are strict: a file is accepted only when it is exactly what
// the writer makes, apart from the two bytes that the format leaves free
// (byte 7 of each header, and the padding half-word of some RLE4 images).
// Names are what folders and files can be called: not empty, not "." or
// "..", and with no slash; any other byte, control characters and the
// backslash included, is kept as it is. Every fault is an Error of kind
// format whose `offset` says where in the file it was found and whose
// message says what (no file name; the caller adds it).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "format/image.h"
#include "format/theme_files.h"

namespace kopra {

struct SetPicture {
    std::string name;
    uint32_t offset = 0;  // of its span, from the group data offset
    uint32_t span = 0;    // bytes
};

struct SetGroup {
    std::string name;
    uint32_t record_offset = 0;  // in Index.bin
    uint32_t data_offset = 0;    // in every Theme.bin
    std::vector<SetPicture> pictures;
};

// Where everything lies: the same for the index and every theme file.
struct SetLayout {
    std::vector<SetGroup> groups;
    uint64_t theme_size = 0;  // the size of every Theme.bin
    uint64_t index_size = 0;  // the size of Index.bin
    size_t picture_count = 0;
};

// The start of the span of a picture in every Theme.bin.
inline uint64_t span_start(const SetGroup& group, const SetPicture& picture) {
    return uint64_t{group.data_offset} + picture.offset;
}

// Where the parts of every Theme.bin meet: each picture's span start, in
// group order, then the start of the end marker.
std::vector<uint64_t> part_starts(const SetLayout& layout);

// --- Writing -------------------------------------------------------------

// Lays the set out: `layout` comes with its groups' and pictures' names;
// `image_sizes` holds, for each present theme, the size in bytes of every
// picture's image in group order. Each span becomes the largest of its
// picture's images, raised to a multiple of UNCOMPRESSED_SPAN_MULTIPLE when
// `uncompressed`; offsets and sizes follow. Refuses (kind limit) a set whose
// files would reach 4 GiB, beyond the index's 32-bit fields.
bool lay_out_set(SetLayout& layout, std::span<const std::vector<uint64_t>> image_sizes, bool uncompressed,
                 Error& error);

// The whole of Index.bin for a laid-out set.
std::vector<uint8_t> encode_index(const SetLayout& layout);

// The image of a picture in one theme: its header and the rest of its bytes.
struct ThemeImage {
    std::span<const uint8_t> header;
    std::span<const uint8_t> body;
};

// Hands out bytes of a file in order; false stops the writing.
using ByteSink = std::function<bool(std::span<const uint8_t>)>;

// Writes one theme's Theme.bin to `sink` piece by piece, the n-th picture's
// image (in group order) taken from `image(n)`, whose size must be at most
// its span. Returns false as soon as the sink does.
bool encode_theme(const SetLayout& layout, const std::function<ThemeImage(size_t)>& image, const ByteSink& sink);

// The file header of Index.bin (with `group_count`) or of Theme.bin.
std::array<uint8_t, FILE_HEADER_SIZE> index_header(uint32_t group_count);
std::array<uint8_t, FILE_HEADER_SIZE> theme_header();

// --- Reading -------------------------------------------------------------

// Decodes and checks Index.bin. Returns true with `layout` filled, or false
// with the first fault.
bool decode_index(std::span<const uint8_t> bytes, SetLayout& layout, Error& error);

// Checks the header, the size and the end marker of a Theme.bin against the
// layout. The spans are checked one by one with check_span.
bool check_theme_frame(std::span<const uint8_t> bytes, const SetLayout& layout, Error& error);

// Checks the span of one picture (`span` holds its bytes) and decodes its
// image into `image` (pixels or only the check, as `output` says). The
// image must be of a kind a theme file holds (RLE4, or PRI0 of depth 16):
// that is read from its header and any other kind refused before decoding.
// The image must fit in the span and be followed only by SPAN_FILL_BYTE.
// A fault's offset counts from the span's first byte.
bool check_span(std::span<const uint8_t> span, DecodedImage& image, Error& error,
                DecodeOutput output = DecodeOutput::pixels);

}  // namespace kopra
