/*
 * Turns one picture file into 5-6-5 pixels along one of two paths that read_picture_info chooses
 * first. Under --modern, a name ending in "png" is decoded row by row through PngTo565 into an
 * Rgb565RowSink. A BMP is converted whole into the caller's buffer. The PictureReading it fills
 * carries the options that both paths consult. Under --dither, BMP pixels are widened to 32 bits a
 * band at a time and fed to one RowDitherer, so the diffusion runs on across band edges.
 */
#include "packager/picture/picture_reader.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "packager/picture/dither.h"
#include "format/pri0.h"

namespace kopra {

namespace {

BmpHeaders headers_for(const PictureOptions& options) {
    return options.modern ? BmpHeaders::modern : BmpHeaders::classic;
}

bool output_too_small(Error& error) {
    error = Error(ErrorKind::room, "output buffer too small for the picture");
    return false;
}

// A PNG's rows on their way to 5-6-5: each laid over the matte, then cut
// or dithered. A row that is not fully opaque without a matte is noted and
// the rest only read, so that a damaged file is still reported as damaged.
class PngTo565 final : public PngRowSink {
public:
    PngTo565(const PictureOptions& options, Rgb565RowSink& out) : options_(options), out_(out) {}

    bool needs_matte() const { return needs_matte_; }

    // The buffers are sized before the sink hears the size, so running out of memory is reported
    // as a memory error and the sink is never begun.
    bool begin(uint32_t width, uint32_t height, Error& error) override {
        width_ = width;
        try {
            flat_.assign(size_t{width} * 4, 0);
            row565_.assign(size_t{width} * 2, 0);
            if (options_.dither) ditherer_.emplace(width);
        } catch (const std::bad_alloc&) {
            error = Error(ErrorKind::memory, "not enough memory for the picture");
            return false;
        }
        return out_.begin(static_cast<int32_t>(width), static_cast<int32_t>(height), error);
    }

    bool row(std::span<const uint8_t> bgra, Error& error) override {
        // Once a matte is found missing, later rows are still consumed but never sent. The reader
        // then checks the rest of the file, and a damaged file reports its own error instead of
        // MATTE_NEEDED.
        if (needs_matte_) return true;
        const uint8_t* pixels = bgra.data();
        if (!opaque(bgra)) {
            if (!options_.matte) {
                needs_matte_ = true;
                return true;
            }
            // The reader's row is read-only, so it is copied before it is flattened in place.
            // Opaque rows skip the copy and are cut straight from the reader's bytes.
            std::copy(bgra.begin(), bgra.end(), flat_.begin());
            flatten_row(flat_.data(), width_, *options_.matte);
            pixels = flat_.data();
        }
        // One ditherer serves the whole picture, so each row's leftover error passes into the row
        // below; rows must come top first.
        if (ditherer_) ditherer_->next_row(pixels, row565_.data());
        else cut_row_to_565(pixels, width_, row565_.data());
        return out_.row(row565_, error);
    }

private:
    static bool opaque(std::span<const uint8_t> bgra) {
        for (size_t i = 3; i < bgra.size(); i += 4) {
            if (bgra[i] != 255) return false;
        }
        return true;
    }

