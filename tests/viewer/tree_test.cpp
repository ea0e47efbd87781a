// KOPRA_VIEW --tree: the planned layout and names, and round trips through
// the real programs (pack a tree, write its tree back, pack that, compare the
// packed files byte for byte), and the runs that must write nothing.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <sstream>

#include "packager/picture/load_picture.h"
#include "platform/cleanup.h"
#include "platform/file_identity.h"
#include "set_builder.h"
#include "support/png_maker.h"
#include "viewer/tree.h"

namespace kopra::test {
namespace {

using viewer::IndexFile;
using viewer::IndexGroup;
using viewer::IndexPicture;
using viewer::TreePlan;

IndexFile index_of(const std::vector<std::pair<std::string, std::vector<std::string>>>& groups) {
    IndexFile index;
    for (const auto& [name, pictures] : groups) {
        IndexGroup group;
        group.name = name;
        for (const std::string& p : pictures) group.pictures.push_back(IndexPicture{p, 0, 16});
        index.picture_count += pictures.size();
        index.groups.push_back(std::move(group));
    }
    return index;
}

std::vector<std::string> planned_files(const TreePlan& plan) {
    std::vector<std::string> out;
    for (const auto& group : plan.files) {
        for (const viewer::TreeFile& f : group) {
            std::string path;
            for (const std::string& part : f.parts) path += (path.empty() ? "" : "/") + part;
            out.push_back(path);
        }
    }
    return out;
}

const std::string LONG39 = "a_picture_name_that_fills_all_39_bytes_";  // 39 bytes, no suffix
const std::string LONG_GROUP = "long_group_";                          // 11 bytes

struct LayoutCase {
    const char* label;
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    std::vector<std::string> files;  // theme 0's, in index order
    bool ordered;
    bool png;
};

// Where the plan puts each picture; KOPRA's own walk of that layout (the
// packager's listing order) must give back the index.
TEST(TreePlan, LaysOutFoldersSoThatKopraWalksTheIndexOrder) {
    const LayoutCase cases[] = {
        {"groups and pictures already in listing order, group 0 in the theme folder",
         {{"icons", {"a.bmp", "b.bmp"}}, {"0", {"logo.bmp"}}, {"menu", {"x.bmp"}}},
         {"icons/a.bmp", "icons/b.bmp", "logo.bmp", "menu/x.bmp"}, false, false},
        {"groups out of listing order share ordering folders while their names rise",
         {{"menu", {"x.bmp"}}, {"zoo", {"z.bmp"}}, {"icons", {"a.bmp"}}, {"0", {"logo.bmp"}}},
         {"1/menu/x.bmp", "1/zoo/z.bmp", "2/icons/a.bmp", "3/0/logo.bmp"}, true, false},
        {"pictures of one group out of order, repeated, equal but for case",
         {{"icons", {"b.bmp", "a.bmp", "a.bmp", "A.bmp", "c.bmp"}}},
         {"1/icons/b.bmp", "2/icons/a.bmp", "3/icons/a.bmp", "4/icons/A.bmp", "4/icons/c.bmp"}, true, false},
        {"a cut picture name gets its suffix back; a repeated full group name gets a mark",
         {{LONG_GROUP, {LONG39}}, {LONG_GROUP, {"b.png"}}},
         {LONG_GROUP + "/" + LONG39 + ".bmp", LONG_GROUP + "~2/b.png"}, false, true},
        {"a group folder may not take the place of the theme file",
         {{"THEME.BIN", {"a.bmp"}}},
         {"1/THEME.BIN/a.bmp"}, true, false},
        {"more than nine ordering folders have names of one width",
         {{"j", {"a.bmp"}}, {"i", {"a.bmp"}}, {"h", {"a.bmp"}}, {"g", {"a.bmp"}}, {"f", {"a.bmp"}},
          {"e", {"a.bmp"}}, {"d", {"a.bmp"}}, {"c", {"a.bmp"}}, {"b", {"a.bmp"}}, {"a", {"a.bmp"}}},
         {"01/j/a.bmp", "02/i/a.bmp", "03/h/a.bmp", "04/g/a.bmp", "05/f/a.bmp", "06/e/a.bmp", "07/d/a.bmp",
          "08/c/a.bmp", "09/b/a.bmp", "10/a/a.bmp"},
         true, false},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.label);
        const IndexFile index = index_of(c.groups);
        TreePlan plan;
        Error error;
        ASSERT_TRUE(viewer::plan_tree(index, false, plan, error)) << error.message;
        EXPECT_EQ(planned_files(plan), c.files);
        EXPECT_EQ(plan.ordered, c.ordered);
        EXPECT_EQ(plan.png, c.png);

        // KOPRA meets the files in index order, each group's pictures in
        // its folder of the group's name.
        std::vector<viewer::TreeFile> all;
        for (const auto& group : plan.files) all.insert(all.end(), group.begin(), group.end());
        std::vector<std::string> walked;
        size_t g = 0, p = 0;
        for (const auto& w : viewer::walk_like_kopra(all)) {
            walked.push_back(w.path);
            while (g < c.groups.size() && p == c.groups[g].second.size()) ++g, p = 0;
            if (g == c.groups.size()) break;  // more files than pictures: the comparison below fails
            EXPECT_EQ(w.group.substr(0, 11), c.groups[g].first) << w.path;
            EXPECT_EQ(w.file.substr(0, 39), c.groups[g].second[p++]) << w.path;
        }
        EXPECT_EQ(walked, c.files);
    }
}

struct RefusalCase {
    const char* label;
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    bool windows;
    std::string path;    // "" when the plan must succeed
    std::string reason;  // part of the message
};

TEST(TreePlan, RefusesWhatCannotComeBackAndNothingElse) {
    const RefusalCase cases[] = {
        {"a short name that no picture file has", {{"g", {"notes.txt"}}}, false, "g/notes.txt",
         "ends neither in \"bmp\" nor in \"png\""},
        {"a group name of dots alone", {{"...", {"a.bmp"}}}, false, "...", "dots alone"},
        {"two groups of one short name", {{"g", {"a.bmp"}}, {"h", {"b.bmp"}}, {"g", {"c.bmp"}}}, false, "g",
         "two groups of this name"},
        {"a backslash on Windows", {{"g", {"a\\b.bmp"}}}, true, "g/a\\b.bmp", "holds a \"\\\""},
        {"a colon on Windows", {{"g:h", {"a.bmp"}}}, true, "g:h", "holds a \":\""},
        {"a trailing dot on Windows", {{"g.", {"a.bmp"}}}, true, "g.", "ends in a dot or a space"},
        {"a device name on Windows", {{"g", {"con.bmp"}}}, true, "g/con.bmp", "device"},
        {"no picture at all", {}, false, "", "holds no picture"},
        // Accepted: what only Windows refuses, elsewhere; names equal but
        // for case, which lie in folders of their own.
        {"a backslash elsewhere", {{"g", {"a\\b.bmp"}}, {"g:h.", {"con.bmp"}}}, false, "", ""},
        {"names equal but for case on Windows", {{"G", {"a.bmp"}}, {"g", {"A.bmp", "a.bmp"}}}, true, "", ""},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.label);
        TreePlan plan;
        Error error;
        const bool planned = viewer::plan_tree(index_of(c.groups), c.windows, plan, error);
        if (c.reason.empty()) {
            EXPECT_TRUE(planned) << error.message;
            continue;
        }
        ASSERT_FALSE(planned);
        EXPECT_EQ(error.path, c.path);
        EXPECT_NE(error.message.find(c.reason), std::string::npos) << error.message;
    }
}

