// Reading a picture file, and loading one theme's pictures into its group table.

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "packager/loading.h"
#include "format/rle.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kopra {
namespace {

namespace fs = std::filesystem;
using test::Rgb;
using test::TempDir;

// A w x h picture whose every pixel is the 5-6-5 value `blue565` (blue only,
// 0 to 31).
std::vector<uint8_t> flat_bmp(int32_t w, int32_t h, uint8_t blue565 = 1) {
    return test::make_bmp24(w, h, [&](int32_t, int32_t) { return Rgb{0, 0, uint8_t(blue565 << 3)}; });
}

ImageList list_of(const std::vector<ImageEntry>& entries) {
    ImageList list;
    list.entries = entries;
    return list;
}

// Only a regular file is read, into the caller's buffer; every refusal
// names the file and the reason, as KOPRA prints it.
TEST(ReadPictureFile, ReadsRegularFilesIntoTheReusedBuffer) {
    TempDir dir;
    test::write_file(dir / "big.bmp", std::vector<uint8_t>(300, 7));
    test::write_file(dir / "small.bmp", std::vector<uint8_t>{1, 2, 3});
    test::write_file(dir / "empty.bmp", std::vector<uint8_t>{});
    std::vector<uint8_t> buffer;
    std::span<const uint8_t> bytes;
    Error e;
    ASSERT_TRUE(read_picture_file(dir / "big.bmp", buffer, bytes, e)) << e.message;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), std::vector<uint8_t>(300, 7));
    const uint8_t* memory = buffer.data();
    ASSERT_TRUE(read_picture_file(dir / "small.bmp", buffer, bytes, e)) << e.message;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(bytes.data(), memory) << "a smaller file reuses the buffer";
    EXPECT_EQ(buffer.size(), 300u) << "the buffer never shrinks";
    ASSERT_TRUE(read_picture_file(dir / "empty.bmp", buffer, bytes, e)) << e.message;
    EXPECT_TRUE(bytes.empty());

    fs::create_directory(dir / "folder.bmp");
    struct Case {
        const char* what;
        std::string file;
        std::string reason;  // the error's message; a trailing "(" leaves the system's words free
    };
    std::vector<Case> cases = {
        {"missing file", "missing.bmp", "cannot be opened ("},
        // Neither may block or be read: they are refused before opening.
        {"a folder", "folder.bmp", "not a regular file"},
    };
    if (test::make_fifo(dir / "pipe.bmp")) cases.push_back({"a FIFO", "pipe.bmp", "not a regular file"});  // none on Windows
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Error error;
        EXPECT_FALSE(read_picture_file(dir / c.file, buffer, bytes, error));
        if (c.reason.back() == '(') {
            EXPECT_EQ(error.message.rfind(c.reason, 0), 0u) << error.message;
            EXPECT_EQ(error.message.back(), ')');
        } else {
            EXPECT_EQ(error.message, c.reason);
        }
        EXPECT_EQ(error.kind, ErrorKind::io);
        EXPECT_EQ(error.path, (dir / c.file).string());
        EXPECT_EQ(error.to_line("KOPRA"), "KOPRA: " + (dir / c.file).string() + ": " + error.message);
    }
}

TEST(LoadThemePictures, EmptyListGivesZeroAndFilesNothing) {
    GroupTable table;
    std::vector<Error> errors;
    EXPECT_FALSE(load_theme_pictures(ImageList{}, table, true, PictureOptions{}, errors));
    EXPECT_EQ(table.count(), 0u);
    EXPECT_TRUE(errors.empty());
}

TEST(LoadThemePictures, FilesEveryPictureInListOrderUnderItsGroup) {
    TempDir wf;
    test::write_file(wf / "0" / "menu" / "a.bmp", flat_bmp(3, 3));
    test::write_file(wf / "0" / "icon" / "b.bmp", flat_bmp(2, 1));
    test::write_file(wf / "0" / "menu" / "c.bmp", flat_bmp(1, 2));
    const ImageList list = list_of({
        {wf / "0" / "menu", "menu", "a.bmp"},
        {wf / "0" / "icon", "icon", "b.bmp"},
        {wf / "0" / "menu", "menu", "c.bmp"},
    });

    for (bool compress : {false, true}) {
        GroupTable table;
        std::vector<Error> errors;
        ASSERT_TRUE(load_theme_pictures(list, table, compress, PictureOptions{}, errors));
        EXPECT_TRUE(errors.empty());
        ASSERT_EQ(table.count(), 2u);
        ASSERT_EQ(table.groups[0].name, "menu");
        ASSERT_EQ(table.groups[0].count(), 2u);
        ASSERT_EQ(table.groups[1].name, "icon");
        ASSERT_EQ(table.groups[1].count(), 1u);
        const Picture& a = table.groups[0].pictures[0];
        const Picture& c = table.groups[0].pictures[1];
        const Picture& b = table.groups[1].pictures[0];
        EXPECT_EQ(a.name, "a.bmp");
        EXPECT_EQ(a.path, wf / "0" / "menu" / "a.bmp");  // directory, one separator, name
        EXPECT_EQ(b.path, wf / "0" / "icon" / "b.bmp");
        EXPECT_EQ(c.name, "c.bmp");
        EXPECT_EQ(a.width, 3);
        EXPECT_EQ(a.height, 3);
        EXPECT_EQ(c.width, 1);
        EXPECT_EQ(c.height, 2);
        if (!compress) {
            // 3 x 3, uncompressed: a PRI0 image of 16 + 18 bytes.
            EXPECT_EQ(a.image_size, 34u);
            const auto* pri0 = std::get_if<Pri0Header>(&a.image);
            ASSERT_NE(pri0, nullptr);
            EXPECT_EQ(pri0->width, 3);
            EXPECT_EQ(pri0->height, 3);
            EXPECT_EQ(pri0->depth, 16);
            ASSERT_EQ(pri0->pixels.size(), 18u);
            for (size_t i = 0; i < 18; i += 2) EXPECT_EQ(load_le16(&pri0->pixels[i]), 1u);
        } else {
            const auto* block = std::get_if<std::vector<uint8_t>>(&a.image);
            ASSERT_NE(block, nullptr);
            ASSERT_GE(block->size(), 16u);
            EXPECT_EQ(load_le32(block->data()), RLE4_MAGIC_WORD);
            EXPECT_EQ(a.image_size % 4, 0u);
        }
    }
}

