// The viewer's readers on untrusted bytes: the image decoders, the index
// reader, the theme frame check with the whole picture walk, and packed
// files. Whatever the bytes, a reader either refuses them or accepts them
// with results that hold together; it never reads past the end.
//
// The first byte chooses what the rest is:
//   0  one image (PRI0, RLE4 or RLE5)
//   1  an Index.bin
//   2  a 2-byte little-endian length L, an Index.bin of L bytes, then a Theme.bin
//   3  a packed Index.bin (Index.bin.gz)
//   4  a 4-byte little-endian length L, a packed Index.bin of L bytes, then a
//      packed Theme.bin: a set as KOPRA writes it, unpacked and checked

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "format/image.h"
#include "format/pri0.h"
#include "format/theme_files.h"
#include "viewer/index_file.h"
#include "viewer/theme_set.h"

namespace {

// Inputs above this are skipped: larger ones find nothing new and a packed
// input of this size can still unpack to over 60 MiB.
constexpr size_t INPUT_SIZE_CAP = 64 * 1024;

// Images may truly hold far more pixels than their bytes (one control and
// one value stand for up to 16,777,215 RLE5 units); larger ones only slow the
// search down.
constexpr uint64_t FUZZ_PIXELS_CAP = uint64_t{1} << 20;

// Inputs of whole sets are kept smaller for the same reason: 4 KiB of RLE4
// data can cover about four million pixels.
constexpr size_t SET_SIZE_CAP = 4 * 1024;

void check_image(std::span<const uint8_t> bytes) {
    if (bytes.size() >= kopra::PRI0_DEPTH_AT &&
        uint64_t{kopra::load_le32(bytes.data() + kopra::PRI0_WIDTH_AT)} *
                kopra::load_le32(bytes.data() + kopra::PRI0_HEIGHT_AT) >
            FUZZ_PIXELS_CAP) {
        return;
    }
    kopra::DecodedImage image;
    kopra::Error error;
    if (kopra::decode_image(bytes, image, error)) {
        if (image.size > bytes.size()) std::abort();
        const uint64_t pixels = uint64_t(image.width) * uint64_t(image.height);
        if (image.kind == kopra::ImageKind::rle4 && image.pixels16.size() != pixels) std::abort();
    } else if (!error.offset || *error.offset > bytes.size() || error.message.empty()) {
        std::abort();
    }
}

void check_set(std::span<const uint8_t> index_bytes, std::span<const uint8_t> theme_bytes) {
    using namespace kopra::viewer;
    IndexFile index;
    kopra::Error error;
    if (!read_index(index_bytes, "Index.bin", index, error)) return;
    if (!check_theme_frame(theme_bytes, index, "0/Theme.bin", error)) return;
    std::atomic<size_t> visits{0};
    size_t fault_picture = 0;
    std::vector<kopra::DecodedImage> rooms(2);
    const bool sound = walk_theme(index, theme_bytes, "0/Theme.bin", rooms, [&](const PictureVisit& v, kopra::Error&) {
        ++visits;
        if (v.number >= index.picture_count || v.content.size() > v.image->size) std::abort();
        return true;
    }, error, fault_picture);
    // A sound theme visits every picture; a fault names one of them.
    if (sound ? visits != index.picture_count : fault_picture >= index.picture_count || error.message.empty()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > INPUT_SIZE_CAP) return -1;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    switch (data[0]) {
    case 0: check_image(rest); break;
    case 1: {
        kopra::viewer::IndexFile index;
        kopra::Error error;
        const bool read = kopra::viewer::read_index(rest, "Index.bin", index, error);
        if (read && index.theme_size < kopra::FILE_HEADER_SIZE + kopra::END_MARKER_SIZE) std::abort();
        break;
    }
    case 2: {
        if (rest.size() < 2 || rest.size() > SET_SIZE_CAP) return 0;
        const size_t length = kopra::load_le16(rest.data());
        if (length > rest.size() - 2) return 0;
        check_set(rest.subspan(2, length), rest.subspan(2 + length));
        break;
    }
    case 3: {
        kopra::viewer::FileBytes bytes;
        kopra::Error error;
        if (kopra::viewer::unpack_set_file(rest, "Index.bin.gz", bytes, error)) {
            kopra::viewer::IndexFile index;
            kopra::viewer::read_index(bytes.bytes(), "Index.bin", index, error);
        }
        break;
    }
    case 4: {
        if (rest.size() < 4) return 0;
        const size_t length = kopra::load_le32(rest.data());
        if (length > rest.size() - 4) return 0;
        kopra::viewer::FileBytes index;
        kopra::viewer::FileBytes theme;
        kopra::Error error;
        if (kopra::viewer::unpack_set_file(rest.subspan(4, length), "Index.bin.gz", index, error) &&
            kopra::viewer::unpack_set_file(rest.subspan(4 + length), "0/Theme.bin.gz", theme, error)) {
            check_set(index.bytes(), theme.bytes());
        }
        break;
    }
    default: return -1;
    }
    return 0;
}
