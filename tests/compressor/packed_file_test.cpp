// The packed file library: packing, unpacking, the output room and the name
// rules, without running the program.

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "compressor/packed_file.h"
#include "packing_helpers.h"

namespace kopra::compressor {
namespace {

using namespace testing_helpers;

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
            ASSERT_EQ(pack_buffer(source, level, packed), Z_OK);
            ASSERT_GE(packed.size(), 4u);
            EXPECT_EQ(load_le32(packed.data()), source.size());
            Bytes unpacked = {1, 2, 3};
            ASSERT_EQ(unpack_buffer(packed, unpacked), Z_OK);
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
        size_t unpacked_size = 0;
        size_t stream_end = 0;
        ASSERT_EQ(unpack_into(file, room, unpacked_size, &stream_end), Z_OK);
        EXPECT_EQ(stream_end, packed.size());
        EXPECT_TRUE(Bytes(room.begin(), room.begin() + unpacked_size) == source);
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
        int result;
    };
    const Case cases[] = {
        {"exact size", text, 100000, Z_OK},
        {"larger size: surplus room unused", text, 100001, Z_OK},
        {"size field 0, stream within 12:1", text, 0, Z_OK},
        {"size field 0, stream beyond 12:1", zeros, 0, Z_BUF_ERROR},
        {"size one short", text, 99999, Z_BUF_ERROR},
        {"size field of 4 GiB less 1 on a small stream", text, 0xFFFFFFFF, Z_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Bytes packed = with_size_field(pack(c.source), c.size_field);
        Bytes unpacked;
        ASSERT_EQ(unpack_buffer(packed, unpacked), c.result);
        EXPECT_TRUE(c.result == Z_OK ? unpacked == c.source : unpacked.empty());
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
    ASSERT_EQ(unpack_buffer(packed_zeros, unpacked), Z_OK);
    EXPECT_TRUE(unpacked == zeros);
}

TEST(PackedFile, RoomTooSmallForPackingIsZlibsBufferError) {
    const Bytes source = random_bytes(1000, 8);
    for (int level : {9, 10, 12}) {
        SCOPED_TRACE(level);
        EXPECT_GE(pack_room(source.size(), level), 4 + compressBound(source.size()));
        Bytes room(100);
        size_t packed_size = 0;
        EXPECT_EQ(pack_into(source, level, room, packed_size), Z_BUF_ERROR);
        EXPECT_EQ(pack_into(source, level, std::span<uint8_t>(room).first(3), packed_size),
                  Z_BUF_ERROR);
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
        ASSERT_EQ(pack_into(source, level, room, packed_size), Z_OK);
        room.resize(packed_size);
        Bytes unpacked;
        ASSERT_EQ(unpack_buffer(room, unpacked), Z_OK);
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
        EXPECT_EQ(pack_buffer(source, level, packed), Z_STREAM_ERROR) << level;
        EXPECT_TRUE(packed.empty());
    }
}

TEST(PackedFile, FilesWithoutRoomForTheSizeFieldAreTooShort) {
    for (size_t n = 0; n < 4; ++n) {
        Bytes unpacked;
        EXPECT_EQ(unpack_buffer(Bytes(n, 0x78), unpacked), UNPACK_TOO_SHORT) << n;
    }
}

TEST(PackedFile, EmptyStreamUnpacksToNothingAndEmptyFileIsRefused) {
    Bytes unpacked = {9};
    ASSERT_EQ(unpack_buffer(pack({}), unpacked), Z_OK);
    EXPECT_TRUE(unpacked.empty());
    // A size field and no stream at all is damaged, not an empty result.
    EXPECT_EQ(unpack_buffer(Bytes{0, 0, 0, 0}, unpacked), Z_DATA_ERROR);
}

TEST(PackedFile, EveryPrefixIsRefused) {
    const Bytes packed = pack(compressible_bytes(300, 9));
    for (size_t n = 0; n < packed.size(); ++n) {
        const Bytes prefix(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(n));
        Bytes unpacked;
        EXPECT_NE(unpack_buffer(prefix, unpacked), Z_OK) << "prefix of " << n << " bytes";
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
            const int result = unpack_buffer(damaged, unpacked);
            if (at < 4) {
                // The size field only sizes the room: too small a room is a
                // buffer error, a larger one unpacks the same bytes.
                EXPECT_TRUE(result == Z_BUF_ERROR || (result == Z_OK && unpacked == source))
                    << "byte " << at << " mask " << int(mask) << " result " << result;
            } else {
                // Damage is refused; only the unused padding bits after the
                // last deflate block may change without effect.
                EXPECT_TRUE(result != Z_OK ? unpacked.empty() : unpacked == source)
                    << "byte " << at << " mask " << int(mask) << " result " << result;
            }
        }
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

}  // namespace
}  // namespace kopra::compressor
