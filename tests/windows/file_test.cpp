// The file layer with names outside ASCII and long paths: the name reaches
// the file system intact (wide characters on Windows), the folder listing
// gives the same name back, and narrow_name() gives the bytes the narrow
// file calls know it by (UTF-8 here on Linux, the ANSI code page form on
// Windows; the Windows check script compares those with the Linux ones).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/pending_file.h"
#include "support/test_support.h"

namespace kopra::platform {
namespace {

namespace fs = std::filesystem;

const bool kWindows = std::string(KOPRA_EXE_SUFFIX) == ".exe";

fs::path utf8_name(const char8_t* text) { return fs::path(text); }

std::vector<uint8_t> read_all(const fs::path& path) {
    std::vector<uint8_t> bytes;
    FilePtr f = open_file(path, "rb");
    if (!f) return bytes;
    uint8_t buf[4096];
    size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) bytes.insert(bytes.end(), buf, buf + got);
    return bytes;
}

TEST(FileLayer, NameOutsideAsciiWritesListsAndReadsBack) {
    test::TempDir dir;
    const fs::path name = utf8_name(u8"caf\u00e9 \u00c5.bmp");
    {
        FilePtr f = open_file(dir / name, "wb");
        ASSERT_TRUE(f);
        ASSERT_EQ(std::fwrite("abc", 1, 3, f.get()), 3u);
        ASSERT_TRUE(close_file(f));
    }
    std::vector<fs::path> listed;
    for (const auto& e : fs::directory_iterator(dir.path())) listed.push_back(e.path().filename());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], name);
    EXPECT_EQ(read_all(dir / listed[0]), (std::vector<uint8_t>{'a', 'b', 'c'}));

    const std::string narrow = narrow_name(listed[0]);
    EXPECT_EQ(narrow, narrow_name(name));
    EXPECT_EQ(narrow.substr(0, 3), "caf");
    EXPECT_EQ(narrow.substr(narrow.size() - 4), ".bmp");
    if (!kWindows) {
        EXPECT_EQ(narrow, "caf\xc3\xa9 \xc3\x85.bmp");  // the name's own bytes
    } else {
        // One byte per character in the single-byte code pages.
        EXPECT_GE(narrow.size(), 10u);
    }
}

TEST(FileLayer, PendingFileCommitsUnderANameOutsideAscii) {
    test::TempDir dir;
    const fs::path dest = dir / utf8_name(u8"\u00e9t\u00e9") / "Theme.bin";
    fs::create_directories(dest.parent_path());
    PendingFile out;
    ASSERT_TRUE(out.open(dest));
    ASSERT_TRUE(out.write("Theme", 5));
    ASSERT_TRUE(out.close());
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(read_all(dest), (std::vector<uint8_t>{'T', 'h', 'e', 'm', 'e'}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dest.parent_path()), fs::directory_iterator()), 1);
}

// A path longer than Windows' classic 260-character limit, in a folder that
// is still short enough to be made: the file opens for writing and reading.
// (Wine does not enforce that limit; on Windows the file layer's "\\?\"
// prefix is what lets it open.)
TEST(FileLayer, LongPathOpens) {
    test::TempDir dir;
    fs::path folder = dir / std::string(120, 'd');
    fs::create_directories(folder);
    const fs::path file = folder / (std::string(200, 'f') + ".bin");
    ASSERT_GT(file.native().size(), 300u);
    {
        FilePtr f = open_file(file, "wb");
        ASSERT_TRUE(f) << "cannot create a file under a path of " << file.native().size() << " characters";
        ASSERT_EQ(std::fwrite("long", 1, 4, f.get()), 4u);
        ASSERT_TRUE(close_file(f));
    }
    EXPECT_EQ(read_all(file), (std::vector<uint8_t>{'l', 'o', 'n', 'g'}));
    EXPECT_FALSE(open_file(folder / (std::string(200, 'm') + ".bin"), "rb"));
}

}  // namespace
}  // namespace kopra::platform
