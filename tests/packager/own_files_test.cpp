// KOPRA touches only the files it owns, with the real programs: a stray or
// damaged commit record, a lock file that is a link, a theme gone from the
// source under --output, and a left record of every form.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packager/set_commit.h"
#include "support/test_support.h"

namespace kopra {
namespace {

#ifndef _WIN32

namespace fs = std::filesystem;
using test::TempDir;

const std::string CANNOT_WRITE = "Error: Can't write Bin File\n";
// A process id no process has (above the largest Linux gives).
const std::string DEAD = "4194999";

void make_themes(const fs::path& root, int themes, uint8_t shade) {
    for (int t = 0; t < themes; ++t) {
        test::write_file(root / std::to_string(t) / "g" / "p.bmp", test::make_bmp24(8, 4, [&](int32_t x, int32_t) {
                             return test::Rgb{uint8_t(shade * 50), uint8_t(x * 20), uint8_t(t * 70)};
                         }));
    }
}

test::RunResult kopra(const fs::path& folder, std::vector<std::string> args = {}) {
    args.push_back(folder.string());
    return test::run_program(test::bin_path("KOPRA"), args, folder);
}

// Records that must not be acted on: each is left in place, nothing is
// removed or changed, and the run fails with one line naming the record.
TEST(OwnFiles, DamagedOrStrayRecordIsReportedAndNothingIsRemoved) {
    struct Case {
        const char* name;
        std::string record;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a record of the earlier form naming a source picture", ".kopra-commit-" + DEAD, "0 0/g/p.bmp\n"},
        {"a done record naming a picture's aside", ".kopra-done-" + DEAD, "1 0/g/p.bmp\n"},
        {"a record naming a file out of the folder", ".kopra-commit-" + DEAD, "0 ../outside.txt\n"},
        {"an empty record", ".kopra-transaction-" + DEAD, ""},
        {"a record cut short", ".kopra-transaction-" + DEAD, "KOPRA transaction 1\n1 Index.bin.gz\n"},
        {"a record whose last line is cut", ".kopra-transaction-" + DEAD, "KOPRA transaction 1\n1 Index.bi"},
        {"a record of another program", ".kopra-transaction-" + DEAD, "something else\nend\n"},
        {"a record naming a picture", ".kopra-transaction-" + DEAD, "KOPRA transaction 1\n0 0/g/p.bmp\nend\n"},
        {"a record through a linked theme folder", ".kopra-transaction-" + DEAD,
         "KOPRA transaction 1\n0 1/Theme.bin\nend\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path root = dir / "set";
        make_themes(root, 1, 1);
        ASSERT_EQ(kopra(root).status, 0);
        fs::create_directories(dir / "elsewhere");
        fs::create_directory_symlink(dir / "elsewhere", root / "1x");
        test::write_file(dir / "elsewhere" / "Theme.bin", std::string("not KOPRA's"));
        test::write_file(dir / "outside.txt", std::string("outside"));
        std::string text = c.text;
        if (std::string(c.name).find("linked") != std::string::npos) {
            fs::create_directory_symlink(dir / "elsewhere", root / "9");
            text = "KOPRA transaction 1\n0 9/Theme.bin\nend\n";
        }
        test::write_file(root / c.record, text);
        const test::FileSnapshot before = test::snapshot_but_pictures(dir.path());
        const std::vector<uint8_t> picture = test::read_file(root / "0" / "g" / "p.bmp");

        const test::RunResult r = kopra(root);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, test::KOPRA_BANNER + CANNOT_WRITE + test::KOPRA_CLOSING);
        EXPECT_NE(r.err.find("KOPRA: " + (root / c.record).string() + ": the record of an earlier run's unfinished "
                             "commit is damaged"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("remove this record"), std::string::npos) << r.err;
        EXPECT_EQ(test::snapshot_but_pictures(dir.path()), before);
        EXPECT_EQ(test::read_file(root / "0" / "g" / "p.bmp"), picture);
    }
}

// A lock file that is a link to another file is refused; the other file is
// neither cut nor written.
TEST(OwnFiles, LockFileThatIsALinkIsLeftAlone) {
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        TempDir dir;
        const fs::path root = dir / "set";
        make_themes(root, 1, 1);
        test::write_file(dir / "precious.txt", std::string("keep me"));
        if (hard) {
            fs::create_hard_link(dir / "precious.txt", root / ".kopra-lock");
        } else {
            fs::create_symlink(dir / "precious.txt", root / ".kopra-lock");
        }
        const test::RunResult r = kopra(root);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, test::KOPRA_BANNER + CANNOT_WRITE + test::KOPRA_CLOSING);
        EXPECT_NE(r.err.find("the lock file .kopra-lock is"), std::string::npos) << r.err;
        EXPECT_EQ(test::read_text(dir / "precious.txt"), "keep me");
        EXPECT_FALSE(fs::exists(root / "Index.bin.gz"));
    }
}

// A lock file left behind is taken over without being cut: a run over a
// long left note still succeeds, and the note is not shortened to nothing.
TEST(OwnFiles, LeftLockFileIsTakenOverAndNeverCut) {
    TempDir dir;
    make_themes(dir.path(), 1, 1);
    test::write_file(dir / ".kopra-lock", std::string(64, '7'));
    const test::RunResult r = kopra(dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "Index.bin.gz"));
}

