#pragma once
// Cutting 8-bit colour to 5-6-5: the plain cut and error diffusion.
//
// Input (both functions): width x height pixels, rows from the top with no
// gap, each pixel 4 bytes B, G, R, X (the converter's depth-32 layout; X is
// not read). Output: the same pixels as 16-bit 5-6-5 values stored little-
// endian (red bits 11-15, green 5-10, blue 0-4), 2 bytes each.
//
// The levels a screen shows for each code, as the viewer widens them (bit
// replication):
//
//   5-bit code v  ->  v << 3 | v >> 2      (0, 8, 16, 24, 33, ..., 247, 255)
//   6-bit code v  ->  v << 2 | v >> 4      (0, 4, 8, 12, 16, 20, ..., 251, 255)
//
// Error diffusion (dither_to_565), per picture:
//   - rows alternate direction: the top row left to right, the next right
//     to left, and so on (serpentine);
//   - a pixel whose three channels are each exactly a level comes out as
//     its code; the error that reached it is dropped and it spreads none,
//     so flat areas of such colours stay flat (and keep their runs);
//   - any other pixel: each channel plus the error that reached it is coded
//     as the nearest level (ties to the lower), and the difference, value
//     minus level, is spread in sixteenths:
//
//                  pixel   7/16          (ahead in the row's direction)
//         3/16     5/16    1/16          (the row below)
//
//     Error that would fall outside the picture is dropped. Errors are kept
//     as whole sixteenths and added back rounded ((sum + 8) >> 4), so every
//     system gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kopra {

// The displayed 8-bit level of a 5-bit and of a 6-bit code.
inline constexpr uint8_t level5(uint32_t code) { return static_cast<uint8_t>(code << 3 | code >> 2); }
inline constexpr uint8_t level6(uint32_t code) { return static_cast<uint8_t>(code << 2 | code >> 4); }

// The plain cut, low bits dropped: R >> 3, G >> 2, B >> 3. `bgrx` must hold
// width * height * 4 bytes and `out` width * height * 2; returns false with
// `out` untouched when either is shorter or a size is negative.
bool cut_to_565(std::span<const uint8_t> bgrx, int32_t width, int32_t height, std::span<uint8_t> out);

// The plain cut of one row of `width` pixels (`bgrx` 4 bytes each, `out` 2).
void cut_row_to_565(const uint8_t* bgrx, size_t width, uint8_t* out);

// Error diffusion a row at a time, top row first: the rows come out exactly
// as dither_to_565 makes them from the whole picture, with only two rows of
// working errors held.
class RowDitherer {
public:
    // Throws std::bad_alloc when the error rows cannot be had.
    explicit RowDitherer(size_t width);
    // Diffuses the next row: `bgrx` holds width pixels of 4 bytes, `out`
    // receives width 5-6-5 pixels.
    void next_row(const uint8_t* bgrx, uint8_t* out);

private:
    size_t width_;
    size_t y_ = 0;
    std::vector<int32_t> errors_;  // two rows of (width + 2) x 3 slots
};

// Error diffusion as above, with the same sizes and refusals as cut_to_565.
// Allocates two rows of working errors (throws std::bad_alloc when it
// cannot).
bool dither_to_565(std::span<const uint8_t> bgrx, int32_t width, int32_t height, std::span<uint8_t> out);

}  // namespace kopra
