// Measuring what each part of a file adds to its packed file, and finding
// the level a packed file was made at.

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "compressor/packed_file.h"
#include "compressor/packed_share.h"
#include "packing_helpers.h"

namespace kopra::compressor {
namespace {

using namespace testing_helpers;

// Parts of different kinds one after another, as a theme file lays its
// pictures: flat runs, a repeating pattern, noise, and the pattern again.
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
    add(pattern);  // the same bytes again, beyond the window: no cheaper
    add(Bytes(10, 'E'));
    return l;
}

Bytes stream_of(const Bytes& packed) { return Bytes(packed.begin() + 4, packed.end()); }

TEST(PackLevel, ReproducingLevelIsFoundFromWholeStreamAndFromItsStart) {
    const Layout file = mixed_file();
    for (int level : {0, 1, 3, 5, 6, 9, 12}) {
        SCOPED_TRACE(level);
        const Bytes stream = stream_of(pack(file.bytes, level));
        const PackLevel whole = find_pack_level(file.bytes, stream, true);
        EXPECT_EQ(whole.level, level);
        EXPECT_EQ(whole.origin, LevelOrigin::found);
        if (level <= 9) {
            const Bytes start(stream.begin(), stream.begin() + std::min<size_t>(stream.size(), 20000));
            EXPECT_EQ(find_pack_level(file.bytes, start, false).level, level);
        }
    }
}

TEST(PackLevel, StreamOfOtherBytesIsAssumedLevelNine) {
    const Layout file = mixed_file();
    Bytes other = file.bytes;
    other[other.size() / 2] ^= 1;
    const PackLevel found = find_pack_level(file.bytes, stream_of(pack(other, 6)), true);
    EXPECT_EQ(found.origin, LevelOrigin::assumed);
    EXPECT_EQ(found.level, 9);
    EXPECT_EQ(measuring_level(12), 9);
    EXPECT_EQ(measuring_level(4), 4);
}

TEST(PackedShare, PartsAddUpToWithinThreePercentOfTheRealPackedFile) {
    const Layout file = mixed_file();
    for (int level : {1, 6, 9}) {
        SCOPED_TRACE(level);
        std::vector<uint64_t> parts;
        Error error;
        ASSERT_TRUE(measure_parts(file.bytes, file.cuts, level, parts, error)) << error.message;
        ASSERT_EQ(parts.size(), file.cuts.size() + 1);
        const uint64_t sum = std::accumulate(parts.begin(), parts.end(), uint64_t{0});
        const double real = static_cast<double>(pack(file.bytes, level).size());
        EXPECT_GE(sum, real * 0.97);
        EXPECT_LE(sum, real * 1.03);
        // Noise adds about its own size; flat fill next to nothing.
        EXPECT_GT(parts[3], 29000u);
        EXPECT_LT(parts[3], 31000u);
        EXPECT_LT(parts[1], 200u);
        // The header part carries the size field and the zlib header at least.
        EXPECT_GE(parts[0], 4u + 2u);
    }
}

TEST(PackedShare, PictureRepeatedWithinReachCostsLittleInContext) {
    // The same noise twice in a row: alone each would pack to its size, in
    // context the second one is one long match.
    const Bytes noise = random_bytes(8000, 11);
    Bytes bytes = noise;
    bytes.insert(bytes.end(), noise.begin(), noise.end());
    const std::vector<uint64_t> cuts{noise.size()};
    std::vector<uint64_t> parts;
    Error error;
    ASSERT_TRUE(measure_parts(bytes, cuts, 9, parts, error)) << error.message;
    EXPECT_GT(parts[0], 7900u);
    EXPECT_LT(parts[1], 200u);
}

TEST(PackedShare, EmptyPartsCountNothingAndBadCutsAreRefused) {
    const Bytes bytes = random_bytes(5000, 5);
    std::vector<uint64_t> parts;
    Error error;
    const std::vector<uint64_t> twice{0, 2000, 2000, 5000};
    ASSERT_TRUE(measure_parts(bytes, twice, 9, parts, error)) << error.message;
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[2], 0u);
    EXPECT_GT(parts[1], 1900u);
    EXPECT_LT(parts[4], 10u);  // nothing after the last cut but the stream's end
    // Ending blocks early costs a few bytes, never less than nothing.
    const uint64_t sum = std::accumulate(parts.begin(), parts.end(), uint64_t{0});
    EXPECT_GE(sum, pack(bytes, 9).size());
    EXPECT_LE(sum, pack(bytes, 9).size() + 16);

    for (const std::vector<uint64_t>& cuts : {std::vector<uint64_t>{3000, 1000}, std::vector<uint64_t>{6000}}) {
        EXPECT_FALSE(measure_parts(bytes, cuts, 9, parts, error));
        EXPECT_EQ(error.kind, ErrorKind::argument);
    }
}

}  // namespace
}  // namespace kopra::compressor
