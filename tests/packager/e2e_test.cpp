// The whole packager run with the real programs, in fresh temporary folders:
// console lines, exit status, the files left behind, and the packed files'
// contents against what the writer produced.

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "format/packed_file.h"
#include "packager/loading.h"
#include "format/theme_files.h"
#include "format/rle.h"
#include "format/theme_set.h"
#include "support/png_maker.h"
#include "support/open_counter.h"
#include "support/test_support.h"

#ifdef __linux__
#include <sys/inotify.h>
#endif
#ifndef _WIN32
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kopra {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::RunResult;
using test::TempDir;

const std::string& BANNER = test::KOPRA_BANNER;
const std::string& CLOSING = test::KOPRA_CLOSING;
const std::string ZIP_CREATED = "Success: Zip file is created!!\n";
const std::string ZIP_FAILED = "Success(1): Bin file is created, but failed to build Zip files\n";
const std::string CANNOT_WRITE = "Error: Can't write Bin File\n";

void copy_sample(const fs::path& to) {
    fs::copy(fs::path(KOPRA_SOURCE_DIR) / "examples" / "sample", to, fs::copy_options::recursive);
}

std::vector<uint8_t> unpack(const fs::path& packed) {
    std::vector<uint8_t> out;
    Error error;
    EXPECT_TRUE(unpack_buffer(read_file(packed), out, error)) << packed << ": " << error.message;
    return out;
}

// A picture's image in a theme file, found by group and name in the index.
std::vector<uint8_t> image_of(const std::vector<uint8_t>& index, const std::vector<uint8_t>& theme,
                              const std::string& group, const std::string& name) {
    SetLayout layout;
    Error error;
    if (!decode_index(index, layout, error)) {
        ADD_FAILURE() << "the index does not read: " << error.message;
        return {};
    }
    for (const SetGroup& g : layout.groups) {
        if (g.name != group) continue;
        for (const SetPicture& p : g.pictures) {
            if (p.name != name) continue;
            const auto at = theme.begin() + static_cast<std::ptrdiff_t>(span_start(g, p));
            return std::vector<uint8_t>(at, at + p.span);
        }
    }
    ADD_FAILURE() << "no picture " << group << "/" << name << " in the index";
    return {};
}

class KopraRunTest : public ::testing::Test {
protected:
    RunResult run(const fs::path& where, const fs::path& program = test::bin_path("KOPRA"),
                  const platform::Environment& env = {}) {
        return test::run_program(program, {}, where, env);
    }
    // KOPRA copied alone into a folder of its own: no ORB_ZIP beside it.
    fs::path kopra_alone() {
        const fs::path copy = bin / test::bin_path("KOPRA").filename();
        fs::copy_file(test::bin_path("KOPRA"), copy, fs::copy_options::overwrite_existing);
        return copy;
    }
    // Puts a program file made of `script` beside the copy of KOPRA.
    void put_beside(const std::string& name, const std::string& script) {
        test::write_file(bin / name, script);
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    TempDir bin;
};

// The bundled sample packs completely, and each packed file unpacks to
// exactly the file that a run without the compressor leaves behind.
TEST_F(KopraRunTest, SampleSetIsPackedAndUnpacksToTheWrittenFiles) {
    TempDir packed_run, plain_run;
    copy_sample(packed_run.path());
    copy_sample(plain_run.path());

    RunResult packed = run(packed_run.path());
    EXPECT_EQ(packed.out, BANNER + ZIP_CREATED + CLOSING);  // no compressor output here
    // The sample's theme 2 logo is wider than theme 0's on purpose (its span
    // is theme 2's size); the author is told, nothing else reaches stderr.
    const fs::path logo2 = packed_run / "2" / "logo.bmp", logo0 = packed_run / "0" / "logo.bmp";
    EXPECT_EQ(packed.err, "KOPRA: warning: " + logo2.string() + ": is 48 x 9, but theme 0's picture at this place (" +
                              logo0.string() + ") is 33 x 9\nKOPRA: warning: 1 warning in all\n");
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(test::files_but_pictures(packed_run.path()),
              (std::vector<std::string>{"0/Theme.bin.gz", "1/Theme.bin.gz", "2/Theme.bin.gz", "Index.bin.gz"}));

    // ORB_ZIP neither beside KOPRA nor on the PATH.
    RunResult plain = run(plain_run.path(), kopra_alone(), {{"PATH", "/nonexistent"}});
    EXPECT_EQ(plain.out, BANNER + ZIP_FAILED + CLOSING);
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err.find("ORB_ZIP"), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("Index.bin"), std::string::npos) << plain.err;
    EXPECT_EQ(test::files_but_pictures(plain_run.path()),
              (std::vector<std::string>{"0/Theme.bin", "1/Theme.bin", "2/Theme.bin", "Index.bin"}));

    const auto index = read_file(plain_run / "Index.bin");
    EXPECT_EQ(unpack(packed_run / "Index.bin.gz"), index);
    std::map<int, std::vector<uint8_t>> themes;
    for (int t : {0, 1, 2}) {
        themes[t] = read_file(plain_run / std::to_string(t) / "Theme.bin");
        EXPECT_EQ(unpack(packed_run / std::to_string(t) / "Theme.bin.gz"), themes[t]) << "theme " << t;
        EXPECT_EQ(themes[t].size(), themes[0].size());
    }

    // The sample's content: 7 pictures in 4 groups; themes 1 and 2 differ
    // from theme 0 exactly where they hold their own files.
    ASSERT_GE(index.size(), 26u);
    EXPECT_EQ(load_le32(&index[HEADER_GROUP_COUNT_AT]), 4u);
    EXPECT_EQ(index.size(), 26u + 4 * 16 + 4 * 16 + 7 * 48);
    const struct {
        const char* group;
        const char* name;
        bool own_in_1;
        bool own_in_2;
    } pictures[] = {
        {"menu", "background.bmp", true, false}, {"menu", "button.bmp", false, false},
        {"icons", "home.bmp", true, false},      {"icons", "mail.bmp", false, false},
        {"icons", "star.bmp", false, true},      {"small", "dot.bmp", false, false},
        {"0", "logo.bmp", false, true},
    };
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.name);
        const auto base = image_of(index, themes[0], p.group, p.name);
        ASSERT_GE(base.size(), 16u);
        EXPECT_EQ(std::string(base.begin(), base.begin() + 4), "RLE4");
        EXPECT_EQ(image_of(index, themes[1], p.group, p.name) != base, p.own_in_1);
        EXPECT_EQ(image_of(index, themes[2], p.group, p.name) != base, p.own_in_2);
    }
}

