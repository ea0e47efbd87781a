#include "packager/picture/picture_reader.h"

#include <string>

#include "packager/picture/bmp.h"
#include "packager/picture/dither.h"
#include "platform/file.h"

namespace kopra {

namespace {

bool refuse(Error* error, ErrorKind kind, std::string message) {
    if (error) *error = Error(kind, std::move(message));
    return false;
}

BmpHeaders headers_for(const PictureOptions& options) {
    return options.modern ? BmpHeaders::modern : BmpHeaders::classic;
}

}  // namespace

bool is_png_picture_name(std::string_view name, const PictureOptions& options) {
    return options.modern && name.size() >= 3 && name.substr(name.size() - 3) == "png";
}

int flatten_alpha(Bgra8Picture& picture, const std::optional<MatteColour>& matte, Error* error) {
    if (picture.opaque()) return 1;
    if (!matte) return refuse(error, ErrorKind::unsupported, MATTE_NEEDED);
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
    return 1;
}

int read_picture_info(Picture& picture, std::span<const uint8_t> bytes, const PictureOptions& options,
                      PictureReading& reading, Error* error) {
    reading = PictureReading{};
    reading.options = options;
    reading.png = is_png_picture_name(platform::narrow_name(picture.path.filename()), options);
    if (!reading.png) return read_bmp_info(picture, bytes, headers_for(options), error);

    auto fail = [&] {
        reading.decoded = Bgra8Picture{};
        if (error) error->path = picture.path.string();
        return 0;
    };
    if (!read_png(bytes, reading.decoded, error)) return fail();
    if (!flatten_alpha(reading.decoded, options.matte, error)) return fail();
    picture.width = reading.decoded.width;
    picture.height = reading.decoded.height;
    return 1;
}

int convert_picture_pixels(std::span<const uint8_t> bytes, PictureReading& reading, std::span<uint8_t> out,
                           Error* error) {
    const PictureOptions& options = reading.options;
    if (reading.png) {
        const Bgra8Picture& p = reading.decoded;
        const bool done = options.dither ? dither_to_565(p.pixels, p.width, p.height, out)
                                         : cut_to_565(p.pixels, p.width, p.height, out);
        return done ? 1 : refuse(error, ErrorKind::limit, "output buffer too small for the picture");
    }
    const BmpHeaders headers = headers_for(options);
    // 16-bit pixels are already (close to) 5-6-5: they are stored as they are.
    if (!options.dither || bmp_bits_per_pixel(bytes, headers) == 16) {
        return convert_bmp_pixels(bytes, out, PRI0_DEPTH, headers, error);
    }
    Picture sized;
    if (!read_bmp_info(sized, bytes, headers, error)) return 0;
    const size_t pixels = static_cast<size_t>(sized.width) * static_cast<size_t>(sized.height);
    thread_local std::vector<uint8_t> bgrx;
    if (bgrx.size() < pixels * 4) bgrx.resize(pixels * 4);
    const std::span<uint8_t> source(bgrx.data(), pixels * 4);
    if (!convert_bmp_pixels(bytes, source, 32, headers, error)) return 0;
    if (!dither_to_565(source, sized.width, sized.height, out)) {
        return refuse(error, ErrorKind::limit, "output buffer too small for the picture");
    }
    return 1;
}

}  // namespace kopra
