// KOPRA --dither, --modern and --matte, run as the real program in fresh
// folders: which files are pictures, the refusals with their reasons, the
// warnings' texts, one picture from three kinds of file giving the same
// theme file, usage errors, and KOPRA_VIEW's check of every set written.

#include <gtest/gtest.h>

#if defined(KOPRA_HAS_PNG)

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "packager/driver.h"
#include "packager/picture/picture_reader.h"
#include "support/png_maker.h"
#include "support/test_support.h"

namespace kopra {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

// The banner as the program prints it on standard output, a rule, the title and a rule; every
// expected output below starts with it.
const std::string BANNER = std::string(console::BANNER_RULE) + console::BANNER_TITLE + console::BANNER_RULE;

// Each channel follows the pixel's place: across a 24 by 16 picture red runs from 30 to 145 (30 +
// 23 * 5) and green from 100 to 145 (100 + 15 * 3), so the casts never wrap, and blue stays 77.
test::Rgb gradient(int x, int y) {
    return test::Rgb{static_cast<uint8_t>(30 + x * 5), static_cast<uint8_t>(100 + y * 3), static_cast<uint8_t>(77)};
}
// The gradient as a 24-bit BMP of 24 by 16 pixels.
Bytes bmp() { return test::make_bmp24(24, 16, gradient); }
// Any alpha other than 255 makes the PNG carry an alpha channel, and only column x == 3 gets that
// alpha; png() has no alpha channel, png(128) is partly transparent, and png(0) has one fully
// transparent column.
Bytes png(uint16_t alpha = 255) {
    return test::make_png_rgb(24, 16, alpha != 255, [&](uint32_t x, uint32_t y) {
        const test::Rgb c = gradient(static_cast<int>(x), static_cast<int>(y));
        return std::array<uint16_t, 4>{c.r, c.g, c.b, static_cast<uint16_t>(x == 3 ? alpha : 255)};
    });
}
// The same pixels as bmp() behind a 124-byte info header: 32 bits per pixel with bit-field masks
// for red, green, blue and alpha, and every alpha 255, so the picture is fully opaque.
Bytes v5_bmp() {
    test::BmpFields s;
    s.info_header_size = 124;
    s.width = 24;
    s.height = 16;
    s.bits_per_pixel = 32;
    s.compression = 3;
    s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    // Rows run from y = 15 down to 0, the bottom-up order of a BMP with positive height; each
    // pixel is stored as blue, green, red, alpha, giving 96 bytes per row with no padding.
    for (int y = 15; y >= 0; --y) {
        for (int x = 0; x < 24; ++x) {
            const test::Rgb c = gradient(x, y);
            s.rows.insert(s.rows.end(), {c.b, c.g, c.r, 255});
        }
    }
    return test::make_bmp(s);
}

// `text` with every "<relative path>" replaced by that path below `wf`.
std::string expand_paths(std::string text, const fs::path& wf) {
    // Each pass takes the first '<' and the next '>' after it, then swaps the whole bracketed part
    // for the path below `wf` in native separators, so "is <0/g/b.png>;" becomes "is
    // WF/0/g/b.png;".
    for (size_t open; (open = text.find('<')) != std::string::npos;) {
        const size_t close = text.find('>', open);
        text.replace(open, close - open + 1, (wf / fs::path(text.substr(open + 1, close - open - 1)).make_preferred()).string());
    }
    return text;
}

// A file to place in the tree: a path with "/" separators, and its bytes.
struct File {
    std::string path;
    Bytes bytes;
};
// One expected line of standard error: `warning` chooses the warning reporter over the program
// name as prefix, and `reason` may hold <path> parts for expand_paths.
struct Line {
    bool warning;
    std::string path;
    std::string reason;
};

// In the shared tree, theme 0 holds a BMP, a PNG and a .PNG, and theme 1 holds a PNG of theme 0's
// name and a PNG of its own name; the cases show how each option set treats them.
TEST(KopraPictures, TreesWithTheNewOptions) {
    const std::vector<File> mixed = {{"0/g/a.bmp", bmp()}, {"0/g/b.png", png()}, {"0/g/c.PNG", png()},
                                     {"1/g/b.png", png()}, {"1/g/d.png", png()}};
    // An empty `files` list means the run writes nothing, which also decides the expected outcome
    // line and exit status below.
    const struct Case {
        const char* what;
        std::vector<File> tree;
        std::vector<std::string> args;
        std::vector<Line> lines;  // standard error, without the count line
        std::vector<std::string> files;
    } cases[] = {
        {"PNG files are pictures under --modern", mixed, {"--modern", "--no-zip"},
         {{true, "0/g/c.PNG", console::NOT_TAKEN_MODERN}, {true, "1/g/d.png", console::UNUSED_PICTURE}},
         {"0/Theme.bin", "1/Theme.bin", "Index.bin"}},
        {"and with dithering, packed", mixed, {"--modern", "--dither"},
         {{true, "0/g/c.PNG", console::NOT_TAKEN_MODERN}, {true, "1/g/d.png", console::UNUSED_PICTURE}},
         {"0/Theme.bin.gz", "1/Theme.bin.gz", "Index.bin.gz"}},
        {"and raw", mixed, {"--modern", "--raw", "--no-zip", "--dither"},
         {{true, "0/g/c.PNG", console::NOT_TAKEN_MODERN}, {true, "1/g/d.png", console::UNUSED_PICTURE}},
         {"0/Theme.bin", "1/Theme.bin", "Index.bin"}},
        {"without --modern PNG files are not taken", mixed, {"--no-zip"},
         {{true, "0/g/b.png", console::NOT_TAKEN_PNG}, {true, "0/g/c.PNG", console::NOT_TAKEN},
          {true, "1/g/b.png", console::NOT_TAKEN_PNG}, {true, "1/g/d.png", console::NOT_TAKEN_PNG}},
         {"0/Theme.bin", "1/Theme.bin", "Index.bin"}},
        // Under --modern too, an own picture whose name differs from theme
        // 0's only in the extension (either way round) names theme 0's file.
        {"own pictures named as theme 0's but for the extension",
         {{"0/g/a.bmp", bmp()}, {"0/g/b.png", png()}, {"1/g/a.png", png()}, {"1/g/B.bmp", bmp()}},
         {"--modern", "--no-zip"},
         {{true, "1/g/a.png", format_text(console::UNUSED_OTHER_EXTENSION, "<0/g/a.bmp>")},
          {true, "1/g/B.bmp", std::string("never used: theme 0's picture at this place is <0/g/b.png>; "
                                          "an own picture takes its file name")}},
         {"0/Theme.bin", "1/Theme.bin", "Index.bin"}},
        // A refusal of a picture that --modern would read says so.
        {"editors' pictures without --modern",
         {{"0/g/a.bmp", bmp()}, {"0/g/p.bmp", png()}, {"0/g/v5.bmp", v5_bmp()}}, {"--no-zip"},
         {{false, "0/g/p.bmp",
           "not a BMP (signature): the file holds a PNG picture, which --modern reads from names ending in \"png\""},
          {false, "0/g/v5.bmp",
           "info header size 124 is not supported; give --modern to read it, or save the picture with a "
           "40-byte info header"}},
         {}},
        {"the BMP holding a PNG picture under --modern", {{"0/g/a.bmp", bmp()}, {"0/g/p.bmp", png()}},
         {"--modern", "--no-zip"},
         {{false, "0/g/p.bmp",
           "not a BMP (signature): the file holds a PNG picture, which --modern reads from names ending in \"png\""}},
         {}},
        {"a picture not fully opaque without --matte", {{"0/g/a.bmp", bmp()}, {"0/g/t.png", png(128)}},
         {"--modern", "--no-zip"}, {{false, "0/g/t.png", MATTE_NEEDED}}, {}},
        {"the same over a matte", {{"0/g/a.bmp", bmp()}, {"0/g/t.png", png(0)}},
         {"--modern", "--matte", "FF00ff", "--no-zip", "--dither"}, {}, {"0/Theme.bin", "Index.bin"}},
        {"a BMP with a 124-byte header", {{"0/g/v5.bmp", v5_bmp()}}, {"--modern", "--matte=000000"}, {},
         {"0/Theme.bin.gz", "Index.bin.gz"}},
        {"a damaged PNG", {{"0/g/a.bmp", bmp()}, {"0/g/bad.png", bmp()}}, {"--modern", "--no-zip"},
         {{false, "0/g/bad.png", "bad PNG: Not a PNG file"}}, {}},
        {"dithering alone", {{"0/g/a.bmp", bmp()}}, {"--dither"}, {}, {"0/Theme.bin.gz", "Index.bin.gz"}},
    };
    // One working folder apart from every picture folder, so the program reaches the pictures only
    // through the path argument.
    TempDir elsewhere;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so no earlier case's set is in it.
        TempDir wf;
        for (const File& f : c.tree) test::write_file(wf / fs::path(f.path).make_preferred(), f.bytes);
        std::vector<std::string> args = c.args;
        // The folder comes last, after the options.
        args.push_back(wf.path().string());
        const RunResult r = test::run_program(test::bin_path("KOPRA"), args, elsewhere.path());

        // The expected standard error is rebuilt line by line as "prefix: full path: reason".
        std::string err;
        size_t warnings = 0;
        for (const Line& l : c.lines) {
            warnings += l.warning;
            err += std::string(l.warning ? console::WARNING_REPORTER : console::PROGRAM_NAME) + ": " +
                   (wf / fs::path(l.path).make_preferred()).string() + ": " + expand_paths(l.reason, wf.path()) + "\n";
        }
        // The count line is added only when a line is a warning, and refusals are not counted: one
        // warning gives ONE_WARNING, while the four warnings of the case without --modern give
        // WARNING_COUNT with 4.
        if (warnings > 0) {
            err += std::string(console::WARNING_REPORTER) + ": " +
                   (warnings == 1 ? std::string(console::ONE_WARNING)
                                  : format_text(console::WARNING_COUNT, static_cast<unsigned>(warnings))) + "\n";
        }
        // When a set is written, --no-zip chooses BIN_CREATED over ZIP_CREATED; when nothing is
        // written, the line is CANNOT_WRITE and the status EXIT_FAILED.
        const bool written = !c.files.empty();
        const bool no_zip = std::find(args.begin(), args.end(), "--no-zip") != args.end();
        EXPECT_EQ(r.out, BANNER + (!written ? console::CANNOT_WRITE : no_zip ? console::BIN_CREATED
                                                                             : console::ZIP_CREATED) +
                             console::CLOSING_LINE);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.status, written ? EXIT_OK : EXIT_FAILED);
        EXPECT_EQ(test::theme_set_files(wf.path()), c.files);
        // KOPRA_VIEW checks a written set only when that program was built beside KOPRA.
        if (written && fs::exists(test::bin_path("KOPRA_VIEW"))) {
            const RunResult view = test::run_program(test::bin_path("KOPRA_VIEW"), {wf.path().string()}, elsewhere.path());
            EXPECT_EQ(view.status, 0) << view.out << view.err;
        }
    }
}

