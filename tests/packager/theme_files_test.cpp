// The index and theme file writer: exact bytes of both files, both settings,
// the fixed-width names, and the refusals that leave every file untouched.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "packager/theme_files.h"
#include "support/test_support.h"

namespace kopra {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// A loaded picture whose encoded image is `size` bytes: an RLE4 header and
// then bytes counting up from `seed`, so that every image is recognisable.
// `extra` bytes behind the image stand for an encoder buffer that was not
// trimmed; they must never reach a file.
Picture encoded(const std::string& name, uint32_t size, uint8_t seed, size_t extra = 0) {
    Picture p;
    p.name = name;
    p.path = name;
    p.width = 1;
    p.height = 1;
    p.image_size = size;
    std::vector<uint8_t> block(size + extra, 0xEE);
    std::memcpy(block.data(), "RLE4", 4);
    store_le32(block.data() + 4, 1);
    store_le32(block.data() + 8, 1);
    store_le32(block.data() + 12, 16);
    for (uint32_t i = 16; i < size; ++i) block[i] = static_cast<uint8_t>(seed + i);
    p.image = std::move(block);
    return p;
}

std::vector<uint8_t> image_bytes(const Picture& p) {
    const auto h = p.image_header();
    const auto body = p.image_body().first(p.image_size - 16);
    std::vector<uint8_t> out(p.image_size);
    std::copy(h.begin(), h.end(), out.begin());
    std::copy(body.begin(), body.end(), out.begin() + 16);
    return out;
}

// Files a picture the way the loader does: under its group, groups in order
// of first appearance.
void add(GroupTable& table, const std::string& group, Picture p) {
    for (auto& g : table.groups) {
        if (g.name == group) {
            g.pictures.push_back(std::move(p));
            return;
        }
    }
    table.groups.push_back(PictureGroup{group, {}});
    table.groups.back().pictures.push_back(std::move(p));
}

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
void append(std::vector<uint8_t>& out, const char* text) {
    out.insert(out.end(), text, text + std::strlen(text));
}
void append_fill(std::vector<uint8_t>& out, size_t n) { out.insert(out.end(), n, SPAN_FILL_BYTE); }

std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Names of every file in the folder tree, relative to it.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) names.push_back(fs::relative(e.path(), root).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ThemeFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* t : {"0", "1", "2"}) fs::create_directory(dir / t);
    }
    bool write(bool compress, Error& error) {
        return write_theme_files(tables, present, dir.path(), compress, error);
    }
    TempDir dir;
    std::array<GroupTable, THEME_SLOTS> tables;
    std::array<bool, THEME_SLOTS> present{};
};

// Two themes, groups menu (a.bmp, b.bmp) and icons (c.bmp), image sizes
// 40/48, 64/56 and 32/32.
TEST_F(ThemeFilesTest, WorkedExampleIsWrittenByteForByte) {
    present[0] = present[1] = true;
    add(tables[0], "menu", encoded("a.bmp", 40, 0x10, 7));
    add(tables[0], "menu", encoded("b.bmp", 64, 0x20));
    add(tables[0], "icons", encoded("c.bmp", 32, 0x30));
    add(tables[1], "menu", encoded("a.bmp", 48, 0x40));
    add(tables[1], "menu", encoded("b.bmp", 56, 0x50, 3));
    add(tables[1], "icons", encoded("c.bmp", 32, 0x60));

    Error error;
    ASSERT_TRUE(write(true, error)) << error.to_line("test");

    std::vector<uint8_t> index = hex(
        "49 6E 64 65 78 00 00 00 02 00 00 00 10 00 00 00"
        "6D 65 6E 75 00 00 00 00 00 00 00 02 30 00 00 00"
        "69 63 6F 6E 73 00 00 00 00 00 00 02 A0 00 00 00"
        "02 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00");
    auto entry = [&](const char* name, uint32_t offset, uint32_t span) {
        std::vector<uint8_t> e(48, 0);
        std::memcpy(e.data(), name, std::strlen(name));
        e[39] = 0x02;
        store_le32(&e[40], offset);
        store_le32(&e[44], span);
        append(index, e);
    };
    entry("a.bmp", 0, 48);
    entry("b.bmp", 48, 64);
    append(index, hex("01 00 00 00 80 00 00 00 00 00 00 00 00 00 00 00"));
    entry("c.bmp", 0, 32);
    append(index, "EndOfIndex");
    ASSERT_EQ(index.size(), 234u);
    EXPECT_EQ(read_file(dir / "Index.bin"), index);

    const auto theme_header = hex("54 68 65 6D 65 00 00 00 00 00 00 00 00 00 00 00");
    const auto& g0 = tables[0].groups;
    const auto& g1 = tables[1].groups;
    std::vector<uint8_t> theme0 = theme_header;
    append(theme0, image_bytes(g0[0].pictures[0]));
    append_fill(theme0, 8);
    append(theme0, image_bytes(g0[0].pictures[1]));
    append(theme0, image_bytes(g0[1].pictures[0]));
    append(theme0, "EndOfTheme");
    std::vector<uint8_t> theme1 = theme_header;
    append(theme1, image_bytes(g1[0].pictures[0]));
    append(theme1, image_bytes(g1[0].pictures[1]));
    append_fill(theme1, 8);
    append(theme1, image_bytes(g1[1].pictures[0]));
    append(theme1, "EndOfTheme");
    ASSERT_EQ(theme0.size(), 170u);
    ASSERT_EQ(theme1.size(), 170u);
    EXPECT_EQ(read_file(dir / "0" / "Theme.bin"), theme0);
    EXPECT_EQ(read_file(dir / "1" / "Theme.bin"), theme1);
    // Nothing else is left behind: no temporary file, no file for theme 2.
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"0/Theme.bin", "1/Theme.bin", "Index.bin"}));
}

