/*
 * Builds a whole Bgra8Picture from the row-by-row PNG reader. read_png gives read_png_rows a sink
 * that reserves the full size when it begins and appends each row. On any failure the output is
 * emptied, so no half-filled picture is left.
 */
#include "packager/picture/png_reader.h"

#include <new>
#include <stdexcept>

namespace kopra {

namespace {

// Collects the rows into one picture.
class WholePicture final : public PngRowSink {
public:
    explicit WholePicture(Bgra8Picture& out) : out_(out) {}

    // The reservation is made once, so rows appended later stay within capacity. For example, 100
    // x 50 pixels reserve 20,000 bytes. length_error covers a size beyond the vector's limit.
    bool begin(uint32_t width, uint32_t height, Error& error) override {
        try {
            out_.width = static_cast<int32_t>(width);
            out_.height = static_cast<int32_t>(height);
            out_.pixels.clear();
            out_.pixels.reserve(size_t{width} * height * 4);
            return true;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
        error = Error(ErrorKind::memory, "bad PNG: not enough memory for the picture");
        return false;
    }

    bool row(std::span<const uint8_t> bgra, Error&) override {
        out_.pixels.insert(out_.pixels.end(), bgra.begin(), bgra.end());  // within the room reserved
        return true;
    }

private:
    Bgra8Picture& out_;
};

}  // namespace

bool Bgra8Picture::opaque() const {
    for (size_t i = 3; i < pixels.size(); i += 4) {
        if (pixels[i] != 255) return false;
    }
    return true;
}

bool read_png(std::span<const uint8_t> bytes, Bgra8Picture& out, Error& error) {
    out = Bgra8Picture{};
    WholePicture whole(out);
    if (read_png_rows(bytes, whole, error)) return true;
    out = Bgra8Picture{};
    return false;
}

}  // namespace kopra
