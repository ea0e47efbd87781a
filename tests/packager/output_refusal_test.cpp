// KOPRA refuses, as a wrong command line, an --output or --depfile that
// would write over or into what the run reads or writes: the files of the
// set being written, a picture being read, a theme folder or anything in
// one; and a --depfile whose folder is not there. The places are told apart
// by file identity, so a link to an input is refused like the input.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "packager/driver.h"
#include "support/test_support.h"

namespace kopra {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::TempDir;

// Theme 0 with two groups and theme 1 with one picture of its own, an
// earlier run's packed index, a notes file and a folder beside the themes.
void make_set(const fs::path& root) {
    test::make_small_theme_tree(root);
    test::write_file(root / "Index.bin.gz", std::string("an earlier run's index"));
    test::write_file(root / "notes.txt", std::string("notes"));
    fs::create_directories(root / "notes");
}

// Every file below `dir` with its bytes, and every folder: what a refused
// run must leave as it was.
std::map<std::string, std::string> everything_below(const fs::path& dir) {
    std::map<std::string, std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().lexically_relative(dir).generic_string();
        found[name] = e.is_regular_file() ? test::read_text(e.path()) : std::string("(folder)");
    }
    return found;
}

RunResult kopra(const std::vector<std::string>& args, const fs::path& cwd) {
    return test::run_program(test::bin_path("KOPRA"), args, cwd);
}

std::string named(const std::string& option, const std::string& value, const std::string& reason) {
    return option + " " + value + ": " + reason;
}

