// The packed file library: packing, unpacking, the output room and the name
// rules, without running the program.

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "format/packed_file.h"
#include "compressor/packing_helpers.h"

namespace kopra {
namespace {

using namespace compressor::testing_helpers;

// Words drawn from a small vocabulary: compresses several times over.
Bytes compressible_bytes(size_t n, uint32_t seed) {
    static const char* const words[] = {"theme ", "picture ", "group ", "index ", "offset ",
                                        "pixel ", "row ", "run ", "\n", "0123 "};
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n);
    while (b.size() < n) {
        const char* w = words[rng() % std::size(words)];
        for (; *w && b.size() < n; ++w) b.push_back(static_cast<uint8_t>(*w));
    }
    return b;
}

TEST(PackedFile, ThousandBytesAtLevelNineStartWithSizeAndZlibHeader) {
    const Bytes source = compressible_bytes(1000, 1);
    const Bytes packed = pack(source, 9);
    ASSERT_GE(packed.size(), 4u + 2u + 4u);
    EXPECT_EQ(packed[0], 0xE8);
    EXPECT_EQ(packed[1], 0x03);
    EXPECT_EQ(packed[2], 0x00);
    EXPECT_EQ(packed[3], 0x00);
    EXPECT_EQ(packed[4], 0x78);  // deflate, 32 KiB window

    // The stream is exactly what one compress2 call makes, Adler-32 last.
    Bytes stream(compressBound(source.size()));
    uLongf stream_size = stream.size();
    ASSERT_EQ(compress2(stream.data(), &stream_size, source.data(), source.size(), 9), Z_OK);
    stream.resize(stream_size);
    EXPECT_EQ(Bytes(packed.begin() + 4, packed.end()), stream);
    const uLong adler = adler32(adler32(0, nullptr, 0), source.data(), source.size());
    const size_t n = packed.size();
    EXPECT_EQ(packed[n - 4], static_cast<uint8_t>(adler >> 24));
    EXPECT_EQ(packed[n - 1], static_cast<uint8_t>(adler));
}

TEST(PackedFile, RoundTripsEveryLevelAndSize) {
    const std::vector<Bytes> sources = {
        {},
        {0x41},
        {0x00, 0xFF},
        text_bytes("hello"),
        random_bytes(7, 2),
        compressible_bytes(1000, 3),
        random_bytes(256 << 10, 4),
        compressible_bytes(1 << 20, 5),
    };
    for (int level = 0; level <= PACK_LEVEL_MAX; ++level) {
        for (const Bytes& source : sources) {
            SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(source.size()) +
                         " bytes");
            Bytes packed;
            Error error;
            ASSERT_TRUE(pack_buffer(source, level, packed, error)) << error.message;
            ASSERT_GE(packed.size(), 4u);
            EXPECT_EQ(load_le32(packed.data()), source.size());
            Bytes unpacked = {1, 2, 3};
            ASSERT_TRUE(unpack_buffer(packed, unpacked, error)) << error.message;
            EXPECT_TRUE(unpacked == source);
        }
    }
}