// A BMP written for the tree reads back in KOPRA's reader as the same
// 5-6-5 values, whatever the row padding.
TEST(TreeBmp, HoldsTheExactPixels) {
    for (int32_t width : {1, 2, 3, 7}) {
        std::vector<uint16_t> pixels;
        for (int32_t i = 0; i < width * 3; ++i) pixels.push_back(static_cast<uint16_t>(0x1234 * (i + 1) + 0x0F0F));
        std::vector<uint8_t> file;
        viewer::make_bmp565(width, 3, pixels, file);
        Picture picture;
        Error error;
        ASSERT_TRUE(load_picture(file, "p.bmp", false, PictureOptions{}, picture, error)) << error.message;
        const auto body = picture.image_body();
        ASSERT_EQ(body.size(), pixels.size() * 2);
        for (size_t i = 0; i < pixels.size(); ++i) EXPECT_EQ(load_le16(&body[2 * i]), pixels[i]) << width << " " << i;
    }
}

// ---- Round trips through the real programs --------------------------------

Rgb colour_at(int seed, int x, int y) {
    return Rgb{static_cast<uint8_t>(seed * 37 + x * 9), static_cast<uint8_t>(seed * 11 + y * 13),
               static_cast<uint8_t>((x * y + seed * 5) & 0xFF)};
}

