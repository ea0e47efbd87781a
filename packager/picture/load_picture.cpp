#include "packager/picture/load_picture.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "common/bytes.h"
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

// A PNG's uncompressed form: its rows written into the PRI0 pixel array as
// they are decoded.
class Pri0FromRows final : public Rgb565RowSink {
public:
    bool begin(int32_t width, int32_t height, Error& error) override {
        pri0_.width = width;
        pri0_.height = height;
        const uint64_t size = pri0_image_size(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
        try {
            pri0_.pixels.resize(static_cast<size_t>(size - PRI0_HEADER_SIZE));
        } catch (const std::bad_alloc&) {
            error = Error(ErrorKind::memory, "not enough memory for the picture");
            return false;
        }
        return true;
    }
    bool row(std::span<const uint8_t> pixels, Error&) override {
        std::copy(pixels.begin(), pixels.end(), pri0_.pixels.begin() + static_cast<std::ptrdiff_t>(at_));
        at_ += pixels.size();
        return true;
    }
    void finish(LoadedImage& loaded) {
        // Below PICTURE_PIXELS_LIMIT pixels, the size fits 32 bits.
        loaded.size = static_cast<uint32_t>(PRI0_HEADER_SIZE + pri0_.pixels.size());
        loaded.image = std::move(pri0_);
    }

private:
    Pri0Header pri0_;
    size_t at_ = 0;
};

// A PNG's compressed form, made as its rows are decoded: the rows are
// gathered into bands of about RLE4_BAND_BYTES, each band encoded as an RLE4
// image of its own, and the bands' lines joined. The encoder codes each line
// on its own, so the joined lines are exactly those of the whole picture;
// only the end-of-image flag (on each band's last line) and the header
// (one for the picture) differ, and are mended as the bands are joined.
// Working memory: one band of pixels and its encoding room.
class Rle4FromRows final : public Rgb565RowSink {
public:
    static constexpr size_t RLE4_BAND_BYTES = 256 * 1024;

    bool begin(int32_t width, int32_t height, Error& error) override {
        width_ = static_cast<uint32_t>(width);
        height_ = static_cast<uint32_t>(height);
        const size_t row_bytes = size_t{width_} * 2;
        band_rows_ = std::clamp<size_t>(RLE4_BAND_BYTES / std::max<size_t>(row_bytes, 1), 1,
                                        std::max<size_t>(height_, 1));
        try {
            band_.resize(band_rows_ * row_bytes);
            room_.resize(static_cast<size_t>(rle4_bound(width_, band_rows_)));
        } catch (const std::bad_alloc&) {
            error = Error(ErrorKind::memory, "not enough memory for the picture");
            return false;
        }
        return true;
    }

    bool row(std::span<const uint8_t> pixels, Error& error) override {
        const auto at = static_cast<std::ptrdiff_t>(in_band_ * pixels.size());
        std::copy(pixels.begin(), pixels.end(), band_.begin() + at);
        ++in_band_;
        ++rows_seen_;
        if (in_band_ == band_rows_ || rows_seen_ == height_) return encode_band(error);
        return true;
    }

