// KOPRA_VIEW --sizes --against OLD and --sizes-csv with it: what changed
// between two sets, checked against the plain --sizes-csv figures of each
// set and the sizes of the packed files; the refusals.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>
#include <tuple>

#include "set_builder.h"

namespace kopra::test {
namespace {

using Row = std::vector<std::string>;

RunResult view(const fs::path& cwd, const std::vector<std::string>& args) {
    return run_program(bin_path("KOPRA_VIEW"), args, cwd);
}

// The rows of a CSV file whose fields hold no comma, quote or line break.
std::vector<Row> csv_rows(const std::string& text) {
    std::vector<Row> rows;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a row does not end in CR LF";
            break;
        }
        Row row;
        const std::string line = text.substr(at, end - at);
        for (size_t from = 0;;) {
            const size_t comma = line.find(',', from);
            row.push_back(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        rows.push_back(std::move(row));
        at = end + 2;
    }
    return rows;
}

std::vector<uint16_t> noise(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint16_t> px(count);
    for (uint16_t& p : px) p = static_cast<uint16_t>(rng());
    return px;
}

TestPicture picture(const std::string& name, int32_t w, int32_t h, uint32_t seed, bool flat = false) {
    TestPicture p{name, w, h, {}, {}, {}};
    p.pixels[0] = flat ? std::vector<uint16_t>(static_cast<size_t>(w * h), static_cast<uint16_t>(seed))
                       : noise(static_cast<size_t>(w * h), seed);
    return p;
}

// The older set: themes 0, 1 and 2; a name repeated in one group.
TestSet old_set() {
    TestSet s;
    s.slots = {0, 1, 2};
    TestPicture a = picture("a.bmp", 8, 6, 1, true);
    a.pixels[1] = noise(48, 11);
    s.groups = {{"icons", {a, picture("b.bmp", 6, 6, 2), picture("dup.bmp", 5, 5, 3), picture("dup.bmp", 5, 5, 4)}},
                {"menu", {picture("bg.bmp", 20, 10, 5)}}};
    return s;
}

// The newer set: a.bmp grown to noise, b.bmp gone, c.bmp new, the second
// dup.bmp flat, bg.bmp flat; theme 2 removed, theme 3 added.
TestSet new_set() {
    TestSet s;
    s.slots = {0, 1, 3};
    TestPicture a = picture("a.bmp", 8, 6, 21);
    a.pixels[1] = noise(48, 11);
    s.groups = {{"icons", {a, picture("dup.bmp", 5, 5, 3), picture("dup.bmp", 5, 5, 0x1234, true),
                           picture("c.bmp", 4, 4, 7)}},
                {"menu", {picture("bg.bmp", 20, 10, 0x0841, true)}}};
    return s;
}

uint64_t size_or_zero(const fs::path& path) { return fs::exists(path) ? fs::file_size(path) : 0; }

TEST(SizesAgainst, EveryChangeAgreesWithBothSetsFiguresAndAddsUpToTheFiles) {
    TempDir dir;
    write_set(dir / "old", build_set(old_set()), true);
    write_set(dir / "new", build_set(new_set()), true);
    ASSERT_EQ(view(dir.path(), {"--sizes-csv", "old.csv", "old"}).status, 0);
    ASSERT_EQ(view(dir.path(), {"--sizes-csv", "new.csv", "new"}).status, 0);
    const RunResult r = view(dir.path(), {"--sizes", "--against", "old", "--sizes-csv", "changes.csv", "new"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // Each set's figures by theme, group, picture and occurrence.
    using Key = std::tuple<std::string, std::string, std::string>;
    std::map<Key, std::vector<std::string>> figures_old, figures_new;
    for (const auto& [file, figures] : {std::pair{"old.csv", &figures_old}, std::pair{"new.csv", &figures_new}}) {
        const std::vector<Row> rows = csv_rows(read_text(dir / file));
        for (size_t i = 1; i < rows.size(); ++i) (*figures)[{rows[i][0], rows[i][1], rows[i][2]}].push_back(rows[i][7]);
    }

    const std::vector<Row> rows = csv_rows(read_text(dir / "changes.csv"));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (Row{"theme", "group", "picture", "width", "height", "own", "span", "packed", "before", "change"}));
    std::map<std::string, int64_t> theme_change;
    std::map<Key, size_t> met_new, met_old;
    for (size_t i = 1; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(testing::PrintToString(row));
        ASSERT_EQ(row.size(), 10u);
        const auto number = [](const std::string& s) { return s.empty() ? int64_t{0} : std::stoll(s); };
        EXPECT_EQ(number(row[9]), number(row[7]) - number(row[8]));
        theme_change[row[0]] += number(row[9]);
        if (row[1].empty()) {  // the theme's header or end marker
            EXPECT_TRUE(row[2] == "(header)" || row[2] == "(end marker)");
            continue;
        }
        // A picture in this set is the k-th of its name in both; one only in
        // OLD comes after every one of its name in this set.
        const Key key{row[0], row[1], row[2]};
        const std::vector<std::string>& now = figures_new[key];
        const std::vector<std::string>& before = figures_old[key];
        if (!row[7].empty()) {
            const size_t k = met_new[key]++;
            ASSERT_LT(k, now.size());
            EXPECT_EQ(row[7], now[k]);
            EXPECT_EQ(row[8], k < before.size() ? before[k] : "");
        } else {
            const size_t k = now.size() + met_old[key]++;
            ASSERT_LT(k, before.size());
            EXPECT_EQ(row[8], before[k]);
        }
    }
    // Every picture of either set has its row.
    for (const auto& [key, list] : figures_new) EXPECT_EQ(met_new[key], list.size()) << std::get<2>(key);
    for (const auto& [key, list] : figures_old) {
        EXPECT_EQ(met_new[key] + met_old[key], std::max(list.size(), figures_new[key].size())) << std::get<2>(key);
    }
    // Each theme's changes add up exactly to its packed file's change.
    for (const char* slot : {"0", "1", "2", "3"}) {
        const fs::path file = fs::path(slot) / "Theme.bin.gz";
        EXPECT_EQ(theme_change[slot], static_cast<int64_t>(size_or_zero(dir / "new" / file)) -
                                          static_cast<int64_t>(size_or_zero(dir / "old" / file)))
            << slot;
    }

    // The table: instead of the figures alone, each theme's changes,
    // largest growth first, then the largest shrinkage.
    EXPECT_EQ(r.out.find("The 10 pictures that add the most"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Packed sizes against old: what changed in each packed theme file\n"), std::string::npos);
    EXPECT_NE(r.out.find("Theme 2: removed, was 2/Theme.bin.gz " + std::to_string(fs::file_size(dir / "old/2/Theme.bin.gz")) +
                         " bytes ("),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Theme 3: added, 3/Theme.bin.gz " + std::to_string(fs::file_size(dir / "new/3/Theme.bin.gz")) +
                         " bytes ("),
              std::string::npos)
        << r.out;
    const std::string theme0 = r.out.substr(r.out.find("Theme 0: "), r.out.find("Theme 1: ") - r.out.find("Theme 0: "));
    const int64_t change0 = static_cast<int64_t>(fs::file_size(dir / "new/0/Theme.bin.gz")) -
                            static_cast<int64_t>(fs::file_size(dir / "old/0/Theme.bin.gz"));
    EXPECT_NE(theme0.find(": " + std::string(change0 > 0 ? "+" : "") + std::to_string(change0) + " bytes\n"),
              std::string::npos)
        << theme0;
    std::vector<int64_t> changes;
    std::smatch m;
    const std::regex line(R"(\n  \S*\s+(\S+(?: marker\))?)\s+(\d+|new)\s+(\d+|gone)\s+([+-]?\d+)(?=\n))");
    for (auto it = std::sregex_iterator(theme0.begin(), theme0.end(), line); it != std::sregex_iterator(); ++it) {
        changes.push_back(std::stoll((*it)[4]));
    }
    ASSERT_GE(changes.size(), 4u) << theme0;  // a.bmp, b.bmp, c.bmp, bg.bmp at least
    const auto first_shrink = std::find_if(changes.begin(), changes.end(), [](int64_t c) { return c < 0; });
    EXPECT_TRUE(std::is_sorted(changes.begin(), first_shrink, std::greater<>())) << theme0;
    EXPECT_TRUE(std::is_sorted(first_shrink, changes.end())) << theme0;
    EXPECT_TRUE(std::all_of(first_shrink, changes.end(), [](int64_t c) { return c < 0; })) << theme0;
    EXPECT_TRUE(std::regex_search(theme0, std::regex(R"(\n  icons\s+b\.bmp\s+\d+\s+gone\s+-\d+\n)"))) << theme0;
    EXPECT_TRUE(std::regex_search(theme0, std::regex(R"(\n  icons\s+c\.bmp\s+new\s+\d+\s+\+\d+\n)"))) << theme0;
}

// The same set against itself: no part changed, every change 0.
TEST(SizesAgainst, ASetAgainstItselfShowsNoChange) {
    TempDir dir;
    write_set(dir / "set", build_set(old_set()), false);
    const RunResult r = view(dir.path(), {"--sizes", "--sizes-csv", "same.csv", "--against", "set", "set"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* slot : {"0", "1", "2"}) {
        EXPECT_TRUE(std::regex_search(r.out, std::regex(std::string("Theme ") + slot + R"(: .*: \+?0 bytes\n  no part changed\n)")))
            << r.out;
    }
    const std::vector<Row> rows = csv_rows(read_text(dir / "same.csv"));
    ASSERT_EQ(rows.size(), 1u + 3u * (5u + 2u));
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i][9], "0") << testing::PrintToString(rows[i]);
}

// OLD must be a sound set; a wrong command line, or a CSV file that is one
// of OLD's files, is a usage error and nothing is written.
TEST(SizesAgainst, Refusals) {
    TempDir dir;
    write_set(dir / "old", build_set(old_set()), true);
    write_set(dir / "new", build_set(new_set()), true);
    fs::create_directories(dir / "empty");
    const std::vector<uint8_t> index = read_file(dir / "old" / "Index.bin.gz");
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string err;  // its start
    } cases[] = {
        {"OLD holds no set", {"--sizes", "--against", "empty", "new"}, 1,
         "KOPRA_VIEW: empty: the set given with --against is not sound: holds no theme set: neither Index.bin nor "
         "Index.bin.gz is there\n"},
        {"OLD is not there", {"--sizes", "--against", "nowhere", "new"}, 1,
         "KOPRA_VIEW: nowhere: the set given with --against is not sound: no such folder\n"},
        {"--against without a sizes output", {"--against", "old", "new"}, 2,
         "KOPRA_VIEW: --against compares the packed sizes: give --sizes or --sizes-csv too\nUsage: KOPRA_VIEW"},
        {"--against without a folder", {"--sizes", "new", "--against"}, 2,
         "KOPRA_VIEW: --against needs the folder of the set to compare with\nUsage: KOPRA_VIEW"},
        {"the CSV file is OLD's index", {"--sizes-csv", "old/Index.bin.gz", "--against", "old", "new"}, 2,
         "KOPRA_VIEW: --sizes-csv old/Index.bin.gz: is a file of the set given with --against, which is only read\n"},
        {"the same file named another way", {"--sizes-csv", "new/../old/./0/Theme.bin.gz", "--against", "old", "new"},
         2, "KOPRA_VIEW: --sizes-csv new/../old/./0/Theme.bin.gz: is a file of the set given with --against"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = view(dir.path(), c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    }
    EXPECT_EQ(read_file(dir / "old" / "Index.bin.gz"), index);

    // A damaged OLD: the fault names its file below OLD.
    std::vector<uint8_t> theme = read_file(dir / "old" / "1" / "Theme.bin.gz");
    theme.resize(theme.size() - 1);
    write_file(dir / "old" / "1" / "Theme.bin.gz", theme);
    const RunResult r = view(dir.path(), {"--sizes", "--against", "old", "new"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("KOPRA_VIEW: " + (fs::path("old") / "1" / "Theme.bin.gz").string() +
                              ": the set given with --against is not sound: ",
                          0),
              0u)
        << r.err;
}

}  // namespace
}  // namespace kopra::test