void put_bmp(const fs::path& path, int seed, int32_t width = 12, int32_t height = 8) {
    write_file(path, make_bmp24(width, height, [&](int x, int y) { return colour_at(seed, x, y); }));
}

// A 24-bit BMP as a common image editor (ImageMagick, by default) saves it:
// a 124-byte info header (BITMAPV5HEADER) with compression 0, the colour
// masks filled in all the same, the sRGB colour space, 72 dots per inch
// and the "pictures" rendering intent; rows bottom-up. pixel(x, y) as for
// make_bmp24.
template <class PixelFn>
std::vector<uint8_t> make_editor_bmp24(int32_t width, int32_t height, PixelFn pixel) {
    constexpr uint32_t HEADERS = 14 + 124;
    const size_t row_len = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    const size_t pixels = row_len * static_cast<size_t>(height);
    std::vector<uint8_t> f(HEADERS + pixels, 0);
    f[0] = 'B';
    f[1] = 'M';
    store_le32(&f[2], static_cast<uint32_t>(f.size()));
    store_le32(&f[10], HEADERS);
    uint8_t* h = &f[14];
    store_le32(h + 0, 124);
    store_le32(h + 4, static_cast<uint32_t>(width));
    store_le32(h + 8, static_cast<uint32_t>(height));
    store_le16(h + 12, 1);
    store_le16(h + 14, 24);
    store_le32(h + 16, 0);  // no compression
    store_le32(h + 20, static_cast<uint32_t>(pixels));
    store_le32(h + 24, 2835);  // 72 dots per inch
    store_le32(h + 28, 2835);
    store_le32(h + 40, 0x00FF0000);  // red, green, blue masks
    store_le32(h + 44, 0x0000FF00);
    store_le32(h + 48, 0x000000FF);
    store_le32(h + 56, 0x73524742);  // colour space "sRGB"
    store_le32(h + 108, 4);          // intent: pictures
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = &f[HEADERS + static_cast<size_t>(height - 1 - y) * row_len];
        for (int32_t x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            row[x * 3] = c.b;
            row[x * 3 + 1] = c.g;
            row[x * 3 + 2] = c.r;
        }
    }
    return f;
}

// A 24-bit BMP of `height` rows of no pixels.
void put_empty_bmp(const fs::path& path, int32_t height) {
    BmpFields fields;
    fields.width = 0;
    fields.height = height;
    write_file(path, make_bmp(fields));
}

#if defined(KOPRA_HAS_PNG)
void put_png(const fs::path& path, int seed, bool translucent = false) {
    write_file(path, make_png_rgb(10, 6, translucent, [&](uint32_t x, uint32_t y) {
                   const Rgb c = colour_at(seed, static_cast<int>(x), static_cast<int>(y));
                   return std::array<uint16_t, 4>{c.r, c.g, c.b, static_cast<uint16_t>(x == 2 ? 100 : 255)};
               }));
}
#endif

