// KOPRA for theme authors, run as the real program in fresh folders: the
// command line, theme overrides matched as Windows matches names, and the
// warnings on standard error. Each tree of the table runs with every option;
// the console text, the standard-error lines, the exit status and the files
// left behind are checked for each run.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "packager/discovery.h"
#include "packager/driver.h"
#include "packager/picture/bmp.h"
#include "packager/theme_match.h"
#include "support/test_support.h"

namespace kopra {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::TempDir;

// One item of a tree, relative to the working folder ('/' between names).
struct Item {
    // make_tree builds each kind in its own way: picture writes a 24-bit BMP from width, height
    // and seed; text writes a short notes file; header108 writes a BMP whose info header size is
    // 108; dangling_link makes a file link to a missing "gone.bmp" beside it; folder_link makes a
    // folder link to target. Size, seed and target matter only for the kinds that use them.
    enum Kind { picture, text, header108, dangling_link, folder_link } kind = picture;
    std::string path;
    int32_t width = 2;
    int32_t height = 2;
    uint8_t seed = 1;     // picks the colours, so that two themes' pictures differ
    std::string target;   // the folder a folder_link leads to
};
// A link carries no pixels, so the size and seed given here are never read; only path and target
// are used.
Item folder_link(std::string path, std::string target) {
    return Item{Item::folder_link, std::move(path), 2, 2, 1, std::move(target)};
}
// The seed must differ between themes wherever a test needs an override to change the output.
Item pic(std::string path, int32_t w, int32_t h, uint8_t seed) {
    return Item{Item::picture, std::move(path), w, h, seed, {}};
}
// make_tree writes the same fixed text for every text item, so only its path matters.
Item txt(std::string path) { return Item{Item::text, std::move(path), 2, 2, 1, {}}; }

// Pixel (x, y) gets red = seed*40 + x, green = seed*90 + y*3 and blue = seed*7, each cut to a
// byte. For example, seed 1 at (1, 0) gives (41, 90, 7), and seed 3 at (0, 1) gives (120, 17, 21),
// since 270 + 3 wraps to 17.
std::vector<uint8_t> picture_bytes(const Item& item) {
    return test::make_bmp24(item.width, item.height, [&](int32_t x, int32_t y) {
        return test::Rgb{uint8_t(item.seed * 40 + x), uint8_t(item.seed * 90 + y * 3), uint8_t(item.seed * 7)};
    });
}

// The tables' paths are UTF-8, whatever the system's narrow code page.
fs::path native(const std::string& relative) {
    // Building the path from UTF-8 code units makes fs::path read them as UTF-8 rather than in the
    // narrow code page. make_preferred turns '/' into the native separator.
    return fs::path(std::u8string(relative.begin(), relative.end())).make_preferred();
}

// False where the tree cannot be made here (a symbolic link on Windows).
bool make_tree(const fs::path& root, const std::vector<Item>& tree) {
    // Items are made in table order. The link kinds create their parent folders themselves before
    // linking.
    for (const Item& item : tree) {
        const fs::path path = root / native(item.path);
        switch (item.kind) {
            case Item::picture: test::write_file(path, picture_bytes(item)); break;
            case Item::text: test::write_file(path, std::string("notes\n")); break;
            case Item::header108: {
                test::BmpFields fields;
                fields.info_header_size = 108;
                test::write_file(path, test::make_bmp(fields));
                break;
            }
            case Item::dangling_link: {
                fs::create_directories(path.parent_path());
                std::error_code ec;
                // The link points at an absolute path to a file that no table writes, so it cannot
                // be read.
                fs::create_symlink(path.parent_path() / "gone.bmp", path, ec);
                // A tree left half made is abandoned. The caller reports the case as skipped and
                // runs none of its options.
                if (ec) return false;
                break;
            }
            case Item::folder_link: {
                fs::create_directories(path.parent_path());
                std::error_code ec;
                // The target is resolved under the same root, so the link stays inside the
                // temporary folder.
                fs::create_directory_symlink(root / native(item.target), path, ec);
                if (ec) return false;
                break;
            }
        }
    }
    return true;
}

// Whether this file system keeps names apart that differ only in case.
bool names_count_case() {
    // The test writes "a" and then "A". Where the file system folds case, the second write lands
    // on the same file and "a" then reads back "A". The result is true only when both files stay
    // apart.
    TempDir dir;
    test::write_file(dir / "a", std::string("a"));
    test::write_file(dir / "A", std::string("A"));
    return test::read_text(dir / "a") == "a";
}

// A standard-error line: a warning or a failure, its path, its reason. In
// the reason, "<rel>" stands for that path below the working folder.
struct Line {
    // A warning is printed under WARNING_REPORTER and a failure under PROGRAM_NAME. Any failure in
    // a case means nothing is written.
    bool warning;
    std::string path;
    std::string reason;
};
Line warning(std::string path, std::string reason) { return Line{true, std::move(path), std::move(reason)}; }
Line failure(std::string path, std::string reason) { return Line{false, std::move(path), std::move(reason)}; }

// Each "<rel>" is replaced, left to right, by the working folder joined with rel in native form.
// For example, "<0/g/a.bmp>" with the working folder /tmp/w becomes /tmp/w/0/g/a.bmp. Every '<' in
// a reason must be closed by a later '>'.
std::string expand(std::string text, const fs::path& wf) {
    for (size_t open; (open = text.find('<')) != std::string::npos;) {
        const size_t close = text.find('>', open);
        const std::string relative = text.substr(open + 1, close - open - 1);
        text.replace(open, close - open + 1, (wf / native(relative)).string());
    }
    return text;
}

// The names are quoted and joined with ", ", with nothing before the first. {"ICON.bmp",
// "icon.bmp"} gives "ICON.bmp", "icon.bmp", each in double quotes.
std::string quoted_names(std::initializer_list<const char*> names) {
    std::string out;
    for (const char* n : names) out += std::string(out.empty() ? "" : ", ") + "\"" + n + "\"";
    return out;
}

// Every run that gets past the command line starts its console text with this rule, title, rule.
const std::string BANNER = std::string(console::BANNER_RULE) + console::BANNER_TITLE + console::BANNER_RULE;

struct Case {
    const char* what;
    std::vector<Item> tree;
    std::vector<Line> lines;       // standard error, in order, without the count line
    // An empty same_as means no comparison. A non-empty one is compared only on runs that write
    // and use --no-zip.
    std::vector<Item> same_as;     // a tree whose names match exactly: the same files come out
    bool needs_case_apart = false; // the tree holds names that differ only in case
};

// exact is the reference tree for the case-variant trees. Theme 1's Icon.bmp has its own seed, so
// a lost override would change theme 1's file.
std::vector<Case> cases() {
    const std::vector<Item> exact = {pic("0/grp/Icon.bmp", 4, 2, 1), pic("0/grp/b.bmp", 3, 3, 2),
                                     pic("1/grp/Icon.bmp", 4, 2, 3)};
    // 39 characters fill what the index keeps of a picture name, which is why the warning names
    // long_name alone. The names ending in "1.bmp" and "2.bmp" therefore differ only past that
    // point. In the same way, the group names abcdefghijk_one and abcdefghijk_two share their
    // first 11 characters, the group name's width in the index.
    const std::string long_name(39, 'x');
    // Each case lists its standard-error lines in the order they must appear. In the 108-byte
    // header case, theme 1's b.bmp fails and nothing is written. In the unreadable case, same_as
    // keeps folder 1 alive with a readme, so the reference also writes 1/Theme.bin, built without
    // the unreadable picture. In the fan-out case, same_as holds only a_end's files, so the links
    // add nothing to the output.
    return {
        {"names that match exactly", exact, {}, {}},
        {"theme 1's file name in another case",
         {pic("0/grp/Icon.bmp", 4, 2, 1), pic("0/grp/b.bmp", 3, 3, 2), pic("1/grp/icon.bmp", 4, 2, 3)}, {}, exact},
        {"theme 1's folder name in another case",
         {pic("0/grp/Icon.bmp", 4, 2, 1), pic("0/grp/b.bmp", 3, 3, 2), pic("1/GRP/Icon.bmp", 4, 2, 3)}, {}, exact},
        {"names outside ASCII in another case",
         {pic("0/Caf\u00e9/\u00c9lan.bmp", 3, 3, 1), pic("0/\u03a9\u03bc\u03ad\u03b3\u03b1/\u044f.bmp", 2, 5, 2),
          pic("1/CAF\u00c9/\u00e9lan.bmp", 3, 3, 4), pic("1/\u03a9\u039c\u0388\u0393\u0391/\u042f.bmp", 2, 5, 5)},
         {},
         {pic("0/Caf\u00e9/\u00c9lan.bmp", 3, 3, 1), pic("0/\u03a9\u03bc\u03ad\u03b3\u03b1/\u044f.bmp", 2, 5, 2),
          pic("1/Caf\u00e9/\u00c9lan.bmp", 3, 3, 4), pic("1/\u03a9\u03bc\u03ad\u03b3\u03b1/\u044f.bmp", 2, 5, 5)}},
        {"the exact name wins over one in another case",
         {pic("0/grp/Icon.bmp", 4, 2, 1), pic("0/grp/b.bmp", 3, 3, 2), pic("1/grp/Icon.bmp", 4, 2, 3),
          pic("1/grp/ICON.bmp", 5, 5, 9)},
         {warning("1/grp/ICON.bmp", console::UNUSED_PICTURE)}, exact, true},
        {"two file names alike but for case, none exact",
         {pic("0/grp/Icon.bmp", 4, 2, 1), pic("1/grp/ICON.bmp", 4, 2, 3), pic("1/grp/icon.bmp", 4, 2, 4)},
         {failure("1/grp", format_text(console::AMBIGUOUS_NAME, "Icon.bmp", quoted_names({"ICON.bmp", "icon.bmp"}).c_str()))},
         {}, true},
        {"two folder names alike but for case, named once for two pictures",
         {pic("0/grp/a.bmp", 4, 2, 1), pic("0/grp/b.bmp", 4, 2, 2), pic("1/GRP/a.bmp", 4, 2, 3),
          pic("1/Grp/b.bmp", 4, 2, 4)},
         {failure("1", format_text(console::AMBIGUOUS_NAME, "grp", quoted_names({"GRP", "Grp"}).c_str()))}, {}, true},
        {"files and folders that theme 0 does not have",
         {pic("0/grp/a.bmp", 4, 2, 1), pic("1/grp/a.bmp", 4, 2, 2), pic("1/grp/extra.bmp", 4, 2, 3),
          txt("1/grp/notes.txt"), pic("1/newgroup/x.bmp", 2, 2, 4), pic("1/newgroup/deeper/y.bmp", 2, 2, 5),
          pic("1/top.bmp", 2, 2, 6), txt("2/other/readme.txt")},
         {warning("1/grp/extra.bmp", console::UNUSED_PICTURE), warning("1/newgroup", console::UNUSED_FOLDER),
          warning("1/top.bmp", console::UNUSED_PICTURE), warning("2/other", console::UNUSED_FOLDER)},
         {}},
        {"names that look like pictures but are not taken",
         {pic("0/grp/a.bmp", 4, 2, 1), pic("0/grp/b.BMP", 2, 2, 2), pic("0/grp/c.png", 2, 2, 3),
          pic("0/grp/d.Jpeg", 2, 2, 4), pic("0/grp/e.Bmp", 2, 2, 5), pic("0/grp/fbmp", 2, 2, 6),
          txt("0/grp/g.txt"), pic("1/grp/A.BMP", 4, 2, 7), pic("1/grp/h.PNG", 2, 2, 8)},
         {warning("0/grp/b.BMP", console::NOT_TAKEN), warning("0/grp/c.png", console::NOT_TAKEN_PNG),
          warning("0/grp/d.Jpeg", console::NOT_TAKEN), warning("0/grp/e.Bmp", console::NOT_TAKEN),
          warning("1/grp/h.PNG", console::NOT_TAKEN)},
         {}},
        // An own picture saved with another extension was said to have no
        // picture of theme 0 at its place; the warning names theme 0's file.
        {"own pictures whose names differ from theme 0's only in the extension",
         {pic("0/grp/home.bmp", 4, 2, 1), pic("0/grp/mail.bmp", 4, 2, 2), pic("0/grp/star.bmp", 4, 2, 3),
          pic("1/grp/home.png", 4, 2, 4), pic("1/grp/MAIL.Png", 4, 2, 5), pic("1/grp/star.BMP.bmp", 4, 2, 6),
          pic("1/grp/zip.png", 4, 2, 7)},
         {warning("1/grp/home.png", format_text(console::UNUSED_OTHER_EXTENSION, "<0/grp/home.bmp>")),
          warning("1/grp/MAIL.Png", format_text(console::UNUSED_OTHER_EXTENSION, "<0/grp/mail.bmp>")),
          warning("1/grp/star.BMP.bmp", console::UNUSED_PICTURE), warning("1/grp/zip.png", console::NOT_TAKEN_PNG)},
         {}},
        {"own pictures of another size",
         {pic("0/g/a.bmp", 4, 2, 1), pic("0/g/b.bmp", 3, 3, 2), pic("1/g/a.bmp", 5, 2, 3), pic("2/g/a.bmp", 4, 3, 4),
          pic("2/g/b.bmp", 3, 3, 5)},
         {warning("1/g/a.bmp", format_text(console::SIZE_DIFFERS, 5, 2, "<0/g/a.bmp>", 4, 2)),
          warning("2/g/a.bmp", format_text(console::SIZE_DIFFERS, 4, 3, "<0/g/a.bmp>", 4, 2))},
         {}},
        {"names the index cannot tell apart",
         {pic("0/a/same/x.bmp", 2, 2, 1), pic("0/abcdefghijk_one/p.bmp", 2, 2, 2),
          pic("0/abcdefghijk_two/q.bmp", 2, 2, 3), pic("0/b/same/x.bmp", 2, 2, 4),
          pic("0/g/" + long_name + "1.bmp", 2, 2, 5), pic("0/g/" + long_name + "2.bmp", 2, 2, 6)},
         {warning("0/b/same/x.bmp", format_text(console::PICTURE_NAMES_ALIKE, "x.bmp", "same", "<0/a/same/x.bmp>")),
          warning("0/abcdefghijk_two", format_text(console::GROUP_NAMES_ALIKE, "abcdefghijk", "abcdefghijk_one")),
          warning("0/g/" + long_name + "2.bmp",
                  format_text(console::PICTURE_NAMES_ALIKE, long_name.c_str(), "g",
                            ("<0/g/" + long_name + "1.bmp>").c_str()))},
         {}},
        // Links that fan out (each folder linking twice to the next) listed
        // one picture once per path, 2^levels times, and the warning scan
        // walked every path; each real folder is now listed and scanned
        // once, under the first path that reaches it.
        {"symbolic links that fan out",
         {pic("0/a_end/p.bmp", 2, 2, 1), txt("0/a_end/x.BMP"), folder_link("0/b_mid/a", "0/a_end"),
          folder_link("0/b_mid/b", "0/a_end"), folder_link("0/c_top/a", "0/b_mid"),
          folder_link("0/c_top/b", "0/b_mid")},
         {warning("0/b_mid/a", std::string(LISTED_ALREADY_BEFORE) + "<0/a_end>" + LISTED_ALREADY_AFTER),
          warning("0/b_mid/b", std::string(LISTED_ALREADY_BEFORE) + "<0/a_end>" + LISTED_ALREADY_AFTER),
          warning("0/c_top/a", std::string(LISTED_ALREADY_BEFORE) + "<0/b_mid>" + LISTED_ALREADY_AFTER),
          warning("0/c_top/b", std::string(LISTED_ALREADY_BEFORE) + "<0/b_mid>" + LISTED_ALREADY_AFTER),
          // The scan for names not taken walks each real folder once too.
          warning("0/a_end/x.BMP", console::NOT_TAKEN)},
         {pic("0/a_end/p.bmp", 2, 2, 1), txt("0/a_end/x.BMP")}},
        {"an own picture with a 108-byte header",
         {pic("0/g/a.bmp", 2, 2, 1), pic("0/g/b.bmp", 2, 2, 2), Item{Item::header108, "1/g/b.bmp", 2, 2, 1, {}}},
         {failure("1/g/b.bmp", std::string("info header size 108 is not supported") + BMP_RESAVE_HINT)}, {}},
        {"an own file that cannot be read",
         {pic("0/g/a.bmp", 2, 2, 1), Item{Item::dangling_link, "1/g/a.bmp", 2, 2, 1, {}}},
         {warning("1/g/a.bmp", format_text(console::UNREADABLE_OWN, LEADS_NOWHERE))},
         {pic("0/g/a.bmp", 2, 2, 1), txt("1/g/readme.txt")}},
    };
}

// One run of the table: the options before the folder, and whether the
// folder is named on the command line or is the current folder.
struct Options {
    // These options come before the folder, if a folder is given at all.
    std::vector<std::string> args;
    // When true, the folder's path is appended last and the program runs in another folder. When
    // false, the program runs with the tree's folder as its current folder.
    bool folder_argument;
};
// Only the first run uses the current folder and the default packed output. --strict turns any
// warning into a refusal to write.
const Options RUNS[] = {
    {{}, false}, {{"--no-zip"}, true}, {{"--raw"}, true}, {{"--strict"}, true}, {{"--raw", "--no-zip"}, true},
};

bool has(const std::vector<std::string>& args, const char* option) {
    return std::find(args.begin(), args.end(), option) != args.end();
}

// The first character of each path names its theme, so only one-digit theme folders are counted. A
// folder holding only text still counts: 2/other/readme.txt adds "2", and the expected files then
// include 2/Theme.bin. The result is sorted so that it lines up with the listing from
// theme_set_files.
std::vector<std::string> themes_of(const std::vector<Item>& tree) {
    std::vector<std::string> themes;
    for (const Item& item : tree) {
        const std::string digit = item.path.substr(0, 1);
        if (std::find(themes.begin(), themes.end(), digit) == themes.end()) themes.push_back(digit);
    }
    std::sort(themes.begin(), themes.end());
    return themes;
}

// With the folder on the command line, the run happens elsewhere, so a relative folder could not
// be what makes it pass.
RunResult run_kopra(const fs::path& wf, const Options& options, const fs::path& elsewhere) {
    std::vector<std::string> args = options.args;
    if (options.folder_argument) args.push_back(wf.string());
    return test::run_program(test::bin_path("KOPRA"), args, options.folder_argument ? elsewhere : wf);
}

TEST(KopraForAuthors, TreesWithEveryOption) {
    // Case folding is checked once for the whole table.
    const bool case_apart = names_count_case();
    // elsewhere is shared by all runs and is never written to by a run, since the folder is always
    // named.
    TempDir elsewhere;
    for (const Case& c : cases()) {
        if (c.needs_case_apart && !case_apart) continue;  // such trees cannot be made here
        for (const Options& options : RUNS) {
            SCOPED_TRACE(std::string(c.what) + ", options:" +
                         [&] { std::string s; for (const auto& a : options.args) s += " " + a; return s; }());
            // Each run gets a fresh folder, so files written by an earlier option cannot show up
            // in this run's listing.
            TempDir wf;
            if (!make_tree(wf.path(), c.tree)) {
                std::cout << "skipped: " << c.what << " (the tree cannot be made here)\n";
                // break leaves the remaining options for this case, because none of them could
                // have the tree either.
                break;
            }
            const RunResult r = run_kopra(wf.path(), options, elsewhere.path());

            const bool strict = has(options.args, "--strict");
            const bool no_zip = has(options.args, "--no-zip");
            const bool fails = std::any_of(c.lines.begin(), c.lines.end(), [](const Line& l) { return !l.warning; });
            const size_t warnings = static_cast<size_t>(
                std::count_if(c.lines.begin(), c.lines.end(), [](const Line& l) { return l.warning; }));
            // For example, one warning and no failure is written under every option except
            // --strict.
            const bool written = !fails && !(strict && warnings > 0);

            std::string err;
            // Each expected line is the reporter, the line's absolute path and the expanded
            // reason, separated by ": ".
            for (const Line& l : c.lines) {
                err += std::string(l.warning ? console::WARNING_REPORTER : console::PROGRAM_NAME) + ": " +
                       (wf / native(l.path)).string() + ": " + expand(l.reason, wf.path()) + "\n";
            }
            // The count line comes after every other line and only when there are warnings. It
            // uses ONE_WARNING for one and WARNING_COUNT otherwise, with STRICT_NOTE added under
            // --strict.
            if (warnings > 0) {
                err += std::string(console::WARNING_REPORTER) + ": " +
                       (warnings == 1 ? std::string(console::ONE_WARNING)
                                      : format_text(console::WARNING_COUNT, static_cast<unsigned>(warnings))) +
                       (strict ? console::STRICT_NOTE : "") + "\n";
            }
            // Refusal wins over packing; otherwise --no-zip picks the .bin message.
            const char* outcome = !written ? console::CANNOT_WRITE : no_zip ? console::BIN_CREATED : console::ZIP_CREATED;
            EXPECT_EQ(r.out, BANNER + outcome + console::CLOSING_LINE);
            EXPECT_EQ(r.err, err);
            EXPECT_EQ(r.status, written ? EXIT_OK : EXIT_FAILED);

            // Theme files in theme order come first and the index last, each with ".gz" unless
            // --no-zip is given. Nothing at all is expected when the run does not write.
            std::vector<std::string> files;
            if (written) {
                const std::string suffix = no_zip ? "" : ".gz";
                for (const std::string& t : themes_of(c.tree)) files.push_back(t + "/Theme.bin" + suffix);
                files.push_back("Index.bin" + suffix);
            }
            EXPECT_EQ(test::theme_set_files(wf.path()), files);
            // The byte and viewer checks below need written files.
            if (!written) continue;

            // The same tree with exactly matching names gives the same files.
            if (!c.same_as.empty() && no_zip) {
                // The reference tree is run with the same options, so --raw or not matches on both
                // sides, and its files are compared byte for byte.
                TempDir reference;
                ASSERT_TRUE(make_tree(reference.path(), c.same_as));
                const RunResult ref = run_kopra(reference.path(), options, elsewhere.path());
                ASSERT_EQ(ref.status, EXIT_OK) << ref.err;
                ASSERT_EQ(test::theme_set_files(reference.path()), files);
                for (const std::string& f : files) {
                    EXPECT_EQ(test::read_file(wf / native(f)), test::read_file(reference / native(f))) << f;
                }
            }
            // The viewer checks every set that was written, packed or not,
            // encoded or raw (where it is built: it needs libpng).
            if (fs::exists(test::bin_path("KOPRA_VIEW"))) {
                // The viewer reads the working folder's set by its absolute path.
                const RunResult view =
                    test::run_program(test::bin_path("KOPRA_VIEW"), {wf.path().string()}, elsewhere.path());
                EXPECT_EQ(view.status, 0) << view.err;
                // Raw sets must show PRI0 images and encoded sets RLE4.
                EXPECT_NE(view.out.find(has(options.args, "--raw") ? "PRI0" : "RLE4"), std::string::npos) << view.out;
            }
        }
    }
}

// A wrong command line: the reason and the usage on standard error, status
// 2, no banner, nothing written.
TEST(KopraForAuthors, UsageErrors) {
    // A valid theme 0 is present, so each refusal comes from the command line and not from the
    // tree.
    TempDir wf;
    test::write_file(wf / "0" / "a.bmp", picture_bytes(pic("0/a.bmp", 2, 2, 1)));
    // file.txt gives a name that exists but is not a folder.
    test::write_file(wf / "file.txt", std::string("x"));
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"--raw", "--no-such"}, "unknown option --no-such"},
        {{"--bogus", "--help"}, "unknown option --bogus"},
        {{".", "."}, "more than one folder given: ."},
        {{"missing"}, "missing: not a folder"},
        {{"file.txt"}, "file.txt: not a folder"},
        {{"--no-zip", "0/a.bmp"}, "0/a.bmp: not a folder"},
    };
    // Runs happen inside the working folder, so relative names such as "missing" and "0/a.bmp"
    // resolve there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const RunResult r = test::run_program(test::bin_path("KOPRA"), c.args, wf.path());
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "KOPRA: " + c.reason + "\n" + console::USAGE);
        EXPECT_EQ(r.status, EXIT_USAGE);
        // A usage error writes nothing, not even a partial set.
        EXPECT_EQ(test::theme_set_files(wf.path()), std::vector<std::string>{});
    }
}