TEST(OutputRefusals, OutputsThatNameAnInputAreAWrongCommandLine) {
    TempDir wf;
    make_set(wf.path());
    // Other names for inputs: a hard link to a picture and to the index.
    fs::create_hard_link(wf / "0" / "menu" / "bar.bmp", wf / "bar-link.d");
    fs::create_hard_link(wf / "Index.bin.gz", wf / "index-link.d");
    const std::string set_file = console::NAMES_SET_FILE;
    const std::string theme_folder = console::IN_THEME_FOLDER;
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    std::vector<Case> cases = {
        // The set being written, in FOLDER or under --output, plain or packed,
        // whether or not it is there yet.
        {{"--depfile", "Index.bin.gz"}, named("--depfile", "Index.bin.gz", set_file)},
        {{"--depfile=Index.bin"}, named("--depfile", "Index.bin", set_file)},
        {{"--no-zip", "--depfile", "Index.bin"}, named("--depfile", "Index.bin", set_file)},
        {{"--depfile", "notes/../Index.bin.gz"}, named("--depfile", "notes/../Index.bin.gz", set_file)},
        {{"--depfile", "index-link.d"}, named("--depfile", "index-link.d", set_file)},
        {{"--output", "out", "--depfile", "out/Index.bin.gz"}, named("--depfile", "out/Index.bin.gz", set_file)},
        {{"--output", "out", "--depfile", "out/3/Theme.bin.gz"},
         named("--depfile", "out/3/Theme.bin.gz", set_file)},
        {{"--output=notes", "--depfile", "notes/0/Theme.bin"}, named("--depfile", "notes/0/Theme.bin", set_file)},
        // A theme folder and anything inside one: theme files, pictures,
        // folders, and the folder of a theme that is not there yet.
        {{"--depfile", "0/Theme.bin"}, named("--depfile", "0/Theme.bin", theme_folder)},
        {{"--depfile", "3/Theme.bin.gz"}, named("--depfile", "3/Theme.bin.gz", theme_folder)},
        {{"--depfile", "0/menu/bar.bmp"}, named("--depfile", "0/menu/bar.bmp", theme_folder)},
        {{"--depfile", "1/icons/new.d"}, named("--depfile", "1/icons/new.d", theme_folder)},
        {{"--depfile", "1"}, named("--depfile", "1", theme_folder)},
        {{"--output", "0"}, named("--output", "0", theme_folder)},
        {{"--output", "0/sub"}, named("--output", "0/sub", theme_folder)},
        {{"--output=./1/icons/"}, named("--output", "./1/icons/", theme_folder)},
        {{"--output", "7"}, named("--output", "7", theme_folder)},
        // A picture reached by another name.
        {{"--depfile", "bar-link.d"}, named("--depfile", "bar-link.d", console::NAMES_PICTURE)},
        // A dependency file whose folder is not there.
        {{"--depfile", "no-such-folder/set.d"},
         named("--depfile", "no-such-folder/set.d",
               format_text(console::DEPFILE_FOLDER_MISSING, "no-such-folder"))},
        {{"--output", "out", "--depfile", "out/sub/set.d"},
         named("--depfile", "out/sub/set.d",
               format_text(console::DEPFILE_FOLDER_MISSING, "out/sub"))},
        {{"--output", "out", "--depfile", "notes.txt/set.d"},
         named("--depfile", "notes.txt/set.d",
               format_text(console::DEPFILE_FOLDER_NOT_FOLDER, "notes.txt"))},
    };
#ifndef _WIN32
    // Symbolic links to the index and into a theme folder.
    fs::create_symlink("Index.bin.gz", wf / "index-symlink.d");
    fs::create_directory_symlink("0/icons", wf / "icons-symlink");
    cases.push_back({{"--depfile", "index-symlink.d"}, named("--depfile", "index-symlink.d", set_file)});
    cases.push_back({{"--output", "icons-symlink"}, named("--output", "icons-symlink", theme_folder)});
    cases.push_back({{"--depfile", "icons-symlink/x.d"}, named("--depfile", "icons-symlink/x.d", theme_folder)});
#else
    // Names that differ in case only are one file on Windows, there or not.
    cases.push_back({{"--depfile", "INDEX.BIN.GZ"}, named("--depfile", "INDEX.BIN.GZ", set_file)});
    cases.push_back({{"--depfile", "index.BIN"}, named("--depfile", "index.BIN", set_file)});
    cases.push_back({{"--output", "OUT", "--depfile", "out/index.bin.gz"},
                     named("--depfile", "out/index.bin.gz", set_file)});
#endif
    const auto before = everything_below(wf.path());
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        const RunResult r = kopra(c.args, wf.path());
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "KOPRA: " + c.reason + "\n" + console::USAGE);
        EXPECT_EQ(r.status, EXIT_USAGE);
        EXPECT_EQ(everything_below(wf.path()), before) << "a refused run changes nothing";
    }

    // FOLDER named on the command line: its theme folders are the ones read.
    TempDir outer;
    make_set(outer / "set");
    const RunResult r = kopra({"--depfile", "set/0/set.d", "set"}, outer.path());
    EXPECT_EQ(r.err, "KOPRA: " + named("--depfile", "set/0/set.d", theme_folder) + "\n" + console::USAGE);
    EXPECT_EQ(r.status, EXIT_USAGE);
}

// What stays allowed: --output FOLDER itself, an output folder beside the
// theme folders, a dependency file beside them, in a folder that is there
// or in the output folder that the run makes.
TEST(OutputRefusals, OutputsBesideTheInputsStayAllowed) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> made;  // relative to the working folder
    } cases[] = {
        {{"--output", "."}, {"Index.bin.gz", "0/Theme.bin.gz", "1/Theme.bin.gz"}},
        {{"--output", "packed", "--depfile", "packed/set.d"},
         {"packed/Index.bin.gz", "packed/0/Theme.bin.gz", "packed/1/Theme.bin.gz", "packed/set.d"}},
        {{"--depfile", "notes/set.d"}, {"Index.bin.gz", "1/Theme.bin.gz", "notes/set.d"}},
        {{"--output", "notes", "--depfile", "set.d"}, {"notes/Index.bin.gz", "notes/1/Theme.bin.gz", "set.d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        TempDir wf;
        make_set(wf.path());
        const RunResult r = kopra(c.args, wf.path());
        EXPECT_EQ(r.status, EXIT_OK) << r.err;
        EXPECT_EQ(r.out, test::KOPRA_BANNER + console::ZIP_CREATED + console::CLOSING_LINE);
        for (const std::string& file : c.made) EXPECT_TRUE(fs::is_regular_file(wf / file)) << file;
    }
}

}  // namespace
}  // namespace kopra
