#pragma once
// Byte helpers shared by the compressor's tests: sources to pack, packed
// files made through the library, and packed files with a changed size field.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "format/packed_file.h"

namespace kopra::compressor::testing_helpers {

using Bytes = std::vector<uint8_t>;

inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// The packed file of `source`, made by the library.
inline Bytes pack(const Bytes& source, int level = 9) {
    Bytes packed;
    Error error;
    EXPECT_TRUE(pack_buffer(source, level, packed, error)) << error.message;
    return packed;
}

// ORB_ZIP's option for `level` ("-9"). Built by appending: the cross
// compiler reports a false -Wrestrict on "-" + std::to_string(level).
inline std::string level_option(int level) {
    std::string word = "-";
    word += std::to_string(level);
    return word;
}

// `packed` with its size field replaced.
inline Bytes with_size_field(Bytes packed, uint32_t size) {
    store_le32(packed.data(), size);
    return packed;
}

}  // namespace kopra::compressor::testing_helpers
