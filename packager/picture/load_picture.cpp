#include "packager/picture/load_picture.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "packager/picture/bmp.h"
#include "packager/picture/picture_reader.h"
#include "packager/picture/rle.h"

namespace kopra {

namespace {

// Working memory reused from picture to picture (one set per thread): the
// file's bytes, the PRI0 block and the encoder's room. Large blocks taken
// fresh for every picture would cost a page fault and a clearing pass per
// page each time.
struct Scratch {
    std::vector<uint8_t> file;
    std::vector<uint8_t> block;
    std::vector<uint8_t> encoded;

    static std::span<uint8_t> take(std::vector<uint8_t>& buffer, size_t size) {
        if (buffer.size() < size) buffer.resize(size);
        return std::span<uint8_t>(buffer.data(), size);
    }
};

int load(Picture& picture, int compress, const PictureOptions& options, Error* error) {
    thread_local Scratch scratch;
    std::optional<std::span<const uint8_t>> bytes = read_whole_file_into(picture, scratch.file, error);
    if (!bytes) return 0;
    Picture sized = picture;  // width and height land here first: a refusal leaves `picture` as it was
    // The picture options choose the reader (BMP, or PNG under --modern)
    // and the cut to 5-6-5; the classic options read the BMP as always.
    PictureReading reading;
    if (!read_picture_info(sized, *bytes, options, reading, error)) return 0;

    const uint64_t width = static_cast<uint64_t>(sized.width);
    const uint64_t height = static_cast<uint64_t>(sized.height);
    // read_bmp_info keeps width x height below PICTURE_PIXELS_LIMIT, so this fits 32 bits.
    const uint64_t pri0_size = PRI0_HEADER_SIZE + width * height * 2;

    if (!compress) {
        Pri0Header pri0;
        pri0.width = sized.width;
        pri0.height = sized.height;
        pri0.pixels.resize(static_cast<size_t>(pri0_size - PRI0_HEADER_SIZE));
        if (!convert_picture_pixels(*bytes, reading, pri0.pixels, error)) return 0;
        picture.width = sized.width;
        picture.height = sized.height;
        picture.image_size = static_cast<uint32_t>(pri0_size);
        picture.image = std::move(pri0);
        return 1;
    }

    // The PRI0 image as one block: its header, then the converted pixels.
    const std::span<uint8_t> block = Scratch::take(scratch.block, static_cast<size_t>(pri0_size));
    std::copy(PRI0_MAGIC.begin(), PRI0_MAGIC.end(), block.begin());
    store_le32(block.data() + 4, static_cast<uint32_t>(sized.width));
    store_le32(block.data() + 8, static_cast<uint32_t>(sized.height));
    store_le32(block.data() + 12, static_cast<uint32_t>(PRI0_DEPTH));
    if (!convert_picture_pixels(*bytes, reading, block.subspan(PRI0_HEADER_SIZE), error)) {
        return 0;
    }

    const std::span<uint8_t> encoded =
        Scratch::take(scratch.encoded, static_cast<size_t>(rle4_bound(width, height)));
    const int32_t words = rle_encode_image(block.data(), encoded.data(), 1);
    if (words < 0) {
        if (error) {
            *error = Error(ErrorKind::limit,
                           "a run or literal stretch is longer than the " +
                               std::to_string(RLE4_COUNT_MASK) + " pixels an RLE4 control can hold");
        }
        return 0;
    }
    const size_t image_size = static_cast<size_t>(words) * 4;
    picture.width = sized.width;
    picture.height = sized.height;
    picture.image_size = static_cast<uint32_t>(image_size);
    // Keep exactly the encoded image, not the room the encoder was given.
    picture.image = std::vector<uint8_t>(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(image_size));
    return 1;
}

}  // namespace

int load_picture(Picture& picture, int compress, Error* error) {
    return load_picture(picture, compress, PictureOptions{}, error);
}

int load_picture(Picture& picture, int compress, const PictureOptions& options, Error* error) {
    int result = 0;
    try {
        result = load(picture, compress, options, error);
    } catch (const std::bad_alloc&) {
        if (error) *error = Error(ErrorKind::limit, "not enough memory for the picture");
        result = 0;
    }
    if (!result && error && error->path.empty()) error->path = picture.path.string();
    return result;
}

}  // namespace kopra