// Uncompressed: a 3 x 3 PRI0 image is 34 bytes and takes a 36-byte span.
TEST_F(ThemeFilesTest, UncompressedSpansAreRaisedToMultiplesOfFour) {
    present[0] = true;
    auto pri0 = [](const std::string& name, int32_t w, int32_t h, uint8_t seed) {
        Picture p;
        p.name = name;
        p.width = w;
        p.height = h;
        Pri0Header image;
        image.width = w;
        image.height = h;
        for (int32_t i = 0; i < w * h * 2; ++i) image.pixels.push_back(static_cast<uint8_t>(seed + i));
        p.image_size = 16 + static_cast<uint32_t>(image.pixels.size());
        p.image = std::move(image);
        return p;
    };
    add(tables[0], "0", pri0("three.bmp", 3, 3, 1));
    add(tables[0], "0", pri0("two.bmp", 2, 1, 0x80));
    Error error;
    ASSERT_TRUE(write(false, error)) << error.to_line("test");

    const auto& pics = tables[0].groups[0].pictures;
    ASSERT_EQ(pics[0].image_size, 34u);
    std::vector<uint8_t> theme = hex("54 68 65 6D 65 00 00 00 00 00 00 00 00 00 00 00");
    append(theme, hex("50 52 49 30 03 00 00 00 03 00 00 00 10 00 00 00"));
    for (int i = 0; i < 18; ++i) theme.push_back(static_cast<uint8_t>(1 + i));
    append_fill(theme, 2);
    append(theme, image_bytes(pics[1]));  // 20 bytes, a multiple of 4 already
    append(theme, "EndOfTheme");
    EXPECT_EQ(read_file(dir / "0" / "Theme.bin"), theme);

    const auto index = read_file(dir / "Index.bin");
    ASSERT_EQ(index.size(), 26u + 16 + 16 + 2 * 48);
    const uint8_t* entries = index.data() + 16 + 16 + 16;
    EXPECT_EQ(load_le32(entries + 40), 0u);
    EXPECT_EQ(load_le32(entries + 44), 36u);
    EXPECT_EQ(load_le32(entries + 48 + 40), 36u);
    EXPECT_EQ(load_le32(entries + 48 + 44), 20u);
}

// Themes 0 and 2 with 1 absent: the spans follow the larger of the two, and
// folder 1 gets no file.
TEST_F(ThemeFilesTest, AbsentThemeBetweenPresentOnesIsSkipped) {
    present[0] = present[2] = true;
    add(tables[0], "g", encoded("x.bmp", 20, 1));
    add(tables[0], "g", encoded("y.bmp", 64, 2));
    add(tables[2], "g", encoded("x.bmp", 36, 3));
    add(tables[2], "g", encoded("y.bmp", 24, 4));
    Error error;
    ASSERT_TRUE(write(true, error)) << error.to_line("test");
    EXPECT_FALSE(fs::exists(dir / "1" / "Theme.bin"));

    const auto index = read_file(dir / "Index.bin");
    const uint8_t* entries = index.data() + 16 + 16 + 16;
    EXPECT_EQ(load_le32(entries + 44), 36u);
    EXPECT_EQ(load_le32(entries + 48 + 40), 36u);
    EXPECT_EQ(load_le32(entries + 48 + 44), 64u);

    const auto t0 = read_file(dir / "0" / "Theme.bin");
    const auto t2 = read_file(dir / "2" / "Theme.bin");
    ASSERT_EQ(t0.size(), 16u + 36 + 64 + 10);
    ASSERT_EQ(t2.size(), t0.size());
    EXPECT_EQ(std::vector<uint8_t>(t0.begin() + 16 + 20, t0.begin() + 16 + 36), std::vector<uint8_t>(16, 0x50));
    EXPECT_EQ(std::vector<uint8_t>(t2.begin() + 16 + 36, t2.begin() + 16 + 36 + 24),
              image_bytes(tables[2].groups[0].pictures[1]));
    EXPECT_EQ(std::vector<uint8_t>(t2.begin() + 16 + 36 + 24, t2.begin() + 16 + 36 + 64),
              std::vector<uint8_t>(40, 0x50));
}

