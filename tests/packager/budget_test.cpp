// KOPRA --budget: reading the size, and whole runs of the real programs over
// and within budget, with the files each run leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/readable_size.h"
#include "packager/budget.h"
#include "packager/command_line.h"
#include "support/test_support.h"

namespace kopra {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::RunResult;
using test::TempDir;

const std::string& BANNER = test::KOPRA_BANNER;
const std::string& CLOSING = test::KOPRA_CLOSING;

TEST(Budget, SizesAreBytesOrKOrM) {
    const struct {
        const char* text;
        std::optional<uint64_t> size;
    } cases[] = {
        {"0", 0},
        {"4096", 4096},
        {"4K", 4096},
        {"3M", 3 * 1024 * 1024},
        {"18446744073709551615", UINT64_MAX},
        {"", std::nullopt},
        {"K", std::nullopt},
        {"4k", std::nullopt},     // only the upper-case suffixes
        {"4KB", std::nullopt},
        {"1.5M", std::nullopt},
        {"-1", std::nullopt},
        {" 12", std::nullopt},
        {"18446744073709551616", std::nullopt},  // one past the largest
        {"17592186044416M", std::nullopt},       // 2^64 bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_budget(c.text), c.size) << '"' << c.text << '"';
    }
}

TEST(Budget, CommandLineTakesTheSizeInEitherFormAndRefusesABadOne) {
    EXPECT_EQ(parse_command_line({"--budget", "8K"}).options.budget, uint64_t{8192});
    EXPECT_EQ(parse_command_line({"--budget=100", "--no-zip"}).options.budget, uint64_t{100});
    EXPECT_FALSE(parse_command_line({}).options.budget);
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } wrong[] = {
        {{"--budget"}, "--budget needs a size in bytes, K or M"},
        {{"--budget", "12x"},
         "--budget 12x: the size must be whole bytes, or a number followed by K (1024) or M (1024 x 1024)"},
        {{"--budget="},
         "--budget : the size must be whole bytes, or a number followed by K (1024) or M (1024 x 1024)"},
    };
    for (const auto& w : wrong) {
        const CommandLine line = parse_command_line(w.args);
        EXPECT_EQ(line.action, CommandLine::Action::wrong);
        EXPECT_EQ(line.problem, w.problem);
    }
}

// Every file below `root` that is not a picture, with its bytes.
std::map<std::string, std::vector<uint8_t>> outputs(const fs::path& root) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file() && e.path().extension() != ".bmp") {
            files[fs::relative(e.path(), root).generic_string()] = read_file(e.path());
        }
    }
    return files;
}

uint64_t total_size(const std::map<std::string, std::vector<uint8_t>>& files) {
    uint64_t total = 0;
    for (const auto& [name, bytes] : files) total += bytes.size();
    return total;
}

RunResult kopra(const fs::path& where, const std::vector<std::string>& args) {
    return test::run_program(test::bin_path("KOPRA"), args, where);
}

// A set whose theme 1 replaces theme 0's photo-like picture with noise, so
// that the picture adding the most is known.
void make_set(const fs::path& dir) {
    auto flat = test::make_bmp24(64, 32, [](int, int) { return test::Rgb{20, 90, 200}; });
    auto noise = test::make_bmp24(64, 32, [](int x, int y) {
        const unsigned v = (static_cast<unsigned>(x) * 2654435761u) ^ (static_cast<unsigned>(y) * 40503u);
        return test::Rgb{uint8_t(v >> 3), uint8_t(v >> 11), uint8_t(v >> 19)};
    });
    test::write_file(dir / "0" / "menu" / "back.bmp", flat);
    test::write_file(dir / "0" / "menu" / "photo.bmp", flat);
    test::write_file(dir / "1" / "menu" / "photo.bmp", noise);
}

