#include "packager/case_fold.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <type_traits>

#include "packager/upper_case_table.h"

namespace kopra {

namespace {

constexpr char32_t LONE_BYTE_BASE = 0x110000;
constexpr char32_t LAST_CODE_POINT = 0x10FFFF;
constexpr char32_t FIRST_SURROGATE = 0xD800;
constexpr char32_t LAST_SURROGATE = 0xDFFF;

// A code point read from UTF-8 and the number of bytes it took.
struct Decoded {
    char32_t value = 0;
    size_t length = 0;  // 0: the bytes there form no character
};

// The character that starts `bytes` (not empty). Overlong forms, surrogates
// and values past the range are not characters: length 0.
Decoded decode_utf8(std::string_view bytes) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 < 0x80) return {b0, 1};
    Decoded d;
    char32_t smallest = 0;  // below this the sequence is an overlong form
    if ((b0 & 0xE0) == 0xC0) {
        d = {static_cast<char32_t>(b0 & 0x1F), 2};
        smallest = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        d = {static_cast<char32_t>(b0 & 0x0F), 3};
        smallest = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        d = {static_cast<char32_t>(b0 & 0x07), 4};
        smallest = 0x10000;
    } else {
        return {};
    }
    if (d.length > bytes.size()) return {};
    for (size_t k = 1; k < d.length; ++k) {
        const auto b = static_cast<unsigned char>(bytes[k]);
        if ((b & 0xC0) != 0x80) return {};
        d.value = (d.value << 6) | (b & 0x3F);
    }
    if (d.value < smallest || d.value > LAST_CODE_POINT ||
        (d.value >= FIRST_SURROGATE && d.value <= LAST_SURROGATE)) {
        return {};
    }
    return d;
}

}  // namespace

char32_t upper_case(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
    const auto* end = std::end(UPPER_CASE_RUNS);
    const auto* run = std::lower_bound(std::begin(UPPER_CASE_RUNS), end, c,
                                       [](const UpperCaseRun& r, char32_t v) { return r.last < v; });
    if (run == end || c < run->first || (c - run->first) % run->step != 0) return c;
    return static_cast<char32_t>(static_cast<int32_t>(c) + run->delta);
}

std::u32string fold_name(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const Decoded character = decode_utf8(utf8.substr(i));
        if (character.length == 0) {
            // A byte that starts no character stands for itself.
            out.push_back(LONE_BYTE_BASE + static_cast<unsigned char>(utf8[i]));
            ++i;
        } else {
            out.push_back(upper_case(character.value));
            i += character.length;
        }
    }
    return out;
}

std::u32string fold_file_name(const std::filesystem::path& name) {
    std::u8string text;
    try {
        text = name.u8string();
    } catch (const std::exception&) {
        // A name that is not well-formed UTF-16 (Windows): each unit
        // stands for itself, like a lone byte.
        std::u32string out;
        for (auto unit : name.native()) {
            using Unit = std::make_unsigned_t<std::filesystem::path::value_type>;
            out.push_back(LONE_BYTE_BASE + static_cast<char32_t>(static_cast<Unit>(unit)));
        }
        return out;
    }
    return fold_name(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

}  // namespace kopra
