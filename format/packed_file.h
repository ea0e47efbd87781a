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
//
// Levels 0 to 9 make the stream with zlib's compress2, so the bytes are the
// same as those of every earlier packed file of the same source. Levels 10
// to 12 make it with libdeflate's strongest levels: smaller and slower, and
// still one ordinary zlib stream that every zlib client reads.
//
// Every call that can fail returns false with an Error whose kind says what
// went wrong; no code of zlib's or libdeflate's leaves this library:
//
//   memory    the library could not get the memory it needs
//   room      the output room the caller gave is too small for the result
//   argument  a level outside 0 to 12
//   limit     a size the format or zlib's length type cannot hold
//   format    the packed file is damaged, cut short or not a packed file

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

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

// The highest level that zlib makes, and the highest level of all.
inline constexpr int PACK_LEVEL_ZLIB_MAX = 9;
inline constexpr int PACK_LEVEL_MAX = 12;

// The output room that packing a source of `source_size` bytes at `level`
// needs: the size field plus the worst case of the library that makes that
// level (compressBound's, or libdeflate's own bound above level 9, which is
// larger), so every source fits.
uint64_t pack_room(uint64_t source_size, int level = PACK_LEVEL_ZLIB_MAX);

// Packs `source` at `level` (0-12) into `room` (at least pack_room bytes for
// that level): size field, then the stream. On success `packed_size` is the
// number of bytes used. Fails with limit (a source of 4 GiB or more),
// argument (a level outside 0-12), room (`room` too small) or memory.
bool pack_into(std::span<const uint8_t> source, int level, std::span<uint8_t> room,
               size_t& packed_size, Error& error);

// Packs `source` at `level` (0-12) into `packed` (size field and stream).
// Fails as pack_into does; `packed` is empty after a failure.
bool pack_buffer(std::span<const uint8_t> source, int level, std::vector<uint8_t>& packed,
                 Error& error);

// The output room for unpacking a whole packed file: S, or 12 times the
// stream length when S is 0, capped at 1032 times the stream length. 0 when
// the file is shorter than the size field.
uint64_t unpack_room(std::span<const uint8_t> packed);

// What unpacking a whole packed file gave.
struct Unpacked {
    size_t size = 0;        // bytes produced into the room
    size_t stream_end = 0;  // offset in the packed file where the zlib stream ended
};

// Unpacks a whole packed file into `room` (at most unpack_room bytes are
// used). Fails with format (shorter than the size field, or a damaged or
// cut stream), room (the stream holds more than `room`), limit (a stream
// longer than zlib's length type holds) or memory. Once `room` is full the
// stream is inflated by one byte more only, so the work is bounded by the
// room: what lies further on (more bytes, damage) is not looked at, and a
// stream holding more is a room error whatever follows.
//
// Unpacking itself ignores whatever follows the stream; a reader that must
// take only exact files compares `unpacked.stream_end` with packed.size().
bool unpack_into(std::span<const uint8_t> packed, std::span<uint8_t> room, Unpacked& unpacked,
                 Error& error);

// Unpacks a whole packed file into `unpacked`, which is empty after a
// failure. Reserves unpack_room bytes (memory when they cannot be had),
// keeps what is produced; fails otherwise as unpack_into does.
bool unpack_buffer(std::span<const uint8_t> packed, std::vector<uint8_t>& unpacked, Error& error);

// What unpack_exact found in a packed file that must hold exactly a known
// number of bytes.
struct ExactUnpack {
    enum class Fault {
        none,
        no_size_field,  // shorter than the size field
        size_field,     // the size field gives another size (size_field)
        holds_more,     // the stream unpacks to more than the expected bytes
        damaged,        // the stream is damaged or cut short, or its Adler-32 is wrong
        ends_early,     // the stream ends after `unpacked` bytes
        bytes_follow,   // bytes follow the stream, from offset `stream_end`
        no_memory,      // no decompressor could be made
    };
    Fault fault = Fault::none;
    uint32_t size_field = 0;
    size_t unpacked = 0;
    size_t stream_end = 0;
};

// Unpacks a whole packed file that must hold exactly `room.size()` bytes
// into `room`: the size field must give that size, the stream must fill the
// room, check its Adler-32 and end the file. Made for checking a packed file
// of a known source, so it unpacks with libdeflate, one decompressor per
// thread, which is faster here than zlib for a whole buffer.
ExactUnpack unpack_exact(std::span<const uint8_t> packed, std::span<uint8_t> room);

// Hands out a packed file's bytes in order: sets `piece` to the next bytes,
// empty once the file is over. False with `error` set when they cannot be
// had; that error is passed on unchanged.
using PackedPieces = std::function<bool(std::span<const uint8_t>& piece, Error& error)>;

// Unpacks a packed file that arrives piece by piece, straight into a room
// the caller gives, so that the packed file is never held whole beside its
// unpacked bytes. Takes only an exact file: its stream must hold exactly as
// many bytes as the size field says and end where the file ends.
//
//   PackedFileReader reader(packed_size, pieces);
//   reader.read_size_field(error);   // then allocate reader.room_size() bytes
//   reader.unpack(room, error);
//
// Faults of the file are format errors with the offset in the packed file
// where they were found (0 for the size field and a stream that cannot be
// unpacked; the stream's end when bytes follow it). Memory that inflating
// needs and cannot get is a memory error.
class PackedFileReader {
public:
    // For a packed file of `packed_size` bytes that `pieces` hands out.
    PackedFileReader(uint64_t packed_size, PackedPieces pieces)
        : packed_size_(packed_size), pieces_(std::move(pieces)) {}

    // Reads the size field. Fails when the file is too short to hold one.
    bool read_size_field(Error& error);

    // The room unpack() needs: the size field when a stream of this file's
    // length can reach it, else 0. A size no stream of this length can reach
    // is not to be allocated: the stream is then only inflated to count what
    // it holds, for the message, and at most UNPACK_COUNT_LIMIT bytes of it.
    uint64_t room_size() const;

    // Inflates the stream into `room` (room_size() bytes) and checks that it
    // gave exactly the size field's bytes and that nothing follows it.
    bool unpack(std::span<uint8_t> room, Error& error);

private:
    // Makes `piece_` the next piece when it is used up. False when the
    // pieces fail.
    bool refill(Error& error);
    // Inflates the rest of the file into `room` (or only counts the bytes
    // when it is empty) up to the stream's end: `produced` bytes out of
    // `consumed` bytes of stream.
    bool inflate_stream(std::span<uint8_t> room, uint64_t& produced, uint64_t& consumed, Error& error);
    // The stream gave exactly the size field's bytes and ended the file.
    bool check_exact(uint64_t produced, uint64_t consumed, Error& error) const;

    uint64_t packed_size_;
    PackedPieces pieces_;
    std::span<const uint8_t> piece_;  // what is left of the current piece
    uint32_t size_field_ = 0;
};

// The packed file's name: the source's name with ".gz" appended.
std::string packed_name(const std::string& source_name);

// The unpacked file's name: the name cut at its first ".gz" that does not
// start the file's own name (lower case only), wherever it stands in that
// name: "notes.gz" and "notes.gz.txt" both give "notes", "d.gz/f.gz" gives
// "d.gz/f". Folders in the name are kept as typed. Empty when the file's own
// name has no such ".gz".
std::optional<std::string> unpacked_name(const std::string& packed_name);

// zlib's CRC-32 and Adler-32 of `bytes`, for telling contents apart without
// holding them.
uint32_t crc32_of(std::span<const uint8_t> bytes);
uint32_t adler32_of(std::span<const uint8_t> bytes);

}  // namespace kopra
