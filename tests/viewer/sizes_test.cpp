// KOPRA_VIEW --sizes and --sizes-csv: each picture's share of its packed
// theme file against the real packed files, the level found, the table and
// the CSV file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <regex>
#include <sstream>

#include "format/packed_file.h"
#include "set_builder.h"
#include "viewer/report.h"
#include "viewer/sizes.h"

namespace kopra::test {
namespace {

using viewer::SetSizes;

// Pixels of a few kinds that theme pictures have: flat areas, gradients,
// stripes with text-like detail, and photo-like noise.
std::vector<uint16_t> picture_pixels(int kind, int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint16_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint16_t v = 0;
            switch (kind) {
            case 0: v = static_cast<uint16_t>(0x1234 + seed); break;
            case 1: v = static_cast<uint16_t>(((y * 31 / h) << 11) | ((x * 63 / w) << 5)); break;
            case 2: v = ((x / 4 + y / 3) % 5 == 0 || rng() % 23 == 0) ? 0xFFFF : static_cast<uint16_t>(0x0841 * (seed % 7)); break;
            default: v = static_cast<uint16_t>(((x + y) * 97) ^ (rng() & 0x0F0F)); break;
            }
            px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = v;
        }
    }
    return px;
}

// Three themes, three groups, pictures of every kind; themes 1 and 2 hold
// their own versions of some.
TestSet generated_set() {
    TestSet s;
    s.slots = {0, 1, 2};
    uint32_t seed = 1;
    for (const char* group : {"icons", "menu", "wall"}) {
        TestGroup g{group, {}};
        for (int n = 0; n < 5; ++n, ++seed) {
            const int32_t w = 24 + 37 * n;
            const int32_t h = 16 + 23 * n;
            TestPicture p{"p" + std::to_string(n) + ".bmp", w, h, {}, {}, {}};
            p.pixels[0] = picture_pixels(static_cast<int>(seed % 4), w, h, seed);
            if (seed % 3 == 0) p.pixels[1] = picture_pixels(static_cast<int>((seed + 1) % 4), w, h, seed * 7);
            if (seed % 4 == 1) p.pixels[2] = picture_pixels(3, w, h, seed * 11);
            g.pictures.push_back(std::move(p));
        }
        s.groups.push_back(std::move(g));
    }
    return s;
}

// Writes the set with every file packed at `level`.
void write_packed_at(const fs::path& dir, const BuiltSet& set, int level) {
    auto put = [&](const fs::path& path, const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> gz;
        Error error;
        ASSERT_TRUE(pack_buffer(bytes, level, gz, error)) << error.message;
        write_file(fs::path(path.string() + PACKED_SUFFIX), gz);
    };
    put(dir / INDEX_FILE_NAME, set.index);
    for (const auto& [slot, bytes] : set.themes) put(dir / std::to_string(slot) / THEME_FILE_NAME, bytes);
}

struct Measured {
    viewer::ThemeSet set;
    std::vector<viewer::PictureReport> reports;
    SetSizes sizes;
};

Measured measure(const fs::path& dir) {
    Measured m;
    Error error;
    viewer::SizeMeter meter;
    EXPECT_TRUE(viewer::open_theme_set(dir, m.set, error, meter.index_visitor())) << error.message;
    EXPECT_TRUE(viewer::check_pictures(m.set, m.reports, error, {}, meter.theme_visitor(m.set))) << error.message;
    EXPECT_TRUE(meter.finish(m.set, m.reports, m.sizes, error)) << error.message;
    return m;
}

// The packed size of the first `bytes` of a file: what the file costs up to
// there, measured without the walk.
uint64_t packed_prefix(const std::vector<uint8_t>& file, uint64_t bytes, int level) {
    std::vector<uint8_t> packed;
    Error error;
    EXPECT_TRUE(pack_buffer(std::span<const uint8_t>(file).first(bytes), level, packed, error));
    return packed.size();
}