    const PictureOptions& options_;
    Rgb565RowSink& out_;
    size_t width_ = 0;
    bool needs_matte_ = false;
    std::vector<uint8_t> flat_;
    std::vector<uint8_t> row565_;
    std::optional<RowDitherer> ditherer_;
};

bool png_rows_to_565(const PictureReading& reading, Rgb565RowSink& sink, Error& error) {
    PngTo565 converter(reading.options, sink);
    // A failed read returns the reader's or the sink's error as it stands. The matte check below
    // runs only after every row was read.
    if (!read_png_rows(reading.png_file, converter, error)) return false;
    if (!converter.needs_matte()) return true;
    error = Error(ErrorKind::unsupported, MATTE_NEEDED);
    return false;
}

// A BMP of 8-bit channels under --dither: converted to B, G, R, 0 a band of
// rows at a time (about DITHER_BAND_BYTES), each row diffused to 5-6-5 as
// it comes, so that no 32-bit copy of the whole picture is made.
constexpr size_t DITHER_BAND_BYTES = 1 << 20;

bool dither_bmp(const PictureReading& reading, std::span<uint8_t> out, Error& error) {
    const BmpInfo& bmp = reading.bmp;
    const size_t width = static_cast<size_t>(bmp.width);
    const size_t rows = static_cast<size_t>(bmp.rows);
    if (width == 0 || rows == 0) return convert_bmp_pixels(bmp, out, 32, error);  // refused or nothing to do
    // Dividing avoids overflow in width * rows * 2. For example, width 100 and 39,998 bytes give
    // 199, which is fewer than 200 rows, so the picture is refused.
    if (out.size() / 2 / width < rows) return output_too_small(error);
    // Runs once on the whole BMP before any band is converted, so a failure here leaves out
    // unwritten.
    if (!check_bmp_palette_indices(bmp, error)) return false;
    // With 1,048,576 bytes a band and width 1000 (4000 bytes a row), a band holds 262 rows. A row
    // wider than 262,144 pixels still makes a band of one row.
    const size_t band_rows = std::max<size_t>(1, DITHER_BAND_BYTES / (width * 4));
    std::vector<uint8_t> bgrx(std::min(band_rows, rows) * width * 4);
    RowDitherer ditherer(width);
    for (size_t first = 0; first < rows; first += band_rows) {
        const size_t count = std::min(band_rows, rows - first);
        const std::span<uint8_t> band(bgrx.data(), count * width * 4);
        if (!convert_bmp_pixels(bmp_row_band(bmp, first, count), band, 32, error)) return false;
        for (size_t y = 0; y < count; ++y) {
            // Output row first + y begins at (first + y) * width * 2 bytes.
            ditherer.next_row(band.data() + y * width * 4, out.data() + (first + y) * width * 2);
        }
    }
    return true;
}

}  // namespace

// The match is case-sensitive, so "logo.PNG" is read as a BMP.
bool is_png_picture_name(std::string_view name, const PictureOptions& options) {
    return options.modern && name.ends_with("png");
}

// m is ordered B, G, R to match the bytes. For example, channel 200 at alpha 128 over 0 gives
// (25600 + 127) / 255 = 100. At alpha 0 the matte comes out exactly: (m * 255 + 127) / 255 = m.
void flatten_row(uint8_t* bgra, size_t pixels, const MatteColour& matte) {
    const uint32_t m[3] = {matte.b, matte.g, matte.r};
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t* p = bgra + i * 4;
        const uint32_t a = p[3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) {
            p[c] = static_cast<uint8_t>((p[c] * a + m[c] * (255 - a) + 127) / 255);
        }
        p[3] = 255;
    }
}

bool flatten_alpha(Bgra8Picture& picture, const std::optional<MatteColour>& matte, Error& error) {
    if (picture.opaque()) return true;
    if (!matte) {
        error = Error(ErrorKind::unsupported, MATTE_NEEDED);
        return false;
    }
    flatten_row(picture.pixels.data(), picture.pixels.size() / 4, *matte);
    return true;
}

bool read_picture_info(std::span<const uint8_t> bytes, std::string_view file_name, const PictureOptions& options,
                       PictureReading& reading, Error& error) {
    // The reset means nothing from an earlier picture survives. A PNG keeps width and height 0
    // here.
    reading = PictureReading{};
    reading.options = options;
    reading.png = is_png_picture_name(file_name, options);
    if (reading.png) {
        reading.png_file = bytes;
        return true;
    }
    if (!read_bmp_info(bytes, headers_for(options), reading.bmp, error)) return false;
    reading.width = reading.bmp.width;
    reading.height = reading.bmp.rows;
    return true;
}

bool convert_png_rows(const PictureReading& reading, Rgb565RowSink& sink, Error& error) {
    return png_rows_to_565(reading, sink, error);
}

bool convert_picture_pixels(const PictureReading& reading, std::span<uint8_t> out, Error& error) {
    const PictureOptions& options = reading.options;
    // 16-bit pixels are already (close to) 5-6-5: they are stored as they are.
    if (!options.dither || reading.bmp.bits == 16) return convert_bmp_pixels(reading.bmp, out, PRI0_DEPTH, error);
    // Reached only under --dither for a BMP that is not 16-bit.
    return dither_bmp(reading, out, error);
}

}  // namespace kopra
