// Unpacking untrusted packed files: whatever the bytes, unpack_buffer either
// refuses them or returns data that packs and unpacks back to itself, and it
// never asks for more room than the stream can expand to. The piece-by-piece
// reader agrees with it on every exact file and never writes past its room.
// Sharing the file out among parts of its source never reads outside it, and
// on every exact file succeeds with figures that add up to the file's size.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/error.h"
#include "format/packed_file.h"
#include "format/packed_share.h"

namespace {

using namespace kopra;

// Inputs above this are skipped: with the room capped at 1032 times the
// stream, 64 KiB can still ask for 64 MiB, which slows the search.
constexpr size_t INPUT_SIZE_CAP = 16 * 1024;

// The piece-by-piece reader on `packed`, in pieces of `piece_size` bytes.
bool read_in_pieces(std::span<const uint8_t> packed, size_t piece_size, std::vector<uint8_t>& out) {
    size_t at = 0;
    PackedFileReader reader(packed.size(), [&](std::span<const uint8_t>& piece, kopra::Error&) {
        const size_t n = std::min(piece_size, packed.size() - at);
        piece = packed.subspan(at, n);
        at += n;
        return true;
    });
    kopra::Error error;
    if (!reader.read_size_field(error)) return false;
    if (reader.room_size() > kopra::UNPACK_MAX_EXPANSION * (packed.size() - kopra::PACKED_SIZE_FIELD)) {
        std::abort();
    }
    out.assign(static_cast<size_t>(reader.room_size()), 0);
    if (!reader.unpack(out, error)) {
        if (error.kind != kopra::ErrorKind::format) std::abort();
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INPUT_SIZE_CAP) return -1;
    const std::span<const uint8_t> packed(data, size);
    if (size >= kopra::PACKED_SIZE_FIELD &&
        unpack_room(packed) > kopra::UNPACK_MAX_EXPANSION * (size - kopra::PACKED_SIZE_FIELD)) {
        std::abort();
    }
    std::vector<uint8_t> unpacked;
    kopra::Error error;
    const bool unpacked_it = unpack_buffer(packed, unpacked, error);

    // An exact file (the size field gives what the stream holds, nothing
    // follows it) is what the reader takes, whatever the pieces.
    std::vector<uint8_t> by_pieces;
    const size_t piece_size = size == 0 ? 1 : 1 + data[0] % 64;
    const bool exact = read_in_pieces(packed, piece_size, by_pieces);
    if (exact && (!unpacked_it || by_pieces != unpacked)) std::abort();

    // Parts cut at every multiple of a step the input picks.
    if (size >= kopra::PACKED_SIZE_FIELD) {
        const uint64_t source_size = exact ? by_pieces.size() : unpack_room(packed);
        const uint64_t step = 1 + (size > 1 ? data[1] : 0) * 7;
        std::vector<uint64_t> cuts;
        for (uint64_t at = step; at < source_size && cuts.size() < 4096; at += step) cuts.push_back(at);
        std::vector<uint64_t> parts;
        const bool shared = kopra::share_packed_file(packed, source_size, cuts, parts, error);
        if (exact && !shared) std::abort();
        if (shared) {
            uint64_t sum = 0;
            for (uint64_t part : parts) sum += part;
            if (parts.size() != cuts.size() + 1 || sum != size) std::abort();
        }
    }

    if (!unpacked_it) {
        if (!unpacked.empty()) std::abort();
        return 0;
    }
    if (unpacked.size() > unpack_room(packed)) std::abort();
    std::vector<uint8_t> repacked;
    if (!pack_buffer(unpacked, 1, repacked, error)) std::abort();
    std::vector<uint8_t> again;
    if (!unpack_buffer(repacked, again, error) || again != unpacked) std::abort();
    return 0;
}
