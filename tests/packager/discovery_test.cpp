// Theme discovery and image lists over real temporary folder trees.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "packager/discovery.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "discovery_test_tree.h"
#endif

namespace kopra {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Writes a one-byte file, since discovery and listing go only by names and types, never by what a
// file holds.
void touch(const fs::path& p) { test::write_file(p, std::string("x")); }

// One entry as "<directory relative to base>|<group>|<file>".
std::vector<std::string> describe(const ImageList& list, const fs::path& base) {
    std::vector<std::string> out;
    for (const ImageEntry& e : list.entries) {
        out.push_back(e.directory.lexically_relative(base).generic_string() + "|" + e.group_name +
                      "|" + e.file_name.string());
    }
    return out;
}

TEST(DiscoverThemes, CountsFoldersNamedByOneDigitOnly) {
    TempDir wf;
    fs::create_directories(wf / "0");
    fs::create_directories(wf / "4");
    fs::create_directories(wf / "7");
    touch(wf / "2");                       // a file named by a digit is no theme
    fs::create_directories(wf / "10");     // two digits: no theme
    fs::create_directories(wf / "other");
    // Slots 0, 4 and 7 are themes; the expected count is taken from this array, so it is 3 here
    // and 4 once the linked slot 9 is added below.
    std::array<bool, THEME_SLOTS> expected{true, false, false, false, true, false, false, true, false, false};
#ifndef _WIN32
    TempDir elsewhere;
    // A link to a folder outside the working folder still marks slot 9, so discovery follows links
    // when it tests for a folder.
    fs::create_directory_symlink(elsewhere.path(), wf / "9");  // a linked folder counts
    expected[9] = true;
#endif

    // All flags start false, so the comparison proves discover_themes sets exactly the expected
    // slots and no others.
    std::array<bool, THEME_SLOTS> present{};
    EXPECT_EQ(discover_themes(wf.path(), present),
              static_cast<int>(std::count(expected.begin(), expected.end(), true)));
    EXPECT_EQ(present, expected);
}

// A file named "1" and a folder named "a" are both skipped, so the count is zero and every flag
// stays false.
TEST(DiscoverThemes, NoThemeFolderGivesZero) {
    TempDir wf;
    touch(wf / "1");
    fs::create_directories(wf / "a");
    std::array<bool, THEME_SLOTS> present{};
    EXPECT_EQ(discover_themes(wf.path(), present), 0);
    EXPECT_EQ(present, (std::array<bool, THEME_SLOTS>{}));
}

TEST(PictureName, LastThreeBytesMustBeLowerCaseBmp) {
    struct Case {
        const char* name;
        bool accepted;
    };
    // "nodotbmp" and "bmp" are accepted, so only the last three bytes are tested and no dot is
    // needed; a trailing space or any capital letter rejects the name.
    const Case cases[] = {
        {"a.bmp", true},    {"nodotbmp", true}, {"bmp", true},       {".hidden.bmp", true},
        {"a.BMP", false},   {"a.Bmp", false},   {"a.bmP", false},    {"bm", false},
        {"", false},        {"a.bmp.txt", false}, {"a.bmp ", false}, {"mp", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_picture_name(c.name), c.accepted) << c.name;
}

TEST(NameOrder, CaseFoldedBytesThenRawBytes) {
    struct Case {
        std::string a, b;
        bool less;
    };
    // Letters fold to upper case before comparing, which puts '_' (0x5F) after every letter; only
    // names that are equal when folded fall back to raw bytes, where 'A' (0x41) comes before 'a'
    // (0x61).
    const Case cases[] = {
        {"Alpha.bmp", "_sel.bmp", true},  // 'A' (0x41) before '_' (0x5F)
        {"alpha.bmp", "_sel.bmp", true},  // 'a' compares as 'A', not 0x61
        {"_sel.bmp", "alpha.bmp", false},
        {"a", "[", true},                 // 'a' as 'A' (0x41) before '[' (0x5B)
        {"a", "B", true},
        {"B", "a", false},
        {"A.bmp", "a.bmp", true},  // equal when folded: raw bytes decide
        {"a.bmp", "A.bmp", false},
        {"ab", "abc", true},       // a prefix comes first
        {"abc", "ab", false},
        {"same", "same", false},
        {"z", "\xC3\xA9", true},  // bytes compare unsigned
    };
    for (const Case& c : cases) EXPECT_EQ(name_order_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(ListThemeTree, GroupsFromNearestFolderInSortedOrder) {
    TempDir wf;
    const fs::path t0 = wf / "0";
    touch(t0 / "top.bmp");
    touch(t0 / "menu" / "m.bmp");
    touch(t0 / "menu" / "a.bmp");
    touch(t0 / "menu" / "z.bmp");
    touch(t0 / "menu" / "small" / "x.bmp");  // two levels down: group "small"
    touch(t0 / "icon" / "b.bmp");
    touch(t0 / "icon" / "A.bmp");
    touch(t0 / "icon" / "_sel.bmp");
    touch(t0 / "icon" / "Alpha.bmp");
    touch(t0 / "icon" / "readme.txt");
    touch(t0 / "icon" / "CAPS.BMP");
    touch(t0 / "icon" / "Mixed.Bmp");
    touch(t0 / "icon" / "nodotbmp");
    touch(t0 / "icon" / "ab");
    touch(t0 / "folder.bmp" / "inner.bmp");  // a folder whose name ends in bmp is entered
    touch(t0 / "0" / "deep.bmp");            // a deeper folder named "0"

    ImageList list;
    std::vector<Error> problems;
    EXPECT_TRUE(list_theme_tree(list, wf.path(), 0, problems));
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(list.directory, t0);
    EXPECT_EQ(list.group_name, "0");
    // Folders and files of one folder are merged in name order and each folder is walked where its
    // name falls, so "small" lands between m.bmp and z.bmp in menu; "ab", readme.txt, CAPS.BMP and
    // Mixed.Bmp fail the picture test and are left out.
    const std::vector<std::string> expected = {
        "0/0|0|deep.bmp",
        "0/folder.bmp|folder.bmp|inner.bmp",
        "0/icon|icon|A.bmp",
        "0/icon|icon|Alpha.bmp",
        "0/icon|icon|b.bmp",
        "0/icon|icon|nodotbmp",
        "0/icon|icon|_sel.bmp",
        "0/menu|menu|a.bmp",
        "0/menu|menu|m.bmp",
        "0/menu/small|small|x.bmp",
        "0/menu|menu|z.bmp",
        "0|0|top.bmp",
    };
    EXPECT_EQ(describe(list, wf.path()), expected);
    EXPECT_EQ(list.count(), 12);
    // Every entry keeps an absolute folder, so later steps can open it without the current
    // directory.
    for (const ImageEntry& e : list.entries) EXPECT_TRUE(e.directory.is_absolute());
}

TEST(ListThemeTree, EmptyTreeAndMissingFolder) {
    TempDir wf;
    fs::create_directories(wf / "0" / "menu");
    touch(wf / "0" / "menu" / "notes.txt");
    ImageList list;
    std::vector<Error> problems;
    EXPECT_TRUE(list_theme_tree(list, wf.path(), 0, problems));
    EXPECT_EQ(list.count(), 0);
    EXPECT_TRUE(problems.empty());

    ImageList missing;
    // problems is reused from the call above, which left it empty, so the single error here
    // belongs to the missing folder.
    EXPECT_FALSE(list_folder(missing, wf / "nothing-here", "g", problems));
    EXPECT_EQ(missing.count(), 0);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].path, (wf / "nothing-here").string());
}

#ifndef _WIN32
// A folder that cannot be listed must not vanish silently from the list.
TEST(ListThemeTree, FolderThatCannotBeListedIsReported) {
    TempDir wf;
    touch(wf / "0" / "a" / "first.bmp");
    touch(wf / "0" / "c" / "last.bmp");
    // The unlistable chain sits under "b", between the siblings "a" and "c", to show the walk goes
    // on past it; the picture's one byte is never read by listing.
    const fs::path top = test::make_too_deep_tree(wf / "0" / "b", {'x'});
    ASSERT_FALSE(top.empty());
    ImageList list;
    std::vector<Error> problems;
    const bool listed = list_theme_tree(list, wf.path(), 0, problems);
    // The tree is removed before the checks, because the ASSERT_EQ below returns early on failure
    // and would otherwise leave it on disk.
    test::remove_too_deep_tree(top);

    EXPECT_TRUE(listed);  // the theme folder itself was listed
    EXPECT_EQ(describe(list, wf.path()),
              (std::vector<std::string>{"0/a|a|first.bmp", "0/c|c|last.bmp"}));
    ASSERT_EQ(problems.size(), 1u);
    // rfind at position 0 is a prefix test: the reported path lies below the chain's first folder
    // and is longer than PATH_MAX.
    EXPECT_EQ(problems[0].path.rfind(top.string() + "/", 0), 0u);
    EXPECT_GT(problems[0].path.size(), size_t{PATH_MAX});
    EXPECT_EQ(problems[0].message.rfind("cannot list the folder: ", 0), 0u) << problems[0].message;
}
#endif

#ifndef _WIN32  // symbolic links need a privilege on Windows
TEST(ListThemeTree, LinkedFoldersAreListedButLoopsAreNotEntered) {
    TempDir wf;
    TempDir shared;
    touch(shared / "s.bmp");
    touch(wf / "0" / "menu" / "a.bmp");
    fs::create_directory_symlink(shared.path(), wf / "0" / "menu" / "linked");
    fs::create_directory_symlink(wf / "0", wf / "0" / "menu" / "up");  // back to the theme folder
    // "up" and "self" point back to folders already being walked; they add no entries and no
    // problem, while "linked" leads outside and is walked under the group "linked".
    fs::create_directory_symlink(wf / "0" / "menu", wf / "0" / "menu" / "self");

    ImageList list;
    std::vector<Error> problems;
    EXPECT_TRUE(list_theme_tree(list, wf.path(), 0, problems));
    EXPECT_TRUE(problems.empty());
    const std::vector<std::string> expected = {
        "0/menu|menu|a.bmp",
        "0/menu/linked|linked|s.bmp",
    };
    EXPECT_EQ(describe(list, wf.path()), expected);
}
#endif

// Mirrors theme `slot` from a freshly listed theme 0.
ImageList mirror(const fs::path& wf, int slot, ImageList* pattern_out = nullptr) {
    // Theme 0 is listed first as the pattern; its problems and result are dropped, and the notes
    // from mirroring are never inspected.
    ImageList pattern;
    std::vector<Error> problems;
    list_theme_tree(pattern, wf, 0, problems);
    ImageList list;
    std::vector<OwnFile> notes;
    mirror_theme_list(list, wf, slot, pattern, notes);
    if (pattern_out) *pattern_out = pattern;
    return list;
}

TEST(MirrorThemeList, ThemeFilesOverrideThemeZeroFiles) {
    TempDir wf;
    touch(wf / "0" / "menu" / "a.bmp");
    touch(wf / "0" / "menu" / "b.bmp");
    touch(wf / "0" / "direct.bmp");
    touch(wf / "0" / "other.bmp");
    touch(wf / "3" / "menu" / "a.bmp");
    touch(wf / "3" / "direct.bmp");
    touch(wf / "3" / "menu" / "only3.bmp");  // not in theme 0: never listed
    touch(wf / "3" / "extra" / "e.bmp");

    ImageList pattern;
    ImageList list = mirror(wf.path(), 3, &pattern);
    EXPECT_EQ(list.directory, wf / "3");
    EXPECT_EQ(list.group_name, "3");
    // Entries follow the pattern's order and keep its group names ("3|0|direct.bmp"); only the
    // folder moves to theme 3 where that theme holds the same file, and theme 3's only3.bmp and
    // extra/e.bmp have no pattern entry.
    const std::vector<std::string> expected = {
        "3|0|direct.bmp",
        "3/menu|menu|a.bmp",
        "0/menu|menu|b.bmp",
        "0|0|other.bmp",
    };
    EXPECT_EQ(describe(list, wf.path()), expected);
    EXPECT_EQ(pattern.count(), 4);  // the pattern is not changed
    EXPECT_EQ(describe(pattern, wf.path())[0], "0|0|direct.bmp");
}

TEST(MirrorThemeList, OnlyTheThemeDigitChanges) {
    // The working folder's own path holds "/0/", and theme 0 holds a deeper
    // folder named "0": neither may be rewritten.
    TempDir base;
    const fs::path wf = base / "0" / "work";
    touch(wf / "0" / "0" / "deep.bmp");
    touch(wf / "0" / "0" / "kept.bmp");
    touch(wf / "5" / "0" / "deep.bmp");
    touch(wf / "5" / "5" / "kept.bmp");  // at another place: theme 0's file stands in
    touch(base / "5" / "work" / "0" / "0" / "kept.bmp");  // the working folder's digit never changes

    // Only the theme folder directly below wf is replaced: wf/0/0 maps to wf/5/0. kept.bmp exists
    // only at 5/5 and under base/5, neither of which is that place, so theme 0's copy stays.
    ImageList list = mirror(wf, 5);
    const std::vector<std::string> expected = {
        "5/0|0|deep.bmp",
        "0/0|0|kept.bmp",
    };
    EXPECT_EQ(describe(list, wf), expected);
}

TEST(MirrorThemeList, EmptyPatternGivesEmptyList) {
    TempDir wf;
    fs::create_directories(wf / "0");
    touch(wf / "2" / "a.bmp");
    // Theme 2's a.bmp is ignored because theme 0 lists nothing, yet the list head still names
    // theme 2's folder.
    ImageList list = mirror(wf.path(), 2);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.directory, wf / "2");
}

TEST(MirrorThemeList, AFolderOfTheFilesNameDoesNotOverride) {
    TempDir wf;
    touch(wf / "0" / "menu" / "a.bmp");
    fs::create_directories(wf / "1" / "menu" / "a.bmp");
    // A folder called a.bmp in theme 1 does not count as a file, so the entry keeps theme 0's
    // folder.
    ImageList list = mirror(wf.path(), 1);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.entries[0].directory, wf / "0" / "menu");
}

