#pragma once
// What each part of a file adds to its packed file, measured in context: the
// file is deflated once more, as one stream, and at each cut between two
// parts the compressor is asked to end its current block (zlib's Z_BLOCK),
// so that the bits emitted so far belong to the parts before the cut. Each
// part's figure is the growth of the stream across it, in bytes (rounded on
// the running bit count, so the figures add up to the whole). The first part
// also carries the size field and the zlib header, the last one the stream's
// end and its Adler-32.
//
// Ending a block at each cut costs a little: each part starts a block of its
// own and its code tables. The figures therefore add up to a little more than
// the real packed file; the sum is given beside it so that a reader sees by
// how much.
//
// Only zlib can end blocks on demand, so parts are measured at one of zlib's
// levels 1 to 9 (0 stores). A file packed by libdeflate at 10 to 12 is
// measured at 9: its figures are those of a packing at 9, a few per cent
// above its own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"

namespace kopra::compressor {

// How the level of a packed file was decided.
enum class LevelOrigin {
    found,    // re-packing at that level reproduces the file's stream
    assumed,  // nothing reproduced it (or there is no packed file): level 9
};

struct PackLevel {
    int level = 9;  // 0 to 12; above 9 the file was made by libdeflate
    LevelOrigin origin = LevelOrigin::assumed;
};

// The level that made `stream` (the zlib stream of a packed file, without its
// size field, or at least its first bytes) from `source`. Zlib's levels 9 down
// to 0 are tried on the stream's first 16 KiB (a wrong level parts from the
// stream within its first block); when none reproduces them and `stream` is
// the whole stream, libdeflate's 12 down to 10 are tried on the whole. A
// stream that no packing reproduces is reported as level 9, assumed. `whole`
// says whether `stream` is the whole stream.
PackLevel find_pack_level(std::span<const uint8_t> source, std::span<const uint8_t> stream, bool whole);

// The level at which parts are measured for a file packed at `level`: the
// same for 0 to 9, 9 for libdeflate's levels.
int measuring_level(int level);

// Measures what each part of `source` adds to its packed file at `level`
// (0 to 12, see measuring_level). `cuts` are the offsets where parts meet, in
// rising order, each within the source; there are cuts.size() + 1 parts.
// `parts` gets one figure per part; they add up to the measured packed
// file's size. Fails with memory, or argument for cuts out of order.
bool measure_parts(std::span<const uint8_t> source, std::span<const uint64_t> cuts, int level,
                   std::vector<uint64_t>& parts, Error& error);

}  // namespace kopra::compressor
