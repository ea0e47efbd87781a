#pragma once
// Reading one picture file into 5-6-5 pixels under the picture options:
// which file kinds are pictures, how non-opaque pixels are treated, and
// how 8-bit channels are cut to 5-6-5.
//
//   file                          read by              8-bit channels to 5-6-5
//   ----------------------------  -------------------  -----------------------------
//   BMP, classic options          bmp.h, as always     low bits dropped (bmp.h)
//   BMP, --modern                 bmp.h, 108 and 124   as above
//                                 headers too
//   BMP of 16-bit pixels          bmp.h                as stored: never dithered
//   BMP of 1-8, 24 or 32 bits,    bmp.h at depth 32    error diffusion (dither.h)
//   --dither
//   name ending in "png",         png_reader.h         low bits dropped, or error
//   --modern                                           diffusion under --dither
//
// A PNG picture with any pixel that is not fully opaque is laid over the
// matte colour, each channel (c * a + m * (255 - a) + 127) / 255; without a
// matte it is refused, with a reason that names --matte. BMP alpha is never
// read (a 32-bit BMP's fourth byte and a 108- or 124-byte header's alpha
// mask are ignored), so every BMP counts as opaque.
//
// The same pixels give the same 5-6-5 values whatever file they come from:
// the PNG path and the BMP path cut (or dither) the same 8-bit B, G, R.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/error.h"
#include "packager/picture/bmp.h"
#include "packager/picture/picture_options.h"
#include "packager/picture/png_reader.h"

namespace kopra {

inline constexpr char MATTE_NEEDED[] =
    "has pixels that are not fully opaque; give --matte RRGGBB to lay them over a colour";

// True when `name` (the file's name) is read as a PNG under `options`: its
// last three characters are "png", exactly, and --modern is on.
bool is_png_picture_name(std::string_view name, const PictureOptions& options);

// One picture file on its way to 5-6-5: what read_picture_info learnt, kept
// for the conversion. A BMP's headers are read once (the record views the
// file's bytes, which must outlive it); a PNG is decoded row by row only
// when it is converted.
struct PictureReading {
    PictureOptions options;
    int32_t width = 0;
    int32_t height = 0;    // rows, positive also for a top-down BMP; a PNG's are 0 until converted
    bool png = false;
    BmpInfo bmp;           // a BMP's headers
    std::span<const uint8_t> png_file;  // a PNG's bytes
};

// Receives a picture's 5-6-5 rows, top row first. Its functions must not
// throw (they report what fails as an Error); false stops the conversion.
class Rgb565RowSink {
public:
    virtual ~Rgb565RowSink() = default;
    // The picture's size, once, before any row.
    virtual bool begin(int32_t width, int32_t height, Error& error) = 0;
    // The next row: width 5-6-5 pixels, 2 bytes each little-endian; the
    // span is valid for the call only.
    virtual bool row(std::span<const uint8_t> pixels, Error& error) = 0;
};

// Reads the size of the picture file `bytes`, whose name (`file_name`)
// chooses PNG or BMP under `options`. Returns true with `reading` ready,
// or false with the reason in `error` (which names no file: the caller
// knows it). A PNG's header is read, and its size known, only when it is
// converted.
bool read_picture_info(std::span<const uint8_t> bytes, std::string_view file_name, const PictureOptions& options,
                       PictureReading& reading, Error& error);

// Hands a PNG picture's 5-6-5 rows to `sink` (`reading.png` must be set).
// The file is decoded here, a row at a time, each row laid over the matte
// and cut or dithered as it comes, so that only a row's worth of its pixels
// is held. Returns true, or false with the reason in `error` (the file's
// fault, MATTE_NEEDED, or the sink's).
bool convert_png_rows(const PictureReading& reading, Rgb565RowSink& sink, Error& error);

// Writes a BMP picture's width * height 5-6-5 pixels (little-endian, rows
// from the top) into `out`. Returns true, or false with the reason in
// `error`. A PNG picture goes through convert_png_rows, a row at a time.
bool convert_picture_pixels(const PictureReading& reading, std::span<uint8_t> out, Error& error);

// Lays `pixels` B, G, R, A pixels at `bgra` that are not fully opaque over
// `matte`, leaving every alpha 255.
void flatten_row(uint8_t* bgra, size_t pixels, const MatteColour& matte);

// Lays every pixel of `picture` that is not fully opaque over `matte`,
// leaving every alpha 255. Without a matte, returns false with MATTE_NEEDED
// in `error` when any pixel is not fully opaque; true otherwise.
bool flatten_alpha(Bgra8Picture& picture, const std::optional<MatteColour>& matte, Error& error);

}  // namespace kopra
