// The whole packager run with the real programs, in fresh temporary folders:
// console lines, exit status, the files left behind, and the packed files'
// contents against what the writer produced.

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "compressor/packed_file.h"
#include "packager/theme_format.h"
#include "support/test_support.h"

namespace kopra {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::RunResult;
using test::TempDir;

const std::string BANNER =
    "------------------------------------------------\n"
    " VELA Theme Resource Packager V0.1 (2008.08.22) \n"
    "------------------------------------------------\n";
const std::string CLOSING = "All of processing is complented.\n";
const std::string ZIP_CREATED = "Success: Zip file is created!!\n";
const std::string ZIP_FAILED = "Success(1): Bin file is created, but failed to build Zip files\n";
const std::string CANNOT_WRITE = "Error: Can't write Bin File\n";

// Every file below `root` that is not a picture, relative and sorted.
std::vector<std::string> outputs(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file() && e.path().extension() != ".bmp") {
            names.push_back(fs::relative(e.path(), root).generic_string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

void copy_sample(const fs::path& to) {
    fs::copy(fs::path(KOPRA_SOURCE_DIR) / "examples" / "sample", to, fs::copy_options::recursive);
}

std::vector<uint8_t> unpack(const fs::path& packed) {
    std::vector<uint8_t> out;
    EXPECT_EQ(compressor::unpack_buffer(read_file(packed), out), Z_OK) << packed;
    return out;
}

// A fixed-width name field's text: up to its first zero byte.
std::string field_text(const uint8_t* field, size_t width) {
    const uint8_t* end = std::find(field, field + width, uint8_t{0});
    return std::string(field, end);
}

// A picture's image in a theme file, found by group and name in the index.
std::vector<uint8_t> image_of(const std::vector<uint8_t>& index, const std::vector<uint8_t>& theme,
                              const std::string& group, const std::string& name) {
    const uint32_t groups = load_le32(&index[HEADER_GROUP_COUNT_AT]);
    for (uint32_t g = 0; g < groups; ++g) {
        const uint8_t* entry = &index[GROUP_DIRECTORY_OFFSET + g * GROUP_DIRECTORY_ENTRY_SIZE];
        if (field_text(entry, GROUP_NAME_FIELD) != group) continue;
        const uint32_t record = load_le32(entry + DIRECTORY_RECORD_OFFSET_AT);
        const uint32_t n = load_le32(&index[record]);
        const uint32_t data = load_le32(&index[record + RECORD_DATA_OFFSET_AT]);
        for (uint32_t p = 0; p < n; ++p) {
            const uint8_t* pe = &index[record + GROUP_RECORD_SIZE + p * PICTURE_ENTRY_SIZE];
            if (field_text(pe, PICTURE_NAME_FIELD) != name) continue;
            const uint32_t at = data + load_le32(pe + PICTURE_OFFSET_AT);
            const uint32_t span = load_le32(pe + PICTURE_SPAN_SIZE_AT);
            return std::vector<uint8_t>(theme.begin() + at, theme.begin() + at + span);
        }
    }
    ADD_FAILURE() << "no picture " << group << "/" << name << " in the index";
    return {};
}

class KopraRunTest : public ::testing::Test {
protected:
    RunResult run(const fs::path& where, const fs::path& program = test::bin_path("KOPRA"),
                  const std::string& env = {}) {
        return test::run_program(program, {}, where, env);
    }
    // KOPRA copied alone into a folder of its own: no ORB_ZIP beside it.
    fs::path kopra_alone() {
        const fs::path copy = bin / test::bin_path("KOPRA").filename();
        fs::copy_file(test::bin_path("KOPRA"), copy, fs::copy_options::overwrite_existing);
        return copy;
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
    EXPECT_EQ(outputs(packed_run.path()),
              (std::vector<std::string>{"0/Theme.bin.gz", "1/Theme.bin.gz", "2/Theme.bin.gz", "Index.bin.gz"}));

    // ORB_ZIP neither beside KOPRA nor on the PATH.
    RunResult plain = run(plain_run.path(), kopra_alone(), "PATH=/nonexistent");
    EXPECT_EQ(plain.out, BANNER + ZIP_FAILED + CLOSING);
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err.find("ORB_ZIP"), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("Index.bin"), std::string::npos) << plain.err;
    EXPECT_EQ(outputs(plain_run.path()),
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
        const auto before = outputs(dir.path());
        RunResult r = run(dir.path());
        EXPECT_EQ(r.out, BANNER + c.lines + CLOSING);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(outputs(dir.path()), before);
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
        for (const auto& f : outputs(dir.path())) earlier[f] = read_file(dir / f);
        ASSERT_GE(earlier.size(), 3u);

        c.damage(dir.path());
        RunResult r = run(dir.path());
        EXPECT_EQ(r.out, BANNER + c.line + CLOSING);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err, "");  // the reason, on standard error
        EXPECT_EQ(outputs(dir.path()).size(), earlier.size());
        for (const auto& [f, bytes] : earlier) EXPECT_EQ(read_file(dir / f), bytes) << f;
    }
}

#ifndef _WIN32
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

    RunResult r = run(dir.path(), kopra, "PATH=/nonexistent");
    EXPECT_EQ(r.out, BANNER + ZIP_FAILED + CLOSING);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find((dir / "1" / "Theme.bin").string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("fake: cannot pack 1/Theme.bin"), std::string::npos) << r.err;
    EXPECT_EQ(outputs(dir.path()),
              (std::vector<std::string>{"0/Theme.bin.gz", "1/Theme.bin", "2/Theme.bin.gz", "Index.bin.gz"}));
}
#endif

}  // namespace
}  // namespace kopra