struct RoundTrip {
    const char* label;
    std::function<void(const fs::path&)> make;  // the source tree's theme folders
    std::vector<std::string> options;           // KOPRA's options for the source
    std::string written_options;                // KOPRA.txt's first line
    bool max = false;                           // pack both with --max
};

std::vector<std::string> split_words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string first_line(const fs::path& path) {
    const std::string text = read_text(path);
    return text.substr(0, text.find('\n'));
}

RunResult kopra(const fs::path& where, std::vector<std::string> options) {
    return run_program(bin_path("KOPRA"), options, where);
}

std::vector<RoundTrip> round_trips() {
    std::vector<RoundTrip> cases;
    cases.push_back({"the bundled sample", [](const fs::path& src) {
                         fs::copy(fs::path(KOPRA_SOURCE_DIR) / "examples" / "sample", src,
                                  fs::copy_options::recursive);
                     }, {}, "--modern"});
    cases.push_back({"folders of one name in several places, group 0 at two depths", [](const fs::path& src) {
                         put_bmp(src / "0/b/icons/a.bmp", 1);
                         put_bmp(src / "0/a/icons/z.bmp", 2);
                         put_bmp(src / "0/icons/m.bmp", 3);
                         put_bmp(src / "0/top.bmp", 4);
                         put_bmp(src / "0/x/0/deep.bmp", 5);
                         put_bmp(src / "0/x/icons/a.bmp", 6);
                         put_bmp(src / "0/Alpha.bmp", 7);
                         put_bmp(src / "0/_sel.bmp", 8);
                         put_empty_bmp(src / "0/x/empty.bmp", 3);
                         put_bmp(src / "1/b/icons/a.bmp", 9, 20, 3);  // own, of another size
                         put_bmp(src / "1/top.bmp", 10);
                         put_bmp(src / "1/x/0/deep.bmp", 11);
                     }, {}, "--modern"});
    cases.push_back({"names longer than the index keeps", [](const fs::path& src) {
                         const std::string stem(45, 'n');
                         put_bmp(src / "0/long_group_name_one" / (stem + "_first.bmp"), 1);
                         put_bmp(src / "0/long_group_name_one" / (stem + "_second.bmp"), 2);
                         put_bmp(src / "0/long_group_name_two" / "cut_before_its_suffix_here_123456789.bmp", 3);
                         put_bmp(src / "0/long_group_name_two" / "b.bmp", 4);
                         put_bmp(src / "0/long_group_name_two" / (std::string(37, 'c') + ".bmp"), 5);
                         put_bmp(src / "2/long_group_name_one" / (stem + "_second.bmp"), 6);
                     }, {}, "--modern"});
    cases.push_back({"ten themes with overrides of other sizes and in other cases", [](const fs::path& src) {
                         put_bmp(src / "0/Icons/Home.bmp", 1);
                         put_bmp(src / "0/Icons/mail.bmp", 2);
                         put_bmp(src / "0/menu/back.bmp", 3);
                         put_bmp(src / "0/logo.bmp", 4);
                         for (int t = 1; t <= 9; ++t) {
                             const fs::path theme = src / std::to_string(t);
                             fs::create_directories(theme);
                             if (t % 3 == 0) put_bmp(theme / "ICONS/home.bmp", 10 + t, 12 + t, 8);
                             if (t % 3 == 1) put_bmp(theme / "Menu/Back.bmp", 20 + t);
                             if (t % 2 == 0) put_bmp(theme / "LOGO.bmp", 30 + t, 5, 5);
                         }
                     }, {}, "--modern"});
    cases.push_back({"--raw", [](const fs::path& src) {
                         put_bmp(src / "0/g/a.bmp", 1, 3, 3);
                         put_bmp(src / "0/g/b.bmp", 2, 5, 1);
                         put_empty_bmp(src / "0/g/c.bmp", 2);
                         put_bmp(src / "1/g/b.bmp", 3, 7, 2);
                     }, {"--raw"}, "--raw --modern"});
    cases.push_back({"--dither", [](const fs::path& src) {
                         put_bmp(src / "0/g/a.bmp", 1, 40, 20);
                         put_bmp(src / "0/g/b.bmp", 2);
                         put_bmp(src / "3/g/a.bmp", 3, 40, 20);
                     }, {"--dither"}, "--modern"});
    cases.push_back({"--max", [](const fs::path& src) {
                         put_bmp(src / "0/menu/z.bmp", 1, 30, 30);
                         put_bmp(src / "0/icons/a.bmp", 2);
                     }, {"--max"}, "--modern", true});
#if defined(KOPRA_HAS_PNG)
    cases.push_back({"--modern with PNG and BMP sources, --matte", [](const fs::path& src) {
                         put_png(src / "0/g/a.png", 1);
                         put_png(src / "0/g/glass.png", 2, true);
                         put_bmp(src / "0/g/b.bmp", 3);
                         put_png(src / "0/h/c.png", 4);
                         put_png(src / "1/G/A.png", 5, true);
                     }, {"--modern", "--matte", "203040"}, "--modern"});
    cases.push_back({"--raw --modern", [](const fs::path& src) {
                         put_png(src / "0/g/a.png", 1);
                         put_bmp(src / "0/g/b.bmp", 2);
                     }, {"--raw", "--modern"}, "--raw --modern"});
#endif
    return cases;
}

