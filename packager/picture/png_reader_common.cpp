#include "packager/picture/png_reader.h"

namespace kopra {

bool Bgra8Picture::opaque() const {
    for (size_t i = 3; i < pixels.size(); i += 4) {
        if (pixels[i] != 255) return false;
    }
    return true;
}

}  // namespace kopra
