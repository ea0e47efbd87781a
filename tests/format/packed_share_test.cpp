// Sharing a packed file out among the parts of its source, by walking its
// stream.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "common/bytes.h"
#include "format/packed_file.h"
#include "format/packed_share.h"
#include "compressor/packing_helpers.h"

namespace kopra {
namespace {

using namespace compressor::testing_helpers;

// Parts of different kinds one after another, as a theme file lays its
// pictures: a header, flat fill, a pattern with a little noise, noise, the
// pattern again, an end marker.
struct Layout {
    Bytes bytes;
    std::vector<uint64_t> cuts;
};

Layout mixed_file() {
    Layout l;
    auto add = [&](const Bytes& part) {
        if (!l.bytes.empty()) l.cuts.push_back(l.bytes.size());
        l.bytes.insert(l.bytes.end(), part.begin(), part.end());
    };
    Bytes pattern;
    std::mt19937 rng(7);
    for (int row = 0; row < 200; ++row) {
        for (int x = 0; x < 300; ++x) pattern.push_back(static_cast<uint8_t>((x / 10 + row / 20) * 17 + (rng() % 3)));
    }
    add(Bytes(16, 'H'));
    add(Bytes(40000, 0x50));
    add(pattern);
    add(random_bytes(30000, 3));
    add(pattern);
    add(Bytes(10, 'E'));
    return l;
}

uint64_t sum(const std::vector<uint64_t>& parts) { return std::accumulate(parts.begin(), parts.end(), uint64_t{0}); }

TEST(PackedShare, EveryLevelsFileIsSharedOutExactlyAndByWhatEachPartCosts) {
    const Layout file = mixed_file();
    for (int level = 0; level <= 12; ++level) {
        SCOPED_TRACE(level);
        const Bytes packed = pack(file.bytes, level);
        std::vector<uint64_t> parts;
        Error error;
        ASSERT_TRUE(share_packed_file(packed, file.bytes.size(), file.cuts, parts, error)) << error.message;
        ASSERT_EQ(parts.size(), file.cuts.size() + 1);
        EXPECT_EQ(sum(parts), packed.size());
        // The noise costs about its own size at every level (a little more
        // where it shares a block and its code with other bytes).
        EXPECT_GT(parts[3], 29900u);
        EXPECT_LT(parts[3], 31800u);
        if (level == 0) continue;
        // Flat fill next to nothing; the header part carries the size field
        // and the stream's header.
        EXPECT_LT(parts[1], 400u);
        EXPECT_GE(parts[0], 4u + 2u);
        EXPECT_LT(parts[0], 4u + 2u + 40u);
        // The pattern 70 KB later, beyond the window, costs as much as the first time.
        EXPECT_NEAR(static_cast<double>(parts[4]), static_cast<double>(parts[2]), parts[2] * 0.1);

        uint64_t packed_size = 0;
        std::vector<uint64_t> measured;
        ASSERT_TRUE(measure_parts(file.bytes, file.cuts, level, measured, packed_size, error)) << error.message;
        EXPECT_EQ(measured, parts);
        EXPECT_EQ(packed_size, packed.size());
    }
}

// zlib's stream of `source` flushed with `flush` after every `step` bytes:
// tiny blocks, each with its own code (fixed or dynamic) and, for the sync
// and full flushes, an empty stored block after it.
Bytes flushed_file(const Bytes& source, int strategy, size_t step, int flush) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15, 8, strategy), Z_OK);
    Bytes packed(4 + source.size() * 8 + 64);
    for (size_t i = 0; i < 4; ++i) packed[i] = static_cast<uint8_t>(source.size() >> (8 * i));
    z.next_out = packed.data() + 4;
    z.avail_out = static_cast<uInt>(packed.size() - 4);
    for (size_t at = 0; at < source.size(); at += step) {
        const size_t n = std::min(step, source.size() - at);
        z.next_in = const_cast<Bytef*>(source.data() + at);
        z.avail_in = static_cast<uInt>(n);
        EXPECT_NE(deflate(&z, at + n == source.size() ? Z_FINISH : flush), Z_STREAM_ERROR);
    }
    packed.resize(4 + z.total_out);
    deflateEnd(&z);
    return packed;
}

