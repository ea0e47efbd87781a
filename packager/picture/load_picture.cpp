#include "packager/picture/load_picture.h"

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "format/pri0.h"
#include "format/rle.h"
#include "packager/picture/picture_reader.h"

namespace kopra {

namespace {

// Working memory reused from picture to picture (one set per thread): the
// converted pixels and the encoder's room. Large blocks taken fresh for
// every picture would cost a page fault and a clearing pass per page each
// time.
struct Scratch {
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> encoded;

    static std::span<uint8_t> take(std::vector<uint8_t>& buffer, size_t size) {
        if (buffer.size() < size) buffer.resize(size);
        return std::span<uint8_t>(buffer.data(), size);
    }
};

// The picture's image, ready to be moved into its Picture.
struct LoadedImage {
    uint32_t size = 0;
    std::variant<std::monostate, std::vector<uint8_t>, Pri0Header> image;
};

// The uncompressed form: the PRI0 header's fields and the converted pixels.
bool make_pri0_image(const PictureReading& reading, LoadedImage& loaded, Error& error) {
    const uint64_t size = pri0_image_size(static_cast<uint64_t>(reading.width), static_cast<uint64_t>(reading.height));
    Pri0Header pri0;
    pri0.width = reading.width;
    pri0.height = reading.height;
    pri0.pixels.resize(static_cast<size_t>(size - PRI0_HEADER_SIZE));
    if (!convert_picture_pixels(reading, pri0.pixels, error)) return false;
    // The readers keep width x height below PICTURE_PIXELS_LIMIT, so this fits 32 bits.
    loaded.size = static_cast<uint32_t>(size);
    loaded.image = std::move(pri0);
    return true;
}

// The compressed form: the pixels converted into scratch memory, encoded
// as RLE4, and exactly the encoded image kept.
bool make_rle4_image(const PictureReading& reading, LoadedImage& loaded, Error& error) {
    thread_local Scratch scratch;
    const uint32_t width = static_cast<uint32_t>(reading.width);
    const uint32_t height = static_cast<uint32_t>(reading.height);
    const uint64_t pixel_bytes = pri0_image_size(width, height) - PRI0_HEADER_SIZE;
    const std::span<uint8_t> pixels = Scratch::take(scratch.pixels, static_cast<size_t>(pixel_bytes));
    if (!convert_picture_pixels(reading, pixels, error)) return false;

    const std::span<uint8_t> room = Scratch::take(scratch.encoded, static_cast<size_t>(rle4_bound(width, height)));
    size_t written = 0;
    if (!encode_rle4(PixelRows{pixels, width, height}, room, written, error)) return false;
    loaded.size = static_cast<uint32_t>(written);
    // Keep exactly the encoded image, not the room the encoder was given.
    loaded.image = std::vector<uint8_t>(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(written));
    return true;
}

bool load(std::span<const uint8_t> bytes, std::string_view file_name, bool compress, const PictureOptions& options,
          Picture& picture, Error& error) {
    // The picture options choose the reader (BMP, or PNG under --modern)
    // and the cut to 5-6-5; the classic options read the BMP as always.
    PictureReading reading;
    if (!read_picture_info(bytes, file_name, options, reading, error)) return false;
    LoadedImage loaded;
    const bool made = compress ? make_rle4_image(reading, loaded, error) : make_pri0_image(reading, loaded, error);
    if (!made) return false;
    picture.width = reading.width;
    picture.height = reading.height;
    picture.image_size = loaded.size;
    picture.image = std::move(loaded.image);
    return true;
}

}  // namespace

bool load_picture(std::span<const uint8_t> bytes, std::string_view file_name, bool compress,
                  const PictureOptions& options, Picture& picture, Error& error) {
    try {
        return load(bytes, file_name, compress, options, picture, error);
    } catch (const std::bad_alloc&) {
        error = Error(ErrorKind::memory, "not enough memory for the picture");
        return false;
    }
}

}  // namespace kopra
