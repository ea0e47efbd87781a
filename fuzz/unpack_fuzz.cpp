// Unpacking untrusted packed files: whatever the bytes, unpack_buffer either
// refuses them or returns data that packs and unpacks back to itself, and it
// never asks for more room than the stream can expand to.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "compressor/packed_file.h"

namespace {

// Inputs above this are skipped: with the room capped at 1032 times the
// stream, 64 KiB can still ask for 64 MiB, which slows the search.
constexpr size_t INPUT_SIZE_CAP = 16 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INPUT_SIZE_CAP) return -1;
    using namespace kopra::compressor;
    const std::span<const uint8_t> packed(data, size);
    if (size >= PACKED_SIZE_FIELD &&
        unpack_room(packed) > UNPACK_MAX_EXPANSION * (size - PACKED_SIZE_FIELD)) {
        std::abort();
    }
    std::vector<uint8_t> unpacked;
    const int result = unpack_buffer(packed, unpacked);
    if (result != Z_OK) {
        if (!unpacked.empty()) std::abort();
        return 0;
    }
    if (unpacked.size() > unpack_room(packed)) std::abort();
    std::vector<uint8_t> repacked;
    if (pack_buffer(unpacked, 1, repacked) != Z_OK) std::abort();
    std::vector<uint8_t> again;
    if (unpack_buffer(repacked, again) != Z_OK || again != unpacked) std::abort();
    return 0;
}