std::vector<std::string> set_files(const fs::path& dir) {
    std::vector<std::string> names{"Index.bin.gz"};
    for (int t = 0; t < 10; ++t) {
        if (fs::exists(dir / std::to_string(t))) names.push_back(std::to_string(t) + "/Theme.bin.gz");
    }
    return names;
}

TEST(TreeRun, PacksBackIntoTheSameFiles) {
    for (const RoundTrip& c : round_trips()) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const fs::path src = dir / "src";
        c.make(src);
        const RunResult first = kopra(src, c.options);
        ASSERT_EQ(first.status, 0) << first.out << first.err;

        const RunResult tree = run_program(bin_path("KOPRA_VIEW"), {"--tree", "tree", "src"}, dir.path());
        ASSERT_EQ(tree.status, 0) << tree.err;
        EXPECT_EQ(tree.err, "");
        EXPECT_NE(tree.out.find("Sound: "), std::string::npos) << tree.out;
        EXPECT_NE(tree.out.find("Tree written: "), std::string::npos) << tree.out;
        EXPECT_EQ(first_line(dir / "tree" / "KOPRA.txt"), c.written_options);

        std::vector<std::string> again = split_words(first_line(dir / "tree" / "KOPRA.txt"));
        if (c.max) again.push_back("--max");
        const RunResult second = kopra(dir / "tree", again);
        ASSERT_EQ(second.status, 0) << second.out << second.err;
        const auto files = set_files(src);
        EXPECT_EQ(set_files(dir / "tree"), files);
        for (const std::string& f : files) {
            EXPECT_TRUE(read_file(src / f) == read_file(dir / "tree" / f)) << f << " differs";
        }
    }
}

