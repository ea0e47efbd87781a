// The PNG reader of a build without libpng: every PNG file is refused with
// the reason, so that the rest of --modern still works.
#include "packager/picture/png_reader.h"

namespace kopra {

bool png_reading_available() { return false; }

bool read_png(std::span<const uint8_t>, Bgra8Picture& out, Error& error) {
    out = Bgra8Picture{};
    error = Error(ErrorKind::unsupported, "PNG pictures cannot be read: this build of KOPRA has no libpng");
    return false;
}

}  // namespace kopra