TEST(LoadThemePictures, FiveByTwoEncodesToThirtyTwoBytes) {
    TempDir wf;
    // Lines 0001 0001 0001 0002 0003 and 0007 x 5 (blue only).
    const uint8_t top[5] = {1, 1, 1, 2, 3};
    test::write_file(wf / "p.bmp", test::make_bmp24(5, 2, [&](int32_t x, int32_t y) {
                         return Rgb{0, 0, uint8_t((y == 0 ? top[x] : 7) << 3)};
                     }));
    GroupTable table;
    std::vector<Error> errors;
    ASSERT_TRUE(load_theme_pictures(list_of({{wf.path(), "g", "p.bmp"}}), table, true, PictureOptions{}, errors));
    const Picture& p = table.groups.at(0).pictures.at(0);
    EXPECT_EQ(p.image_size, 32u);
    const auto* block = std::get_if<std::vector<uint8_t>>(&p.image);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->size(), 32u);  // exactly the encoded image is kept
    const std::vector<uint8_t> expected = {
        0x52, 0x4C, 0x45, 0x34, 5, 0, 0, 0, 2, 0, 0, 0, 16, 0, 0, 0,
        0x03, 0x20, 0x01, 0x00, 0x02, 0x40, 0x02, 0x00, 0x03, 0x00,
        0x05, 0xE0, 0x07, 0x00,
    };
    EXPECT_EQ(std::vector<uint8_t>(block->begin(), block->begin() + 30), expected);
}

TEST(LoadThemePictures, WidthZeroEncodesToTheHeaderAlone) {
    TempDir wf;
    test::BmpFields s;
    s.width = 0;
    s.height = 2;
    test::write_file(wf / "empty.bmp", test::make_bmp(s));
    GroupTable table;
    std::vector<Error> errors;
    ASSERT_TRUE(load_theme_pictures(list_of({{wf.path(), "g", "empty.bmp"}}), table, true, PictureOptions{}, errors))
        << (errors.empty() ? "" : errors[0].to_line("KOPRA"));
    EXPECT_EQ(table.groups.at(0).pictures.at(0).image_size, 16u);
}

// An artist fixes every bad picture at once: a failure does not stop the
// load, and each one is named. The table keeps what was filed before the
// first failure, as a load that stopped there would leave it, so that the
// run's outcome line does not change.
TEST(LoadThemePictures, NamesEveryFailureAndLoadsTheRest) {
    TempDir wf;
    const fs::path dir = wf / "0" / "menu";
    test::write_file(dir / "1.bmp", flat_bmp(2, 2));
    test::write_file(dir / "2.bmp", flat_bmp(2, 2));
    test::write_file(dir / "3.bmp", std::string("GIF89a, not a bitmap at all"));
    test::write_file(dir / "4.bmp", flat_bmp(2, 2));
    test::BmpFields zero_height;
    zero_height.width = 2;
    zero_height.height = 0;
    test::write_file(dir / "zero.bmp", test::make_bmp(zero_height));
    std::vector<std::string> bad_files = {"3.bmp", "zero.bmp", "missing.bmp"};
#ifndef _WIN32
    // A FIFO must be refused, not opened: opening it would block the run.
    ASSERT_EQ(mkfifo((dir / "fifo.bmp").c_str(), 0600), 0);
    bad_files.push_back("fifo.bmp");
#endif

    // Each bad file alone between good ones, then all of them in one list.
    std::vector<std::vector<std::string>> bad_sets;
    for (const std::string& bad : bad_files) bad_sets.push_back({bad});
    bad_sets.push_back(bad_files);
    for (const auto& bad : bad_sets) {
        SCOPED_TRACE(bad.size() == 1 ? bad[0] : "all bad files");
        ImageList list = list_of({{dir, "menu", "1.bmp"}, {dir, "other", "2.bmp"}});
        for (const std::string& name : bad) list.entries.push_back({dir, "menu", name});
        list.entries.push_back({dir, "menu", "4.bmp"});  // after the failures: checked, not filed
        list.entries.push_back({dir, "menu", "3.bmp"});  // a failure after a good one: named too
        GroupTable table;
        std::vector<Error> errors;
        EXPECT_FALSE(load_theme_pictures(list, table, true, PictureOptions{}, errors));
        ASSERT_EQ(table.count(), 2u);
        ASSERT_EQ(table.groups[0].count(), 1u);
        EXPECT_EQ(table.groups[0].pictures[0].name, "1.bmp");
        EXPECT_EQ(table.groups[1].pictures[0].name, "2.bmp");
        ASSERT_EQ(errors.size(), bad.size() + 1);
        EXPECT_EQ(errors.back().path, (dir / "3.bmp").string());
        EXPECT_EQ(errors.back().message, "not a BMP (signature)");
        for (size_t i = 0; i < bad.size(); ++i) {
            EXPECT_EQ(errors[i].path, (dir / bad[i]).string());  // in list order
            EXPECT_FALSE(errors[i].message.empty()) << bad[i];
        }
    }
}

}  // namespace
}  // namespace kopra