TEST(BudgetRun, OverBudgetWritesNothingAndNamesThePicturesThatAddTheMost) {
    for (const bool zip : {true, false}) {
        SCOPED_TRACE(zip ? "packed" : "--no-zip");
        TempDir dir;
        make_set(dir.path());
        std::vector<std::string> args;
        if (!zip) args.push_back("--no-zip");
        // A run without a budget gives the set's real size.
        ASSERT_EQ(kopra(dir.path(), args).status, 0);
        const auto earlier = outputs(dir.path());
        ASSERT_EQ(earlier.size(), 3u);

        // A changed picture makes another set; its size comes from a run
        // without a budget in another folder.
        const auto changed = test::make_bmp24(64, 32, [](int x, int) { return test::Rgb{uint8_t(x * 4), 9, 9}; });
        test::write_file(dir / "0" / "menu" / "back.bmp", changed);
        TempDir probe;
        make_set(probe.path());
        test::write_file(probe / "0" / "menu" / "back.bmp", changed);
        ASSERT_EQ(kopra(probe.path(), args).status, 0);
        const uint64_t new_size = total_size(outputs(probe.path()));
        ASSERT_NE(new_size, total_size(earlier));

        // One byte short: the run fails and every earlier file stays as it was.
        std::vector<std::string> over = args;
        over.insert(over.end(), {"--budget", std::to_string(new_size - 1)});
        const RunResult r = kopra(dir.path(), over);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, BANNER + "Error: Can't write Bin File\n" + CLOSING);
        EXPECT_EQ(outputs(dir.path()), earlier);
        const std::string set_line = "the " + std::string(zip ? "packed set" : "set (not packed)") + " is " +
                                     std::to_string(new_size) + " bytes";
        EXPECT_NE(r.err.find(set_line), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("over the budget of " + std::to_string(new_size - 1) + " bytes"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(" by 1 bytes (1 B)"), std::string::npos) << r.err;
        if (zip) {
            // In context the first picture named is theme 1's noise.
            const std::string first = "KOPRA: " + (dir / "1" / "menu" / "photo.bmp").string() + ": adds ";
            const size_t named = r.err.find("\nKOPRA: ", r.err.find("over the budget"));
            EXPECT_EQ(r.err.compare(named + 1, first.size(), first), 0) << r.err;
            EXPECT_NE(r.err.find(" to 1/Theme.bin.gz\n"), std::string::npos) << r.err;
        } else {
            // Unpacked, each picture adds its span to every theme file: all
            // four are named, the stand-in as theme 0's file.
            size_t lines = 0;
            for (size_t at = r.err.find(": adds "); at != std::string::npos; at = r.err.find(": adds ", at + 1)) ++lines;
            EXPECT_EQ(lines, 4u) << r.err;
            EXPECT_NE(r.err.find((dir / "0" / "menu" / "back.bmp").string() + ": adds 4176 bytes (4.1 KiB) to 1/Theme.bin\n"),
                      std::string::npos) << r.err;
        }

        // Exactly the size: the run succeeds with nothing left over.
        over.back() = std::to_string(new_size);
        const RunResult exact = kopra(dir.path(), over);
        EXPECT_EQ(exact.status, 0) << exact.err;
        EXPECT_EQ(total_size(outputs(dir.path())), new_size);
        EXPECT_NE(exact.err.find("within the budget of " + std::to_string(new_size) + " bytes"), std::string::npos)
            << exact.err;
        EXPECT_NE(exact.err.find(": 0 bytes (0 B) left\n"), std::string::npos) << exact.err;
    }
}

TEST(BudgetRun, WithinBudgetSaysWhatIsLeftAndMalformedSizeIsAUsageError) {
    TempDir dir;
    make_set(dir.path());
    const RunResult ok = kopra(dir.path(), {"--budget", "1M"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    const uint64_t size = total_size(outputs(dir.path()));
    EXPECT_EQ(ok.err, "KOPRA: " + dir.path().string() + ": the packed set is " + std::to_string(size) + " bytes (" +
                          readable_size(size) + "), within the budget of 1048576 bytes (1.00 MiB): " +
                          std::to_string(1048576 - size) + " bytes (" + readable_size(1048576 - size) +
                          ") left\n");

    const auto before = outputs(dir.path());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--budget", "2G"}, std::vector<std::string>{"--budget"}}) {
        const RunResult r = kopra(dir.path(), args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");  // no banner
        EXPECT_EQ(r.err.rfind("KOPRA: --budget", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Usage: KOPRA"), std::string::npos);
        EXPECT_EQ(outputs(dir.path()), before);
    }
}

}  // namespace
}  // namespace kopra