// The walk once built two 32768-entry tables per block, so a file of tiny
// blocks took seconds per hundred kilobytes; its tables now follow each
// block's own code lengths, and codes longer than the table's bits are
// found by counting through the lengths. Streams of tiny blocks, and codes
// up to 15 bits (a byte distribution halving from value to value, coded
// alone), must still be walked to exactly their source and size.
TEST(PackedShare, TinyBlocksAndLongCodesAreWalkedWhole) {
    Bytes skewed;
    std::mt19937 rng(9);
    for (int i = 0; i < 40000; ++i) {
        uint8_t value = 0;
        while (value < 40 && (rng() & 1)) ++value;
        skewed.push_back(value);
    }
    const Layout file = mixed_file();
    const Bytes head(file.bytes.begin(), file.bytes.begin() + 3000);
    const std::vector<uint64_t> head_cuts{16, 1000, 2000};
    const struct {
        const char* what;
        Bytes source;
        Bytes packed;
        std::vector<uint64_t> cuts;
    } cases[] = {
        {"a sync flush after every byte", head, flushed_file(head, Z_DEFAULT_STRATEGY, 1, Z_SYNC_FLUSH), head_cuts},
        {"a full flush after every 7 bytes", head, flushed_file(head, Z_DEFAULT_STRATEGY, 7, Z_FULL_FLUSH), head_cuts},
        {"a block of its own every 50 bytes", head, flushed_file(head, Z_HUFFMAN_ONLY, 50, Z_BLOCK), head_cuts},
        {"long codes", skewed, flushed_file(skewed, Z_HUFFMAN_ONLY, skewed.size(), Z_NO_FLUSH), {20000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint64_t> parts;
        Error error;
        ASSERT_TRUE(share_packed_file(c.packed, c.source.size(), c.cuts, parts, error)) << error.message;
        EXPECT_EQ(sum(parts), c.packed.size());
        for (uint64_t part : parts) EXPECT_GT(part, 0u);
    }
}

TEST(PackedShare, PictureRepeatedWithinReachCostsLittleInContext) {
    // The same noise twice in a row: alone each would pack to its size, in
    // context the second is a run of long matches.
    const Bytes noise = random_bytes(8000, 11);
    Bytes bytes = noise;
    bytes.insert(bytes.end(), noise.begin(), noise.end());
    const std::vector<uint64_t> cuts{noise.size()};
    std::vector<uint64_t> parts;
    uint64_t packed_size = 0;
    Error error;
    ASSERT_TRUE(measure_parts(bytes, cuts, 9, parts, packed_size, error)) << error.message;
    EXPECT_GT(parts[0], 7900u);
    EXPECT_LT(parts[1], 200u);
}

TEST(PackedShare, MatchesOverACutAreSharedAndEmptyPartsCountNothing) {
    // One run of zeros cut in three: the long matches reach over the cuts,
    // so each part gets a share by its bytes.
    const Bytes zeros(90000, 0);
    const std::vector<uint64_t> cuts{30000, 30000, 60000};
    std::vector<uint64_t> parts;
    uint64_t packed_size = 0;
    Error error;
    ASSERT_TRUE(measure_parts(zeros, cuts, 9, parts, packed_size, error)) << error.message;
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[1], 0u);
    EXPECT_EQ(sum(parts), packed_size);
    EXPECT_GT(parts[2], 10u);
    EXPECT_NEAR(static_cast<double>(parts[2]), static_cast<double>(parts[3]), 12.0);
}

TEST(PackedShare, DamagedFilesAndBadCutsAreRefused) {
    const Layout file = mixed_file();
    const Bytes packed = pack(file.bytes, 9);
    std::vector<uint64_t> parts;
    Error error;
    const struct {
        const char* what;
        Bytes packed;
        uint64_t source_size;
    } damaged[] = {
        {"cut short", Bytes(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2)),
         file.bytes.size()},
        {"another source size", packed, file.bytes.size() + 1},
        {"bytes after the stream", [&] { Bytes b = packed; b.insert(b.end(), 8, 0); return b; }(), file.bytes.size()},
        {"a block of the reserved type", [&] { Bytes b = packed; b[6] = 0x07; return b; }(), file.bytes.size()},
        {"shorter than its frame", Bytes(9, 0), 0},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.what);
        EXPECT_FALSE(share_packed_file(d.packed, d.source_size, file.cuts, parts, error));
        EXPECT_EQ(error.kind, ErrorKind::format);
        EXPECT_TRUE(parts.empty());
    }
    for (const std::vector<uint64_t>& cuts : {std::vector<uint64_t>{3000, 1000},
                                              std::vector<uint64_t>{file.bytes.size() + 1}}) {
        EXPECT_FALSE(share_packed_file(packed, file.bytes.size(), cuts, parts, error));
        EXPECT_EQ(error.kind, ErrorKind::argument);
    }
}

}  // namespace
}  // namespace kopra
