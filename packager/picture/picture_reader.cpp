#include "packager/picture/picture_reader.h"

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

bool read_png_info(std::span<const uint8_t> bytes, const PictureOptions& options, PictureReading& reading,
                   Error& error) {
    if (!read_png(bytes, reading.decoded, error) || !flatten_alpha(reading.decoded, options.matte, error)) {
        reading.decoded = Bgra8Picture{};
        return false;
    }
    reading.width = reading.decoded.width;
    reading.height = reading.decoded.height;
    return true;
}

// A BMP of 8-bit channels under --dither: converted to B, G, R, 0 first,
// then diffused to 5-6-5.
bool dither_bmp(const PictureReading& reading, std::span<uint8_t> out, Error& error) {
    const size_t pixels = static_cast<size_t>(reading.width) * static_cast<size_t>(reading.height);
    thread_local std::vector<uint8_t> bgrx;
    if (bgrx.size() < pixels * 4) bgrx.resize(pixels * 4);
    const std::span<uint8_t> source(bgrx.data(), pixels * 4);
    if (!convert_bmp_pixels(reading.bmp, source, 32, error)) return false;
    if (!dither_to_565(source, reading.width, reading.height, out)) return output_too_small(error);
    return true;
}

}  // namespace

bool is_png_picture_name(std::string_view name, const PictureOptions& options) {
    return options.modern && name.ends_with("png");
}

bool flatten_alpha(Bgra8Picture& picture, const std::optional<MatteColour>& matte, Error& error) {
    if (picture.opaque()) return true;
    if (!matte) {
        error = Error(ErrorKind::unsupported, MATTE_NEEDED);
        return false;
    }
    const uint32_t m[3] = {matte->b, matte->g, matte->r};
    for (size_t i = 0; i + 4 <= picture.pixels.size(); i += 4) {
        uint8_t* p = picture.pixels.data() + i;
        const uint32_t a = p[3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) {
            p[c] = static_cast<uint8_t>((p[c] * a + m[c] * (255 - a) + 127) / 255);
        }
        p[3] = 255;
    }
    return true;
}

bool read_picture_info(std::span<const uint8_t> bytes, std::string_view file_name, const PictureOptions& options,
                       PictureReading& reading, Error& error) {
    reading = PictureReading{};
    reading.options = options;
    reading.png = is_png_picture_name(file_name, options);
    if (reading.png) return read_png_info(bytes, options, reading, error);
    if (!read_bmp_info(bytes, headers_for(options), reading.bmp, error)) return false;
    reading.width = reading.bmp.width;
    reading.height = reading.bmp.rows;
    return true;
}

bool convert_picture_pixels(const PictureReading& reading, std::span<uint8_t> out, Error& error) {
    const PictureOptions& options = reading.options;
    if (reading.png) {
        const Bgra8Picture& p = reading.decoded;
        const bool done = options.dither ? dither_to_565(p.pixels, p.width, p.height, out)
                                         : cut_to_565(p.pixels, p.width, p.height, out);
        return done || output_too_small(error);
    }
    // 16-bit pixels are already (close to) 5-6-5: they are stored as they are.
    if (!options.dither || reading.bmp.bits == 16) return convert_bmp_pixels(reading.bmp, out, PRI0_DEPTH, error);
    return dither_bmp(reading, out, error);
}

}  // namespace kopra
