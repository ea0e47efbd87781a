#include "compressor/packed_share.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "format/packed_file.h"

namespace kopra::compressor {

namespace {

// zlib's own levels and the stronger ones of libdeflate.
constexpr int ZLIB_LEVEL_MAX = 9;
constexpr int STRONG_LEVEL_MIN = 10;
constexpr int STRONG_LEVEL_MAX = 12;
// The level assumed when nothing reproduces a stream: the packager's default.
constexpr int DEFAULT_LEVEL = 9;

// Input is handed to zlib this many bytes at a time (its length type is
// 32-bit), and output is taken into a room of this size.
constexpr size_t INPUT_PIECE = 1 << 20;
constexpr size_t OUTPUT_ROOM = 64 * 1024;

// A level whose first bytes of output agree with the stream this far is
// taken to be the stream's level: a wrong level parts from the stream within
// its first block.
constexpr size_t LEVEL_PROBE_BYTES = 16 * 1024;

// The packed file's size field, counted with the first part.
constexpr uint64_t SIZE_FIELD_BITS = uint64_t{PACKED_SIZE_FIELD} * 8;

// A zlib deflate stream that ends itself.
class Deflater {
public:
    bool start(int level) {
        std::memset(&stream_, 0, sizeof stream_);
        started_ = deflateInit(&stream_, level) == Z_OK;
        return started_;
    }
    ~Deflater() {
        if (started_) deflateEnd(&stream_);
    }
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
    bool started_ = false;
};

uInt piece_of(size_t left) { return static_cast<uInt>(std::min(left, INPUT_PIECE)); }

// Whether packing `source` at zlib's level 0 in one call gives `stream` (its
// first bytes when not `whole`).
bool stored_matches(std::span<const uint8_t> source, std::span<const uint8_t> stream, bool whole) {
    if (source.size() > std::numeric_limits<uLong>::max()) return false;
    try {
        std::vector<uint8_t> room(compressBound(static_cast<uLong>(source.size())));
        uLongf produced = static_cast<uLongf>(room.size());
        if (compress2(room.data(), &produced, source.data(), static_cast<uLong>(source.size()), 0) != Z_OK) {
            return false;
        }
        if (whole ? produced != stream.size() : produced < stream.size()) return false;
        return std::memcmp(room.data(), stream.data(), stream.size()) == 0;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Whether packing `source` at zlib's `level` gives the first bytes of
// `stream` (all of it when `whole`).
bool zlib_level_matches(std::span<const uint8_t> source, int level, std::span<const uint8_t> stream, bool whole) {
    // Stored blocks are sized by the output room zlib is given, so a stored
    // stream is made as the packer makes it: in one call, into room enough.
    if (level == 0) return stored_matches(source, stream, whole);
    Deflater deflater;
    if (!deflater.start(level)) return false;
    z_stream& z = deflater.stream();
    std::vector<uint8_t> room(OUTPUT_ROOM);
    size_t fed = 0;
    uint64_t compared = 0;
    for (;;) {
        if (z.avail_in == 0 && fed < source.size()) {
            z.next_in = const_cast<Bytef*>(source.data() + fed);
            z.avail_in = piece_of(source.size() - fed);
            fed += z.avail_in;
        }
        const bool last = fed == source.size();
        z.next_out = room.data();
        z.avail_out = static_cast<uInt>(room.size());
        const int result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return false;
        const size_t produced = room.size() - z.avail_out;
        const size_t comparable = static_cast<size_t>(std::min<uint64_t>(produced, stream.size() - compared));
        if (std::memcmp(room.data(), stream.data() + compared, comparable) != 0) return false;
        if (comparable < produced) return !whole;  // the stream given is only the start
        compared += produced;
        if (result == Z_STREAM_END) return compared == stream.size() || !whole;
        if (compared >= LEVEL_PROBE_BYTES) return true;
    }
}

// Whether libdeflate's `level` gives exactly `stream`.
bool strong_level_matches(std::span<const uint8_t> source, int level, std::span<const uint8_t> stream) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    if (compressor == nullptr) return false;
    bool same = false;
    try {
        std::vector<uint8_t> room(libdeflate_zlib_compress_bound(compressor, source.size()));
        const size_t produced =
            libdeflate_zlib_compress(compressor, source.data(), source.size(), room.data(), room.size());
        same = produced == stream.size() && std::memcmp(room.data(), stream.data(), produced) == 0;
    } catch (const std::bad_alloc&) {
        same = false;
    }
    libdeflate_free_compressor(compressor);
    return same;
}

// Hands `input` to the deflater with `flush` until zlib has taken all of it
// and, for a flush, emitted everything up to it; output is only counted.
bool deflate_all(z_stream& z, std::span<const uint8_t> input, int flush, std::vector<uint8_t>& room) {
    size_t fed = 0;
    for (;;) {
        if (z.avail_in == 0 && fed < input.size()) {
            z.next_in = const_cast<Bytef*>(input.data() + fed);
            z.avail_in = piece_of(input.size() - fed);
            fed += z.avail_in;
        }
        const int step = fed < input.size() ? Z_NO_FLUSH : flush;
        z.next_out = room.data();
        z.avail_out = static_cast<uInt>(room.size());
        const int result = deflate(&z, step);
        if (result == Z_STREAM_END) return true;
        // No progress possible: nothing was left to take or emit.
        if (result == Z_BUF_ERROR) return true;
        if (result != Z_OK) return false;
        if (fed == input.size() && z.avail_in == 0 && z.avail_out != 0 && step != Z_FINISH) return true;
    }
}

// The bits the stream holds so far, those zlib keeps back included.
bool bits_so_far(z_stream& z, uint64_t& bits) {
    unsigned pending = 0;
    int pending_bits = 0;
    if (deflatePending(&z, &pending, &pending_bits) != Z_OK) return false;
    bits = (uint64_t{z.total_out} + pending) * 8 + static_cast<unsigned>(pending_bits);
    return true;
}

}  // namespace

int measuring_level(int level) { return level > ZLIB_LEVEL_MAX || level < 0 ? DEFAULT_LEVEL : level; }

PackLevel find_pack_level(std::span<const uint8_t> source, std::span<const uint8_t> stream, bool whole) {
    for (int level = ZLIB_LEVEL_MAX; level >= 0; --level) {
        if (zlib_level_matches(source, level, stream, whole)) return {level, LevelOrigin::found};
    }
    if (whole) {
        for (int level = STRONG_LEVEL_MAX; level >= STRONG_LEVEL_MIN; --level) {
            if (strong_level_matches(source, level, stream)) return {level, LevelOrigin::found};
        }
    }
    return {DEFAULT_LEVEL, LevelOrigin::assumed};
}

bool measure_parts(std::span<const uint8_t> source, std::span<const uint64_t> cuts, int level,
                   std::vector<uint64_t>& parts, Error& error) {
    parts.clear();
    for (size_t i = 0; i < cuts.size(); ++i) {
        if (cuts[i] > source.size() || (i > 0 && cuts[i] < cuts[i - 1])) {
            return error = Error(ErrorKind::argument, "the cuts between parts are out of order"), false;
        }
    }
    try {
        parts.reserve(cuts.size() + 1);
        std::vector<uint8_t> room(OUTPUT_ROOM);
        Deflater deflater;
        if (!deflater.start(measuring_level(level))) {
            return error = Error(ErrorKind::memory, "not enough memory to measure the packing"), false;
        }
        z_stream& z = deflater.stream();
        // Each part's end, rounded to whole bytes on the running count.
        uint64_t counted_bytes = 0;
        auto end_part = [&](uint64_t bits) {
            const uint64_t bytes = (bits + SIZE_FIELD_BITS + 4) / 8;
            parts.push_back(bytes - counted_bytes);
            counted_bytes = bytes;
        };
        uint64_t from = 0;
        for (uint64_t cut : cuts) {
            uint64_t bits = 0;
            if (!deflate_all(z, source.subspan(from, cut - from), Z_BLOCK, room) || !bits_so_far(z, bits)) {
                return error = Error(ErrorKind::format, "the packing could not be measured"), false;
            }
            end_part(bits);
            from = cut;
        }
        if (!deflate_all(z, source.subspan(from), Z_FINISH, room)) {
            return error = Error(ErrorKind::format, "the packing could not be measured"), false;
        }
        end_part(uint64_t{z.total_out} * 8);
    } catch (const std::bad_alloc&) {
        parts.clear();
        return error = Error(ErrorKind::memory, "not enough memory to measure the packing"), false;
    }
    return true;
}

}  // namespace kopra::compressor
