// Writes that fail part-way (here: the file size limit of the process) end
// with the write message, leave no partial or temporary file, and keep an
// existing file of the destination's name.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using kopra::test::TempDir;
using Bytes = std::vector<uint8_t>;

Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Runs ORB_ZIP with files limited to 1 KiB (the banner and messages fit).
// SIGXFSZ keeps its default action (ending the process) unless the program
// itself ignores it: once it ended ORB_ZIP with no message and its temporary
// file left behind.
kopra::test::RunResult run_limited(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> words = {"-c", "trap - XFSZ; ulimit -f 1; exec \"$0\" \"$@\"",
                                      kopra::test::bin_path("ORB_ZIP").string()};
    words.insert(words.end(), args.begin(), args.end());
    return kopra::test::run_program("/bin/bash", words, dir);
}

TEST(OrbZipWriteFailure, ShortWriteOrFailingCloseLeavesNothingBehind) {
#ifdef _WIN32
    GTEST_SKIP() << "file size limits are a POSIX facility";
#endif
    const std::string message = "\n Cannot write Destination File !! \n";
    const Bytes keep = {'k', 'e', 'e', 'p'};
    struct Case {
        const char* title;
        size_t source_size;
    };
    // A large write fails at once; a small one stays buffered until the close.
    const Case cases[] = {{"short write", 256 * 1024}, {"failing close", 2000}};
    for (const Case& c : cases) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.title) + (existing ? ", existing destination" : ""));
            TempDir dir;
            const Bytes source = random_bytes(c.source_size, 3);
            kopra::test::write_file(dir / "data", source);
            if (existing) kopra::test::write_file(dir / "data.gz", keep);
            const auto run = run_limited(dir.path(), {"data"});
            EXPECT_EQ(run.status, 0);
            ASSERT_GE(run.out.size(), message.size()) << run.out;
            EXPECT_EQ(run.out.substr(run.out.size() - message.size()), message) << run.out;
            EXPECT_TRUE(run.err.starts_with("ORB_ZIP: data.gz: cannot write the file: ")) << run.err;
            const size_t files = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
            EXPECT_EQ(files, existing ? 2u : 1u) << "a partial or temporary file was left";
            if (existing) {
                EXPECT_TRUE(kopra::test::read_file(dir / "data.gz") == keep);
            }
        }
    }
}

// Unpacking goes through the same path: the unpacked file is large here.
TEST(OrbZipWriteFailure, UnpackingThatCannotWriteLeavesNothingBehind) {
#ifdef _WIN32
    GTEST_SKIP() << "file size limits are a POSIX facility";
#endif
    TempDir dir;
    const Bytes source(100000, 'a');
    kopra::test::write_file(dir / "data", source);
    auto run = kopra::test::run_program(kopra::test::bin_path("ORB_ZIP"), {"data"}, dir.path());
    ASSERT_EQ(run.status, 1) << run.out;
    const Bytes packed = kopra::test::read_file(dir / "data.gz");
    ASSERT_LT(packed.size(), 1024u);
    kopra::test::write_file(dir / "data", Bytes{'o', 'l', 'd'});
    run = run_limited(dir.path(), {"-d", "data.gz"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.ends_with("\n Cannot write Destination File !! \n")) << run.out;
    EXPECT_TRUE(kopra::test::read_file(dir / "data") == Bytes({'o', 'l', 'd'}));
    EXPECT_TRUE(kopra::test::read_file(dir / "data.gz") == packed);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

}  // namespace