// Names fill fixed-width fields: the 0x02 behind the field is never
// overwritten, and a long name has no terminator.
TEST_F(ThemeFilesTest, NamesAreCutToTheirFields) {
    struct Case {
        size_t group_length;
        size_t picture_length;
    };
    const Case cases[] = {{1, 1}, {10, 38}, {11, 39}, {12, 40}, {30, 80}};
    present[0] = true;
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string group(cases[i].group_length, static_cast<char>('a' + i));
        std::string picture(cases[i].picture_length, static_cast<char>('A' + i));
        add(tables[0], group, encoded(picture, 16, 0));
    }
    Error error;
    ASSERT_TRUE(write(true, error)) << error.to_line("test");
    const auto index = read_file(dir / "Index.bin");
    const size_t groups = std::size(cases);
    size_t record = 16 + 16 * groups;
    for (size_t i = 0; i < groups; ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const uint8_t* dir_entry = index.data() + 16 + 16 * i;
        const size_t g = std::min<size_t>(cases[i].group_length, 11);
        for (size_t b = 0; b < 11; ++b) {
            EXPECT_EQ(dir_entry[b], b < g ? static_cast<uint8_t>('a' + i) : 0) << "byte " << b;
        }
        EXPECT_EQ(dir_entry[11], 0x02);
        EXPECT_EQ(load_le32(dir_entry + 12), record);
        EXPECT_EQ(load_le32(index.data() + record), 1u);  // the record's n

        const uint8_t* pe = index.data() + record + 16;
        const size_t p = std::min<size_t>(cases[i].picture_length, 39);
        for (size_t b = 0; b < 39; ++b) {
            EXPECT_EQ(pe[b], b < p ? static_cast<uint8_t>('A' + i) : 0) << "byte " << b;
        }
        EXPECT_EQ(pe[39], 0x02);
        record += 16 + 48;
    }
    EXPECT_EQ(std::string(index.end() - 10, index.end()), "EndOfIndex");
}

// Refusals happen before any file is created: the files of an earlier run
// stay exactly as they were and no temporary file is left.
class ThemeFilesRefusalTest : public ThemeFilesTest {
protected:
    void SetUp() override {
        ThemeFilesTest::SetUp();
        write_file(dir / "Index.bin", std::string("old index"));
        write_file(dir / "0" / "Theme.bin", std::string("old theme 0"));
        write_file(dir / "1" / "Theme.bin", std::string("old theme 1"));
        before = tree(dir.path());
    }
    void expect_untouched(ErrorKind kind, const Error& error) {
        EXPECT_EQ(error.kind, kind);
        EXPECT_FALSE(error.message.empty());
        EXPECT_EQ(tree(dir.path()), before);
        EXPECT_EQ(test::read_text(dir / "Index.bin"), "old index");
        EXPECT_EQ(test::read_text(dir / "0" / "Theme.bin"), "old theme 0");
        EXPECT_EQ(test::read_text(dir / "1" / "Theme.bin"), "old theme 1");
    }
    std::vector<std::string> before;
};

TEST_F(ThemeFilesRefusalTest, ThemeZeroAbsent) {
    present[1] = true;
    add(tables[1], "g", encoded("x.bmp", 20, 1));
    Error error;
    EXPECT_FALSE(write(true, error));
    expect_untouched(ErrorKind::format, error);
}