// The same pixels from a PNG, a BMP with a 124-byte header and one with a
// 40-byte header: identical theme files, with and without dithering.
TEST(KopraPictures, OnePictureFromThreeKindsOfFileGivesTheSameThemeFile) {
    TempDir elsewhere;
    // For each dithering setting, the PNG's theme file (themes[0]) is the one the two BMPs' files
    // are compared against.
    for (const bool dither : {false, true}) {
        std::vector<Bytes> themes;
        // Both BMPs are named p.bmp, each in its own fresh folder.
        for (const File& f : {File{"0/g/p.png", png()}, File{"0/g/p.bmp", v5_bmp()}, File{"0/g/p.bmp", bmp()}}) {
            TempDir wf;
            test::write_file(wf / fs::path(f.path).make_preferred(), f.bytes);
            std::vector<std::string> args = {"--modern", "--no-zip", wf.path().string()};
            if (dither) args.insert(args.begin(), "--dither");
            const RunResult r = test::run_program(test::bin_path("KOPRA"), args, elsewhere.path());
            // The test stops at the first failed run, since themes would then lack an entry for
            // the comparisons below.
            ASSERT_EQ(r.status, EXIT_OK) << f.path << ": " << r.err;
            themes.push_back(test::read_file(wf / "0" / "Theme.bin"));
        }
        EXPECT_EQ(themes[1], themes[0]) << "dither " << dither;
        EXPECT_EQ(themes[2], themes[0]) << "dither " << dither;
    }
}

// Each bad use of --matte (no value, too few digits, a character that is not hexadecimal, or
// --matte without --modern) must print nothing on standard output, then the reason followed by the
// usage text, with EXIT_USAGE.
TEST(KopraPictures, MatteUsageErrors) {
    TempDir wf;
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"--modern", "--matte"}, console::MATTE_MISSING},
        {{"--modern", "--matte", "12345"}, format_text(console::MATTE_WRONG, "12345")},
        {{"--modern", "--matte=12345G"}, format_text(console::MATTE_WRONG, "12345G")},
        {{"--matte", "123456"}, console::MATTE_WITHOUT_MODERN},
    };
    for (const auto& c : cases) {
        // No folder argument is given, so the usage error comes before anything touches a folder.
        const RunResult r = test::run_program(test::bin_path("KOPRA"), c.args, wf.path());
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "KOPRA: " + c.reason + "\n" + console::USAGE);
        EXPECT_EQ(r.status, EXIT_USAGE);
    }
}

}  // namespace
}  // namespace kopra

#endif
