#include "format/packed_file.h"

#include <filesystem>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "common/bytes.h"

namespace kopra {

namespace {

// zlib counts lengths in uLong, which has only 32 bits on some systems.
constexpr uint64_t ZLIB_LENGTH_MAX = std::numeric_limits<uLong>::max();

// The most of one piece handed to inflate in one call (its count is 32-bit).
constexpr size_t INFLATE_SLICE = 256 * 1024;

// What unpacking reports about the file; the viewer shows these as they are.
constexpr char TOO_SHORT[] = "cannot unpack: too short for a packed file (no size field)";
constexpr char DAMAGED[] = "cannot unpack: the zlib data is damaged";
constexpr char CUT_SHORT[] = "cannot unpack: the zlib data ends before its end (the file is cut short)";
constexpr char HOLDS_MORE[] =
    "cannot unpack: the zlib data holds more than its size field says, or ends early";

Error format_fault(uint64_t offset, std::string message) {
    Error error(ErrorKind::format, std::move(message));
    error.offset = offset;
    return error;
}

// zlib's and libdeflate's outcomes as this library's errors, for packing and
// for unpacking a whole file. Z_OK is no error and never comes here.
Error pack_error(int code) {
    switch (code) {
    case Z_MEM_ERROR: return Error(ErrorKind::memory, "not enough memory to pack");
    case Z_BUF_ERROR: return Error(ErrorKind::room, "the output room is too small for the packed file");
    case Z_STREAM_ERROR: return Error(ErrorKind::argument, "zlib refuses the level or its state");
    default: return Error(ErrorKind::format, "zlib error " + std::to_string(code) + " while packing");
    }
}

Error unpack_error(int code) {
    switch (code) {
    case Z_MEM_ERROR: return Error(ErrorKind::memory, "not enough memory to unpack");
    case Z_BUF_ERROR: return Error(ErrorKind::room, "the zlib data holds more than the room for it");
    case Z_STREAM_ERROR: return Error(ErrorKind::argument, "zlib refuses the unpacking call");
    case Z_DATA_ERROR: return format_fault(0, DAMAGED);
    default: return format_fault(0, "cannot unpack: zlib error " + std::to_string(code));
    }
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};

// One zlib stream of `source` made by libdeflate at `level` (10-12) into
// `stream_room`.
bool libdeflate_pack(std::span<const uint8_t> source, int level, std::span<uint8_t> stream_room,
                     size_t& produced, Error& error) {
    const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(level));
    if (!compressor) return error = pack_error(Z_MEM_ERROR), false;
    // libdeflate reports a room that is too small as 0 bytes produced: a zlib
    // stream is never empty.
    produced = libdeflate_zlib_compress(compressor.get(), source.data(), source.size(),
                                        stream_room.data(), stream_room.size());
    if (produced == 0) return error = pack_error(Z_BUF_ERROR), false;
    return true;
}

// One zlib stream of `source` made by compress2 at `level` (0-9) into
// `stream_room`.
bool zlib_pack(std::span<const uint8_t> source, int level, std::span<uint8_t> stream_room,
               size_t& produced, Error& error) {
    uLongf zlib_produced =
        static_cast<uLongf>(std::min<uint64_t>(stream_room.size(), ZLIB_LENGTH_MAX));
    const int result = compress2(stream_room.data(), &zlib_produced, source.data(),
                                 static_cast<uLong>(source.size()), level);
    if (result != Z_OK) return error = pack_error(result), false;
    produced = static_cast<size_t>(zlib_produced);
    return true;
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

namespace {

bool check_pack_source(std::span<const uint8_t> source, Error& error) {
    if (source.size() > PACK_SOURCE_MAX) {
        return error = Error(ErrorKind::limit, "the source is 4 GiB or more: the size field cannot hold it"),
               false;
    }
    return true;
}

}  // namespace

bool pack_into(std::span<const uint8_t> source, int level, std::span<uint8_t> room,
               size_t& packed_size, Error& error) {
    if (!check_pack_source(source, error)) return false;
    if (level < 0 || level > PACK_LEVEL_MAX) {
        return error = Error(ErrorKind::argument, "level " + std::to_string(level) + " is outside 0 to " +
                                                      std::to_string(PACK_LEVEL_MAX)),
               false;
    }
    if (room.size() < PACKED_SIZE_FIELD) return error = pack_error(Z_BUF_ERROR), false;
    const std::span<uint8_t> stream_room = room.subspan(PACKED_SIZE_FIELD);
    size_t produced = 0;
    const bool packed = level > PACK_LEVEL_ZLIB_MAX
                            ? libdeflate_pack(source, level, stream_room, produced, error)
                            : zlib_pack(source, level, stream_room, produced, error);
    if (!packed) return false;
    store_le32(room.data(), static_cast<uint32_t>(source.size()));
    packed_size = PACKED_SIZE_FIELD + produced;
    return true;
}

bool pack_buffer(std::span<const uint8_t> source, int level, std::vector<uint8_t>& packed,
                 Error& error) {
    packed.clear();
    if (!check_pack_source(source, error)) return false;
    packed.resize(static_cast<size_t>(pack_room(source.size(), level)));
    size_t packed_size = 0;
    if (!pack_into(source, level, packed, packed_size, error)) {
        packed.clear();
        return false;
    }
    packed.resize(packed_size);
    return true;
}

uint64_t unpack_room(std::span<const uint8_t> packed) {
    ByteReader reader(packed);
    uint32_t expected = 0;
    if (!reader.u32(expected)) return 0;
    const uint64_t stream_length = reader.remaining();
    const uint64_t room = expected != 0 ? expected : UNPACK_ZERO_SIZE_FACTOR * stream_length;
    return std::min(room, UNPACK_MAX_EXPANSION * stream_length);
}

namespace {

// The zlib stream of a whole packed file. Fails when the file is too short
// for the size field or the stream too long for zlib's length type.
bool packed_stream(std::span<const uint8_t> packed, std::span<const uint8_t>& stream, Error& error) {
    ByteReader reader(packed);
    if (!reader.skip(PACKED_SIZE_FIELD)) return error = format_fault(0, TOO_SHORT), false;
    if (reader.remaining() > ZLIB_LENGTH_MAX) {
        return error = Error(ErrorKind::limit, "the zlib stream is longer than zlib can take"), false;
    }
    if (!reader.bytes(reader.remaining(), stream)) return error = format_fault(0, TOO_SHORT), false;
    return true;
}

struct InflateEnder {
    z_stream* z;
    ~InflateEnder() { inflateEnd(z); }
};

}  // namespace

bool unpack_into(std::span<const uint8_t> packed, std::span<uint8_t> room, Unpacked& unpacked,
                 Error& error) {
    std::span<const uint8_t> stream;
    if (!packed_stream(packed, stream, error)) return false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return error = unpack_error(Z_MEM_ERROR), false;
    const InflateEnder ender{&z};
    // Once the room is full the stream is inflated only as far as one more
    // byte: that byte tells a stream holding more than the room (zlib's
    // buffer error) from one that ends or is cut short right there. So the
    // work stops at the room, however much more the stream holds.
    uint8_t one_more = 0;
    uint64_t produced = 0;
    uint64_t consumed = 0;
    for (;;) {
        const uInt in_size = static_cast<uInt>(std::min<uint64_t>(stream.size() - consumed, INFLATE_SLICE));
        // inflate needs a valid pointer even for an empty stream.
        static const uint8_t no_input = 0;
        z.next_in = const_cast<Bytef*>(in_size == 0 ? &no_input : stream.data() + consumed);
        z.avail_in = in_size;
        const bool in_room = produced < room.size();
        const uInt out_size =
            in_room ? static_cast<uInt>(std::min<uint64_t>(room.size() - produced, UINT32_MAX)) : 1;
        z.next_out = in_room ? room.data() + produced : &one_more;
        z.avail_out = out_size;
        const int result = inflate(&z, Z_NO_FLUSH);
        consumed += in_size - z.avail_in;
        const uInt made = out_size - z.avail_out;
        if (!in_room && made > 0) return error = unpack_error(Z_BUF_ERROR), false;
        produced += made;
        if (result == Z_STREAM_END) break;
        if (result == Z_NEED_DICT || result == Z_DATA_ERROR) return error = unpack_error(Z_DATA_ERROR), false;
        if (result == Z_MEM_ERROR || result == Z_STREAM_ERROR) return error = unpack_error(result), false;
        // No progress with every byte given: the stream is cut short. Within
        // the room that is plain damage (as one uncompress call says); at the
        // room's end it is said as such, not taken for a room too small.
        if (result == Z_BUF_ERROR && in_size == 0) {
            const bool at_full_room = !in_room && !room.empty();
            return error = at_full_room ? format_fault(0, CUT_SHORT) : unpack_error(Z_DATA_ERROR), false;
        }
    }
    unpacked.size = static_cast<size_t>(produced);
    unpacked.stream_end = PACKED_SIZE_FIELD + static_cast<size_t>(consumed);
    return true;
}

namespace {

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

// One libdeflate decompressor per thread, made on first use.
libdeflate_decompressor* thread_decompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    return decompressor.get();
}

}  // namespace

ExactUnpack unpack_exact(std::span<const uint8_t> packed, std::span<uint8_t> room) {
    using Fault = ExactUnpack::Fault;
    ExactUnpack outcome;
    ByteReader reader(packed);
    if (!reader.u32(outcome.size_field)) return outcome.fault = Fault::no_size_field, outcome;
    if (outcome.size_field != room.size()) return outcome.fault = Fault::size_field, outcome;
    libdeflate_decompressor* decompressor = thread_decompressor();
    if (!decompressor) return outcome.fault = Fault::no_memory, outcome;
    const std::span<const uint8_t> stream = packed.subspan(PACKED_SIZE_FIELD);
    size_t stream_used = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(
        decompressor, stream.data(), stream.size(), room.data(), room.size(), &stream_used, &outcome.unpacked);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) return outcome.fault = Fault::holds_more, outcome;
    if (result != LIBDEFLATE_SUCCESS) return outcome.fault = Fault::damaged, outcome;
    if (outcome.unpacked != room.size()) return outcome.fault = Fault::ends_early, outcome;
    outcome.stream_end = PACKED_SIZE_FIELD + stream_used;
    if (outcome.stream_end != packed.size()) outcome.fault = Fault::bytes_follow;
    return outcome;
}