// The edit the tree is written for: a picture saved over one of the tree's
// by a common image editor, whose BMP has a 124-byte header, then KOPRA with
// KOPRA.txt's options. Those options once left out --modern, and the edited
// picture was refused. The edited set holds the new pixels exactly as a
// 40-byte BMP of them gives, and its other files are unchanged.
TEST(TreeRun, APictureSavedByAnImageEditorPacksWithTheTreesOptions) {
    const auto edited = [](int x, int y) { return colour_at(9, y, x); };
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "--raw" : "encoded");
        TempDir dir;
        put_bmp(dir / "src/0/menu/button.bmp", 1);
        put_bmp(dir / "src/0/icons/home.bmp", 2);
        put_bmp(dir / "src/1/icons/home.bmp", 3);
        const std::vector<std::string> options = raw ? std::vector<std::string>{"--raw"} : std::vector<std::string>{};
        ASSERT_EQ(kopra(dir / "src", options).status, 0);
        const RunResult tree = run_program(bin_path("KOPRA_VIEW"), {"--tree", "tree", "src"}, dir.path());
        ASSERT_EQ(tree.status, 0) << tree.err;
        const std::vector<uint8_t> before_1 = read_file(dir / "src" / "1" / "Theme.bin.gz");

        write_file(dir / "tree/0/menu/button.bmp", make_editor_bmp24(12, 8, edited));
        const RunResult packed = kopra(dir / "tree", split_words(first_line(dir / "tree" / "KOPRA.txt")));
        EXPECT_EQ(packed.status, 0) << packed.out << packed.err;
        EXPECT_EQ(packed.err, "");
        EXPECT_NE(packed.out.find("Success: Zip file is created!!"), std::string::npos) << packed.out;
        const RunResult view = run_program(bin_path("KOPRA_VIEW"), {"tree"}, dir.path());
        EXPECT_EQ(view.status, 0) << view.err;

        // The same edit saved as a plain 40-byte BMP packs into the same files.
        write_file(dir / "src/0/menu/button.bmp", make_bmp24(12, 8, edited));
        ASSERT_EQ(kopra(dir / "src", options).status, 0);
        for (const std::string& f : set_files(dir / "src")) {
            EXPECT_TRUE(read_file(dir / "src" / f) == read_file(dir / "tree" / f)) << f << " differs";
        }
        EXPECT_FALSE(before_1 == read_file(dir / "src" / "1" / "Theme.bin.gz"));  // the edit is in every theme file
    }
}

// Theme 0 holds every picture, the others only their own; the index order
// comes back through the folders even where KOPRA met the pictures apart.
TEST(TreeRun, OtherThemesHoldOnlyTheirOwnPictures) {
    TempDir dir;
    put_bmp(dir / "src/0/menu/a.bmp", 1);
    put_bmp(dir / "src/0/icons/b.bmp", 2);
    put_bmp(dir / "src/2/icons/b.bmp", 3);
    put_bmp(dir / "src/2/menu/a.bmp", 1);  // the same picture as theme 0's
    ASSERT_EQ(kopra(dir / "src", {}).status, 0);
    const RunResult tree = run_program(bin_path("KOPRA_VIEW"), {"--tree", "out", "src"}, dir.path());
    ASSERT_EQ(tree.status, 0) << tree.err;
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir / "out")) {
        if (e.is_regular_file()) files.push_back(fs::relative(e.path(), dir / "out").generic_string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"0/icons/b.bmp", "0/menu/a.bmp", "2/icons/b.bmp", "KOPRA.txt"}));
    EXPECT_NE(tree.out.find("Tree written: 3 picture files in out; pack it with: KOPRA --modern\n"), std::string::npos)
        << tree.out;
}

// ---- Runs that write nothing ----------------------------------------------

struct NothingWritten {
    const char* label;
    std::function<TestSet()> set;
    std::function<void(const fs::path&)> damage;  // of the written set, or nothing
    std::string line;                              // standard error, the set's folder as "set"
};

TestSet one_picture_set(const std::string& group, const std::string& name) {
    TestSet s;
    TestPicture p{name, 2, 1, {}, {}, {}};
    p.pixels[0] = {0x1234, 0x4321};
    s.groups = {{group, {p}}};
    return s;
}