// Runs that end before the files are written leave nothing behind.
TEST_F(KopraRunTest, OutcomeLinesOfRunsThatWriteNothing) {
    const struct {
        const char* what;
        std::vector<std::string> files;  // made before the run, relative
        std::string lines;
    } cases[] = {
        {"no theme folder", {"notes.txt", "10/a.bmp"},
         "Error: Theme Folder does not exist\n"
         "Error: There are no loaded theme Folder. Can't make Bin File\n"},
        {"theme 0 without pictures", {"0/readme.txt", "0/menu/a.BMP"},
         "Error: There are no BMP images for packing\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const auto& f : c.files) test::write_file(dir / f, std::string("x"));
        const auto before = test::files_but_pictures(dir.path());
        RunResult r = run(dir.path());
        EXPECT_EQ(r.out, BANNER + c.lines + CLOSING);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(test::files_but_pictures(dir.path()), before);
    }
}

// A run that fails keeps the packed files of an earlier good run exactly as
// they were, and leaves no file of its own.
TEST_F(KopraRunTest, FailingRunKeepsEarlierPackedFiles) {
    const auto picture = test::make_bmp24(4, 2, [](int x, int y) { return test::Rgb{uint8_t(x * 60), uint8_t(y * 90), 7}; });
    const struct {
        const char* what;
        void (*setup)(const fs::path& dir, const std::vector<uint8_t>& bmp);
        void (*damage)(const fs::path& dir);
        std::string line;
    } cases[] = {
        {"a folder where theme 1's file goes",
         [](const fs::path& dir, const std::vector<uint8_t>&) { copy_sample(dir); },
         [](const fs::path& dir) { fs::create_directory(dir / "1" / "Theme.bin"); }, CANNOT_WRITE},
        {"theme 1's only picture damaged",
         [](const fs::path& dir, const std::vector<uint8_t>& bmp) {
             test::write_file(dir / "0" / "a.bmp", bmp);
             test::write_file(dir / "1" / "a.bmp", bmp);
         },
         [](const fs::path& dir) { test::write_file(dir / "1" / "a.bmp", std::string("BM broken")); },
         "Error: There are no BMP images for packing\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.setup(dir.path(), picture);
        ASSERT_EQ(run(dir.path()).status, 0);
        std::map<std::string, std::vector<uint8_t>> earlier;
        for (const auto& f : test::files_but_pictures(dir.path())) earlier[f] = read_file(dir / f);
        ASSERT_GE(earlier.size(), 3u);

        c.damage(dir.path());
        RunResult r = run(dir.path());
        EXPECT_EQ(r.out, BANNER + c.line + CLOSING);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err, "");  // the reason, on standard error
        EXPECT_EQ(test::files_but_pictures(dir.path()).size(), earlier.size());
        for (const auto& [f, bytes] : earlier) EXPECT_EQ(read_file(dir / f), bytes) << f;
    }
}

#ifndef _WIN32
// Every file below `root` whose name marks it as a temporary file.
std::vector<std::string> temporaries(const fs::path& root) {
    std::vector<std::string> names;
    for (const std::string& f : test::files_but_pictures(root)) {
        if (f.find(".tmp-") != std::string::npos) names.push_back(f);
    }
    return names;
}

// Inverts every pixel byte of a BMP: every colour changes, while equal
// neighbours stay equal, so the encoded picture keeps its size.
void invert_pixels(const fs::path& bmp) {
    std::vector<uint8_t> bytes = read_file(bmp);
    for (size_t i = load_le32(&bytes[10]); i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
    test::write_file(bmp, bytes);
}

// A compressor run that fails keeps its file and is told on standard error
// with the compressor's own output; the runs that succeed complete, and the
// real compressor's console output never reaches standard output.
TEST_F(KopraRunTest, FailingCompressorRunKeepsItsFile) {
    const fs::path kopra = kopra_alone();
    test::write_file(bin / "ORB_ZIP",
                     "#!/bin/sh\n"
                     "if [ \"$3\" = 1/Theme.bin ]; then echo \"fake: cannot pack $3\"; exit 0; fi\n"
                     "exec " + test::shell_quote(test::bin_path("ORB_ZIP").string()) + " \"$@\"\n");
    fs::permissions(bin / "ORB_ZIP", fs::perms::owner_all);
    TempDir dir;
    copy_sample(dir.path());

    RunResult r = run(dir.path(), kopra, {{"PATH", "/nonexistent"}});
    EXPECT_EQ(r.out, BANNER + ZIP_FAILED + CLOSING);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find((dir / "1" / "Theme.bin").string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("fake: cannot pack 1/Theme.bin"), std::string::npos) << r.err;
    EXPECT_EQ(test::files_but_pictures(dir.path()),
              (std::vector<std::string>{"0/Theme.bin.gz", "1/Theme.bin", "2/Theme.bin.gz", "Index.bin.gz"}));
}

// A compressor that prints far more than is kept (20 MB here; 300 MB once
// took all memory): its run fails like any other, its output shown by its
// first and last MiB with the number of bytes left out between them.
TEST_F(KopraRunTest, CompressorOutputIsKeptBounded) {
    const fs::path kopra = kopra_alone();
    put_beside("ORB_ZIP", "#!/bin/sh\nPATH=/usr/bin:/bin\nif [ \"$3\" = 1/Theme.bin ]; then echo first-line; "
                          "head -c 20000000 /dev/zero | tr '\\0' x; echo; echo last-line; exit 0; fi\nexec " +
                              test::shell_quote(test::bin_path("ORB_ZIP").string()) + " \"$@\"\n");
    TempDir dir;
    copy_sample(dir.path());

    // KOPRA's standard error goes to a file: the test's own capture of a
    // program's output is bounded the same way.
    TempDir logs;
    const fs::path err_file = logs / "err.txt";
    RunResult r = test::run_program("/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", kopra.string(), err_file.string()},
                                    dir.path(), {{"PATH", "/nonexistent"}});
    const std::string err = test::read_text(err_file);
    EXPECT_EQ(r.out, BANNER + ZIP_FAILED + CLOSING);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::files_but_pictures(dir.path()),
              (std::vector<std::string>{"0/Theme.bin.gz", "1/Theme.bin", "2/Theme.bin.gz", "Index.bin.gz"}));
    EXPECT_NE(err.find("the compressor failed (exit status 0); the file stays uncompressed\nfirst-line\nxxx"),
              std::string::npos);
    // 11 + 20,000,000 + 1 + 10 bytes written, 2 x 1 MiB kept.
    EXPECT_NE(err.find("xxx\n[... 17902870 bytes of output left out ...]\nxxx"), std::string::npos);
    EXPECT_NE(err.find("xxx\nlast-line\n"), std::string::npos);
    EXPECT_LT(err.size(), size_t{3} << 20);
}

