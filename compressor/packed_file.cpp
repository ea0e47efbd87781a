#include "compressor/packed_file.h"

#include <filesystem>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "common/bytes.h"

namespace kopra::compressor {

namespace {

// zlib counts lengths in uLong, which has only 32 bits on some systems.
constexpr uint64_t ZLIB_LENGTH_MAX = std::numeric_limits<uLong>::max();

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};

// One zlib stream of `source` made by libdeflate at `level` (10-12) into
// `stream_room`; translates libdeflate's outcomes into zlib's codes.
int libdeflate_pack(std::span<const uint8_t> source, int level, std::span<uint8_t> stream_room,
                    size_t& produced) {
    const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(level));
    if (!compressor) return Z_MEM_ERROR;
    // libdeflate reports a room that is too small as 0 bytes produced: a zlib
    // stream is never empty.
    produced = libdeflate_zlib_compress(compressor.get(), source.data(), source.size(),
                                        stream_room.data(), stream_room.size());
    return produced == 0 ? Z_BUF_ERROR : Z_OK;
}

}  // namespace

uint64_t pack_room(uint64_t source_size, int level) {
    // compressBound's own formula, in 64 bits so that it cannot wrap.
    uint64_t bound = source_size + (source_size >> 12) + (source_size >> 14) +
                     (source_size >> 25) + 13;
    // The linked zlib's own bound, should a release ever ask for more.
    if (source_size <= ZLIB_LENGTH_MAX) {
        bound = std::max<uint64_t>(bound, compressBound(static_cast<uLong>(source_size)));
    }
    // libdeflate sizes its room by blocks of a few thousand bytes, which is
    // more than zlib's bound for large sources.
    if (level > PACK_LEVEL_ZLIB_MAX && source_size <= SIZE_MAX) {
        bound = std::max<uint64_t>(
            bound, libdeflate_zlib_compress_bound(nullptr, static_cast<size_t>(source_size)));
    }
    return PACKED_SIZE_FIELD + bound;
}

int pack_into(std::span<const uint8_t> source, int level, std::span<uint8_t> room,
              size_t& packed_size) {
    if (source.size() > PACK_SOURCE_MAX) return PACK_SOURCE_TOO_LARGE;
    if (level < 0 || level > PACK_LEVEL_MAX) return Z_STREAM_ERROR;
    if (room.size() < PACKED_SIZE_FIELD) return Z_BUF_ERROR;
    size_t produced = 0;
    if (level > PACK_LEVEL_ZLIB_MAX) {
        const int result =
            libdeflate_pack(source, level, room.subspan(PACKED_SIZE_FIELD), produced);
        if (result != Z_OK) return result;
    } else {
        const uint64_t stream_room =
            std::min<uint64_t>(room.size() - PACKED_SIZE_FIELD, ZLIB_LENGTH_MAX);
        uLongf zlib_produced = static_cast<uLongf>(stream_room);
        const int result = compress2(room.data() + PACKED_SIZE_FIELD, &zlib_produced,
                                     source.data(), static_cast<uLong>(source.size()), level);
        if (result != Z_OK) return result;
        produced = static_cast<size_t>(zlib_produced);
    }
    store_le32(room.data(), static_cast<uint32_t>(source.size()));
    packed_size = PACKED_SIZE_FIELD + produced;
    return Z_OK;
}

int pack_buffer(std::span<const uint8_t> source, int level, std::vector<uint8_t>& packed) {
    if (source.size() > PACK_SOURCE_MAX) return PACK_SOURCE_TOO_LARGE;
    packed.resize(static_cast<size_t>(pack_room(source.size(), level)));
    size_t packed_size = 0;
    const int result = pack_into(source, level, packed, packed_size);
    if (result != Z_OK) {
        packed.clear();
        return result;
    }
    packed.resize(packed_size);
    return Z_OK;
}

uint64_t unpack_room(std::span<const uint8_t> packed) {
    ByteReader reader(packed);
    uint32_t expected = 0;
    if (!reader.u32(expected)) return 0;
    const uint64_t stream_length = reader.remaining();
    const uint64_t room = expected != 0 ? expected : UNPACK_ZERO_SIZE_FACTOR * stream_length;
    return std::min(room, UNPACK_MAX_EXPANSION * stream_length);
}

int unpack_into(std::span<const uint8_t> packed, std::span<uint8_t> room, size_t& unpacked_size,
                size_t* stream_end) {
    ByteReader reader(packed);
    uint32_t expected = 0;
    if (!reader.u32(expected)) return UNPACK_TOO_SHORT;
    std::span<const uint8_t> stream;
    reader.bytes(reader.remaining(), stream);
    if (stream.size() > ZLIB_LENGTH_MAX) return UNPACK_TOO_LARGE;
    // uncompress needs a valid pointer even for an empty stream or room.
    static const uint8_t no_input = 0;
    uint8_t no_output = 0;
    const uint64_t capacity = std::min<uint64_t>(room.size(), ZLIB_LENGTH_MAX);
    uLongf produced = static_cast<uLongf>(capacity);
    uLong consumed = static_cast<uLong>(stream.size());
    const int result = uncompress2(room.empty() ? &no_output : room.data(), &produced,
                                   stream.empty() ? &no_input : stream.data(), &consumed);
    if (result != Z_OK) return result;
    unpacked_size = static_cast<size_t>(produced);
    if (stream_end) *stream_end = PACKED_SIZE_FIELD + static_cast<size_t>(consumed);
    return Z_OK;
}

int unpack_buffer(std::span<const uint8_t> packed, std::vector<uint8_t>& unpacked) {
    unpacked.clear();
    if (packed.size() < PACKED_SIZE_FIELD) return UNPACK_TOO_SHORT;
    if (packed.size() - PACKED_SIZE_FIELD > ZLIB_LENGTH_MAX) return UNPACK_TOO_LARGE;
    const uint64_t room_size = unpack_room(packed);
    if (room_size > SIZE_MAX) return Z_MEM_ERROR;
    // The room is not zero-filled: a damaged size field may ask for far more
    // than the stream holds, and only the bytes produced are touched and kept.
    std::unique_ptr<uint8_t[]> room;
    try {
        room = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(room_size));
    } catch (const std::bad_alloc&) {
        return Z_MEM_ERROR;
    }
    size_t unpacked_size = 0;
    const int result =
        unpack_into(packed, {room.get(), static_cast<size_t>(room_size)}, unpacked_size);
    if (result != Z_OK) return result;
    unpacked.assign(room.get(), room.get() + unpacked_size);
    return Z_OK;
}

std::string packed_name(const std::string& source_name) { return source_name + PACKED_SUFFIX; }

std::optional<std::string> unpacked_name(const std::string& packed_name) {
    // The cut looks at the file's own name only, so that a folder named
    // "d.gz" never turns "d.gz/f.gz" into "d".
    constexpr char separators[] = {'/', static_cast<char>(std::filesystem::path::preferred_separator), 0};
    const size_t last = packed_name.find_last_of(separators);
    const size_t start = last == std::string::npos ? 0 : last + 1;
    // The first ".gz" whose dot is not the file name's first character.
    const size_t dot = packed_name.find(PACKED_SUFFIX, start + 1);
    if (dot == std::string::npos) return std::nullopt;
    return packed_name.substr(0, dot);
}

}  // namespace kopra::compressor