TEST(TreeRun, WritesNothingForAFaultOrARefusal) {
    const NothingWritten cases[] = {
        {"a damaged theme file: the plain run's fault", [] { return one_picture_set("g", "a.bmp"); },
         [](const fs::path& set) {
             auto bytes = read_file(set / "0/Theme.bin");
             bytes[16] = 'X';
             write_file(set / "0/Theme.bin", bytes);
         },
         "KOPRA_VIEW: 0/Theme.bin: at offset 16"},
        {"a stored name no picture file can have", [] { return one_picture_set("g", "notes.txt"); }, nullptr,
         "KOPRA_VIEW: g/notes.txt: the name ends neither in \"bmp\" nor in \"png\""},
        {"a group name of dots alone", [] { return one_picture_set("...", "a.bmp"); }, nullptr,
         "KOPRA_VIEW: ...: cannot be a folder name: a name of dots alone, which no file can have"},
        {"an RLE4 image that KOPRA would encode otherwise",
         [] {
             TestSet s = one_picture_set("g", "a.bmp");
             // Two equal pixels as a repeat: KOPRA repeats only runs of three.
             s.groups[0].pictures[0].images[0] = make_repeat_rle4(2, 1, [](int32_t) { return uint16_t{7}; });
             return s;
         },
         nullptr, "KOPRA_VIEW: 0/g/a.bmp: its RLE4 image is not the one KOPRA makes of its pixels"},
        {"PRI0 and RLE4 images in one set",
         [] {
             TestSet s = one_picture_set("g", "a.bmp");
             TestPicture b{"b.bmp", 1, 1, {}, {}, {}};
             b.images[0] = make_pri0(1, 1, {0x0001});
             s.groups[0].pictures.push_back(b);
             return s;
         },
         nullptr, "KOPRA_VIEW: g/b.bmp: the set holds both PRI0 and RLE4 images"},
    };
    // With --extract and --html beside --tree, the check writes their
    // pictures too: none of them may be left either.
    const std::vector<std::string> runs[] = {{"--tree", "tree", "set"},
                                             {"--tree", "tree", "--extract", "x", "--html", "h", "set"}};
    for (const NothingWritten& c : cases) {
        for (const std::vector<std::string>& args : runs) {
            SCOPED_TRACE(std::string(c.label) + (args.size() > 3 ? ", with --extract and --html" : ""));
            TempDir dir;
            write_set(dir / "set", build_set(c.set()), false);
            if (c.damage) c.damage(dir / "set");
            const RunResult r = run_program(bin_path("KOPRA_VIEW"), args, dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.substr(0, c.line.size()), c.line) << r.err;
            EXPECT_EQ(test::names_beside(dir.path(), "set"), std::vector<std::string>{}) << r.err;
            // The same fault as a plain run's, with the summary only where the set is sound.
            const RunResult plain = run_program(bin_path("KOPRA_VIEW"), {"set"}, dir.path());
            if (plain.status != 0) EXPECT_EQ(r.err, plain.err);
            else EXPECT_EQ(r.out, plain.out);
        }
    }
}

