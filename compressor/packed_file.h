#pragma once
// The packed file: a source's size followed by the source as one zlib stream.
//
//   offset  size          field
//   ------  ------------  ---------------------------------------------------
//        0  4             uncompressed size S, unsigned 32-bit little-endian
//        4  rest of file  zlib stream (RFC 1950) of the source, as
//                         compress2 makes it in one call; nothing follows
//
// The name is the source's name with ".gz" appended (it is not a gzip file).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kopra::compressor {

inline constexpr size_t PACKED_SIZE_FIELD = 4;

// Results beyond zlib's own codes.
inline constexpr int PACK_SOURCE_TOO_LARGE = -100;  // 4 GiB or more: S cannot describe it
inline constexpr int UNPACK_TOO_SHORT = -101;        // fewer than 4 bytes: no size field

// Packs `source` at `level` (0-9) into `packed` (size field and stream).
// Returns Z_OK, a zlib error code (Z_MEM_ERROR, Z_BUF_ERROR, Z_STREAM_ERROR)
// or PACK_SOURCE_TOO_LARGE; `packed` is meaningful only after Z_OK.
int pack_buffer(std::span<const uint8_t> source, int level, std::vector<uint8_t>& packed);

// Unpacks a whole packed file into `unpacked`. Returns Z_OK, a zlib error
// code (Z_MEM_ERROR, Z_BUF_ERROR, Z_DATA_ERROR, ...) or UNPACK_TOO_SHORT;
// `unpacked` is meaningful only after Z_OK.
int unpack_buffer(std::span<const uint8_t> packed, std::vector<uint8_t>& unpacked);

}  // namespace kopra::compressor