    // The whole encoded image; false (with the reason) when memory runs out.
    bool finish(LoadedImage& loaded, Error& error) {
        try {
            std::vector<uint8_t> image;
            const size_t padding = units_ % 2 != 0 ? Rle4Unit::BYTES : 0;
            image.reserve(RLE_HEADER_SIZE + units_ * Rle4Unit::BYTES + padding);
            image.insert(image.end(), header_.begin(), header_.end());
            for (std::vector<uint8_t>& piece : pieces_) {
                image.insert(image.end(), piece.begin(), piece.end());
                std::vector<uint8_t>().swap(piece);  // freed as it is copied
            }
            image.resize(image.size() + padding, 0);
            loaded.size = static_cast<uint32_t>(image.size());
            loaded.image = std::move(image);
            return true;
        } catch (const std::bad_alloc&) {
            error = Error(ErrorKind::memory, "not enough memory for the picture");
            return false;
        }
    }

private:
    bool encode_band(Error& error) {
        const bool last = rows_seen_ == height_;
        size_t written = 0;
        const PixelRows band{std::span<const uint8_t>(band_).first(in_band_ * size_t{width_} * 2), width_,
                             static_cast<uint32_t>(in_band_)};
        if (!encode_rle4(band, room_, written, error)) return false;
        // The band's units up to the end of its last line (not its padding).
        const uint8_t* units = room_.data() + RLE_HEADER_SIZE;
        const size_t count = (written - RLE_HEADER_SIZE) / Rle4Unit::BYTES;
        size_t at = 0, last_control = 0;
        while (at < count) {
            const uint32_t control = Rle4Unit::load(units + at * Rle4Unit::BYTES);
            last_control = at;
            at += 1 + ((control & RLE4_REPEAT) != 0 ? 1 : (control & RLE4_COUNT_MASK));
            if ((control & RLE4_END_OF_IMAGE) != 0) break;
        }
        if (!last && at > 0) {
            uint8_t* control = room_.data() + RLE_HEADER_SIZE + last_control * Rle4Unit::BYTES;
            Rle4Unit::store(control, Rle4Unit::load(control) & ~uint32_t{RLE4_END_OF_IMAGE});
        }
        if (last) {
            std::copy_n(room_.begin(), RLE_HEADER_SIZE, header_.begin());
            store_le32(header_.data() + PRI0_HEIGHT_AT, height_);
        }
        try {
            pieces_.emplace_back(units, units + at * Rle4Unit::BYTES);
        } catch (const std::bad_alloc&) {
            error = Error(ErrorKind::memory, "not enough memory for the picture");
            return false;
        }
        units_ += at;
        in_band_ = 0;
        return true;
    }

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    size_t band_rows_ = 1;
    size_t in_band_ = 0;
    size_t rows_seen_ = 0;
    size_t units_ = 0;
    std::vector<uint8_t> band_;
    std::vector<uint8_t> room_;
    std::vector<std::vector<uint8_t>> pieces_;
    std::array<uint8_t, RLE_HEADER_SIZE> header_{};
};

// A PNG, decoded row by row into its image as the rows come.
bool load_png(const PictureReading& reading, bool compress, LoadedImage& loaded, int32_t& width, int32_t& height,
              Error& error) {
    if (compress) {
        Rle4FromRows rows;
        if (!convert_png_rows(reading, rows, error) || !rows.finish(loaded, error)) return false;
    } else {
        Pri0FromRows rows;
        if (!convert_png_rows(reading, rows, error)) return false;
        rows.finish(loaded);
    }
    const auto* header = std::get_if<std::vector<uint8_t>>(&loaded.image);
    const auto* pri0 = std::get_if<Pri0Header>(&loaded.image);
    width = pri0 ? pri0->width : static_cast<int32_t>(load_le32(header->data() + PRI0_WIDTH_AT));
    height = pri0 ? pri0->height : static_cast<int32_t>(load_le32(header->data() + PRI0_HEIGHT_AT));
    return true;
}

bool load(std::span<const uint8_t> bytes, std::string_view file_name, bool compress, const PictureOptions& options,
          Picture& picture, Error& error) {
    // The picture options choose the reader (BMP, or PNG under --modern)
    // and the cut to 5-6-5; the classic options read the BMP as always.
    PictureReading reading;
    if (!read_picture_info(bytes, file_name, options, reading, error)) return false;
    LoadedImage loaded;
    if (reading.png) {
        if (!load_png(reading, compress, loaded, reading.width, reading.height, error)) return false;
    } else {
        const bool made = compress ? make_rle4_image(reading, loaded, error) : make_pri0_image(reading, loaded, error);
        if (!made) return false;
    }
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