// Options are taken left to right: "--no-zip --help --bogus" prints the usage because --help comes
// before the unknown option. In the usage-error test, "--bogus --help" fails because --bogus comes
// first.
TEST(KopraForAuthors, HelpVersionAndTheEndOfOptions) {
    TempDir wf;
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--help"}, console::USAGE},
        {{"--no-zip", "--help", "--bogus"}, console::USAGE},
        {{"--version"}, console::VERSION_LINE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const RunResult r = test::run_program(test::bin_path("KOPRA"), c.args, wf.path());
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, EXIT_OK);
    }
    // Only the program name and a space are fixed at the start of the version line.
    EXPECT_EQ(std::string(console::VERSION_LINE).rfind("KOPRA ", 0), 0u);

    // After "--" a folder may start with "-".
    test::write_file(wf / "-set" / "0" / "a.bmp", picture_bytes(pic("0/a.bmp", 2, 2, 1)));
    // "--" ends the options, so "-set" is taken as a folder. It is relative to the working folder
    // the program runs in.
    const RunResult r = test::run_program(test::bin_path("KOPRA"), {"--no-zip", "--", "-set"}, wf.path());
    EXPECT_EQ(r.out, BANNER + console::BIN_CREATED + console::CLOSING_LINE);
    EXPECT_EQ(r.status, EXIT_OK);
    // The tree has only theme 0 and --no-zip is given, so exactly one theme file and the index are
    // written, both unpacked.
    EXPECT_EQ(test::theme_set_files(wf / "-set"), (std::vector<std::string>{"0/Theme.bin", "Index.bin"}));
}

}  // namespace
}  // namespace kopra
