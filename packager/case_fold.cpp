#include "packager/case_fold.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <type_traits>

#include "packager/upper_case_table.h"

namespace kopra {

namespace {

constexpr char32_t LONE_BYTE_BASE = 0x110000;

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
    size_t i = 0;
    while (i < utf8.size()) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        // Length and smallest value of the sequence that b0 starts.
        size_t length = 0;
        char32_t value = 0;
        char32_t smallest = 0;
        if (b0 < 0x80) {
            out.push_back(upper_case(b0));
            ++i;
            continue;
        }
        if ((b0 & 0xE0) == 0xC0) {
            length = 2;
            value = b0 & 0x1F;
            smallest = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3;
            value = b0 & 0x0F;
            smallest = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4;
            value = b0 & 0x07;
            smallest = 0x10000;
        }
        bool well_formed = length != 0 && i + length <= utf8.size();
        for (size_t k = 1; well_formed && k < length; ++k) {
            const auto b = static_cast<unsigned char>(utf8[i + k]);
            well_formed = (b & 0xC0) == 0x80;
            value = (value << 6) | (b & 0x3F);
        }
        // Overlong forms, surrogates and values past the range are not
        // characters: their bytes stand for themselves.
        well_formed = well_formed && value >= smallest && value <= 0x10FFFF &&
                      !(value >= 0xD800 && value <= 0xDFFF);
        if (!well_formed) {
            out.push_back(LONE_BYTE_BASE + b0);
            ++i;
            continue;
        }
        out.push_back(upper_case(value));
        i += length;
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