TEST(Sizes, FiguresAddUpToThePackedFilesAndFollowTheirGrowth) {
    const BuiltSet built = build_set(generated_set());
    for (const int level : {9, 1, 12, -1}) {  // -1: plain files, measured as they would pack at 9
        SCOPED_TRACE(level);
        TempDir dir;
        if (level < 0) {
            write_set(dir.path(), built, false);
        } else {
            write_packed_at(dir.path(), built, level);
        }
        const Measured m = measure(dir.path());
        ASSERT_EQ(m.sizes.themes.size(), 3u);
        const int made_at = level < 0 ? 9 : level;
        for (const viewer::ThemeSizes& theme : m.sizes.themes) {
            SCOPED_TRACE(theme.slot);
            const std::vector<uint8_t>& file = built.themes.at(theme.slot);
            const uint64_t real = level < 0 ? packed_prefix(file, file.size(), 9)
                                            : file_size(dir / std::to_string(theme.slot) / "Theme.bin.gz");
            EXPECT_EQ(theme.file_size, real);
            // The figures add up to the packed file: well within 3 %, exactly.
            EXPECT_EQ(theme.measured(), real);
            ASSERT_EQ(theme.pictures.size(), 15u);
            // And they follow the file's growth: up to the end of each group, the
            // header's and the pictures' figures come within 3 % of the file of
            // what packing the file only that far gives.
            uint64_t sum = theme.header;
            uint64_t end = FILE_HEADER_SIZE;
            for (size_t n = 0; n < theme.pictures.size(); ++n) {
                sum += theme.pictures[n].packed;
                end += theme.pictures[n].span;
                if (n % 5 != 4) continue;
                const double prefix = static_cast<double>(packed_prefix(file, end, made_at));
                EXPECT_NEAR(static_cast<double>(sum), prefix, 0.03 * static_cast<double>(real)) << "group " << n / 5;
            }
            for (const viewer::PictureSize& p : theme.pictures) EXPECT_GT(p.packed, 0u);
        }
        // Own versions: theme 0 owns all; themes 1 and 2 the pictures they replace.
        const TestSet s = generated_set();
        size_t n = 0;
        for (const TestGroup& g : s.groups) {
            for (const TestPicture& p : g.pictures) {
                EXPECT_TRUE(m.sizes.themes[0].pictures[n].own);
                EXPECT_EQ(m.sizes.themes[1].pictures[n].own, p.pixels.count(1) == 1) << p.name;
                EXPECT_EQ(m.sizes.themes[2].pictures[n].own, p.pixels.count(2) == 1) << p.name;
                ++n;
            }
        }
        const std::string table = viewer::format_sizes(m.set, m.sizes);
        EXPECT_NE(table.find(level < 0 ? "not packed: measured as it would pack at level 9\n"
                                       : "measured from the packed file\n"),
                  std::string::npos);
    }
}

// The check hands each file over as it read it, for the sizes to be
// measured without reading it again: the unpacked bytes, and a packed
// file's own bytes (a plain file has none). A visitor that fails stops the
// check with its error.
TEST(Sizes, TheCheckHandsEachFileOverAsItReadIt) {
    const BuiltSet built = build_set(small_test_set());
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "plain");
        TempDir dir;
        write_set(dir.path(), built, packed);
        const std::string suffix = packed ? ".gz" : "";
        std::vector<std::string> seen;
        const auto as_read = [&](const viewer::SetFileRead& read, const std::vector<uint8_t>& unpacked,
                                 const std::string& name) {
            EXPECT_EQ(read.shown, name + suffix);
            EXPECT_TRUE(std::ranges::equal(read.bytes, unpacked)) << name;
            if (packed) {
                EXPECT_TRUE(std::ranges::equal(read.packed, read_file(dir / (name + suffix)))) << name;
            } else {
                EXPECT_TRUE(read.packed.empty()) << name;
            }
            seen.push_back(read.shown);
        };
        viewer::ThemeSet set;
        Error error;
        const viewer::SetFileVisitor index = [&](const viewer::SetFileRead& read, Error&) {
            as_read(read, built.index, "Index.bin");
            return true;
        };
        ASSERT_TRUE(viewer::open_theme_set(dir.path(), set, error, index)) << error.message;
        const viewer::ThemeFileVisitor theme = [&](size_t t, const viewer::SetFileRead& read, Error&) {
            const int slot = set.themes[t].slot;
            as_read(read, built.themes.at(slot), std::to_string(slot) + "/Theme.bin");
            return true;
        };
        std::vector<viewer::PictureReport> reports;
        ASSERT_TRUE(viewer::check_pictures(set, reports, error, {}, theme)) << error.message;
        EXPECT_EQ(seen, (std::vector<std::string>{"Index.bin" + suffix, "0/Theme.bin" + suffix, "2/Theme.bin" + suffix}));

        const viewer::ThemeFileVisitor stop = [&](size_t t, const viewer::SetFileRead&, Error& e) {
            if (t == 1) e = Error(ErrorKind::io, "stopped here", "2/Theme.bin");
            return t != 1;
        };
        EXPECT_FALSE(viewer::check_pictures(set, reports, error, {}, stop));
        EXPECT_EQ(error.to_line("KOPRA_VIEW"), "KOPRA_VIEW: 2/Theme.bin: stopped here");
    }
}

RunResult view(const fs::path& cwd, const std::vector<std::string>& args) {
    return run_program(bin_path("KOPRA_VIEW"), args, cwd);
}