#ifdef __linux__
// Each picture file is opened (and decoded) once per run however many themes
// use it, and each folder of the themes' trees is listed once. In the
// sample, theme 0's menu/button.bmp stands in for themes 1 and 2 (it was
// opened three times), icons/home.bmp for theme 2 only (twice); each folder
// was listed for the pictures' lists and again for the warning scan. (The
// theme folders themselves are also looked into when their Theme.bin is
// written, for temporary files of earlier runs, so they are not counted.)
TEST_F(KopraRunTest, EachPictureFileIsOpenedAndEachFolderListedOnce) {
    TempDir dir;
    copy_sample(dir.path());
    test::OpenCounter counter;
    const std::vector<fs::path> watched = {dir / "0" / "menu" / "button.bmp", dir / "0" / "icons" / "home.bmp",
                                           dir / "0" / "menu",  dir / "0" / "icons",
                                           dir / "0" / "icons" / "small", dir / "1" / "icons",
                                           dir / "1" / "menu",  dir / "2" / "icons"};
    for (const fs::path& p : watched) ASSERT_TRUE(counter.watch(p)) << p;

    const RunResult r = test::run_program(test::bin_path("KOPRA"), {"--no-zip"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::map<std::string, int> opens = counter.counts();
    for (const fs::path& p : watched) EXPECT_EQ(opens.at(p.string()), 1) << p;
}
#endif

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// With too little address space for a thread's stack, KOPRA ended through
// std::terminate (status 134, the outcome line lost). Now each worker pool
// says once that it could not start its threads and the run is an ordinary
// one on the threads it has. (A sanitizer build needs far more address
// space than the limit, so it is left out there.)
TEST_F(KopraRunTest, NoThreadToStartIsAnOrdinaryRun) {
    TempDir dir;
    copy_sample(dir.path());
    const RunResult r =
        test::run_program("/bin/sh", {"-c", "ulimit -v 14000 && exec \"$0\"", test::bin_path("KOPRA").string()},
                          dir.path());
    EXPECT_EQ(r.out, BANNER + ZIP_CREATED + CLOSING);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("KOPRA: cannot start a worker thread: "), std::string::npos) << r.err;
    EXPECT_EQ(test::files_but_pictures(dir.path()),
              (std::vector<std::string>{"0/Theme.bin.gz", "1/Theme.bin.gz", "2/Theme.bin.gz", "Index.bin.gz"}));
}
#endif

// A compressor run that exits with its success status does not make the
// packed file right. A stand-in ORB_ZIP beside a copy of KOPRA plays each
// way a run can go wrong for theme 1's file (every other file is packed by
// the real ORB_ZIP); the set was packed once before and then theme 1's
// background inverted, so its earlier packed file has the right size but
// other bytes. Before the check, every case below printed ZIP_CREATED and
// deleted the new 1/Theme.bin.
TEST_F(KopraRunTest, HandOffDeletesAFileOnlyWhenItsPackedFileHoldsIt) {
    TempDir earlier;
    copy_sample(earlier.path());
    ASSERT_EQ(run(earlier.path()).status, 0);
    const fs::path kopra = kopra_alone();
    const std::string real = test::shell_quote(test::bin_path("ORB_ZIP").string());

    const std::vector<std::string> all_packed = {"0/Theme.bin.gz", "1/Theme.bin.gz", "2/Theme.bin.gz",
                                                 "Index.bin.gz"};
    const std::vector<std::string> theme_1_kept = {"0/Theme.bin.gz", "1/Theme.bin", "1/Theme.bin.gz",
                                                   "2/Theme.bin.gz", "Index.bin.gz"};
    const std::string mismatch = "Theme.bin.gz does not hold the file: ";
    const struct {
        const char* what;
        std::string script;  // what the stand-in does for 1/Theme.bin
        std::string reason;  // after "KOPRA: <dir>/1/Theme.bin: "; empty for a good run
        std::vector<std::string> files;
    } cases[] = {
        // The earlier packed file is set aside before the compressor runs
        // and goes with the rest of the earlier set: it is never taken for
        // this run's, and never left beside this run's files.
        {"exits 1 and writes nothing: the earlier packed file is not there to be taken", "exit 1",
         "the compressor reported success but wrote no Theme.bin.gz", {"0/Theme.bin.gz", "1/Theme.bin",
                                                                         "2/Theme.bin.gz", "Index.bin.gz"}},
        {"exits 1 and no packed file is there", "rm -f \"$3.gz\"; exit 1",
         "the compressor reported success but wrote no Theme.bin.gz", {"0/Theme.bin.gz", "1/Theme.bin",
                                                                         "2/Theme.bin.gz", "Index.bin.gz"}},
        {"garbage after the stream", real + " \"$@\"; printf junk >> \"$3.gz\"; exit 1",
         mismatch + "4 bytes follow its stream, from offset ", theme_1_kept},
        {"stream cut short", real + " \"$@\"; truncate -s -10 \"$3.gz\"; exit 1",
         mismatch + "its stream is damaged or cut short", theme_1_kept},
        {"rewrites the file with other bytes and packs those",
         "printf X | dd of=\"$3\" bs=1 seek=16 conv=notrunc 2>/dev/null; exec " + real + " \"$@\"",
         mismatch + "its unpacked bytes differ from the file's at offset 16", theme_1_kept},
        {"the right stream", "exec " + real + " \"$@\"", "", all_packed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put_beside("ORB_ZIP", "#!/bin/sh\nPATH=/usr/bin:/bin\nif [ \"$3\" != 1/Theme.bin ]; then exec " + real +
                                  " \"$@\"; fi\n" +
                                  c.script + "\n");
        TempDir dir;
        fs::copy(earlier.path(), dir.path(), fs::copy_options::recursive);
        invert_pixels(dir / "1" / "menu" / "background.bmp");
        const auto earlier_theme_1 = read_file(earlier / "1" / "Theme.bin.gz");

        RunResult r = run(dir.path(), kopra, {{"PATH", "/nonexistent"}});
        // The sample's own warnings (its wider logo in theme 2) are checked
        // where the sample packs; here only the hand-off's lines count.
        std::string kept;
        for (size_t at = 0, end; at < r.err.size(); at = end) {
            end = std::min(r.err.find('\n', at), r.err.size() - 1) + 1;
            if (r.err.compare(at, 16, "KOPRA: warning: ") != 0) kept += r.err.substr(at, end - at);
        }
        r.err = kept;
        EXPECT_EQ(test::files_but_pictures(dir.path()), c.files);
        if (c.reason.empty()) {
            EXPECT_EQ(r.out, BANNER + ZIP_CREATED + CLOSING);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_NE(read_file(dir / "1" / "Theme.bin.gz"), earlier_theme_1);
            continue;
        }
        EXPECT_EQ(r.out, BANNER + ZIP_FAILED + CLOSING);
        EXPECT_EQ(r.status, 1);
        const std::string line = "KOPRA: " + (dir / "1" / "Theme.bin").string() + ": " + c.reason;
        EXPECT_EQ(r.err.rfind(line, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("; the file stays uncompressed\n"), std::string::npos) << r.err;
        // Only theme 1's run failed; the compressor's own output follows.
        size_t kopra_lines = 0;
        for (size_t at = 0; (at = r.err.find("KOPRA: ", at)) != std::string::npos; ++at) ++kopra_lines;
        EXPECT_EQ(kopra_lines, 1u) << r.err;
    }
}

// A set of one theme whose Theme.bin is a few bytes short of `limit_kib`
// KiB and packs to more than that: its picture is one row of pixels that
// never repeat and that deflate cannot shrink. The width is found by
// loading candidates with the packager's own loader.
struct LimitSet {
    std::vector<uint8_t> picture;
    uint64_t theme_size = 0;
};
LimitSet make_limit_set(const fs::path& scratch, uint64_t limit_kib, uint32_t seed) {
    // Each pixel takes about two bytes: start a little below the limit.
    const auto start = static_cast<int32_t>(limit_kib * 1024 / 2) - 64;
    for (int32_t width = std::max(start, 1); width < 4000; ++width) {
        uint32_t x = seed;
        uint16_t previous = 0;
        auto picture = test::make_bmp24(width, 1, [&](int32_t, int32_t) {
            uint16_t v;
            do {
                x = x * 1664525u + 1013904223u;
                v = static_cast<uint16_t>(x >> 16);
            } while (v == previous);
            previous = v;
            return test::Rgb{uint8_t((v >> 11) << 3), uint8_t(((v >> 5) & 63) << 2), uint8_t((v & 31) << 3)};
        });
        test::write_file(scratch / "p.bmp", picture);
        ImageList list;
        list.entries.push_back({scratch, "g", "p.bmp"});
        GroupTable table;
        std::vector<Error> errors;
        if (!load_theme_pictures(list, table, true, PictureOptions{}, errors)) return {};
        const uint64_t theme_size = FILE_HEADER_SIZE + table.groups[0].pictures[0].image_size + END_MARKER_SIZE;
        // A packed file adds at least 15 bytes to bytes it cannot shrink.
        if (theme_size <= limit_kib * 1024 && theme_size + 15 > limit_kib * 1024) return {picture, theme_size};
    }
    return {};
}

// Under a file-size limit each program meets an ordinary write failure (the
// signal it would get is ignored): its failure line and status, no
// temporary file left, and the files of an earlier run untouched. Before,
// SIGXFSZ killed KOPRA and ORB_ZIP with their temporary files in place.
TEST_F(KopraRunTest, FileSizeLimitIsAWriteFailure) {
    constexpr uint64_t LIMIT_KIB = 3;
    TempDir scratch;
    const LimitSet first = make_limit_set(scratch.path(), LIMIT_KIB, 1);
    const LimitSet second = make_limit_set(scratch.path(), LIMIT_KIB, 2);
    ASSERT_FALSE(first.picture.empty());
    ASSERT_EQ(first.picture.size(), second.picture.size());
    // ulimit -f counts KiB in bash; the wrapper sets the limit and becomes KOPRA.
    put_beside("limited", "#!/bin/bash\nulimit -f \"$1\" || exit 99\nexec \"$2\"\n");

    const struct {
        const char* what;
        uint64_t limit_kib;
        std::string outcome;
        std::vector<std::string> reasons;  // on standard error, in order
        std::vector<std::string> files;
    } cases[] = {
        {"the index fits, the theme file does not", LIMIT_KIB - 1, CANNOT_WRITE,
         {"KOPRA: {dir}/0/Theme.bin: cannot write the file: File too large\n"},
         {"0/Theme.bin.gz", "Index.bin.gz"}},
        {"KOPRA writes, the compressor's theme run cannot", LIMIT_KIB, ZIP_FAILED,
         {"KOPRA: {dir}/0/Theme.bin: the compressor failed (exit status 0); the file stays uncompressed\n",
          // the compressor's own lines, passed on
          "ORB_ZIP: 0/Theme.bin.gz: ", "File too large\n",
          // the earlier set's packed theme file is not left beside this set
          "KOPRA: warning: {dir}/0/Theme.bin.gz: removed: "},
         {"0/Theme.bin", "Index.bin.gz"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        test::write_file(dir / "0" / "g" / "p.bmp", first.picture);
        ASSERT_EQ(run(dir.path()).status, 0);
        std::map<std::string, std::vector<uint8_t>> earlier;
        for (const auto& f : test::files_but_pictures(dir.path())) earlier[f] = read_file(dir / f);
        ASSERT_EQ(read_file(dir / "0" / "g" / "p.bmp"), first.picture);
        test::write_file(dir / "0" / "g" / "p.bmp", second.picture);  // same sizes, other bytes

        RunResult r = test::run_program(bin / "limited", {std::to_string(c.limit_kib), test::bin_path("KOPRA")},
                                        dir.path());
        EXPECT_EQ(r.out, BANNER + c.outcome + CLOSING);
        EXPECT_EQ(r.status, 1);
        size_t at = 0;
        for (std::string reason : c.reasons) {
            const size_t slot = reason.find("{dir}");
            if (slot != std::string::npos) reason.replace(slot, 5, dir.path().string());
            const size_t found = r.err.find(reason, at);
            EXPECT_NE(found, std::string::npos) << reason << " in\n" << r.err;
            if (found != std::string::npos) at = found + reason.size();
        }
        EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
        std::vector<std::string> files = test::files_but_pictures(dir.path());
        files.erase(std::remove(files.begin(), files.end(), "0/g/p.bmp"), files.end());
        EXPECT_EQ(files, c.files);
        // An earlier packed file that is still there is untouched; the index
        // is the same set's, so a new packed index holds the same bytes.
        for (const auto& [f, bytes] : earlier) {
            if (f.ends_with(".gz") && fs::exists(dir / f)) {
                EXPECT_EQ(read_file(dir / f), bytes) << f;
            }
        }
        if (fs::exists(dir / "0" / "Theme.bin")) {
            EXPECT_EQ(fs::file_size(dir / "0" / "Theme.bin"), first.theme_size);
        }
    }
}

#if !defined(_WIN32) && defined(KOPRA_HAS_PNG)
// A 17 KB PNG of 4000 x 36000 pixels at 1 bit took 1.13 GB: it was decoded
// whole at 4 bytes a pixel, cut whole to 5-6-5 and given room to encode
// whole. Read a row at a time, it packs within a small part of that, and
// into the bytes the picture always gave (one flat colour: a repeat
// control per row).
TEST_F(KopraRunTest, PngBombPacksWithinAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a memory limit leaves AddressSanitizer no room to start";
#endif
    TempDir dir;
    const std::vector<uint8_t> bomb =
        test::make_png_of_rows(4000, 36000, 1, PNG_COLOR_TYPE_GRAY, std::vector<uint8_t>(500, 0));
    ASSERT_LT(bomb.size(), 20'000u);
    test::write_file(dir / "0" / "g" / "bomb.png", bomb);
    // ulimit -v counts KiB: 200 MiB of address space, threads' stacks included.
    const RunResult r = test::run_program("/bin/bash",
                                          {"-c", "ulimit -v 204800 && exec \"$0\" \"$@\"",
                                           test::bin_path("KOPRA").string(), "--modern", "--no-zip"},
                                          dir.path());
    EXPECT_EQ(r.out, BANNER + "Succees: Bin file is created!!" + CLOSING) << r.err;
    EXPECT_EQ(r.status, 0);
    const std::vector<uint8_t> theme = read_file(dir / "0" / "Theme.bin");
    const std::vector<uint8_t> index = read_file(dir / "Index.bin");
    const std::vector<uint8_t> image = image_of(index, theme, "g", "bomb.png");
    ASSERT_EQ(image.size(), RLE_HEADER_SIZE + 36000u * 4);
    EXPECT_EQ(load_le32(&image[PRI0_WIDTH_AT]), 4000u);
    EXPECT_EQ(load_le32(&image[PRI0_HEIGHT_AT]), 36000u);
    for (size_t y = 0; y < 36000; ++y) {
        const uint16_t control = load_le16(&image[RLE_HEADER_SIZE + y * 4]);
        const uint16_t flags = RLE4_REPEAT | RLE4_END_OF_LINE | (y + 1 == 36000 ? RLE4_END_OF_IMAGE : 0);
        ASSERT_EQ(control, flags | 4000) << "row " << y;
        ASSERT_EQ(load_le16(&image[RLE_HEADER_SIZE + y * 4 + 2]), 0) << "row " << y;
    }
}
#endif

#ifndef _WIN32
// A FOLDER that cannot be looked into printed "Error: Theme Folder does not
// exist" with nothing on standard error; the system's reason now follows on
// standard error, and the console line stays. The superuser reads any folder,
// so under it KOPRA runs as the user "nobody" (setpriv).
TEST_F(KopraRunTest, UnreadableFolderGivesTheSystemsReason) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path locked = dir / "locked";
    test::write_file(locked / "0" / "g" / "p.bmp", test::read_file(fs::path(KOPRA_SOURCE_DIR) / "examples" /
                                                                   "sample" / "0" / "logo.bmp"));
    fs::permissions(locked, fs::perms::none);
    std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                     test::bin_path("KOPRA").string(), locked.string()};
    fs::path program = "/usr/bin/setpriv";
    if (geteuid() != 0) {
        program = test::bin_path("KOPRA");
        args = {locked.string()};
    }
    ASSERT_TRUE(fs::exists(program)) << program;
    const RunResult r = test::run_program(program, args, dir.path());
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(r.out, BANNER + "Error: Theme Folder does not exist\n" +
                         "Error: There are no loaded theme Folder. Can't make Bin File\n" + CLOSING);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "KOPRA: " + locked.string() + ": cannot look into the folder: Permission denied\n");
}
#endif

// Temporary files of a run that was killed outright are removed by the next
// run that writes beside them; one of a run that is still going (here the
// test itself) is never touched.
TEST_F(KopraRunTest, NextRunRemovesTemporariesOfEndedRunsOnly) {
    int dead = 999999;
    while (dead > 300 && !(::kill(dead, 0) == -1 && errno == ESRCH)) --dead;
    ASSERT_GT(dead, 300);
    const std::string gone = std::to_string(dead);
    const std::string alive = std::to_string(::getpid());
    const struct {
        std::string name;
        bool kept;
    } leftovers[] = {
        {"Index.bin.tmp-" + gone + "-0000abcd", false},
        {"0/Theme.bin.tmp-" + gone + "-0000abcd", false},
        {"1/Theme.bin.tmp-" + gone + "-12345678", false},
        {"Index.bin.tmp-" + alive + "-0000abcd", true},
        {"0/Theme.bin.tmp-" + alive + "-0000abcd", true},
    };
    TempDir dir;
    copy_sample(dir.path());
    for (const auto& l : leftovers) test::write_file(dir / l.name, std::string(1000, 'x'));

    RunResult r = run(dir.path());
    EXPECT_EQ(r.out, BANNER + ZIP_CREATED + CLOSING);
    EXPECT_EQ(r.status, 0);
    for (const auto& l : leftovers) EXPECT_EQ(fs::exists(dir / l.name), l.kept) << l.name;
    EXPECT_EQ(temporaries(dir.path()).size(), 2u);
}
#endif

}  // namespace
}  // namespace kopra
