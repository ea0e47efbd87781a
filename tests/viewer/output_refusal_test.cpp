// KOPRA_VIEW refuses, as a wrong command line, an output that would write
// over or into the set it checks: its index and theme files (plain or
// packed, there or not), its theme folders "0" to "9" and anything in them,
// and, for --extract and --html, whose pictures go into OUTDIR/N/, the set's
// folder itself. Places are told apart by file identity, so another name
// for one of them is refused like the name itself.

#include <gtest/gtest.h>

#include <map>

#include "set_builder.h"
#include "viewer/messages.h"
#include "viewer/viewer.h"

namespace kopra::test {
namespace {

namespace text = viewer::text;

// Every file below `dir` with its bytes, and every folder.
std::map<std::string, std::string> everything_below(const fs::path& dir) {
    std::map<std::string, std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().lexically_relative(dir).generic_string();
        found[name] = e.is_regular_file() ? read_text(e.path()) : std::string("(folder)");
    }
    return found;
}

std::string named(const std::string& option, const std::string& value, const std::string& reason) {
    return option + " " + value + ": " + reason;
}

TEST(ViewerOutputRefusals, OutputsOnTheCheckedSetAreAWrongCommandLine) {
    TempDir dir;
    // The set in dir/set (themes 0 and 2, packed), checked from dir.
    write_set(dir / "set", build_set(small_test_set()), true);
    fs::create_hard_link(dir / "set" / "Index.bin.gz", dir / "index-link.csv");
    fs::create_hard_link(dir / "set" / "2" / "Theme.bin.gz", dir / "theme-link.csv");
    // A source picture in a theme folder, as KOPRA's folders hold them, and another name for it.
    write_file(dir / "set" / "0" / "menu" / "a.bmp", std::string("a source picture"));
    fs::create_hard_link(dir / "set" / "0" / "menu" / "a.bmp", dir / "picture-link.csv");
    const std::string set_file = text::NAMES_SET_FILE;
    const std::string theme_folder = text::IN_THEME_FOLDER;
    const std::string set_folder = text::INTO_THEME_FOLDERS;
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    std::vector<Case> cases = {
        {{"--sizes-csv", "set/Index.bin.gz", "set"}, named("--sizes-csv", "set/Index.bin.gz", set_file)},
        {{"--sizes-csv", "set/Index.bin", "set"}, named("--sizes-csv", "set/Index.bin", set_file)},
        {{"--sizes-csv", "set/../set/Index.bin.gz", "set"},
         named("--sizes-csv", "set/../set/Index.bin.gz", set_file)},
        {{"--sizes-csv", "index-link.csv", "set"}, named("--sizes-csv", "index-link.csv", set_file)},
        {{"--sizes-csv", "theme-link.csv", "set"}, named("--sizes-csv", "theme-link.csv", set_file)},
        {{"--sizes-csv", "picture-link.csv", "set"}, named("--sizes-csv", "picture-link.csv", theme_folder)},
        {{"--sizes-csv", "set/2/Theme.bin.gz", "set"}, named("--sizes-csv", "set/2/Theme.bin.gz", theme_folder)},
        {{"--tree", "set/Index.bin.gz", "set"}, named("--tree", "set/Index.bin.gz", set_file)},
        {{"--extract", "set/0", "set"}, named("--extract", "set/0", theme_folder)},
        {{"--html", "set/2/x", "set"}, named("--html", "set/2/x", theme_folder)},
        {{"--tree", "set/0", "set"}, named("--tree", "set/0", theme_folder)},
        {{"--tree", "set/5/new", "set"}, named("--tree", "set/5/new", theme_folder)},
        {{"--extract", "set", "set"}, named("--extract", "set", set_folder)},
        {{"--html", "set/", "set"}, named("--html", "set/", set_folder)},
        // The other outputs are sound; the one that is not is named.
        {{"--html", "out", "--extract", "x", "--sizes-csv", "set/1/s.csv", "set"},
         named("--sizes-csv", "set/1/s.csv", theme_folder)},
    };
#ifndef _WIN32
    fs::create_directory_symlink("set/0", dir / "theme-symlink");
    cases.push_back({{"--extract", "theme-symlink", "set"}, named("--extract", "theme-symlink", theme_folder)});
    cases.push_back({{"--html", "theme-symlink/page", "set"}, named("--html", "theme-symlink/page", theme_folder)});
#else
    cases.push_back({{"--sizes-csv", "SET/index.BIN.gz", "set"}, named("--sizes-csv", "SET/index.BIN.gz", set_file)});
#endif
    const auto before = everything_below(dir.path());
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        const RunResult r = run_program(bin_path("KOPRA_VIEW"), c.args, dir.path());
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "KOPRA_VIEW: " + c.reason + "\n" + text::USAGE);
        EXPECT_EQ(r.status, viewer::EXIT_USAGE);
        EXPECT_EQ(everything_below(dir.path()), before) << "a refused run changes nothing";
    }

    // The set in the current folder, FOLDER left out.
    const RunResult r = run_program(bin_path("KOPRA_VIEW"), {"--extract", "."}, dir / "set");
    EXPECT_EQ(r.err, "KOPRA_VIEW: " + named("--extract", ".", set_folder) + "\n" + text::USAGE);
    EXPECT_EQ(r.status, viewer::EXIT_USAGE);
}

// Outputs beside the set, and in its folder for the page alone, stay allowed.
TEST(ViewerOutputRefusals, OutputsBesideTheSetStayAllowed) {
    TempDir dir;
    write_set(dir / "set", build_set(small_test_set()), true);
    const RunResult r = run_program(
        bin_path("KOPRA_VIEW"), {"--html", ".", "--extract", "x", "--sizes-csv", "set/sizes.csv", "--tree", "t", "set"},
        dir.path());
    EXPECT_EQ(r.status, viewer::EXIT_SOUND) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "index.html"));
    EXPECT_TRUE(fs::is_regular_file(dir / "x" / "2" / "menu" / "a.png"));
    EXPECT_TRUE(fs::is_regular_file(dir / "set" / "sizes.csv"));
    EXPECT_TRUE(fs::is_regular_file(dir / "t" / "KOPRA.txt"));
}

}  // namespace
}  // namespace kopra::test
