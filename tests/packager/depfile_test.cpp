// The dependency file: how a path becomes one word of a Make rule, the whole
// file's text, the folders a run lists, and (where GNU Make and Ninja are
// installed) that both tools read the file back to exactly the files named.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "packager/depfile.h"
#include "packager/discovery.h"
#include "support/test_support.h"

namespace kopra {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(Depfile, PathsAreEscapedAsMakeAndNinjaReadThem) {
    const struct {
        const char* path;
        PathStyle style;
        const char* word;
    } cases[] = {
        {"/a/b.bmp", PathStyle::posix, "/a/b.bmp"},
        {"/a/main menu/b c.bmp", PathStyle::posix, "/a/main\\ menu/b\\ c.bmp"},
        {"/a/tab\there", PathStyle::posix, "/a/tab\\\there"},
        // Backslashes right before a space are doubled, and one more escapes the space.
        {"/a/x\\ y", PathStyle::posix, "/a/x\\\\\\ y"},
        {"/a/x\\\\ y", PathStyle::posix, "/a/x\\\\\\\\\\ y"},
        // Backslashes elsewhere stay as they are.
        {"/a/x\\y", PathStyle::posix, "/a/x\\y"},
        {"/a/#1.bmp", PathStyle::posix, "/a/\\#1.bmp"},
        {"/a/$HOME.bmp", PathStyle::posix, "/a/$$HOME.bmp"},
        {"/a/b:c.bmp", PathStyle::posix, "/a/b\\:c.bmp"},
        // Backslashes right before '#', ':' or a tab are doubled too (for a
        // picture k\#1.bmp Make stopped: it took the backslash to quote '#').
        {"/a/k\\#1.bmp", PathStyle::posix, "/a/k\\\\\\#1.bmp"},
        {"/a/p\\\\:x", PathStyle::posix, "/a/p\\\\\\\\\\:x"},
        {"/a/t\\\tx", PathStyle::posix, "/a/t\\\\\\\tx"},
        // A folder ending in a backslash or colon ends in "/." (Make read a
        // folder g\ and the space after it as one escaped space).
        {"/a/g\\", PathStyle::posix, "/a/g\\/."},
        {"/a/r:", PathStyle::posix, "/a/r\\:/."},
        {"/a/p\\:", PathStyle::posix, "/a/p\\\\\\:/."},
        {"C:", PathStyle::windows, "C:"},
        // A drive letter keeps its colon on Windows; any other colon is escaped.
        {"C:\\themes\\0\\a b.bmp", PathStyle::windows, "C:\\themes\\0\\a\\ b.bmp"},
        {"C:\\themes\\x:y", PathStyle::windows, "C:\\themes\\x\\:y"},
        {"C:\\themes", PathStyle::posix, "C\\:\\themes"},
        {"1:\\themes", PathStyle::windows, "1\\:\\themes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string word = "left over";
        ASSERT_TRUE(escape_make_path(c.path, c.style, word));
        EXPECT_EQ(word, c.word);
    }
    // A line break cannot stand in a rule.
    std::string word;
    EXPECT_FALSE(escape_make_path("/a/line\nbreak.bmp", PathStyle::posix, word));
    EXPECT_FALSE(escape_make_path("/a/return\r.bmp", PathStyle::windows, word));
}

TEST(Depfile, TextNamesTheOutputsThenEveryFolderAndPicture) {
    RunInputs inputs;
    inputs.folders = {"/set", "/set/0", "/set/0/main menu"};
    inputs.pictures = {"/set/0/main menu/a.bmp", "/set/0/b$.bmp"};
    std::string text;
    Error error;
    ASSERT_TRUE(make_depfile_text({"/out/Index.bin.gz", "/out/0/Theme.bin.gz"}, inputs, PathStyle::posix, text,
                                  error));
    EXPECT_EQ(text,
              "/out/Index.bin.gz /out/0/Theme.bin.gz: \\\n"
              " /set \\\n"
              " /set/0 \\\n"
              " /set/0/main\\ menu \\\n"
              " /set/0/main\\ menu/a.bmp \\\n"
              " /set/0/b$$.bmp\n");

    inputs.pictures.push_back("/set/0/two\nlines.bmp");
    EXPECT_FALSE(make_depfile_text({"/out/Index.bin.gz"}, inputs, PathStyle::posix, text, error));
    EXPECT_EQ(error.path, "/set/0/two\nlines.bmp");
    EXPECT_NE(error.message.find("line break"), std::string::npos) << error.message;
}

// Every folder of every present theme's tree is named, empty ones too (a
// picture put there changes only that folder); folders beside the themes
// and absent theme slots are not; a link back up a tree ends there.
TEST(Depfile, ListedFoldersAreTheWorkingFolderAndEveryThemeTree) {
    TempDir wf;
    for (const char* folder : {"0/icons/small", "0/empty", "2/icons", "notes", "7"}) {
        fs::create_directories(wf / folder);
    }
    test::write_file(wf / "0" / "icons" / "a.bmp", std::string("x"));
    std::array<bool, THEME_SLOTS> present{};
    present[0] = present[2] = true;  // 7 exists but is left out by the caller here
#ifndef _WIN32
    fs::create_directory_symlink(wf / "0", wf / "0" / "icons" / "up");
#endif
    RunInputs inputs;
    add_listed_folders(wf.path(), present, inputs);
    std::vector<fs::path> expected{wf.path(), wf / "0", wf / "0" / "empty", wf / "0" / "icons",
                                   wf / "0" / "icons" / "small"};
#ifndef _WIN32
    expected.push_back(wf / "0" / "icons" / "up");  // named, but not entered again
#endif
    expected.insert(expected.end(), {wf / "2", wf / "2" / "icons"});
    EXPECT_EQ(inputs.folders, expected);

    // Theme 0's files are added with its own list, not again with the
    // lists of themes that lack their own version.
    ImageList pattern, theme2;
    pattern.entries = {ImageEntry{wf / "0" / "icons", "icons", "a.bmp"}, ImageEntry{wf / "0", "0", "b.bmp"}};
    theme2.entries = {ImageEntry{wf / "2" / "icons", "icons", "a.bmp"}, ImageEntry{wf / "0", "0", "b.bmp"}};
    add_picture_files(pattern, {}, inputs);
    add_picture_files(theme2, wf / "0", inputs);
    EXPECT_EQ(inputs.pictures,
              (std::vector<fs::path>{wf / "0" / "icons" / "a.bmp", wf / "0" / "b.bmp", wf / "2" / "icons" / "a.bmp"}));
    // A folder whose name only starts like theme 0's is not below it.
    ImageList theme3;
    theme3.entries = {ImageEntry{wf / "00", "00", "c.bmp"}};
    add_picture_files(theme3, wf / "0", inputs);
    EXPECT_EQ(inputs.pictures.back(), wf / "00" / "c.bmp");
}

#ifndef _WIN32
// Whether a program is on the PATH.
bool have_program(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

int shell_status(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Names that only escaping keeps whole: spaces, '#', '$', ':', a
// backslash before a space, and folders whose names end in a backslash or
// a colon (Make took "g\" and the space after it for one escaped space and
// stopped; Ninja took the colon of "r:" for the rule's and built every time).
// Each prerequisite exists; if the tool read any name wrongly it would look
// for a file that is not there. Make alone also reads a backslash right
// before '#' or ':' and a tab (Ninja cannot take these in the form Make
// needs).
const std::vector<std::string> READ_BY_BOTH = {"plain.bmp",       "two words.bmp", "#hash.bmp", "$dollar.bmp",
                                                "co:lon.bmp",      "back\\ slash.bmp", "folder with space/",
                                                "g\\/",             "r:/",           "k\\$/"};
const std::vector<std::string> READ_BY_MAKE = {"k\\#/", "p\\:/", "p\\:x.bmp", "tab\there.bmp", "k\\\\#1.bmp"};

class DepfileReadBack : public ::testing::Test {
protected:
    // Names ending in '/' are folders.
    void prepare(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            const bool folder = name.ends_with('/');
            const fs::path path = wf / "in" / name.substr(0, name.size() - (folder ? 1 : 0));
            if (folder) fs::create_directories(path);
            else test::write_file(path, std::string("x"));
            (folder ? inputs.folders : inputs.pictures).push_back(path);
        }
        inputs.folders.push_back(wf / "in");
        output = wf / "out dir" / "Index.bin.gz";
        std::string text;
        Error error;
        ASSERT_TRUE(make_depfile_text({output}, inputs, PathStyle::posix, text, error)) << error.message;
        ASSERT_TRUE(write_depfile(wf / "deps.d", text, error)) << error.message;
        fs::create_directories(output.parent_path());
        test::write_file(output, std::string("packed"));
        // Every input older than the output.
        const auto old = fs::last_write_time(output) - std::chrono::hours(1);
        for (const fs::path& p : inputs.pictures) fs::last_write_time(p, old);
        for (const fs::path& p : inputs.folders) fs::last_write_time(p, old);
    }
    void make_newer(const fs::path& path) {
        fs::last_write_time(path, fs::last_write_time(output) + std::chrono::hours(1));
    }
    TempDir wf;
    RunInputs inputs;
    fs::path output;
};

TEST_F(DepfileReadBack, GnuMakeFindsEveryFile) {
    if (!have_program("make")) GTEST_SKIP() << "no make here";
    std::vector<std::string> names = READ_BY_BOTH;
    names.insert(names.end(), READ_BY_MAKE.begin(), READ_BY_MAKE.end());
    prepare(names);
    // The rule's recipe comes from a pattern; its prerequisites from the file.
    test::write_file(wf / "Makefile", "include deps.d\n%.gz:\n\t@touch \"$@\"\n");
    const std::string target = "'" + output.string() + "'";
    const std::string make = "cd " + test::shell_quote(wf.path().string()) + " && make -q ";
    // 0: up to date, every prerequisite found; 1: something is newer; 2: a
    // prerequisite is missing (a name read wrongly).
    EXPECT_EQ(shell_status(make + target + " 2>/dev/null"), 0);
    make_newer(wf / "in" / "two words.bmp");
    EXPECT_EQ(shell_status(make + target + " 2>/dev/null"), 1);
    // A folder named with a trailing backslash is read as that folder.
    fs::last_write_time(wf / "in" / "two words.bmp", fs::last_write_time(wf / "in" / "plain.bmp"));
    ASSERT_EQ(shell_status(make + target + " 2>/dev/null"), 0);
    make_newer(wf / "in" / "g\\");
    EXPECT_EQ(shell_status(make + target + " 2>/dev/null"), 1);
}

TEST_F(DepfileReadBack, NinjaFindsEveryFile) {
    if (!have_program("ninja")) GTEST_SKIP() << "no ninja here";
    prepare(READ_BY_BOTH);
    // Ninja keeps the file's targets relative to where it builds.
    test::write_file(wf / "build.ninja",
                     "rule pack\n  command = touch $out\n  depfile = deps.d\n"
                     "build " + [&] {
                         std::string escaped;
                         for (char c : output.string()) {
                             if (c == ' ' || c == ':' || c == '$') escaped += '$';
                             escaped += c;
                         }
                         return escaped;
                     }() + ": pack\n");
    const std::string in_wf = "cd " + test::shell_quote(wf.path().string()) + " && ";
    // One build records the command; after it, with every name read right,
    // nothing is left to do.
    ASSERT_EQ(shell_status(in_wf + "ninja > ninja.out 2>&1"), 0) << test::read_text(wf / "ninja.out");
    const std::string ninja = in_wf + "ninja -n > ninja.out 2>&1";
    ASSERT_EQ(shell_status(ninja), 0) << test::read_text(wf / "ninja.out");
    EXPECT_NE(test::read_text(wf / "ninja.out").find("no work to do"), std::string::npos)
        << test::read_text(wf / "ninja.out");
    make_newer(wf / "in" / "$dollar.bmp");
    ASSERT_EQ(shell_status(ninja), 0) << test::read_text(wf / "ninja.out");
    EXPECT_EQ(test::read_text(wf / "ninja.out").find("no work to do"), std::string::npos)
        << test::read_text(wf / "ninja.out");
}
#endif

}  // namespace
}  // namespace kopra
