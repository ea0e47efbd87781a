#pragma once
// Packing and unpacking the packed file (layout in format/packed_file.h).
//
// Levels 0 to 9 make the stream with zlib's compress2, so the bytes are the
// same as those of every earlier packed file of the same source. Levels 10
// to 12 make it with libdeflate's strongest levels: smaller and slower, and
// still one ordinary zlib stream that every zlib client reads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/packed_file.h"

namespace kopra::compressor {

// The highest level that zlib makes, and the highest level of all.
inline constexpr int PACK_LEVEL_ZLIB_MAX = 9;
inline constexpr int PACK_LEVEL_MAX = 12;

// Results beyond zlib's own codes.
inline constexpr int PACK_SOURCE_TOO_LARGE = -100;  // 4 GiB or more: S cannot describe it
inline constexpr int UNPACK_TOO_SHORT = -101;        // fewer than 4 bytes: no size field
inline constexpr int UNPACK_TOO_LARGE = -102;        // stream longer than zlib's length type holds

// The output room that packing a source of `source_size` bytes at `level`
// needs: the size field plus the worst case of the library that makes that
// level (compressBound's, or libdeflate's own bound above level 9, which is
// larger), so every source fits.
uint64_t pack_room(uint64_t source_size, int level = PACK_LEVEL_ZLIB_MAX);

// Packs `source` at `level` (0-12) into `room` (at least pack_room bytes for
// that level): size field, then the stream. On Z_OK `packed_size` is the
// number of bytes used. Returns Z_OK, a zlib error code (Z_MEM_ERROR,
// Z_BUF_ERROR when the room is too small, Z_STREAM_ERROR for a level outside
// 0-12) or PACK_SOURCE_TOO_LARGE.
int pack_into(std::span<const uint8_t> source, int level, std::span<uint8_t> room,
              size_t& packed_size);

// Packs `source` at `level` (0-12) into `packed` (size field and stream).
// Returns Z_OK, a zlib error code (Z_MEM_ERROR, Z_BUF_ERROR, Z_STREAM_ERROR)
// or PACK_SOURCE_TOO_LARGE; `packed` is meaningful only after Z_OK.
int pack_buffer(std::span<const uint8_t> source, int level, std::vector<uint8_t>& packed);

// The output room for unpacking a whole packed file: S, or 12 times the
// stream length when S is 0, capped at 1032 times the stream length. 0 when
// the file is shorter than the size field.
uint64_t unpack_room(std::span<const uint8_t> packed);

// Unpacks a whole packed file into `room` (at most unpack_room bytes are
// used; a smaller room gives Z_BUF_ERROR for streams that need more). On
// Z_OK `unpacked_size` is the number of bytes produced. Returns Z_OK, a zlib
// error code (Z_MEM_ERROR, Z_BUF_ERROR, Z_DATA_ERROR, ...), UNPACK_TOO_SHORT
// or UNPACK_TOO_LARGE.
//
// `stream_end`, when given, receives the offset in `packed` where the zlib
// stream ended on Z_OK. Unpacking itself ignores whatever follows the stream;
// a reader that must take only exact files compares it with packed.size().
int unpack_into(std::span<const uint8_t> packed, std::span<uint8_t> room, size_t& unpacked_size,
                size_t* stream_end = nullptr);

// Unpacks a whole packed file into `unpacked`. Returns Z_OK, a zlib error
// code (Z_MEM_ERROR, also when the room cannot be allocated, Z_BUF_ERROR,
// Z_DATA_ERROR, ...), UNPACK_TOO_SHORT or UNPACK_TOO_LARGE; `unpacked` is
// empty after a failure. Reserves unpack_room bytes, keeps what is produced.
int unpack_buffer(std::span<const uint8_t> packed, std::vector<uint8_t>& unpacked);

// The packed file's name: the source's name with ".gz" appended.
std::string packed_name(const std::string& source_name);

// The unpacked file's name: the name cut at its first ".gz" that does not
// start the file's own name (lower case only), wherever it stands in that
// name: "notes.gz" and "notes.gz.txt" both give "notes", "d.gz/f.gz" gives
// "d.gz/f". Folders in the name are kept as typed. Empty when the file's own
// name has no such ".gz".
std::optional<std::string> unpacked_name(const std::string& packed_name);

}  // namespace kopra::compressor
