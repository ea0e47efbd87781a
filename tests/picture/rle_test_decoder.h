#pragma once
// A small decoder for RLE4 and RLE5 images, for the tests only. Besides the
// values it checks every rule the encoder promises about the controls, so
// a decode that succeeds also proves the encoding well-formed.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "packager/picture/rle.h"

namespace kopra::test {

struct Decoded {
    std::string error;             // empty when the image follows every rule
    std::string magic;             // "RLE4" or "RLE5"
    int32_t width = 0, height = 0, depth = 0;
    std::vector<uint32_t> values;  // every unit's value, lines one after the other
};

// Decodes `size` bytes of `image`. `line_units` is the number of units of
// one line and `lines` the number of lines (line mode: width and height;
// stream mode: N and 1). The image must take exactly `size` bytes.
inline Decoded decode_rle_image(const uint8_t* image, size_t size, uint64_t line_units, uint64_t lines) {
    Decoded d;
    auto fail = [&](const std::string& why) {
        d.error = why;
        return d;
    };
    if (size < 16) return fail("shorter than its header");
    d.magic.assign(reinterpret_cast<const char*>(image), 4);
    d.width = static_cast<int32_t>(load_le32(image + 4));
    d.height = static_cast<int32_t>(load_le32(image + 8));
    d.depth = static_cast<int32_t>(load_le32(image + 12));
    const bool rle4 = d.magic == "RLE4";
    if (!rle4 && d.magic != "RLE5") return fail("bad magic");
    const size_t unit = rle4 ? 2 : 4;
    const uint32_t count_mask = rle4 ? RLE4_COUNT_MASK : RLE5_COUNT_MASK;
    const uint32_t zero_bits = rle4 ? RLE4_ZERO_BITS : RLE5_ZERO_BITS;
    const uint32_t repeat = rle4 ? RLE4_REPEAT : RLE5_REPEAT;
    const uint32_t eol = rle4 ? RLE4_END_OF_LINE : RLE5_END_OF_LINE;
    const uint32_t eoi = rle4 ? RLE4_END_OF_IMAGE : RLE5_END_OF_IMAGE;

    size_t pos = 16;
    auto next = [&](uint32_t& v) {
        if (pos + unit > size) return false;
        v = rle4 ? load_le16(image + pos) : load_le32(image + pos);
        pos += unit;
        return true;
    };
    const uint64_t real_lines = line_units == 0 ? 0 : lines;
    for (uint64_t y = 0; y < real_lines; ++y) {
        uint64_t covered = 0;
        bool previous_literal = false;
        bool have_previous = false;
        uint32_t previous_last = 0;  // the last value of the previous control in this line
        for (;;) {
            uint32_t control = 0;
            if (!next(control)) return fail("data ends inside line " + std::to_string(y));
            const uint32_t count = control & count_mask;
            if (count == 0) return fail("a control with count 0");
            if (control & zero_bits) return fail("a bit that must be 0 is set");
            const bool is_repeat = control & repeat;
            const bool is_eol = control & eol;
            const bool is_eoi = control & eoi;
            if (is_eoi && !is_eol) return fail("end of image without end of line");
            if (is_eoi && y + 1 != real_lines) return fail("end of image on a line that is not the last");
            if (!is_eoi && is_eol && y + 1 == real_lines) return fail("last line without end of image");
            covered += count;
            if (covered > line_units) return fail("a control runs past the end of its line");
            if (is_eol != (covered == line_units)) return fail("end of line not on the line's last control");
            if (is_repeat) {
                if (count < RLE_MIN_REPEAT) return fail("a repeat shorter than 3");
                uint32_t v = 0;
                if (!next(v)) return fail("repeat without its value");
                // Greedy runs: a repeat takes the whole run, so its neighbours differ.
                if (have_previous && previous_last == v) return fail("a run split between two controls");
                d.values.insert(d.values.end(), count, v);
                previous_last = v;
                previous_literal = false;
            } else {
                if (previous_literal) return fail("two literal controls in a row");
                uint32_t run = 0;
                for (uint32_t k = 0; k < count; ++k) {
                    uint32_t v = 0;
                    if (!next(v)) return fail("literal stretch ends early");
                    if (k == 0 && have_previous && previous_last == v) return fail("a run split between two controls");
                    run = (k > 0 && v == d.values.back()) ? run + 1 : 1;
                    if (run >= RLE_MIN_REPEAT) return fail("three equal values left in a literal stretch");
                    d.values.push_back(v);
                    previous_last = v;
                }
                previous_literal = true;
            }
            have_previous = true;
            if (is_eol) break;
        }
    }
    if (rle4 && (pos - 16) % 4 != 0) {
        if (pos + 2 != size) return fail("RLE4 image not completed to a whole word");
        if (load_le16(image + pos) != 0) return fail("the completing half-word is not 0");
        pos += 2;
    }
    if (pos != size) return fail("bytes after the end of the image");
    return d;
}

}  // namespace kopra::test