TEST(FileExists, RegularFilesFoldersAndSpecialFiles) {
    TempDir wf;
    touch(wf / "f.bmp");
    fs::create_directories(wf / "d.bmp");

    EXPECT_TRUE(file_exists(wf / "f.bmp"));
    EXPECT_FALSE(file_exists(wf / "missing.bmp"));
    // A path that passes through a regular file as though it were a folder reports false rather
    // than an error.
    EXPECT_FALSE(file_exists(wf / "f.bmp" / "below.bmp"));
    EXPECT_FALSE(file_exists(wf / "d.bmp"));
#ifndef _WIN32
    // A FIFO exists; it must be reported without being opened (which would
    // block this test until a writer came).
    ASSERT_EQ(mkfifo((wf / "p.bmp").c_str(), 0600), 0);
    EXPECT_TRUE(file_exists(wf / "p.bmp"));

    // The superuser reads files whatever their permission bits, so the unreadable case is only
    // checked for other users; a file that cannot be read counts as absent.
    if (geteuid() != 0) {  // the superuser opens any file
        touch(wf / "locked.bmp");
        fs::permissions(wf / "locked.bmp", fs::perms::none);
        EXPECT_FALSE(file_exists(wf / "locked.bmp"));
    }
#endif
}

TEST(FreeImageList, ReleasesEntriesAndKeepsTheHead) {
    TempDir wf;
    touch(wf / "0" / "a.bmp");
    touch(wf / "0" / "b.bmp");
    ImageList list;
    std::vector<Error> problems;
    list_theme_tree(list, wf.path(), 0, problems);
    ASSERT_EQ(list.count(), 2);
    // Freeing drops the entries but keeps the head's folder and group; a second call on the
    // emptied list still leaves zero entries.
    free_image_list(list);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.directory, wf / "0");
    EXPECT_EQ(list.group_name, "0");
    free_image_list(list);
    EXPECT_EQ(list.count(), 0);
}

}  // namespace
}  // namespace kopra