bool unpack_buffer(std::span<const uint8_t> packed, std::vector<uint8_t>& unpacked, Error& error) {
    unpacked.clear();
    std::span<const uint8_t> stream;
    if (!packed_stream(packed, stream, error)) return false;
    const uint64_t room_size = unpack_room(packed);
    // The room is not zero-filled: a damaged size field may ask for far more
    // than the stream holds, and only the bytes produced are touched and kept.
    std::unique_ptr<uint8_t[]> room;
    try {
        if (room_size > SIZE_MAX) throw std::bad_alloc();
        room = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(room_size));
    } catch (const std::bad_alloc&) {
        return error = unpack_error(Z_MEM_ERROR), false;
    }
    Unpacked result;
    if (!unpack_into(packed, {room.get(), static_cast<size_t>(room_size)}, result, error)) return false;
    unpacked.assign(room.get(), room.get() + result.size);
    return true;
}

bool PackedFileReader::refill(Error& error) {
    return !piece_.empty() || pieces_(piece_, error);
}

bool PackedFileReader::read_size_field(Error& error) {
    if (packed_size_ < PACKED_SIZE_FIELD) return error = format_fault(0, TOO_SHORT), false;
    uint8_t field[PACKED_SIZE_FIELD];
    size_t have = 0;
    while (have < sizeof field) {
        if (!refill(error)) return false;
        if (piece_.empty()) return error = format_fault(0, TOO_SHORT), false;
        const size_t n = std::min(sizeof field - have, piece_.size());
        std::memcpy(field + have, piece_.data(), n);
        have += n;
        piece_ = piece_.subspan(n);
    }
    size_field_ = load_le32(field);
    return true;
}

