// How close dithering keeps pictures to their source, and what it costs in
// run-length size, against the plain cut to 5-6-5. For each picture:
//
//   block error  the mean, over all 8 x 8 blocks, of the distance (R, G, B)
//                between the block's mean source colour and the block's mean
//                displayed colour (each code shown as the viewer widens it)
//   RLE4 bytes   the size of the run-length image
//
// With no arguments it makes its own pictures: gradients and photograph-like
// scenes (fractal terrain, a lit sphere with film grain, soft-edged icons).
// Any BMP or PNG files named on the command line are measured too.
//
//   dither_quality [FILE...]

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "format/rle.h"
#include "packager/loading.h"
#include "packager/picture/bmp.h"
#include "packager/picture/dither.h"
#include "packager/picture/picture_reader.h"

namespace {

using namespace kopra;

// A picture held as 4 bytes per pixel in B, G, R, X order, rows top first with no padding, so bgrx
// holds width * height * 4 bytes; make sets the fourth byte to 0.
struct Source {
    std::string name;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bgrx;
};

// Smooth value noise in [0, 1], several octaves (a fractal surface).
double hash01(int x, int y, uint32_t seed) {
    // The coordinates and seed are mixed with unsigned wraparound, and the low 24 bits of the
    // final mix are divided by 0xFFFFFF, so the result lies in [0, 1] with both ends reachable.
    // The same x, y and seed always give the same value, so every generated picture is the same on
    // each run.
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xFFFFFF) / double(0xFFFFFF);
}
double value_noise(double x, double y, uint32_t seed) {
    // floor rather than a cast, so that negative coordinates still pick the lattice corner below
    // them.
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    // Smoothstep easing, 3f² − 2f³, flattens the slope at the corners: fx = 0.5 gives sx = 0.5,
    // and fx = 0.25 gives 0.15625.
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double a = hash01(x0, y0, seed), b = hash01(x0 + 1, y0, seed);
    const double c = hash01(x0, y0 + 1, seed), d = hash01(x0 + 1, y0 + 1, seed);
    // A bilinear blend of the four corner values, so the result stays within [0, 1].
    return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}
double fractal(double x, double y, uint32_t seed, int octaves = 5) {
    double sum = 0, amplitude = 0.5, frequency = 1;
    for (int i = 0; i < octaves; ++i, amplitude /= 2, frequency *= 2) {
        sum += amplitude * value_noise(x * frequency, y * frequency, seed + static_cast<uint32_t>(i));
    }
    return sum;
}

// Rounds to the nearest value and holds it to 0..255: −3 gives 0, 255.4 gives 255, and 127.5 gives
// 128, since lround rounds halves away from zero.
uint8_t clamp8(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// rgb fills c with R, G, B as doubles, once per pixel in row order; they are stored reversed as B,
// G, R. Values outside 0..255, such as a bright glow with cloud on top, are clamped by clamp8.
Source make(const std::string& name, int32_t w, int32_t h, const std::function<void(int, int, double*)>& rgb) {
    Source s{name, w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double c[3];
            rgb(x, y, c);
            uint8_t* p = &s.bgrx[(size_t(y) * size_t(w) + size_t(x)) * 4];
            p[0] = clamp8(c[2]);
            p[1] = clamp8(c[1]);
            p[2] = clamp8(c[0]);
            p[3] = 0;
        }
    }
    return s;
}

