#pragma once
// What the command line can change in how one picture is read and cut to
// 5-6-5. The defaults are the classic reading: BMP with 12-, 40- or 56-byte
// headers, channels cut by dropping low bits.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kopra {

struct MatteColour {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const MatteColour&) const = default;
};

struct PictureOptions {
    // Error diffusion to 5-6-5 (dither.h) for every picture whose source is
    // not already 16-bit.
    bool dither = false;
    // PNG files (names ending in "png") and BMP files with 108- or 124-byte
    // info headers are pictures too.
    bool modern = false;
    // The colour that pictures with pixels that are not fully opaque are laid
    // over; without it such a picture is refused.
    std::optional<MatteColour> matte;

    bool classic() const { return !dither && !modern && !matte; }
};

// "RRGGBB": six hexadecimal digits, either case. Nothing for anything else.
inline std::optional<MatteColour> parse_matte(std::string_view text) {
    if (text.size() != 6) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
        else return std::nullopt;
        value = value << 4 | digit;
    }
    return MatteColour{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                       static_cast<uint8_t>(value)};
}

}  // namespace kopra
