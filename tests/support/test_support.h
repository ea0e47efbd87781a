#pragma once
// Helpers shared by the test programs: temporary folders, whole-file I/O,
// running the real programs, and a BMP file builder.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/process.h"

namespace kopra::test {

namespace fs = std::filesystem;

// KOPRA's banner and closing line on standard output, as the end-to-end
// tests expect them, written out rather than taken from the program.
inline const std::string KOPRA_BANNER =
    "------------------------------------------------\n"
    " VELA Theme Resource Packager V0.1 (2008.08.22) \n"
    "------------------------------------------------\n";
inline const std::string KOPRA_CLOSING = "All of processing is complented.\n";

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        for (;;) {
            path_ = fs::temp_directory_path() / ("kopra-test-" + std::to_string(rd()));
            if (fs::create_directory(path_)) break;
        }
        path_ = fs::canonical(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& p) const { return path_ / p; }

private:
    fs::path path_;
};

inline void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline void write_file(const fs::path& path, const std::string& text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}
inline std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline std::string read_text(const fs::path& path) {
    auto b = read_file(path);
    return std::string(b.begin(), b.end());
}

// The index and theme files below `root` (packed or not, and their temporary
// files), relative with "/" separators, sorted: what a KOPRA run made.
inline std::vector<std::string> theme_set_files(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && (name.rfind("Index.bin", 0) == 0 || name.rfind("Theme.bin", 0) == 0)) {
            names.push_back(fs::relative(e.path(), root).generic_string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every regular file below `root` but the BMP pictures, relative with "/"
// separators, sorted: what a run left beside its sources.
inline std::vector<std::string> files_but_pictures(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file() && e.path().extension() != ".bmp") {
            names.push_back(fs::relative(e.path(), root).generic_string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every regular file below `root` but the BMP pictures, with its bytes, by
// relative name ("/" separators): a folder's state before and after a run.
using FileSnapshot = std::map<std::string, std::vector<uint8_t>>;
inline FileSnapshot snapshot_but_pictures(const fs::path& root) {
    FileSnapshot files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file() && e.path().extension() != ".bmp") {
            files[fs::relative(e.path(), root).generic_string()] = read_file(e.path());
        }
    }
    return files;
}

// The names in `folder` other than `kept`, sorted: what a run left beside it.
inline std::vector<std::string> names_beside(const fs::path& folder, const std::string& kept) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name != kept) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Where the programs under test are built (with ".exe" on Windows).
inline fs::path bin_path(const std::string& program) {
    return fs::path(KOPRA_BIN_DIR) / (program + KOPRA_EXE_SUFFIX);
}

struct RunResult {
    int status = -1;  // the exit status, or -1 when the program did not start or exit normally
    std::string out;  // standard output
    std::string err;  // standard error (or why the program did not start)
};

// Runs `program` with `args` in `cwd` through the platform's launcher: no
// shell, standard input empty, `environment` set on top of ours
// ({{"PATH", "/nonexistent"}}), both output streams captured apart. A
// program named without a folder is looked for on the PATH; on Windows
// ".exe" is added to a program path without extension. The output is read
// back as text (as_text).
RunResult run_program(const fs::path& program, const std::vector<std::string>& args,
                      const fs::path& cwd, const platform::Environment& environment = {});

// A program's output as the tests compare it: on Windows each CR LF read
// back as a line feed, as the C runtime's text mode reads it; elsewhere the
// bytes as they are.
std::string as_text(std::string raw);

// A text quoted for the POSIX shell, for the shell scripts that tests write.
inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// Makes a named pipe (FIFO) at `path`, for tests of files that cannot be
// read whole. False where the system has none (Windows): skip the case then.
bool make_fifo(const fs::path& path);

// Whether the tests run with the right to open any file (root on POSIX
// systems), so that a file without read permission still opens.
bool running_as_root();

// A BMP file built field by field, so that tests can make every flavour
// (and every damage) they need. `rows` holds the pixel array exactly as
// stored (bottom row first unless the height is negative, rows padded).
struct BmpFields {
    uint32_t info_header_size = 40;  // 12, 40, 56, 108, 124 ...
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bits_per_pixel = 24;
    uint32_t compression = 0;
    uint32_t colors_used = 0;
    std::vector<uint32_t> masks;          // written right after a 40-byte header (or inside a 56-byte one)
    std::vector<uint8_t> palette;         // colour table bytes, as stored
    std::vector<uint8_t> rows;            // pixel array bytes, as stored
    int64_t pixel_offset = -1;            // -1: right after header, masks and palette
    char signature[2] = {'B', 'M'};
};

inline std::vector<uint8_t> make_bmp(const BmpFields& s) {
    std::vector<uint8_t> f(14 + s.info_header_size, 0);
    f[0] = static_cast<uint8_t>(s.signature[0]);
    f[1] = static_cast<uint8_t>(s.signature[1]);
    store_le32(&f[14], s.info_header_size);
    if (s.info_header_size == 12) {
        store_le16(&f[18], static_cast<uint16_t>(s.width));
        store_le16(&f[20], static_cast<uint16_t>(s.height));
        store_le16(&f[22], 1);
        store_le16(&f[24], s.bits_per_pixel);
    } else if (s.info_header_size >= 40) {
        store_le32(&f[18], static_cast<uint32_t>(s.width));
        store_le32(&f[22], static_cast<uint32_t>(s.height));
        store_le16(&f[26], 1);
        store_le16(&f[28], s.bits_per_pixel);
        store_le32(&f[30], s.compression);
        store_le32(&f[34], static_cast<uint32_t>(s.rows.size()));
        store_le32(&f[46], s.colors_used);
    }
    size_t mask_at = 54;
    for (size_t i = 0; i < s.masks.size(); ++i) {
        if (mask_at + 4 > f.size()) f.resize(mask_at + 4, 0);
        store_le32(&f[mask_at], s.masks[i]);
        mask_at += 4;
    }
    f.insert(f.end(), s.palette.begin(), s.palette.end());
    uint32_t offset = s.pixel_offset >= 0 ? static_cast<uint32_t>(s.pixel_offset)
                                          : static_cast<uint32_t>(f.size());
    if (f.size() < offset) f.resize(offset, 0);
    store_le32(&f[10], offset);
    f.resize(offset);
    f.insert(f.end(), s.rows.begin(), s.rows.end());
    store_le32(&f[2], static_cast<uint32_t>(f.size()));
    return f;
}

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

// A plain bottom-up 24-bit BMP with a 40-byte header; pixel(x, y) gives the
// colour at column x of row y, row 0 being the top.
template <class PixelFn>
std::vector<uint8_t> make_bmp24(int32_t width, int32_t height, PixelFn pixel) {
    BmpFields s;
    s.width = width;
    s.height = height;
    const size_t row_len = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    s.rows.assign(row_len * static_cast<size_t>(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = &s.rows[static_cast<size_t>(height - 1 - y) * row_len];
        for (int32_t x = 0; x < width; ++x) {
            Rgb c = pixel(x, y);
            row[x * 3] = c.b;
            row[x * 3 + 1] = c.g;
            row[x * 3 + 2] = c.r;
        }
    }
    return make_bmp(s);
}

// A small 24-bit BMP whose colours follow `seed`.
inline std::vector<uint8_t> seeded_bmp(int32_t width, int32_t height, uint8_t seed) {
    return make_bmp24(width, height, [&](int32_t x, int32_t y) {
        return Rgb{uint8_t(seed * 40 + x), uint8_t(seed * 90 + y * 3), uint8_t(seed * 7)};
    });
}

// A small theme tree: theme 0 with two groups, theme 1 with its own version
// of one picture.
inline void make_small_theme_tree(const fs::path& root) {
    write_file(root / "0" / "icons" / "home.bmp", seeded_bmp(4, 3, 1));
    write_file(root / "0" / "menu" / "bar.bmp", seeded_bmp(5, 2, 2));
    write_file(root / "1" / "icons" / "home.bmp", seeded_bmp(4, 3, 3));
}

// The 5-6-5 value of a 24-bit colour, low bits dropped.
inline uint16_t rgb565(Rgb c) {
    return static_cast<uint16_t>(((c.r & 0xF8) << 8) | ((c.g & 0xFC) << 3) | (c.b >> 3));
}

}  // namespace kopra::test