TEST(SizesRun, TableAndCsvOfTheSmallSet) {
    TempDir dir;
    write_set(dir.path(), build_set(small_test_set()), true);
    const auto r = view(dir.path(), {"--sizes", "--sizes-csv", "sizes.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The summary comes first, as without the option.
    EXPECT_EQ(r.out.find("Theme set in .\n"), 0u);
    EXPECT_NE(r.out.find("Sound: 2 themes, 2 groups, 3 pictures\n"), std::string::npos);
    EXPECT_NE(r.out.find("Sizes written: sizes.csv\n"), std::string::npos);

    const std::string csv = read_text(dir / "sizes.csv");
    std::vector<std::string> rows;
    for (size_t at = 0; at < csv.size();) {
        const size_t end = csv.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "every row ends in CR LF";
        rows.push_back(csv.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], "theme,group,picture,width,height,own,span,packed");
    const char* const fixed[] = {"0,menu,a.bmp,5,2,1,44,", "0,menu,b.bmp,4,3,1,36,", "0,icons,c.bmp,1,1,1,20,",
                                 "2,menu,a.bmp,6,2,1,44,", "2,menu,b.bmp,4,3,0,36,", "2,icons,c.bmp,1,1,0,20,"};
    for (size_t i = 0; i < 6; ++i) {
        const std::string& row = rows[i + 1];
        ASSERT_EQ(row.rfind(fixed[i], 0), 0u) << row;
        const std::string packed = row.substr(std::string(fixed[i]).size());
        ASSERT_TRUE(std::regex_match(packed, std::regex("[1-9][0-9]*"))) << row;
        // The table shows the same figure, right-aligned before its readable form.
        const std::string slot(1, row[0]);
        const std::string name = row.substr(row.find(',', 2) + 1, 5);
        EXPECT_TRUE(std::regex_search(r.out, std::regex(name + R"(\s+\d+ x \d+\s+(own|theme 0)\s+\d+\s+)" + packed +
                                                         R"(\s+)" + packed + " B\n")))
            << name << " " << packed << "\n" << r.out;
    }
    EXPECT_NE(r.out.find("Theme 2: 2/Theme.bin.gz, "), std::string::npos);
    EXPECT_NE(r.out.find("The 6 pictures that add the most:\n"), std::string::npos);
}

TEST(SizesRun, CsvQuotesNamesThatNeedItAndIsWrittenWholeOrNotAtAll) {
    EXPECT_EQ(viewer::csv_field("plain.bmp"), "plain.bmp");
    EXPECT_EQ(viewer::csv_field("a,b"), "\"a,b\"");
    EXPECT_EQ(viewer::csv_field("say \"hi\".bmp"), "\"say \"\"hi\"\".bmp\"");
    EXPECT_EQ(viewer::csv_field("two\nlines"), "\"two\nlines\"");
    EXPECT_EQ(viewer::csv_field("cr\r"), "\"cr\r\"");
    // Formula injection: a name a spreadsheet would run as a formula keeps a
    // leading apostrophe (the CSV once held "=HYPERLINK(...)" as it was).
    const std::pair<std::string, std::string> formula_like[] = {
        {"=1+1", "'=1+1"},          {"+41.bmp", "'+41.bmp"}, {"-x.bmp", "'-x.bmp"},
        {"@sum.bmp", "'@sum.bmp"},  {"\tx", "'\tx"},        {"\rx", "\"'\rx\""},
        {"=a,b", "\"'=a,b\""},       {"a=b", "a=b"},          {"x-", "x-"},
        {"", ""},
    };
    for (const auto& [name, field] : formula_like) EXPECT_EQ(viewer::csv_field(name), field) << name;

    TempDir dir;
    TestSet s = small_test_set();
    s.groups[0].name = "a,b";
    s.groups[0].pictures[1].name = "say \"hi\".bmp";
    s.groups[1].name = "=cmd";
    s.groups[1].pictures[0].name = "two\nlines.bmp";
    write_set(dir / "set", build_set(s), false);
    auto r = view(dir.path(), {"--sizes-csv", "out.csv", "set"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string csv = read_text(dir / "out.csv");
    EXPECT_NE(csv.find("\r\n0,\"a,b\",\"say \"\"hi\"\".bmp\",4,3,1,36,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\n2,'=cmd,\"two\nlines.bmp\",1,1,0,20,"), std::string::npos) << csv;
    EXPECT_EQ(csv.find(",=cmd,"), std::string::npos) << csv;

    // A folder that is not there: the run fails naming the file, and leaves nothing.
    r = view(dir.path(), {"--sizes-csv", "missing/out.csv", "set"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing/out.csv"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // An unsound set writes no CSV file.
    fs::remove(dir / "set" / "2" / "Theme.bin");
    r = view(dir.path(), {"--sizes-csv", "bad.csv", "set"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "bad.csv"));
    // A missing file name is a usage error.
    r = view(dir.path(), {"set", "--sizes-csv"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("KOPRA_VIEW: --sizes-csv needs a file name\nUsage: KOPRA_VIEW", 0), 0u) << r.err;
}

}  // namespace
}  // namespace kopra::test