// A theme whose loading stopped early has fewer groups or pictures than
// theme 0; writing it would read past its table.
TEST_F(ThemeFilesRefusalTest, ThemesThatDoNotFollowThemeZero) {
    present[0] = present[1] = true;
    add(tables[0], "g", encoded("x.bmp", 20, 1));
    add(tables[0], "g", encoded("y.bmp", 20, 1));
    add(tables[0], "h", encoded("z.bmp", 20, 1));
    add(tables[1], "g", encoded("x.bmp", 20, 1));
    add(tables[1], "g", encoded("y.bmp", 20, 1));
    Error error;
    EXPECT_FALSE(write(true, error));  // one group short
    expect_untouched(ErrorKind::format, error);

    add(tables[1], "h", encoded("z.bmp", 20, 1));
    add(tables[1], "h", encoded("extra.bmp", 20, 1));
    error = Error();
    EXPECT_FALSE(write(true, error));  // one picture too many in group h
    expect_untouched(ErrorKind::format, error);
}

TEST_F(ThemeFilesRefusalTest, PictureWithoutImage) {
    present[0] = true;
    Picture empty;
    empty.name = "x.bmp";
    empty.image_size = 40;
    add(tables[0], "g", std::move(empty));
    Error error;
    EXPECT_FALSE(write(true, error));
    expect_untouched(ErrorKind::format, error);
}

// Sizes that the index's 32-bit offsets cannot hold. The images claim more
// bytes than they hold; the size check comes first, so nothing is read.
TEST_F(ThemeFilesRefusalTest, FilesBeyondThirtyTwoBitOffsets) {
    present[0] = present[1] = true;
    add(tables[0], "g", encoded("x.bmp", 20, 1));
    add(tables[0], "g", encoded("y.bmp", 20, 1));
    add(tables[1], "g", encoded("x.bmp", 20, 1));
    add(tables[1], "g", encoded("y.bmp", 20, 1));
    tables[0].groups[0].pictures[0].image_size = 0x80000000u;
    tables[1].groups[0].pictures[1].image_size = 0x7FFFFFF0u;  // 16 + both + 10 > 2^32 - 1
    Error error;
    EXPECT_FALSE(write(true, error));
    expect_untouched(ErrorKind::limit, error);
}

// A theme folder that cannot take a file: nothing is replaced, and the
// temporary files already made for the other files are gone.
TEST_F(ThemeFilesRefusalTest, MissingThemeFolderChangesNothing) {
    present[0] = present[1] = present[5] = true;
    for (int t : {0, 1, 5}) add(tables[t], "g", encoded("x.bmp", 20, 1));
    Error error;
    EXPECT_FALSE(write(true, error));
    EXPECT_NE(error.path.find("Theme.bin"), std::string::npos);
    // The failing step and the system's reason, not only "cannot write".
    EXPECT_EQ(error.message.rfind("cannot create a temporary file beside it: ", 0), 0u) << error.message;
    EXPECT_GT(error.message.size(), std::string("cannot create a temporary file beside it: ").size());
    expect_untouched(ErrorKind::io, error);
}

// A folder where a file is to go cannot be replaced by a rename; finding it
// only at the rename would leave the other new files in place.
TEST_F(ThemeFilesRefusalTest, FolderInTheWayChangesNothing) {
    present[0] = present[1] = true;
    for (int t : {0, 1}) add(tables[t], "g", encoded("x.bmp", 20, 1));
    fs::remove(dir / "1" / "Theme.bin");
    fs::create_directory(dir / "1" / "Theme.bin");
    write_file(dir / "1" / "Theme.bin" / "keep", std::string("old theme 1"));
    before = tree(dir.path());
    Error error;
    EXPECT_FALSE(write(true, error));
    EXPECT_EQ(error.kind, ErrorKind::io);
    EXPECT_EQ(tree(dir.path()), before);
    EXPECT_EQ(test::read_text(dir / "Index.bin"), "old index");
    EXPECT_EQ(test::read_text(dir / "0" / "Theme.bin"), "old theme 0");
}

TEST_F(ThemeFilesTest, EarlierFilesAreReplaced) {
    present[0] = true;
    write_file(dir / "Index.bin", std::string(1000, 'x'));
    write_file(dir / "0" / "Theme.bin", std::string(1000, 'y'));
    add(tables[0], "g", encoded("x.bmp", 20, 1));
    Error error;
    ASSERT_TRUE(write(true, error)) << error.to_line("test");
    EXPECT_EQ(read_file(dir / "Index.bin").size(), 26u + 16 + 16 + 48);
    EXPECT_EQ(read_file(dir / "0" / "Theme.bin").size(), 16u + 20 + 10);
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"0/Theme.bin", "Index.bin"}));
}

}  // namespace
}  // namespace kopra