std::vector<Source> generated() {
    std::vector<Source> out;
    out.push_back(make("sky gradient 800x480", 800, 480, [](int x, int y, double* c) {
        const double t = y / 479.0, u = x / 799.0;
        c[0] = 70 + 130 * t + 10 * u;
        c[1] = 130 + 95 * t;
        c[2] = 200 + 50 * t;
    }));
    out.push_back(make("dark shadow ramp 480x320", 480, 320, [](int x, int y, double* c) {
        const double t = (x + y * 0.5) / 640.0;
        c[0] = 10 + 40 * t;
        c[1] = 12 + 36 * t;
        c[2] = 20 + 45 * t;
    }));
    out.push_back(make("landscape photo 800x480", 800, 480, [](int x, int y, double* c) {
        // y is held at 0.5, so the ridge is a one-dimensional skyline 200 to about 289 rows down.
        const double ridge = 200 + 90 * fractal(x / 160.0, 0.5, 7, 6);
        if (y < ridge) {  // sky with a sun glow and thin clouds
            const double t = y / ridge;
            // A Gaussian sun glow centred on (620, 90); it falls to e⁻¹ about 95 pixels out, since
            // 95² ≈ 9000.
            const double glow = std::exp(-((x - 620.0) * (x - 620.0) + (y - 90.0) * (y - 90.0)) / 9000.0);
            // Clouds appear only where the noise passes 0.55, adding at most (0.96875 − 0.55) *
            // 120 ≈ 50.
            const double cloud = std::max(0.0, fractal(x / 120.0, y / 40.0, 3) - 0.55) * 120;
            c[0] = 90 + 110 * t + 140 * glow + cloud;
            c[1] = 140 + 80 * t + 110 * glow + cloud;
            c[2] = 215 + 30 * t + 40 * glow + cloud;
        } else {  // hills: shaded by a fractal surface, darker with distance down
            const double n = fractal(x / 60.0, y / 30.0, 11);
            // Darkens by up to 0.25 between the ridge and the bottom row.
            const double shade = 0.55 + 0.6 * n - 0.25 * (y - ridge) / (480 - ridge);
            c[0] = 60 * shade + 8;
            c[1] = 120 * shade + 10;
            c[2] = 50 * shade + 6;
        }
    }));
    out.push_back(make("lit sphere with grain 400x400", 400, 400, [](int x, int y, double* c) {
        // A sphere of radius 150 centred at (200, 200); the grain is a fixed ±2 per pixel taken
        // from hash01.
        const double dx = (x - 200) / 150.0, dy = (y - 200) / 150.0, r2 = dx * dx + dy * dy;
        const double grain = (hash01(x, y, 99) - 0.5) * 4;
        if (r2 < 1) {
            const double z = std::sqrt(1 - r2);
            // Diffuse light from the upper left and front; the 30th power gives a small, sharp
            // highlight.
            const double light = std::max(0.0, -0.5 * dx - 0.6 * dy + 0.62 * z);
            const double highlight = std::pow(std::max(0.0, light), 30);
            c[0] = 40 + 180 * light + 60 * highlight + grain;
            c[1] = 20 + 90 * light + 60 * highlight + grain;
            c[2] = 15 + 50 * light + 60 * highlight + grain;
        } else {
            const double t = y / 399.0;
            c[0] = 30 + 20 * t + grain;
            c[1] = 32 + 22 * t + grain;
            c[2] = 40 + 30 * t + grain;
        }
    }));
    out.push_back(make("soft-edged icons on white 256x256", 256, 256, [](int x, int y, double* c) {
        // Icons sit on a 64-pixel grid with each centred in its cell: x = 70 gives cx = 96.
        const int cx = (x / 64) * 64 + 32, cy = (y / 64) * 64 + 32;
        const double d = std::hypot(x - cx, y - cy);
        // A drop shadow: a disc of radius 26 moved 3 pixels right and down, with a 6-pixel edge
        // ramp, darkening the white by up to 35%.
        const double shadow = std::clamp((26 - std::hypot(x - cx - 3, y - cy - 3)) / 6, 0.0, 1.0) * 0.35;
        const double cover = std::clamp(24.5 - d, 0.0, 1.0);  // one pixel of anti-aliasing
        // The cell's diagonal index modulo 3 picks one of three icon colours.
        const double tint = (x / 64 + y / 64) % 3;
        const double icon[3] = {tint == 0 ? 220.0 : 40.0, tint == 1 ? 180.0 : 90.0, tint == 2 ? 230.0 : 60.0};
        // The icon shade runs from 1.0 at the icon's top edge, through 0.75 at its centre, to 0.5
        // at its bottom.
        const double shade = 0.75 + 0.25 * (cy - y) / 24.0;  // a soft top light
        for (int k = 0; k < 3; ++k) {
            const double back = 255 * (1 - shadow);
            c[k] = back * (1 - cover) + icon[k] * shade * cover;
        }
    }));
    return out;
}

