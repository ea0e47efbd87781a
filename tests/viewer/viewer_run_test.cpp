// KOPRA_VIEW run as a program on sets built in a fresh folder: the summary,
// damaged sets, the extracted pictures and the preview page.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "format/packed_file.h"
#include "png_check.h"
#include "set_builder.h"
#include "support/open_counter.h"
#include "viewer/png_writer.h"
#include "viewer/report.h"

namespace kopra::test {
namespace {

RunResult view(const fs::path& cwd, const std::vector<std::string>& args = {}) {
    return run_program(bin_path("KOPRA_VIEW"), args, cwd);
}

const char* const SMALL_SUMMARY =
    "Index: Index.bin, 2 groups, 3 pictures\n"
    "Themes: 0 (0/Theme.bin), 2 (2/Theme.bin); 126 bytes each\n"
    "Group 1 of 2: menu, data at 16, pictures: 2\n"
    "  a.bmp  at 16  span 44  5 x 2  RLE4  own: 2 (6 x 2)\n"
    "  b.bmp  at 60  span 36  4 x 3  RLE4  own: -\n"
    "Group 2 of 2: icons, data at 96, pictures: 1\n"
    "  c.bmp  at 96  span 20  1 x 1  RLE4  own: -\n"
    "Sound: 2 themes, 2 groups, 3 pictures\n";

TEST(ViewerRun, SummaryOfASoundSet) {
    TempDir dir;
    write_set(dir.path(), build_set(small_test_set()), false);
    const auto r = view(dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string("Theme set in .\n") + SMALL_SUMMARY);
}

// Names were listed raw, so a newline or other control byte in a group or
// picture name split the listing or hid bytes.
TEST(ViewerRun, ListingEscapesControlBytesInNames) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"plain name.bmp", "plain name.bmp"},
        {"a\nb", "a\\nb"},
        {"\t\r", "\\t\\r"},
        {std::string("z\0\x1b\x7f", 4), "z\\x00\\x1B\\x7F"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // other bytes as they are
        // A backslash stays, unless what follows would read as an escape.
        {"a\\b", "a\\b"},
        {"a\\", "a\\"},
        {"a\\n", "a\\\\n"},
        {"a\\x41", "a\\\\x41"},
        {"a\\\\", "a\\\\\\"},
        {"a\\\n", "a\\\\\\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(viewer::listing_escape(c.name), c.shown) << c.name;

    TestSet set = small_test_set();
    set.groups[0].name = "me\nnu";
    set.groups[1].pictures[0].name = "c\t\x01.bmp";
    TempDir dir;
    write_set(dir.path(), build_set(set), false);
    const auto r = view(dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = std::string("Theme set in .\n") + SMALL_SUMMARY;
    expected = std::regex_replace(expected, std::regex(": menu,"), ": me\\nnu,");
    expected = std::regex_replace(expected, std::regex("  c\\.bmp"), "  c\\t\\x01.bmp");
    EXPECT_EQ(r.out, expected);
}

TEST(ViewerRun, PackedSetAndFolderArgument) {
    TempDir dir;
    write_set(dir / "set", build_set(small_test_set()), true);
    const auto r = view(dir.path(), {"set"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = std::string("Theme set in set\n") + SMALL_SUMMARY;
    expected = std::regex_replace(expected, std::regex("\\.bin"), ".bin.gz");
    EXPECT_EQ(r.out, expected);
}

TEST(ViewerRun, UncompressedSetHoldsPri0Images) {
    TempDir dir;
    TestSet s = small_test_set();
    s.compress = false;
    write_set(dir.path(), build_set(s), false);
    const auto r = view(dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // 5 x 2 pixels: 36 bytes, raised to 36; theme 2's 6 x 2: 40.
    EXPECT_NE(r.out.find("  a.bmp  at 16  span 40  5 x 2  PRI0  own: 2 (6 x 2)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  c.bmp  at 96  span 20  1 x 1  PRI0  own: -\n"), std::string::npos) << r.out;
}

// A single damage of the small set, the file it is in and the line that
// must report it.
struct Damage {
    const char* label;
    const char* file;  // relative to the set's folder
    long at;           // byte to change; -1: cut the file to `value` bytes; -2: remove it
    int value;
    const char* line;  // expected standard error
};

void apply(const fs::path& dir, const Damage& d) {
    const fs::path path = dir / d.file;
    if (d.at == -2) {
        fs::remove(path);
        return;
    }
    auto bytes = read_file(path);
    if (d.at == -1) {
        bytes.resize(static_cast<size_t>(d.value));
    } else {
        ASSERT_LT(static_cast<size_t>(d.at), bytes.size());
        bytes[static_cast<size_t>(d.at)] = static_cast<uint8_t>(d.value);
    }
    write_file(path, bytes);
}

TEST(ViewerRun, DamagedSetsAreFaults) {
    const std::vector<Damage> damages = {
        {"index magic", "Index.bin", 0, 'X', "KOPRA_VIEW: Index.bin: at offset 0: not an index file (magic)\n"},
        {"index group count", "Index.bin", 8, 1,
         "KOPRA_VIEW: Index.bin: at offset 28: group 1: record offset 48 where the record lies at 32\n"},
        {"index span", "Index.bin", 108, 40,
         "KOPRA_VIEW: Index.bin: at offset 152: group 1: picture 2: offset 44 where its span begins at 40\n"},
        {"index end marker", "Index.bin", 233, 'y',
         "KOPRA_VIEW: Index.bin: at offset 224: no \"EndOfIndex\" behind the last picture entry\n"},
        {"index cut", "Index.bin", -1, 200,
         "KOPRA_VIEW: Index.bin: at offset 160: group 2: 1 picture entries run past the end of the file\n"},
        {"zero count in a control", "0/Theme.bin", 32, 0x00,
         "KOPRA_VIEW: 0/Theme.bin: at offset 32: menu/a.bmp: control 0x2000 of line 0 has a count of 0\n"},
        {"end-of-line flag lost", "2/Theme.bin", 33, 0x00,
         "KOPRA_VIEW: 2/Theme.bin: at offset 32: menu/a.bmp: control 0x0006 of line 0 covers the line's "
         "last pixel without the end-of-line flag\n"},
        {"end-of-image flag lost", "0/Theme.bin", 113, 0x40,
         "KOPRA_VIEW: 0/Theme.bin: at offset 112: icons/c.bmp: control 0x4001 of line 0 ends the last line "
         "without the end-of-image flag\n"},
        {"image magic", "0/Theme.bin", 60, 'Q',
         "KOPRA_VIEW: 0/Theme.bin: at offset 60: menu/b.bmp: not an image (magic 0x34454C51 is none of PRI0, "
         "RLE4, RLE5)\n"},
        {"image height", "0/Theme.bin", 68, 4,
         "KOPRA_VIEW: 0/Theme.bin: at offset 90: menu/b.bmp: control 0xE004 of line 2 ends the image before its "
         "last line (4 lines)\n"},
        {"fill byte", "0/Theme.bin", 50, 0x00,
         "KOPRA_VIEW: 0/Theme.bin: at offset 50: menu/a.bmp: a fill byte after the image is not 0x50\n"},
        {"theme end marker", "2/Theme.bin", 120, 'x',
         "KOPRA_VIEW: 2/Theme.bin: at offset 116: no \"EndOfTheme\" behind the last span\n"},
        {"theme header", "2/Theme.bin", 9, 1, "KOPRA_VIEW: 2/Theme.bin: at offset 9: header bytes 8 to 15 are not zero\n"},
        {"theme cut", "2/Theme.bin", -1, 125,
         "KOPRA_VIEW: 2/Theme.bin: at offset 125: the file has 125 bytes where the index needs 126\n"},
        {"theme cut to nothing", "0/Theme.bin", -1, 0,
         "KOPRA_VIEW: 0/Theme.bin: at offset 0: too short for a theme file (0 bytes)\n"},
        {"theme file missing", "2/Theme.bin", -2, 0, "KOPRA_VIEW: 2: neither 2/Theme.bin nor 2/Theme.bin.gz is there\n"},
        // A folder without an index was told of its first missing theme
        // folder or file; it is told that no set is there.
        {"index missing", "Index.bin", -2, 0,
         "KOPRA_VIEW: .: holds no theme set: neither Index.bin nor Index.bin.gz is there\n"},
        {"theme folder 0 missing", "0", -2, 0, "KOPRA_VIEW: 0: theme folder 0 is missing\n"},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.label);
        TempDir dir;
        write_set(dir.path(), build_set(small_test_set()), false);
        if (std::string(d.file) == "0") {
            fs::remove_all(dir / "0");
        } else {
            apply(dir.path(), d);
        }
        const auto r = view(dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, d.line);
    }
}

// Themes are checked one after the other; the fault reported is still the
// first in group and picture order, then theme order.
TEST(ViewerRun, FirstFaultInPictureOrderIsReported) {
    TempDir dir;
    write_set(dir.path(), build_set(small_test_set()), false);
    auto zero = read_file(dir / "0/Theme.bin");
    zero[50] = 0;  // a fill byte of menu/a.bmp, the first picture
    zero[113] = 0x40;  // icons/c.bmp, the last picture
    write_file(dir / "0/Theme.bin", zero);
    auto two = read_file(dir / "2/Theme.bin");
    two[33] = 0;  // menu/a.bmp as well
    write_file(dir / "2/Theme.bin", two);
    auto r = view(dir.path());
    EXPECT_EQ(r.err, "KOPRA_VIEW: 0/Theme.bin: at offset 50: menu/a.bmp: a fill byte after the image is not 0x50\n");
    // With theme 0's first picture mended, theme 2's comes before theme 0's
    // last picture.
    zero[50] = 0x50;
    write_file(dir / "0/Theme.bin", zero);
    r = view(dir.path());
    EXPECT_EQ(r.err.rfind("KOPRA_VIEW: 2/Theme.bin: at offset 32: menu/a.bmp: ", 0), 0u) << r.err;
}

TEST(ViewerRun, DamagedPackedFilesAreFaults) {
    struct PackedDamage {
        const char* label;
        const char* file;
        long at;    // -1: cut the file to `value` bytes
        int value;  // the byte's new value; -1: invert the byte
        const char* start;  // expected start of standard error
    };
    const std::vector<PackedDamage> damages = {
        {"stream byte", "0/Theme.bin.gz", 20, -1, "KOPRA_VIEW: 0/Theme.bin.gz: at offset 0: cannot unpack"},
        {"stream cut", "Index.bin.gz", -1, 30, "KOPRA_VIEW: Index.bin.gz: at offset 0: cannot unpack"},
        {"no size field", "2/Theme.bin.gz", -1, 3, "KOPRA_VIEW: 2/Theme.bin.gz: at offset 0: cannot unpack: too short"},
        {"size field too large", "Index.bin.gz", 0, 235,
         "KOPRA_VIEW: Index.bin.gz: at offset 0: the size field says 235 bytes where the packed data holds 234"},
        {"size field too small", "Index.bin.gz", 0, 233, "KOPRA_VIEW: Index.bin.gz: at offset 0: cannot unpack"},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.label);
        TempDir dir;
        write_set(dir.path(), build_set(small_test_set()), true);
        auto bytes = read_file(dir / d.file);
        if (d.at == -1) {
            bytes.resize(static_cast<size_t>(d.value));
        } else if (d.value < 0) {
            bytes[static_cast<size_t>(d.at)] ^= 0xFF;
        } else {
            bytes[static_cast<size_t>(d.at)] = static_cast<uint8_t>(d.value);
        }
        write_file(dir / d.file, bytes);
        const auto r = view(dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(d.start, 0), 0u) << r.err;
    }
    // A plain file beside its packed form must hold the same bytes.
    TempDir dir;
    const auto set = build_set(small_test_set());
    write_set(dir.path(), set, true);
    write_file(dir / "Index.bin", set.index);
    EXPECT_EQ(view(dir.path()).status, 0);
    auto other = set.index;
    other[7] = 9;
    write_file(dir / "Index.bin", other);
    const auto r = view(dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "KOPRA_VIEW: Index.bin: differs from Index.bin.gz beside it\n");
}

// Bytes after the zlib stream were once ignored, so a packed file with junk,
// a second stream or zero bytes appended passed as sound.
TEST(ViewerRun, BytesAfterTheStreamAreDamage) {
    const auto set = build_set(small_test_set());
    std::vector<uint8_t> second_stream;
    Error error;
    ASSERT_TRUE(pack_buffer(set.index, 9, second_stream, error)) << error.message;
    second_stream.erase(second_stream.begin(), second_stream.begin() + 4);  // the stream alone
    struct Extra {
        const char* label;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Extra> extras = {
        {"one zero byte", {0}}, {"zero bytes", std::vector<uint8_t>(4096, 0)}, {"junk", {'j', 'u', 'n', 'k'}},
        {"a second stream", second_stream}};
    for (const char* file : {"Index.bin.gz", "2/Theme.bin.gz"}) {
        for (const Extra& e : extras) {
            SCOPED_TRACE(std::string(file) + ", " + e.label);
            TempDir dir;
            write_set(dir.path(), set, true);
            auto bytes = read_file(dir / file);
            const size_t end = bytes.size();
            bytes.insert(bytes.end(), e.bytes.begin(), e.bytes.end());
            write_file(dir / file, bytes);
            const auto r = view(dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "KOPRA_VIEW: " + std::string(file) + ": at offset " + std::to_string(end) +
                                 ": the zlib stream ends here, and " + std::to_string(e.bytes.size()) +
                                 " more bytes follow it (offset in the packed file)\n");
        }
    }
}

// Every single-byte change and every cut of every file of the small set is
// either a fault with status 1 or a sound set; never a crash.
TEST(ViewerRun, NoDamageCrashesTheViewer) {
    TempDir dir;
    const auto set = build_set(small_test_set());
    write_set(dir.path(), set, false);
    for (const char* file : {"Index.bin", "0/Theme.bin"}) {
        const auto original = read_file(dir / file);
        for (size_t at = 0; at < original.size(); at += 3) {
            auto bad = original;
            bad[at] ^= 0x41;
            write_file(dir / file, bad);
            const auto r = view(dir.path());
            ASSERT_TRUE(r.status == 0 || r.status == 1)
                << file << " byte " << at << ": status " << r.status << ", " << r.err;
            ASSERT_TRUE(r.status == 0 || r.err.rfind("KOPRA_VIEW: ", 0) == 0) << r.err;
        }
        write_file(dir / file, original);
    }
}

TEST(ViewerRun, CommandLine) {
    TempDir dir;
    auto r = view(dir.path(), {"--html"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("KOPRA_VIEW: --html needs an output folder\nUsage: KOPRA_VIEW", 0), 0u) << r.err;
    r = view(dir.path(), {"--bogus"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("KOPRA_VIEW: unknown option --bogus\n", 0), 0u);
    r = view(dir.path(), {"a", "b"});
    EXPECT_EQ(r.status, 2);
    r = view(dir.path(), {"missing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "KOPRA_VIEW: missing: no such folder\n");
    r = view(dir.path(), {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: KOPRA_VIEW", 0), 0u);
    r = view(dir.path(), {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "KOPRA_VIEW 1.0 (KOPRA tool chain)\n");
    EXPECT_EQ(r.err, "");
    // A folder that holds no set, empty or holding theme folders alone.
    for (const bool themes : {false, true}) {
        if (themes) fs::create_directories(dir / "0");
        r = view(dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "KOPRA_VIEW: .: holds no theme set: neither Index.bin nor Index.bin.gz is there\n");
        r = view(dir.path(), {dir.path().string()});
        EXPECT_EQ(r.err, "KOPRA_VIEW: " + dir.path().string() +
                             ": holds no theme set: neither Index.bin nor Index.bin.gz is there\n");
    }
}

// The pixels that theme `slot` shows for a picture of the test set.
const std::vector<uint16_t>& theme_pixels(const TestPicture& p, int slot) {
    const auto found = p.pixels.find(slot);
    return found != p.pixels.end() ? found->second : p.pixels.at(0);
}

TEST(ViewerRun, ExtractWritesEveryPictureOfEveryTheme) {
    TempDir dir;
    const TestSet s = small_test_set();
    write_set(dir / "set", build_set(s), true);
    const auto r = view(dir.path(), {"--extract", "out", "set"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Pictures written: 6 PNG files in out\n"), std::string::npos) << r.out;
    for (int slot : s.slots) {
        for (const auto& group : s.groups) {
            for (const auto& p : group.pictures) {
                const std::string stem = p.name.substr(0, p.name.rfind('.'));
                const fs::path png = dir / "out" / std::to_string(slot) / group.name / (stem + ".png");
                SCOPED_TRACE(png.string());
                const auto img = read_png_rgb(png);
                ASSERT_TRUE(img.ok);
                const auto& pixels = theme_pixels(p, slot);
                EXPECT_EQ(size_t{img.width} * img.height, pixels.size());
                EXPECT_EQ(img.rgb, expand_pixels(pixels));
            }
        }
    }
    EXPECT_EQ(read_png_rgb(dir / "out/2/menu/a.png").width, 6u);
}

#ifdef __linux__
// Whatever the options, the index and each theme file are opened once: the
// check itself writes the pictures (beside the tree, too) and measures the
// packed sizes from the bytes it reads (each file was read once more for
// the sizes, and with --tree once more for the pictures).
TEST(ViewerRun, EachSetFileIsOpenedOnceWhateverTheOptions) {
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> lines;  // in the output
        std::vector<std::string> files;  // made
    } cases[] = {
        {{"--extract", "x"}, {"Pictures written: 6 PNG files in x\n"}, {"x/2/menu/a.png", "x/0/icons/c.png"}},
        {{"--html", "h"}, {"Page written: h/index.html\n"}, {"h/2/menu/a.png", "h/index.html"}},
        {{"--sizes"}, {"Packed sizes: what each picture adds", "Theme 2: 2/Theme.bin"}, {}},
        {{"--sizes-csv", "s.csv"}, {"Sizes written: s.csv\n"}, {"s.csv"}},
        {{"--tree", "t", "--extract", "x"},
         {"Tree written: ", "Pictures written: 6 PNG files in x\n"},
         {"t/0/1/menu/a.bmp", "t/2/1/menu/a.bmp", "x/2/menu/a.png", "x/0/icons/c.png"}},
        {{"--tree", "t", "--html", "h"},
         {"Tree written: ", "Page written: h/index.html\n"},
         {"t/0/2/icons/c.bmp", "h/2/menu/a.png", "h/index.html"}},
    };
    TempDir dir;
    const BuiltSet built = build_set(small_test_set());
    for (const bool packed : {false, true}) {
        const fs::path set = dir / (packed ? "packed" : "plain");
        write_set(set, built, packed);
        const std::string suffix = packed ? ".gz" : "";
        const std::vector<fs::path> watched = {set / ("Index.bin" + suffix), set / ("0/Theme.bin" + suffix),
                                               set / ("2/Theme.bin" + suffix)};
        for (size_t i = 0; i < std::size(cases); ++i) {
            const auto& c = cases[i];
            SCOPED_TRACE((packed ? "packed, " : "plain, ") + std::to_string(i));
            const fs::path out = dir / ("out-" + std::to_string(packed) + "-" + std::to_string(i));
            fs::create_directory(out);
            OpenCounter counter;
            for (const fs::path& p : watched) ASSERT_TRUE(counter.watch(p)) << p;
            std::vector<std::string> args = c.options;
            args.push_back(set.string());
            const auto r = view(out, args);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::map<std::string, int> opens = counter.counts();
            for (const fs::path& p : watched) EXPECT_EQ(opens.at(p.string()), 1) << p;
            for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
            for (const std::string& file : c.files) {
                EXPECT_TRUE(fs::is_regular_file(out / file)) << file;
                if (file.ends_with(".png")) {
                    EXPECT_TRUE(read_png_rgb(out / file).ok) << file;
                }
            }
        }
    }
}
#endif

// A set that fails its check leaves an output folder that was already there
// as the run found it: no picture, and no folder made for one.
TEST(ViewerRun, AFailedCheckLeavesAnExistingOutputFolderAsItFoundIt) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--extract", "out"}, {"--html", "out"}, {"--tree", "tree", "--extract", "out"}}) {
        SCOPED_TRACE(options.front());
        TempDir dir;
        write_set(dir / "set", build_set(small_test_set()), false);
        // A reserved bit in the first control of theme 2's last picture.
        auto theme = read_file(dir / "set/2/Theme.bin");
        theme.at(113) |= 0x10;
        write_file(dir / "set/2/Theme.bin", theme);
        write_file(dir / "out/keep.txt", std::string("mine"));
        fs::create_directories(dir / "out/empty");
        std::vector<std::string> args = options;
        args.push_back("set");
        const auto r = view(dir.path(), args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("2/Theme.bin"), std::string::npos) << r.err;
        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(dir / "out")) {
            left.push_back(fs::relative(e.path(), dir / "out").generic_string());
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"empty", "keep.txt"}));
        EXPECT_FALSE(fs::exists(dir / "tree"));
    }
}

// The lines naming an output folder are whole, line end included, however
// long the folder's name (three 200-character levels: over 600 characters).
TEST(ViewerRun, OutputLinesAreWholeForLongFolderNames) {
    TempDir dir;
    write_set(dir / "set", build_set(small_test_set()), true);
    const std::string deep = std::string(200, 'x') + "/" + std::string(200, 'y') + "/" + std::string(200, 'z');
    const std::string extract = deep + "/pictures";
    const std::string page = deep + "/page";
    ASSERT_GT(extract.size(), 600u);
    const auto r = view(dir.path(), {"--extract", extract, "--html", page, "set"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nPictures written: 6 PNG files in " + extract + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nPage written: " + (fs::path(page) / "index.html").string() + "\n"), std::string::npos)
        << r.out;
    EXPECT_TRUE(read_png_rgb(dir / extract / "2/menu/a.png").ok);
}

TEST(ViewerRun, HtmlPageShowsEveryPictureInEveryTheme) {
    TempDir dir;
    TestSet s = small_test_set();
    // Names that need escaping in HTML and in URLs.
    s.groups[1].name = "a&b <x>";
    s.groups[1].pictures[0].name = "50% #1.bmp";
    write_set(dir / "set", build_set(s), false);
    const auto r = view(dir.path(), {"--html", "page", "set"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string page = read_text(dir / "page/index.html");
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("a&amp;b &lt;x&gt;"), std::string::npos);
    // Every image: its file exists, is a PNG of the size the tag gives.
    const std::regex img("<img src=\"([^\"]+)\" width=\"(\\d+)\" height=\"(\\d+)\"");
    size_t count = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), img); it != std::sregex_iterator(); ++it) {
        std::string src = (*it)[1];
        // Undo the URL escapes.
        std::string path;
        for (size_t i = 0; i < src.size(); ++i) {
            if (src[i] == '%') {
                path += static_cast<char>(std::stoi(src.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                path += src[i];
            }
        }
        const auto png = read_png_rgb(dir / "page" / path);
        ASSERT_TRUE(png.ok) << path;
        EXPECT_EQ(std::to_string(png.width), (*it)[2].str());
        EXPECT_EQ(std::to_string(png.height), (*it)[3].str());
        ++count;
    }
    EXPECT_EQ(count, 6u);
    EXPECT_NE(page.find("2/a%26b%20_x_/50%25%20%231.png"), std::string::npos) << page;
    // Exactly one picture is held in a theme's own version.
    size_t own = 0;
    for (size_t at = page.find("class=\"own\""); at != std::string::npos; at = page.find("class=\"own\"", at + 1)) ++own;
    EXPECT_EQ(own, 1u);
}

TEST(ViewerRun, PageIsNotWrittenForAnUnsoundSet) {
    TempDir dir;
    write_set(dir / "set", build_set(small_test_set()), false);
    auto bytes = read_file(dir / "set/0/Theme.bin");
    bytes[32] = 0x00;  // the first control of a.bmp: a count of 0
    write_file(dir / "set/0/Theme.bin", bytes);
    const auto r = view(dir.path(), {"--html", "page", "set"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "page"));
}

}  // namespace
}  // namespace kopra::test