TEST(TreeRun, TakesOnlyANewOrEmptyFolder) {
    TempDir dir;
    write_set(dir / "set", build_set(small_test_set()), true);
    write_file(dir / "busy/keep.txt", std::string("mine"));
    const RunResult busy = run_program(bin_path("KOPRA_VIEW"), {"--tree", "busy", "set"}, dir.path());
    EXPECT_EQ(busy.status, 1);
    EXPECT_NE(busy.err.find("KOPRA_VIEW: busy: is in the way"), std::string::npos) << busy.err;
    EXPECT_EQ(read_text(dir / "busy/keep.txt"), "mine");
    EXPECT_EQ(test::names_beside(dir.path(), "set"), std::vector<std::string>{"busy"});

    // An empty folder however it is named, the current one included. The
    // tree takes the place of an empty folder in one rename; the current
    // folder cannot be renamed over, so the tree moves into it and it
    // stays (a shell whose current folder it is sees the tree).
    const struct {
        const char* cwd;  // below `dir`
        const char* given;
        const char* set;
        bool stays;  // the folder itself is the one that was there
    } empties[] = {
        {".", "empty/", "set", false},
        {"empty", ".", "../set", true},
        {"empty", "./", "../set", true},
        {"empty", "../empty", "../set", true},
    };
    for (const auto& c : empties) {
        SCOPED_TRACE(std::string(c.cwd) + ": --tree " + c.given);
        fs::create_directory(dir / "empty");
        platform::FileIdentity folder_before, folder_after;
        ASSERT_TRUE(platform::file_identity(dir / "empty", folder_before));
        const RunResult empty = run_program(bin_path("KOPRA_VIEW"), {"--tree", c.given, c.set}, dir / c.cwd);
        EXPECT_EQ(empty.status, 0) << empty.err;
        EXPECT_NE(empty.out.find(std::string("Tree written: 4 picture files in ") + c.given + ";"), std::string::npos)
            << empty.out;
        EXPECT_TRUE(fs::exists(dir / "empty/0/1/menu/a.bmp"));
        EXPECT_TRUE(fs::exists(dir / "empty/2/1/menu/a.bmp"));
        EXPECT_TRUE(fs::exists(dir / "empty/KOPRA.txt"));
        ASSERT_TRUE(platform::file_identity(dir / "empty", folder_after));
        EXPECT_EQ(folder_after == folder_before, c.stays);
        EXPECT_EQ(test::names_beside(dir.path(), "set"), (std::vector<std::string>{"busy", "empty"}));
        fs::remove_all(dir / "empty");
    }

    const RunResult missing = run_program(bin_path("KOPRA_VIEW"), {"set", "--tree"}, dir.path());
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--tree needs an output folder"), std::string::npos) << missing.err;
}

// A file that cannot be written (here past a file-size limit) ends the run
// with its reason, and no tree is left, neither whole nor in part.
TEST(TreeRun, WriteFailureLeavesNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "no file-size limit on Windows";
#else
    TempDir dir;
    TestSet s = one_picture_set("g", "a.bmp");
    TestPicture big{"b.bmp", 40, 20, {}, {}, {}};
    for (uint16_t i = 0; i < 800; ++i) big.pixels[0].push_back(static_cast<uint16_t>(i * 97));
    s.groups[0].pictures.push_back(big);  // its BMP file holds 1666 bytes
    write_set(dir / "set", build_set(s), true);
    write_file(dir / "limited", std::string("#!/bin/bash\nulimit -f 1 || exit 99\nexec \"$@\"\n"));
    fs::permissions(dir / "limited", fs::perms::owner_all);
    const RunResult r = run_program(dir / "limited", {bin_path("KOPRA_VIEW").string(), "--tree", "tree", "set"},
                                    dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "KOPRA_VIEW: tree/0/g/b.bmp: cannot write the file: File too large\n");
    EXPECT_NE(r.out.find("Sound: 1 themes, 1 groups, 2 pictures\n"), std::string::npos) << r.out;
    EXPECT_EQ(test::names_beside(dir.path(), "set"), std::vector<std::string>{"limited"});
#endif
}

// A killed run leaves its temporary tree beside DIR; the next run removes
// those of runs no longer running, and never one of a run still going.
TEST(TreeRun, RemovesTemporaryTreesOfEndedRunsOnly) {
    TempDir dir;
    write_set(dir / "set", build_set(small_test_set()), true);
    const std::string ended = "tree.tmp-999999999-0000abcd";  // no such process
    const std::string running = "tree.tmp-" + std::to_string(platform::current_process_id()) + "-0000abcd";
    write_file(dir / ended / "0/menu/a.bmp", std::string("partial"));
    write_file(dir / running / "0/menu/a.bmp", std::string("partial"));
    const RunResult r = run_program(bin_path("KOPRA_VIEW"), {"--tree", "tree", "set"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::names_beside(dir.path(), "set"), (std::vector<std::string>{"tree", running}));
}

}  // namespace
}  // namespace kopra::test
