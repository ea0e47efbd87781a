#pragma once
// Turning 16-bit 5-6-5 pixels into PNG files (8-bit RGB, no alpha), through
// libpng, handing the bytes out as they are made.
//
// Each channel is widened by bit replication, so that white stays white and
// black stays black:
//   r8 = r5 << 3 | r5 >> 2,  g8 = g6 << 2 | g6 >> 4,  b8 = b5 << 3 | b5 >> 2

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

namespace kopra::viewer {

struct Rgb8 {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb8&) const = default;
};

// The 8-bit channels of one 5-6-5 pixel.
Rgb8 expand_565(uint16_t pixel);

// Takes the next bytes of the PNG file; false when they cannot be stored,
// which ends the encoding.
using PngOutput = std::function<bool(std::span<const uint8_t>)>;

// Encodes `width` x `height` pixels (rows from the top, no gap) as a PNG
// file, handed to `output` piece by piece; only one row is held at a time.
// Width and height must be at least 1. Returns true, or false with `error`
// of the kind
//   memory       memory for libpng or the row could not be had;
//   io           `output` could not store bytes (it knows which and why);
//   argument     no pixels, or not width x height of them;
//   unsupported  libpng refused the picture, in its own words.
// The error names no file.
bool encode_png(uint32_t width, uint32_t height, std::span<const uint16_t> pixels, const PngOutput& output,
                Error& error);

}  // namespace kopra::viewer
