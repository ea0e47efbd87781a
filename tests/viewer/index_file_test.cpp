// Reading Index.bin and the frame of Theme.bin.

#include "viewer/index_file.h"
#include "viewer/report.h"

#include <gtest/gtest.h>

#include <cstring>

#include "set_builder.h"

namespace kopra::viewer {
namespace {

// The index of the two-group example: "menu" with a.bmp (span 48) and b.bmp
// (span 64), then "icons" with c.bmp (span 32); 234 bytes.
std::vector<uint8_t> example_index() {
    // The offsets below give this layout: an 8-byte magic, the group count at 8, the directory
    // offset at 12, 16-byte directory entries at 16 and 32, the "menu" record at 48 (a 16-byte
    // header, then 48-byte picture entries at 64 and 112), the "icons" record at 160 (header, one
    // entry at 176), and "EndOfIndex" at 224, so 224 + 10 = 234.
    std::vector<uint8_t> b(234, 0);
    std::memcpy(&b[0], "Index\0\0", 7);
    b[7] = 0x5A;  // byte 7 is free
    store_le32(&b[8], 2);
    // The directory starts right after the 16-byte header; the corruption cases below refuse 17
    // here.
    store_le32(&b[12], 16);
    std::memcpy(&b[16], "menu", 4);
    // Byte 11 of each directory entry, after its 11-byte name field, holds 0x02; the corruption
    // cases show that a 0 there is refused.
    b[27] = 0x02;
    store_le32(&b[28], 48);
    std::memcpy(&b[32], "icons", 5);
    b[43] = 0x02;
    store_le32(&b[44], 160);
    // A record header holds the picture count, then the group's data offset in Theme.bin, then
    // eight bytes that must stay zero.
    store_le32(&b[48], 2);
    // The first group's data starts at 16, after the 16-byte header of Theme.bin; 20 is refused.
    store_le32(&b[52], 16);
    // Each 48-byte picture entry holds a 39-byte name field, 0x02 at byte 39, then the picture's
    // offset within its group's data and its span.
    auto entry = [&](size_t at, const char* name, uint32_t offset, uint32_t span) {
        std::memcpy(&b[at], name, std::strlen(name));
        b[at + 39] = 0x02;
        store_le32(&b[at + 40], offset);
        store_le32(&b[at + 44], span);
    };
    entry(64, "a.bmp", 0, 48);
    // b.bmp starts where a.bmp ends (0 + 48 = 48); an offset of 44 is refused.
    entry(112, "b.bmp", 48, 64);
    store_le32(&b[160], 1);
    // The "icons" data follows the "menu" data: 16 + 48 + 64 = 128; 132 is refused.
    store_le32(&b[164], 128);
    entry(176, "c.bmp", 0, 32);
    std::memcpy(&b[224], "EndOfIndex", 10);
    return b;
}

TEST(IndexFile, ReadsTheExample) {
    IndexFile index;
    Error error;
    ASSERT_TRUE(read_index(example_index(), "Index.bin", index, error)) << error.message;
    ASSERT_EQ(index.groups.size(), 2u);
    EXPECT_EQ(index.groups[0].name, "menu");
    EXPECT_EQ(index.groups[0].record_offset, 48u);
    EXPECT_EQ(index.groups[0].data_offset, 16u);
    ASSERT_EQ(index.groups[0].pictures.size(), 2u);
    EXPECT_EQ(index.groups[0].pictures[1].name, "b.bmp");
    EXPECT_EQ(index.groups[0].pictures[1].offset, 48u);
    EXPECT_EQ(index.groups[0].pictures[1].span, 64u);
    EXPECT_EQ(index.groups[1].name, "icons");
    EXPECT_EQ(index.groups[1].data_offset, 128u);
    EXPECT_EQ(index.picture_count, 3u);
    // The last group's data ends at 128 + 32 = 160, and the 10 bytes of "EndOfTheme" bring
    // theme_size to 170.
    EXPECT_EQ(index.theme_size, 170u);
}

TEST(IndexFile, FullWidthNamesHaveNoTerminator) {
    test::TestSet set;
    // The picture name has 49 characters and the group name 16, more than the 39- and 11-byte name
    // fields hold, so each field is filled to its end.
    test::TestPicture p{std::string(45, 'p') + ".bmp", 1, 1, {}, {}, {}};
    p.pixels[0] = {1};
    set.groups = {{"abcdefghijklmnop", {p}}};
    IndexFile index;
    Error error;
    ASSERT_TRUE(read_index(test::build_set(set).index, "Index.bin", index, error)) << error.message;
    // A name that fills its field has no terminating zero and is read to the field's end: 11 and
    // 39 characters.
    EXPECT_EQ(index.groups[0].name, "abcdefghijk");
    EXPECT_EQ(index.groups[0].pictures[0].name, std::string(39, 'p'));
}

TEST(IndexFile, EveryTruncationIsRefused) {
    const auto bytes = example_index();
    // Every proper prefix, from 0 to 233 bytes, must be refused, so no cut point leaves a file
    // that still reads.
    for (size_t n = 0; n < bytes.size(); ++n) {
        IndexFile index;
        Error error;
        EXPECT_FALSE(read_index(std::span<const uint8_t>(bytes.data(), n), "Index.bin", index, error)) << n;
    }
}

struct Corruption {
    const char* label;
    size_t at;
    uint8_t value;
    uint64_t offset;  // where the fault is reported
    const char* what;
};

TEST(IndexFile, CorruptionsAreReportedWhereTheyAre) {
    // A group count of 3 puts a third directory entry over bytes 48 to 63, so the first record
    // offset 48, stored at 28, is refused. Setting byte 11 to 0x10 gives a count whose entries
    // cannot fit in 234 bytes. A picture count of 3 reads a third entry at 160, where the next
    // record lies.
    const std::vector<Corruption> cases = {
        {"magic", 0, 'i', 0, "not an index file"},
        {"header zero byte", 6, 1, 0, "not an index file"},
        {"group count", 8, 3, 28, "record offset"},
        {"huge group count", 11, 0x10, 8, "do not fit"},
        {"directory offset", 12, 17, 12, "not 16"},
        {"group name tail", 22, 'x', 16, "after its terminating zero"},
        {"empty group name", 16, 0, 16, "empty name"},
        {"slash in a name", 17, '/', 16, "cannot be the name of a folder or file"},
        {"directory fill byte", 27, 0, 27, "byte 11"},
        {"record offset", 28, 49, 28, "record offset 49"},
        {"picture count", 48, 3, 160, "picture 3"},
        {"no pictures", 48, 0, 48, "no pictures"},
        {"group data offset", 52, 20, 52, "group data offset 20"},
        {"record tail", 60, 1, 60, "last eight bytes"},
        {"picture fill byte", 103, 0, 103, "byte 39"},
        {"picture offset", 152, 44, 152, "offset 44"},
        {"span not a multiple of 4", 108, 50, 108, "span size 50"},
        {"span too small", 108, 8, 108, "span size 8"},
        {"second group's data offset", 164, 132, 164, "group data offset 132"},
        {"end marker", 230, 'x', 224, "EndOfIndex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto bytes = example_index();
        bytes[c.at] = c.value;
        IndexFile index;
        Error error;
        ASSERT_FALSE(read_index(bytes, "Index.bin", index, error));
        EXPECT_EQ(error.path, "Index.bin");
        EXPECT_EQ(error.kind, ErrorKind::format);
        EXPECT_EQ(error.offset, c.offset);
        // rfind with position 0 matches only at the start, so the message must begin with "at
        // offset N: ".
        EXPECT_EQ(error.message.rfind("at offset " + std::to_string(c.offset) + ": ", 0), 0u) << error.message;
        EXPECT_NE(error.message.find(c.what), std::string::npos) << error.message;
    }
    // Bytes after the end marker.
    auto longer = example_index();
    longer.push_back(0);
    IndexFile index;
    Error error;
    ASSERT_FALSE(read_index(longer, "Index.bin", index, error));
    // A byte past the end marker is reported at 234, where the marker ends.
    EXPECT_EQ(error.message, "at offset 234: 1 bytes after \"EndOfIndex\"");
}

TEST(ThemeFrame, HeaderSizeAndEndMarker) {
    IndexFile index;
    Error error;
    ASSERT_TRUE(read_index(example_index(), "Index.bin", index, error));
    // 170 is the index's theme_size; bytes 16 to 159 hold 0x50, and the frame check still passes.
    std::vector<uint8_t> theme(170, 0x50);
    std::memcpy(&theme[0], "Theme\0\0", 7);
    theme[7] = 0x33;
    std::fill(theme.begin() + 8, theme.begin() + 16, 0);
    // The end marker sits at theme_size - 10 = 160.
    std::memcpy(&theme[160], "EndOfTheme", 10);
    EXPECT_TRUE(check_theme_frame(theme, index, "0/Theme.bin", error)) << error.message;

    struct Case {
        size_t at;
        uint8_t value;
        const char* message;
    };
    // Damage at byte 169 inside the marker is reported at 160, where the marker starts.
    for (const Case& c : {Case{0, 't', "at offset 0: not a theme file (magic)"},
                          Case{12, 1, "at offset 12: header bytes 8 to 15 are not zero"},
                          Case{169, 'x', "at offset 160: no \"EndOfTheme\" behind the last span"}}) {
        auto bad = theme;
        bad[c.at] = c.value;
        ASSERT_FALSE(check_theme_frame(bad, index, "0/Theme.bin", error));
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.path, "0/Theme.bin");
    }
    // The size must be exactly 170: 169 and 171 are both refused, and so are an empty file and one
    // shorter than the 16-byte header.
    for (size_t n : {size_t{0}, size_t{15}, size_t{169}, size_t{171}}) {
        auto resized = theme;
        resized.resize(n, 0);
        EXPECT_FALSE(check_theme_frame(resized, index, "0/Theme.bin", error)) << n;
    }
}

}  // namespace
}  // namespace kopra::viewer

