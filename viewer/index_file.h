#pragma once
// Reading Index.bin and the frame of a Theme.bin back (the layout of both is
// drawn in format/theme_files.h, shared with their writer).
//
// The readers are strict: a file is accepted only when it is exactly what
// KOPRA writes, apart from the two bytes that the format leaves free
// (byte 7 of each header, and the padding half-word of some RLE4 images):
//
//   Index.bin  "Index" 0 0, G, 16; G directory entries, each with its name
//              field (zeros after a shorter name), 0x02, and the offset of
//              its record, the records following each other directly; each
//              record with n >= 1, its group data offset (16 + the spans of
//              the groups before it) and eight zero bytes; n picture entries,
//              each with its name field, 0x02, its offset (the spans before
//              it in the group) and its span (a multiple of 4, at least 16);
//              "EndOfIndex" right behind the last entry; nothing after it.
//   Theme.bin  "Theme" 0 0, eight zero bytes; the spans; "EndOfTheme" at
//              16 + the sum of all spans; nothing after it.
//
// Names are what folders and files can be called: not empty, not "." or
// "..", and with no slash; any other byte, control characters and the
// backslash included, is kept as it is (output file names are made safe
// where they are made).
// Every fault is reported with the offset it was found at.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

namespace kopra::viewer {

struct IndexPicture {
    std::string name;
    uint32_t offset = 0;  // from the group data offset
    uint32_t span = 0;    // bytes
};

struct IndexGroup {
    std::string name;
    uint32_t record_offset = 0;  // in Index.bin
    uint32_t data_offset = 0;    // in every Theme.bin
    std::vector<IndexPicture> pictures;
};

struct IndexFile {
    std::vector<IndexGroup> groups;
    uint64_t theme_size = 0;  // the size every Theme.bin must have
    size_t picture_count = 0;
};

// Reads and checks the bytes of an Index.bin; `file` names it in the error.
// Returns true with `index` filled, or false with `error` (its message begins
// with "at offset N: ").
bool read_index(std::span<const uint8_t> bytes, const std::string& file, IndexFile& index,
                Error& error);

// Checks the header, the size and the end marker of a Theme.bin against the
// index. Returns true, or false with `error`.
bool check_theme_frame(std::span<const uint8_t> bytes, const IndexFile& index,
                       const std::string& file, Error& error);

// The error for a fault at `offset` of `file`: kind format, message
// "at offset N: what", and `offset` set to N.
Error fault_at(const std::string& file, uint64_t offset, const std::string& what);

}  // namespace kopra::viewer
