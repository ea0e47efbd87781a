#pragma once
// Index.bin and Theme.bin: the packager's output files, their byte tables
// and constants. Their model, writer and reader are in format/theme_set.h.
// All numbers are unsigned 32-bit little-endian; offsets count from the
// start of the file.
//
// File header, the first 16 bytes of both files:
//
//   offset  size  Index.bin                     Theme.bin
//   ------  ----  ----------------------------  ---------
//        0  5     "Index"                       "Theme"
//        5  1     0                             0
//        6  1     0                             0
//        7  1     0                             0
//        8  4     G, the number of groups       0
//       12  4     16, the group directory's     0
//                 offset
//
// Index.bin: header; group directory (G entries of 16 bytes, at 16); for
// each group its 16-byte record followed by its 48-byte picture entries;
// "EndOfIndex" (10 bytes, no terminator).
// Size: 26 + 16*G + sum over groups of (16 + 48*n).
//
//   Group directory entry (16 bytes)
//        0  11    group name, first 11 bytes; zeros after a shorter name
//       11  1     0x02 (INDEX_FILL_BYTE)
//       12  4     offset in Index.bin of the group's record
//
//   Group record (16 bytes)
//        0  4     n, the number of pictures in the group
//        4  4     group data offset: where the group's first picture
//                 begins in every Theme.bin
//        8  8     zero
//
//   Picture entry (48 bytes)
//        0  39    picture name (file name with extension), first 39
//                 bytes; zeros after a shorter name
//       39  1     0x02 (INDEX_FILL_BYTE)
//       40  4     offset of the picture's span from the group data offset
//       44  4     span size in bytes
//
// Theme.bin: header; one span per picture, group by group, picture by
// picture, from offset 16; "EndOfTheme" (10 bytes, no terminator).
// A span holds the theme's image of the picture (RLE4 image, or PRI0 image
// when uncompressed) followed by 0x50 bytes (SPAN_FILL_BYTE) up to the span
// size. The span size is the largest image size of the picture among the
// present themes, raised to a multiple of 4 in the uncompressed setting.
// Every Theme.bin of one run has the same size: 26 + the sum of all spans,
// and every picture lies at the same offset in each.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kopra {

// Theme folders "0" to "9": at most ten themes, so ten theme files.
inline constexpr int THEME_SLOTS = 10;

// Theme `slot`'s folder in a set's folder.
inline std::filesystem::path theme_folder(const std::filesystem::path& set_folder, int slot) {
    return set_folder / std::to_string(slot);
}

inline constexpr size_t FILE_HEADER_SIZE = 16;
// Bytes 0 to 6 of the header: the file's name ("Index", "Theme") and two
// zeros. Byte 7 is written as 0 and is free to readers.
inline constexpr size_t HEADER_NAME_BYTES = 7;
// The letters of the file's name at the start of the header; the end marker
// repeats them behind END_MARKER_PREFIX.
inline constexpr size_t FILE_NAME_LETTERS = 5;
inline constexpr size_t GROUP_DIRECTORY_ENTRY_SIZE = 16;
inline constexpr size_t GROUP_RECORD_SIZE = 16;
inline constexpr size_t PICTURE_ENTRY_SIZE = 48;
inline constexpr size_t GROUP_NAME_FIELD = 11;
inline constexpr size_t PICTURE_NAME_FIELD = 39;
inline constexpr size_t END_MARKER_SIZE = 10;
inline constexpr char END_MARKER_PREFIX[] = "EndOf";
inline constexpr uint32_t GROUP_DIRECTORY_OFFSET = 16;

// Field offsets inside the header and the index's tables.
inline constexpr size_t HEADER_GROUP_COUNT_AT = 8;
inline constexpr size_t HEADER_DIRECTORY_OFFSET_AT = 12;
inline constexpr size_t DIRECTORY_FILL_AT = 11;         // the 0x02 byte
inline constexpr size_t DIRECTORY_RECORD_OFFSET_AT = 12;
inline constexpr size_t RECORD_PICTURE_COUNT_AT = 0;
inline constexpr size_t RECORD_DATA_OFFSET_AT = 4;
inline constexpr size_t RECORD_ZEROS_AT = 8;            // eight zero bytes to the record's end
inline constexpr size_t PICTURE_FILL_AT = 39;           // the 0x02 byte
inline constexpr size_t PICTURE_OFFSET_AT = 40;
inline constexpr size_t PICTURE_SPAN_SIZE_AT = 44;
// Theme.bin's header bytes from here to its end are zero.
inline constexpr size_t THEME_HEADER_ZEROS_AT = 8;

// A span is a whole number of 32-bit words (an RLE4 image is; a PRI0 image's
// span is raised to one) and holds at least an image's 16-byte header.
inline constexpr uint32_t SPAN_ALIGNMENT = 4;
inline constexpr uint32_t SPAN_SIZE_MIN = 16;

// Every offset and size in the index is a 32-bit number, so neither file
// may reach 4 GiB.
inline constexpr uint64_t THEME_FILE_SIZE_LIMIT = 0xFFFFFFFFull;

// In the uncompressed setting every span is raised to a multiple of this.
inline constexpr uint64_t UNCOMPRESSED_SPAN_MULTIPLE = 4;

inline constexpr uint8_t INDEX_FILL_BYTE = 0x02;
inline constexpr uint8_t SPAN_FILL_BYTE = 0x50;

inline constexpr char INDEX_NAME[] = "Index";
inline constexpr char THEME_NAME[] = "Theme";
inline constexpr char INDEX_FILE_NAME[] = "Index.bin";
inline constexpr char THEME_FILE_NAME[] = "Theme.bin";
inline constexpr char INDEX_END_MARKER[] = "EndOfIndex";
inline constexpr char THEME_END_MARKER[] = "EndOfTheme";

}  // namespace kopra