// With --output, a theme the source no longer has goes with the earlier set,
// its folder too once empty; a theme folder that holds anything else stays.
TEST(OwnFiles, OutputHoldsExactlyWhatWasPacked) {
    TempDir dir;
    const fs::path source = dir / "src";
    const fs::path out = dir / "out";
    make_themes(source, 4, 1);
    ASSERT_EQ(kopra(source, {"--output", out.string()}).status, 0);
    ASSERT_TRUE(fs::exists(out / "3" / "Theme.bin.gz"));
    test::write_file(out / "2" / "notes.txt", std::string("the user's"));
    fs::remove_all(source / "2");
    fs::remove_all(source / "3");

    const test::RunResult r = kopra(source, {"--output", out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::theme_set_files(out), (std::vector<std::string>{"0/Theme.bin.gz", "1/Theme.bin.gz",
                                                                     "Index.bin.gz"}));
    EXPECT_FALSE(fs::exists(out / "3"));
    EXPECT_EQ(test::read_text(out / "2" / "notes.txt"), "the user's");
    EXPECT_NE(r.err.find((out / "3").string() + ": removed: the theme file of an earlier run"), std::string::npos)
        << r.err;
}

// A record of a run that died, in the new form and in the earlier one, is
// recovered before anything else, even when the source has no theme now.
TEST(OwnFiles, LeftRecordIsRecoveredFirstEvenWithoutThemes) {
    for (const bool earlier_form : {false, true}) {
        SCOPED_TRACE(earlier_form ? "earlier form" : "new form");
        TempDir dir;
        make_themes(dir.path(), 1, 1);
        ASSERT_EQ(kopra(dir.path()).status, 0);
        const std::vector<uint8_t> index = test::read_file(dir / "Index.bin.gz");
        fs::rename(dir / "Index.bin.gz", dir / ("Index.bin.gz.aside-" + DEAD));
        test::write_file(dir / "Index.bin.gz", std::string("half-made"));
        const std::string lines = "1 Index.bin.gz\n0 Index.bin\n";
        if (earlier_form) {
            test::write_file(dir / (".kopra-commit-" + DEAD), lines);
        } else {
            test::write_file(dir / (".kopra-transaction-" + DEAD), "KOPRA transaction 1\n" + lines + "end\n");
        }
        fs::remove_all(dir / "0");
        const test::RunResult r = kopra(dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(test::read_file(dir / "Index.bin.gz"), index);
        EXPECT_EQ(test::names_beside(dir.path(), "Index.bin.gz"), std::vector<std::string>{});
    }
}

// A theme folder that is a link to another theme's folder would make one
// file serve two themes: every run is refused the same way, and nothing of
// the folder changes.
TEST(OwnFiles, ThemeFolderLinkedToAnotherIsRefusedOnEveryRun) {
    TempDir dir;
    make_themes(dir.path(), 1, 1);
    fs::create_directory_symlink("0", dir / "1");
    const test::FileSnapshot before = test::snapshot_but_pictures(dir.path());
    for (int run = 0; run < 2; ++run) {
        const test::RunResult r = kopra(dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, test::KOPRA_BANNER + CANNOT_WRITE + test::KOPRA_CLOSING);
        EXPECT_NE(r.err.find((dir / "1").string() + ": is the same folder as theme folder 0"), std::string::npos)
            << r.err;
        EXPECT_EQ(test::snapshot_but_pictures(dir.path()), before);
    }
}

#endif

}  // namespace
}  // namespace kopra