// Turns the 5-6-5 output into one little-endian 16-bit code per pixel; an odd last byte would be
// dropped.
std::vector<uint16_t> displayed_error_input(const std::vector<uint8_t>& out565) {
    std::vector<uint16_t> v(out565.size() / 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = load_le16(&out565[i * 2]);
    return v;
}

// Signed differences are summed over each block's 64 pixels, so errors of opposite sign cancel and
// only the block's mean colour counts. Partial blocks at the right and bottom are skipped: a
// 250-pixel width gives 31 blocks and leaves 2 columns out. A picture smaller than 8 in either
// direction scores 0.
double block_error(const Source& s, const std::vector<uint8_t>& out565) {
    const std::vector<uint16_t> v = displayed_error_input(out565);
    double total = 0;
    int blocks = 0;
    for (int by = 0; by + 8 <= s.height; by += 8) {
        for (int bx = 0; bx + 8 <= s.width; bx += 8) {
            double diff[3] = {0, 0, 0};
            for (int y = by; y < by + 8; ++y) {
                for (int x = bx; x < bx + 8; ++x) {
                    const size_t p = size_t(y) * size_t(s.width) + size_t(x);
                    // Red is bits 15–11, green bits 10–5 and blue bits 4–0; each is compared with
                    // source byte 2, 1 or 0.
                    diff[0] += level5(v[p] >> 11) - s.bgrx[p * 4 + 2];
                    diff[1] += level6((v[p] >> 5) & 0x3F) - s.bgrx[p * 4 + 1];
                    diff[2] += level5(v[p] & 0x1F) - s.bgrx[p * 4];
                }
            }
            // Dividing by 64 turns the summed differences into the distance between the block's
            // two mean colours.
            total += std::sqrt(diff[0] * diff[0] + diff[1] * diff[1] + diff[2] * diff[2]) / 64;
            ++blocks;
        }
    }
    return blocks ? total / blocks : 0;
}

size_t rle4_bytes(const Source& s, const std::vector<uint8_t>& out565) {
    const uint32_t w = static_cast<uint32_t>(s.width), h = static_cast<uint32_t>(s.height);
    std::vector<uint8_t> encoded(static_cast<size_t>(rle4_bound(w, h)));
    size_t written = 0;
    Error error;
    // A failed encode returns 0 bytes instead of stopping the program.
    return encode_rle4(PixelRows{out565, w, h}, encoded, written, error) ? written : 0;
}

// On any failure the message is printed and false returned, and main then skips the file; s may
// already be partly filled.
bool load_file(const char* path, Source& s) {
    std::vector<uint8_t> buffer;
    std::span<const uint8_t> file;
    Error e;
    if (!read_picture_file(path, buffer, file, e)) {
        std::fprintf(stderr, "%s: %s\n", path, e.message.c_str());
        return false;
    }
    PictureOptions options;
    options.modern = true;
    // A transparent PNG is flattened onto white.
    options.matte = MatteColour{255, 255, 255};
    PictureReading reading;
    const std::string name = std::filesystem::path(path).filename().string();
    if (!read_picture_info(file, name, options, reading, e)) {
        std::fprintf(stderr, "%s: %s\n", path, e.message.c_str());
        return false;
    }
    s.name = name;
    if (reading.png) {
        Bgra8Picture decoded;
        if (!read_png(file, decoded, e) || !flatten_alpha(decoded, options.matte, e)) {
            std::fprintf(stderr, "%s: %s\n", path, e.message.c_str());
            return false;
        }
        s.width = decoded.width;
        s.height = decoded.height;
        s.bgrx = std::move(decoded.pixels);
        return true;
    }
    s.width = reading.width;
    s.height = reading.height;
    // Sized before the call so the converter writes width * height * 4 bytes in the same B, G, R,
    // X form as make.
    s.bgrx.resize(size_t(reading.width) * size_t(reading.height) * 4);
    return convert_bmp_pixels(reading.bmp, s.bgrx, 32, e);
}

}  // namespace

// Each picture is cut plainly and dithered into 2 bytes per pixel. Ratio is dither error over
// plain error, so below 1 means dithering stays closer. Growth is the change in RLE4 size: 1000
// plain bytes against 1300 dithered gives 30.0%.
int main(int argc, char** argv) {
    std::vector<Source> sources = generated();
    for (int i = 1; i < argc; ++i) {
        Source s;
        if (load_file(argv[i], s)) sources.push_back(std::move(s));
    }
    std::printf("%-36s %11s %11s %7s %11s %11s %8s\n", "picture", "plain err", "dither err", "ratio", "plain RLE4",
                "dither RLE4", "growth");
    double plain_sum = 0, dither_sum = 0;
    size_t plain_bytes = 0, dither_bytes = 0;
    for (const Source& s : sources) {
        std::vector<uint8_t> plain(size_t(s.width) * size_t(s.height) * 2), dithered(plain.size());
        cut_to_565(s.bgrx, s.width, s.height, plain);
        dither_to_565(s.bgrx, s.width, s.height, dithered);
        const double pe = block_error(s, plain), de = block_error(s, dithered);
        const size_t pb = rle4_bytes(s, plain), db = rle4_bytes(s, dithered);
        plain_sum += pe;
        dither_sum += de;
        plain_bytes += pb;
        dither_bytes += db;
        std::printf("%-36s %11.3f %11.3f %7.3f %11zu %11zu %7.1f%%\n", s.name.c_str(), pe, de, pe > 0 ? de / pe : 0.0,
                    pb, db, pb ? 100.0 * (double(db) - double(pb)) / double(pb) : 0.0);
    }
    // There are always at least the five generated pictures, so n is never 0.
    const double n = double(sources.size());
    std::printf("%-36s %11.3f %11.3f %7.3f %11zu %11zu %7.1f%%\n", "mean / total", plain_sum / n, dither_sum / n,
                dither_sum / plain_sum, plain_bytes, dither_bytes,
                100.0 * (double(dither_bytes) - double(plain_bytes)) / double(plain_bytes));
    return 0;
}