namespace kopra::viewer {
namespace {

// Group names are folder names and picture names file names, as KOPRA
// writes them: whatever a folder or file on some system can be called is
// read back as it is (once a folder "back\slash" or a tab in a picture name
// was refused as damage); what none can be called is a fault.
TEST(IndexFile, NamesAreTakenAsKopraWritesThem) {
    struct Case {
        std::string name;
        bool accepted;
    };
    // Any byte content is accepted in a name; only ".", ".." and names holding '/' are refused.
    const std::vector<Case> cases = {
        {"back\\slash", true}, {"tab\there", true}, {"new\nline", true}, {"\x01\x1f\x7f", true},
        {"...", true},          {" ", true},          {"..", false},        {".", false},
        {"a/b", false},         {"/", false},
    };
    for (const Case& c : cases) {
        for (bool as_group : {true, false}) {
            SCOPED_TRACE(c.name + (as_group ? " as a group" : " as a picture"));
            test::TestSet set;
            test::TestPicture p{as_group ? "p.bmp" : c.name, 1, 1, {}, {}, {}};
            p.pixels[0] = {1};
            set.groups = {{as_group ? c.name : "g", {p}}};
            IndexFile index;
            Error error;
            const bool read = read_index(test::build_set(set).index, "Index.bin", index, error);
            ASSERT_EQ(read, c.accepted) << error.message;
            if (read) {
                EXPECT_EQ(as_group ? index.groups[0].name : index.groups[0].pictures[0].name, c.name);
            } else {
                // In a one-group set the directory entry is at 16, its record at 32 and the first
                // picture entry at 48, so name faults are reported at these offsets.
                EXPECT_EQ(error.message, "at offset " + std::string(as_group ? "16" : "48") + ": group 1: " +
                                             (as_group ? "" : "picture 1: ") + "name \"" + c.name +
                                             "\" cannot be the name of a folder or file");
            }
        }
    }
}

TEST(PictureFiles, EveryPictureGetsItsOwnFile) {
    IndexFile index;
    auto group = [](std::string name, std::vector<std::string> pictures) {
        IndexGroup g;
        g.name = std::move(name);
        // Every picture gets offset 0 and span 16; only the names matter to plan_picture_files.
        for (auto& p : pictures) g.pictures.push_back(IndexPicture{std::move(p), 0, 16});
        return g;
    };
    // Two groups of one name (names cut to 11 characters can agree), names
    // that differ only in case or extension, Windows' refused characters,
    // names without a dot, and control characters and backslashes, which
    // KOPRA takes from folder and file names on Linux.
    index.groups = {group("menu", {"a.bmp", "A.bmp", "a.png.bmp", "a", "x:y?.bmp", ".bmp", "t\tb.bmp", "t_b.bmp"}),
                    group("menu", {"a.bmp"}), group("b<c>", {"xbmp"}), group("back\\sl\nsh", {"x\x7f\\.bmp"}),
                    group("back_sl_sh", {"x__.bmp"}),
                    // Windows' device names, whatever their case and extension,
                    // and names it would cut short.
                    group("Con", {"nul.bmp", "com1.x.bmp", "COM0.bmp", "lpt9 .bmp", "auxi.bmp", "dot..bmp"}),
                    group("dir ", {"a.bmp"})};
    const auto plan = plan_picture_files(index);
    // A ".bmp" ending becomes ".png", and other names get ".png" appended. ':', '?', '<', '>',
    // tab, newline, backslash, DEL and a trailing space or dot become '_'. Device names get a
    // leading '_'. Names that agree without regard to case within one folder, including groups
    // whose folder names agree, get ~2, ~3, ~4 in order.
    const std::vector<std::vector<std::string>> expected = {
        {"menu/a.png", "menu/A~2.png", "menu/a.png.png", "menu/a~3.png", "menu/x_y_.png", "menu/.bmp.png",
         "menu/t_b.png", "menu/t_b~2.png"},
        {"menu/a~4.png"},
        {"b_c_/xbmp.png"},
        {"back_sl_sh/x__.png"},
        {"back_sl_sh/x__~2.png"},
        {"_Con/_nul.png", "_Con/_com1.x.png", "_Con/COM0.png", "_Con/lpt9_.png", "_Con/auxi.png",
         "_Con/dot_.png"},
        {"dir_/a.png"}};
    EXPECT_EQ(plan, expected);
}

}  // namespace
}  // namespace kopra::viewer
