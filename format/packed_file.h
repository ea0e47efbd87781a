#pragma once
// The packed file: a source's size followed by the source as one zlib stream.
//
//   offset  size          field
//   ------  ------------  ---------------------------------------------------
//        0  4             uncompressed size S, unsigned 32-bit little-endian
//        4  rest of file  zlib stream (RFC 1950) of the source, made in one
//                         call; nothing follows
//
// The name is the source's name with ".gz" appended (it is not a gzip file).
//
// Reading: S only sizes the output room and is never compared with what the
// stream holds. A size field of 0 means "unknown" and gives 12 times the
// stream's length; every room is capped at the most that the stream's bytes
// can expand to, so a damaged field cannot ask for gigabytes.

#include <cstddef>
#include <cstdint>

namespace kopra {

inline constexpr size_t PACKED_SIZE_FIELD = 4;

// What a packed file's name adds to its source's name.
inline constexpr char PACKED_SUFFIX[] = ".gz";

// The size field holds 32 bits: sources of 4 GiB or more cannot be packed.
inline constexpr uint64_t PACK_SOURCE_MAX = 0xFFFFFFFFu;
// Room for a stream whose size field is 0, in multiples of the stream length.
inline constexpr uint64_t UNPACK_ZERO_SIZE_FACTOR = 12;
// A reader that takes only exact files (the size field equal to what the
// stream holds) knows a file whose size field is 0, or larger than its
// stream can reach, to be damaged; it unpacks such a stream only to count
// what it holds, up to this many bytes, then refuses it as holding more.
inline constexpr uint64_t UNPACK_COUNT_LIMIT = uint64_t{1} << 20;
// Deflate cannot expand one input byte to more than 1032 output bytes (a
// 258-byte match coded in 2 bits), so no room needs to be larger than this
// many times the stream length.
inline constexpr uint64_t UNPACK_MAX_EXPANSION = 1032;

}  // namespace kopra
