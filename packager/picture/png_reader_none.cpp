// The PNG reader of a build without libpng: every PNG file is refused with
// the reason, so that the rest of --modern still works.
#include "packager/picture/png_reader.h"

namespace kopra {

bool png_reading_available() { return false; }

bool read_png_rows(std::span<const uint8_t>, PngRowSink&, Error& error) {
    error = Error(ErrorKind::unsupported, "PNG pictures cannot be read: this build of KOPRA has no libpng");
    return false;
}

}  // namespace kopra