// Readers that take only exact files learn where the stream ended; what
// follows it is not unpacked.
TEST(PackedFile, StreamEndIsReportedWhateverFollowsTheStream) {
    const Bytes source = compressible_bytes(5000, 9);
    const Bytes packed = pack(source, 9);
    const struct {
        const char* title;
        Bytes tail;
    } cases[] = {
        {"nothing after the stream", {}},
        {"junk", text_bytes("junk")},
        {"zero bytes", Bytes(9, 0)},
        {"a second stream", Bytes(packed.begin() + 4, packed.end())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Bytes file = packed;
        file.insert(file.end(), c.tail.begin(), c.tail.end());
        Bytes room(source.size() + 100);
        Unpacked unpacked;
        Error error;
        ASSERT_TRUE(unpack_into(file, room, unpacked, error)) << error.message;
        EXPECT_EQ(unpacked.stream_end, packed.size());
        EXPECT_TRUE(Bytes(room.begin(), room.begin() + unpacked.size) == source);
    }
}

TEST(PackedFile, CompressibleDataShrinksAndLevelZeroStores) {
    const Bytes source = compressible_bytes(1 << 20, 6);
    EXPECT_LT(pack(source, 9).size(), source.size() / 3);
    EXPECT_GT(pack(source, 0).size(), source.size());
}

// The room a packed file asks for, and what happens when it is too small.
TEST(PackedFile, SizeFieldOnlySizesTheRoom) {
    const Bytes text = compressible_bytes(100000, 7);  // compresses less than 12:1
    const Bytes zeros(100000, 0);                      // compresses far better than 12:1
    struct Case {
        const char* title;
        const Bytes& source;
        uint32_t size_field;
        bool fits;  // else the room is too small for the stream
    };
    const Case cases[] = {
        {"exact size", text, 100000, true},
        {"larger size: surplus room unused", text, 100001, true},
        {"size field 0, stream within 12:1", text, 0, true},
        {"size field 0, stream beyond 12:1", zeros, 0, false},
        {"size one short", text, 99999, false},
        {"size field of 4 GiB less 1 on a small stream", text, 0xFFFFFFFF, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Bytes packed = with_size_field(pack(c.source), c.size_field);
        Bytes unpacked;
        Error error;
        ASSERT_EQ(unpack_buffer(packed, unpacked, error), c.fits) << error.message;
        if (!c.fits) {
            EXPECT_EQ(error.kind, ErrorKind::room);
        }
        EXPECT_TRUE(c.fits ? unpacked == c.source : unpacked.empty());
    }
}

TEST(PackedFile, RoomIsCappedByWhatTheStreamCanExpandTo) {
    const Bytes packed = with_size_field(pack(text_bytes("hello")), 0xFFFFFFFF);
    const uint64_t stream_length = packed.size() - 4;
    EXPECT_EQ(unpack_room(packed), UNPACK_MAX_EXPANSION * stream_length);
    EXPECT_EQ(unpack_room(with_size_field(packed, 0)), 12 * stream_length);
    EXPECT_EQ(unpack_room(with_size_field(packed, 5)), 5u);
    EXPECT_EQ(unpack_room(Bytes{1, 2, 3}), 0u);

    // The cap never cuts a real stream short: zeros pack close to the limit.
    const Bytes zeros(16 << 20, 0);
    const Bytes packed_zeros = pack(zeros, 9);
    EXPECT_GT(zeros.size(), 1000 * (packed_zeros.size() - 4));
    EXPECT_GE(unpack_room(packed_zeros), zeros.size());
    Bytes unpacked;
    Error error;
    ASSERT_TRUE(unpack_buffer(packed_zeros, unpacked, error)) << error.message;
    EXPECT_TRUE(unpacked == zeros);
}

// zlib's buffer error and libdeflate's "0 bytes produced" are both a room
// error.
TEST(PackedFile, RoomTooSmallForPackingIsARoomError) {
    const Bytes source = random_bytes(1000, 8);
    for (int level : {9, 10, 12}) {
        SCOPED_TRACE(level);
        EXPECT_GE(pack_room(source.size(), level), 4 + compressBound(source.size()));
        Bytes room(100);
        for (const std::span<uint8_t> given : {std::span<uint8_t>(room), std::span<uint8_t>(room).first(3)}) {
            size_t packed_size = 0;
            Error error;
            EXPECT_FALSE(pack_into(source, level, given, packed_size, error));
            EXPECT_EQ(error.kind, ErrorKind::room) << error.message;
        }
    }
}

// libdeflate promises to pack any source only into a room of its own bound,
// which for large sources is larger than zlib's: the room for the stronger
// levels is at least that bound (with zlib's, a source could fail to pack).
TEST(PackedFile, StrongLevelsGetTheRoomTheirLibraryAsksFor) {
    const Bytes source = random_bytes(3 << 20, 12);
    const uint64_t their_bound = libdeflate_zlib_compress_bound(nullptr, source.size());
    EXPECT_GT(their_bound, compressBound(source.size()));
    for (int level = PACK_LEVEL_ZLIB_MAX + 1; level <= PACK_LEVEL_MAX; ++level) {
        SCOPED_TRACE(level);
        EXPECT_GE(pack_room(source.size(), level), 4 + their_bound);
        Bytes room(pack_room(source.size(), level));
        size_t packed_size = 0;
        Error error;
        ASSERT_TRUE(pack_into(source, level, room, packed_size, error)) << error.message;
        room.resize(packed_size);
        Bytes unpacked;
        ASSERT_TRUE(unpack_buffer(room, unpacked, error)) << error.message;
        EXPECT_TRUE(unpacked == source);
    }
}

TEST(PackedFile, StrongLevelsAreSmallerAndLevelsOutsideTheRangeAreRefused) {
    const Bytes source = compressible_bytes(1 << 20, 13);
    const size_t nine = pack(source, 9).size();
    for (int level = PACK_LEVEL_ZLIB_MAX + 1; level <= PACK_LEVEL_MAX; ++level) {
        EXPECT_LT(pack(source, level).size(), nine) << level;
    }
    for (int level : {-1, 13, 100}) {
        Bytes packed;
        Error error;
        EXPECT_FALSE(pack_buffer(source, level, packed, error)) << level;
        EXPECT_EQ(error.kind, ErrorKind::argument) << level;
        EXPECT_TRUE(packed.empty());
    }
}

TEST(PackedFile, FilesWithoutRoomForTheSizeFieldAreTooShort) {
    for (size_t n = 0; n < 4; ++n) {
        Bytes unpacked;
        Error error;
        EXPECT_FALSE(unpack_buffer(Bytes(n, 0x78), unpacked, error)) << n;
        EXPECT_EQ(error.kind, ErrorKind::format) << n;
        EXPECT_EQ(error.message, "cannot unpack: too short for a packed file (no size field)") << n;
    }
}

TEST(PackedFile, EmptyStreamUnpacksToNothingAndEmptyFileIsRefused) {
    Bytes unpacked = {9};
    Error error;
    ASSERT_TRUE(unpack_buffer(pack({}), unpacked, error)) << error.message;
    EXPECT_TRUE(unpacked.empty());
    // A size field and no stream at all is damaged, not an empty result.
    EXPECT_FALSE(unpack_buffer(Bytes{0, 0, 0, 0}, unpacked, error));
    EXPECT_EQ(error.kind, ErrorKind::format);
    EXPECT_EQ(error.message, "cannot unpack: the zlib data is damaged");
}

TEST(PackedFile, EveryPrefixIsRefused) {
    const Bytes packed = pack(compressible_bytes(300, 9));
    for (size_t n = 0; n < packed.size(); ++n) {
        const Bytes prefix(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(n));
        Bytes unpacked;
        Error error;
        EXPECT_FALSE(unpack_buffer(prefix, unpacked, error)) << "prefix of " << n << " bytes";
        EXPECT_TRUE(unpacked.empty());
    }
}

TEST(PackedFile, FlippedBytesAreRefusedOrChangeNothing) {
    const Bytes source = compressible_bytes(300, 10);
    const Bytes packed = pack(source);
    for (size_t at = 0; at < packed.size(); ++at) {
        for (uint8_t mask : {0x01, 0x80, 0xFF}) {
            Bytes damaged = packed;
            damaged[at] ^= mask;
            Bytes unpacked;
            Error error;
            const bool unpacked_it = unpack_buffer(damaged, unpacked, error);
            if (at < 4) {
                // The size field only sizes the room: too small a room is a
                // room error, a larger one unpacks the same bytes.
                EXPECT_TRUE(unpacked_it ? unpacked == source : error.kind == ErrorKind::room)
                    << "byte " << at << " mask " << int(mask) << ": " << error.message;
            } else {
                // Damage is refused; only the unused padding bits after the
                // last deflate block may change without effect.
                EXPECT_TRUE(unpacked_it ? unpacked == source : unpacked.empty())
                    << "byte " << at << " mask " << int(mask) << ": " << error.message;
            }
        }
    }
}

// The piece-by-piece reader: hands out `packed` in pieces of `piece_size`
// bytes and unpacks into a room of the size the reader asks for.
bool read_in_pieces(const Bytes& packed, size_t piece_size, Bytes& out, Error& error,
                    uint64_t* room_size = nullptr) {
    size_t at = 0;
    PackedFileReader reader(packed.size(), [&](std::span<const uint8_t>& piece, Error&) {
        const size_t n = std::min(piece_size, packed.size() - at);
        piece = std::span<const uint8_t>(packed).subspan(at, n);
        at += n;
        return true;
    });
    if (!reader.read_size_field(error)) return false;
    if (room_size) *room_size = reader.room_size();
    out.assign(static_cast<size_t>(reader.room_size()), 0);
    return reader.unpack(out, error);
}

// Whatever the pieces, the same bytes come out: pieces smaller than the size
// field, and one piece larger than what inflate takes in one call.
TEST(PackedFileReader, UnpacksWhateverThePieces) {
    const std::vector<Bytes> sources = {{}, text_bytes("hello"), compressible_bytes(100000, 14),
                                        random_bytes(300 << 10, 15)};
    for (const Bytes& source : sources) {
        const Bytes packed = pack(source);
        for (size_t piece_size : {size_t{1}, size_t{3}, size_t{4096}, packed.size()}) {
            SCOPED_TRACE(std::to_string(source.size()) + " bytes in pieces of " + std::to_string(piece_size));
            Bytes unpacked;
            Error error;
            ASSERT_TRUE(read_in_pieces(packed, piece_size, unpacked, error)) << error.message;
            EXPECT_TRUE(unpacked == source);
        }
    }
}

// A 5000-byte source, its packed file, and that file with junk after its
// stream and with its Adler-32 damaged.
struct ExactAndDamaged {
    Bytes source;
    Bytes good;
    Bytes junk_after;
    Bytes bad_checksum;
};
ExactAndDamaged exact_and_damaged(uint32_t seed) {
    ExactAndDamaged files;
    files.source = compressible_bytes(5000, seed);
    files.good = pack(files.source);
    files.junk_after = files.good;
    files.junk_after.insert(files.junk_after.end(), {'j', 'u', 'n', 'k'});
    files.bad_checksum = files.good;
    files.bad_checksum.back() ^= 1;
    return files;
}

// Only exact files are taken; each fault is a format error with its offset
// in the packed file, the same whether the file comes in small pieces or in
// one.
TEST(PackedFileReader, RefusesAllButExactFiles) {
    const auto [source, good, junk_after, bad_checksum] = exact_and_damaged(16);
    const std::string holds_more =
        "cannot unpack: the zlib data holds more than its size field says, or ends early";
    const struct {
        const char* title;
        Bytes packed;
        uint64_t offset;
        std::string message;
        uint64_t room;  // what the reader asks for after the size field
    } cases[] = {
        {"no size field", Bytes{0xE8, 0x03, 0}, 0,
         "cannot unpack: too short for a packed file (no size field)", 0},
        {"empty file", Bytes{}, 0, "cannot unpack: too short for a packed file (no size field)", 0},
        {"size field one more", with_size_field(good, 5001), 0,
         "the size field says 5001 bytes where the packed data holds 5000", 5001},
        {"size field one less", with_size_field(good, 4999), 0, holds_more, 4999},
        // A size no stream of this length can reach is not allocated; the
        // stream is inflated only to count what it holds.
        {"size field out of reach", with_size_field(good, 0xFFFFFFFF), 0,
         "the size field says 4294967295 bytes where the packed data holds 5000", 0},
        {"size field 0", with_size_field(good, 0), 0,
         "the size field says 0 bytes where the packed data holds 5000", 0},
        // Such a stream is counted only so far, never to its end.
        {"size field 0, far more data", with_size_field(pack(Bytes(3u << 20, 0)), 0), 0,
         "the size field says 0 bytes where the packed data holds more than 1048576", 0},
        {"stream cut short", Bytes(good.begin(), good.end() - 10), 0, holds_more, 5000},
        {"checksum damaged", bad_checksum, 0, "cannot unpack: the zlib data is damaged", 5000},
        {"bytes after the stream", junk_after, good.size(),
         "the zlib stream ends here, and 4 more bytes follow it (offset in the packed file)", 5000},
    };
    for (const auto& c : cases) {
        for (size_t piece_size : {size_t{1}, std::max<size_t>(c.packed.size(), 1)}) {
            SCOPED_TRACE(std::string(c.title) + ", pieces of " + std::to_string(piece_size));
            Bytes unpacked;
            Error error;
            uint64_t room = 0;
            ASSERT_FALSE(read_in_pieces(c.packed, piece_size, unpacked, error, &room));
            EXPECT_EQ(error.kind, ErrorKind::format);
            EXPECT_EQ(error.message, c.message);
            EXPECT_EQ(error.offset, c.offset);
            EXPECT_EQ(room, c.room);
        }
    }
}

// The whole-buffer check of a packed file whose source is known: every way
// it can differ from an exact packing of that many bytes is told apart.
TEST(PackedFile, UnpackExactTellsEachFaultApart) {
    using Fault = ExactUnpack::Fault;
    const auto [source, good, junk_after, bad_checksum] = exact_and_damaged(17);
    const struct {
        const char* title;
        Bytes packed;
        size_t expected;  // the bytes the file must hold
        Fault fault;
        size_t unpacked;    // for ends_early
        size_t stream_end;  // for bytes_follow
    } cases[] = {
        {"exact", good, 5000, Fault::none, 5000, good.size()},
        {"level 12", pack(source, 12), 5000, Fault::none, 5000, pack(source, 12).size()},
        {"empty source", pack(Bytes{}), 0, Fault::none, 0, pack(Bytes{}).size()},
        {"no size field", Bytes{0x88, 0x13, 0}, 5000, Fault::no_size_field, 0, 0},
        {"size field of another size", with_size_field(good, 4000), 5000, Fault::size_field, 0, 0},
        {"stream holds more", with_size_field(good, 4999), 4999, Fault::holds_more, 0, 0},
        {"stream holds less", with_size_field(good, 5001), 5001, Fault::ends_early, 5000, 0},
        {"stream cut short", Bytes(good.begin(), good.end() - 10), 5000, Fault::damaged, 0, 0},
        {"checksum damaged", bad_checksum, 5000, Fault::damaged, 0, 0},
        {"bytes after the stream", junk_after, 5000, Fault::bytes_follow, 5000, good.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Bytes room(std::max<size_t>(c.expected, 1));
        const ExactUnpack outcome = unpack_exact(c.packed, {room.data(), c.expected});
        EXPECT_EQ(outcome.fault, c.fault);
        if (c.fault == Fault::size_field) {
            EXPECT_EQ(outcome.size_field, 4000u);
        }
        if (c.fault == Fault::none || c.fault == Fault::ends_early || c.fault == Fault::bytes_follow) {
            EXPECT_EQ(outcome.unpacked, c.unpacked);
        }
        if (c.fault == Fault::none || c.fault == Fault::bytes_follow) {
            EXPECT_EQ(outcome.stream_end, c.stream_end);
        }
        if (c.fault == Fault::none) {
            EXPECT_EQ(Bytes(room.begin(), room.begin() + c.expected), c.expected == 0 ? Bytes{} : source);
        }
    }
}

// A reading that fails ends the unpacking with the reading's own error, both
// while the size field is read and while the stream is.
TEST(PackedFileReader, PassesOnTheReadingsError) {
    const Bytes packed = pack(compressible_bytes(5000, 17));
    for (size_t fail_at : {size_t{2}, size_t{40}}) {
        SCOPED_TRACE(fail_at);
        size_t at = 0;
        PackedFileReader reader(packed.size(), [&](std::span<const uint8_t>& piece, Error& error) {
            if (at >= fail_at) return error = Error(ErrorKind::io, "disk gone", "x.gz"), false;
            piece = std::span<const uint8_t>(packed).subspan(at++, 1);
            return true;
        });
        Error error;
        const bool read_field = reader.read_size_field(error);
        EXPECT_EQ(read_field, fail_at > PACKED_SIZE_FIELD);
        if (read_field) {
            Bytes room(static_cast<size_t>(reader.room_size()));
            EXPECT_FALSE(reader.unpack(room, error));
        }
        EXPECT_EQ(error.kind, ErrorKind::io);
        EXPECT_EQ(error.message, "disk gone");
        EXPECT_EQ(error.path, "x.gz");
    }
}

TEST(PackedFile, NameRules) {
    EXPECT_EQ(packed_name("Index.bin"), "Index.bin.gz");
    EXPECT_EQ(packed_name("3/Theme.bin"), "3/Theme.bin.gz");
    EXPECT_EQ(packed_name(""), ".gz");

    struct Case {
        const char* packed;
        const char* unpacked;  // nullptr: not a packed file's name
    };
    const Case cases[] = {
        {"notes.gz", "notes"},
        {"notes.gz.txt", "notes"},
        {"a.gz.gz", "a"},
        {"x.gzip", "x"},
        {"3/Theme.bin.gz", "3/Theme.bin"},
        {"..gz", "."},
        {".gz", nullptr},
        {".gzip", nullptr},
        {"notes.GZ", nullptr},
        {"notes.Gz", nullptr},
        {"notes", nullptr},
        {"notes.g", nullptr},
        {"", nullptr},
        {".gz.gz", ".gz"},
        // Only the file's own name is cut; a folder's ".gz" is part of the
        // path (once it wrote "d" in place of "d.gz/f").
        {"d.gz/f.gz", "d.gz/f"},
        {"d.gz/f", nullptr},
        {"d.gz/.gz", nullptr},
        {"a/b.gz/notes.gz.txt", "a/b.gz/notes"},
        {"./..gz", "./."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packed);
        const auto name = unpacked_name(c.packed);
        if (c.unpacked) {
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(*name, c.unpacked);
        } else {
            EXPECT_FALSE(name.has_value());
        }
    }
}

// The checksums the viewer tells theme images apart by: the standard check
// values of both, and the empty input.
TEST(Checksums, StandardCheckValues) {
    const auto bytes = [](std::string_view text) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    EXPECT_EQ(crc32_of(bytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(adler32_of(bytes("Wikipedia")), 0x11E60398u);
    EXPECT_EQ(crc32_of({}), 0u);
    EXPECT_EQ(adler32_of({}), 1u);
}

}  // namespace
}  // namespace kopra