uint64_t PackedFileReader::room_size() const {
    const uint64_t stream_length = packed_size_ - PACKED_SIZE_FIELD;
    const bool reachable = size_field_ != 0 && size_field_ <= UNPACK_MAX_EXPANSION * stream_length;
    return reachable ? size_field_ : 0;
}

bool PackedFileReader::unpack(std::span<uint8_t> room, Error& error) {
    uint64_t produced = 0;
    uint64_t consumed = 0;
    return inflate_stream(room, produced, consumed, error) && check_exact(produced, consumed, error);
}

bool PackedFileReader::inflate_stream(std::span<uint8_t> room, uint64_t& produced, uint64_t& consumed,
                                      Error& error) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return error = unpack_error(Z_MEM_ERROR), false;
    const InflateEnder ender{&z};
    // Output past the room lands here, to be counted, not kept.
    uint8_t overflow[4096];
    // Only a room of the size field's bytes is to be filled exactly; without
    // one the stream is inflated to count what it holds.
    const bool bounded = !room.empty();
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (!refill(error)) return false;
        const uInt in_size = static_cast<uInt>(std::min(piece_.size(), INFLATE_SLICE));
        z.next_in = const_cast<Bytef*>(piece_.data());
        z.avail_in = in_size;
        const bool in_room = produced < room.size();
        const uInt to_size = static_cast<uInt>(
            in_room ? std::min<uint64_t>(room.size() - produced, UINT32_MAX) : sizeof overflow);
        z.next_out = in_room ? room.data() + produced : overflow;
        z.avail_out = to_size;
        result = inflate(&z, Z_NO_FLUSH);
        const uInt used = in_size - z.avail_in;
        piece_ = piece_.subspan(used);
        consumed += used;
        produced += to_size - z.avail_out;
        if (result == Z_MEM_ERROR) return error = unpack_error(Z_MEM_ERROR), false;
        if (result == Z_NEED_DICT || result == Z_DATA_ERROR) return error = format_fault(0, DAMAGED), false;
        // zlib refusing its own state: no stream can cause it, so it ends the reading.
        if (result == Z_STREAM_ERROR) {
            return error = format_fault(0, "cannot unpack: zlib error " + std::to_string(result)), false;
        }
        if (bounded && produced > room.size()) return error = format_fault(0, HOLDS_MORE), false;
        // Without a room the file is already known not to be exact: the
        // stream is counted only so far, never to its end.
        if (!bounded && produced > UNPACK_COUNT_LIMIT) {
            return error = format_fault(0, "the size field says " + std::to_string(size_field_) +
                                               " bytes where the packed data holds more than " +
                                               std::to_string(UNPACK_COUNT_LIMIT)),
                   false;
        }
        // No progress with no input left to give: the stream ends early.
        if (result == Z_BUF_ERROR && in_size == 0) return error = format_fault(0, HOLDS_MORE), false;
    }
    return true;
}

bool PackedFileReader::check_exact(uint64_t produced, uint64_t consumed, Error& error) const {
    if (produced != size_field_) {
        return error = format_fault(0, "the size field says " + std::to_string(size_field_) +
                                           " bytes where the packed data holds " + std::to_string(produced)),
               false;
    }
    const uint64_t stream_end = PACKED_SIZE_FIELD + consumed;
    if (stream_end != packed_size_) {
        return error = format_fault(stream_end, "the zlib stream ends here, and " +
                                                    std::to_string(packed_size_ - stream_end) +
                                                    " more bytes follow it (offset in the packed file)"),
               false;
    }
    return true;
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

uint32_t crc32_of(std::span<const uint8_t> bytes) {
    return static_cast<uint32_t>(crc32_z(crc32_z(0, nullptr, 0), bytes.data(), bytes.size()));
}

uint32_t adler32_of(std::span<const uint8_t> bytes) {
    return static_cast<uint32_t>(adler32_z(adler32_z(0, nullptr, 0), bytes.data(), bytes.size()));
}

}  // namespace kopra
