#pragma once
// What each part of a file adds to its packed file, measured in context: the
// packed file's own zlib stream is walked block by block and symbol by
// symbol, and the bits of every literal and match are counted to the part of
// the file whose bytes it stands for (a match that reaches over a cut is
// shared by the bytes on each side). The bits a block spends on itself (its
// header, its code tables, its end code) are shared among the parts its
// symbols belong to, by their bits. The first part also carries the size
// field and the zlib header, the last one the stream's Adler-32.
//
// So the figures are those of the packed file as it is, whatever made it
// (zlib's levels or libdeflate's), and they add up to its size exactly: each
// part's figure is rounded on the running count.
//
// The walk takes time in proportion to the stream: a block's code tables
// cost no more than the block's own code lengths ask for (the fixed codes
// are made once), however many tiny blocks a crafted file holds. A stream
// that is not sound is a fault returned, never an exception.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"

namespace kopra {

// Shares out the packed file `packed` (size field and zlib stream), which
// unpacks to `source_size` bytes, among the parts of the source that meet at
// `cuts` (offsets in rising order, each within the source; there are
// cuts.size() + 1 parts). `parts` gets one figure per part, in bytes; they
// add up to packed.size(). Fails with format when the stream is not a
// complete zlib stream of `source_size` bytes that ends the file, and with
// argument for cuts out of order.
bool share_packed_file(std::span<const uint8_t> packed, uint64_t source_size, std::span<const uint64_t> cuts,
                       std::vector<uint64_t>& parts, Error& error);

// Packs `source` at `level` (0 to 12, as ORB_ZIP does) in memory and shares
// the packed file out as share_packed_file does. `packed_size` gets its size.
bool measure_parts(std::span<const uint8_t> source, std::span<const uint64_t> cuts, int level,
                   std::vector<uint64_t>& parts, uint64_t& packed_size, Error& error);

}  // namespace kopra
