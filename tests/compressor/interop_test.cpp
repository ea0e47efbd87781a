// Packed files travel both ways between ORB_ZIP and an independent zlib
// client (Python's zlib module): theirs unpack here, ours unpack there.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "packing_helpers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using kopra::test::TempDir;
using kopra::compressor::testing_helpers::level_option;
using Bytes = std::vector<uint8_t>;

// For every three words (level, source, packed name): packs the source
// into the packed name at that level (size field, then one stream). One
// interpreter does every file, since starting one is slow.
const char* const PYTHON_PACK =
    "import struct, sys, zlib\n"
    "for level, source, packed in zip(sys.argv[1::3], sys.argv[2::3], sys.argv[3::3]):\n"
    "    data = open(source, 'rb').read()\n"
    "    open(packed, 'wb').write(struct.pack('<I', len(data)) + zlib.compress(data, int(level)))\n";

// For every pair of names: unpacks the first into the second; fails unless
// the file is one whole stream whose length matches the size field.
const char* const PYTHON_UNPACK =
    "import struct, sys, zlib\n"
    "for packed_name, name in zip(sys.argv[1::2], sys.argv[2::2]):\n"
    "    packed = open(packed_name, 'rb').read()\n"
    "    size, = struct.unpack('<I', packed[:4])\n"
    "    d = zlib.decompressobj()\n"
    "    data = d.decompress(packed[4:]) + d.flush()\n"
    "    assert d.eof and d.unused_data == b'', packed_name + ': not exactly one stream'\n"
    "    assert len(data) == size, '%s: size field %d, data %d' % (packed_name, size, len(data))\n"
    "    open(name, 'wb').write(data)\n";

kopra::test::RunResult python(const fs::path& dir, const char* script, std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", script});
    return kopra::test::run_program("python3", args, dir);
}

std::vector<Bytes> samples() {
    std::mt19937 rng(21);
    Bytes random(256 << 10);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    Bytes text;
    while (text.size() < 300000) {
        const std::string line = "group " + std::to_string(rng() % 50) + " picture " +
                                 std::to_string(rng() % 400) + "\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    return {{}, {0x7F}, {'h', 'e', 'l', 'l', 'o'}, text, random};
}

class Interop : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "the independent client runs on the build machine only";
#endif
        ASSERT_EQ(python(dir_.path(), "import zlib", {}).status, 0)
            << "python3 with its zlib module is needed for these tests";
    }
    TempDir dir_;
};

TEST_F(Interop, TheirPackedFilesUnpackHere) {
    const std::vector<Bytes> sources = samples();
    const int levels[] = {0, 1, 6, 9};
    std::vector<std::string> args;
    for (size_t i = 0; i < sources.size(); ++i) {
        kopra::test::write_file(dir_ / ("source" + std::to_string(i)), sources[i]);
        for (int level : levels) {
            args.push_back(std::to_string(level));
            args.push_back("source" + std::to_string(i));
            args.push_back("data" + std::to_string(i) + "-" + std::to_string(level) + ".gz");
        }
    }
    const auto run = python(dir_.path(), PYTHON_PACK, args);
    ASSERT_EQ(run.status, 0) << run.err;
    for (int level : levels) {
        for (size_t i = 0; i < sources.size(); ++i) {
            SCOPED_TRACE(std::to_string(sources[i].size()) + " bytes, level " + std::to_string(level));
            const std::string name = "data" + std::to_string(i) + "-" + std::to_string(level);
            const auto unpack = kopra::test::run_program(kopra::test::bin_path("ORB_ZIP"),
                                                         {"-d", name + ".gz"}, dir_.path());
            ASSERT_EQ(unpack.status, 1) << unpack.out;
            EXPECT_TRUE(kopra::test::read_file(dir_ / name) == sources[i]);
        }
    }
}

// Levels 1 to 9 are zlib's own: the packed file of every sample is byte for
// byte the one the independent client makes at the same level. (Level 0's
// stored blocks depend on the output room a client gives, so it is compared
// by unpacking, below.) The library makes what ORB_ZIP writes (the program's
// own tests compare its files with the library's), so it is called here
// directly: 45 program runs would cost half a minute under the sanitizers.
TEST_F(Interop, ZlibLevelsMakeTheClientsBytes) {
    const std::vector<Bytes> sources = samples();
    std::vector<std::string> args;
    for (size_t i = 0; i < sources.size(); ++i) {
        kopra::test::write_file(dir_ / ("source" + std::to_string(i)), sources[i]);
        for (int level = 1; level <= 9; ++level) {
            args.push_back(std::to_string(level));
            args.push_back("source" + std::to_string(i));
            args.push_back("theirs" + std::to_string(i) + "-" + std::to_string(level) + ".gz");
        }
    }
    const auto run = python(dir_.path(), PYTHON_PACK, args);
    ASSERT_EQ(run.status, 0) << run.err;
    for (int level = 1; level <= 9; ++level) {
        for (size_t i = 0; i < sources.size(); ++i) {
            SCOPED_TRACE(std::to_string(sources[i].size()) + " bytes, level " + std::to_string(level));
            Bytes ours;
            kopra::Error error;
            ASSERT_TRUE(kopra::pack_buffer(sources[i], level, ours, error)) << error.message;
            const Bytes theirs = kopra::test::read_file(
                dir_ / ("theirs" + std::to_string(i) + "-" + std::to_string(level) + ".gz"));
            EXPECT_TRUE(ours == theirs);
        }
    }
}

// Every level unpacks with the independent client, the stronger levels made
// by another library included.
TEST_F(Interop, OurPackedFilesUnpackThere) {
    const std::vector<Bytes> sources = samples();
    std::vector<std::string> args;
    for (int level : {0, 1, 6, 9, 10, 11, 12}) {
        for (size_t i = 0; i < sources.size(); ++i) {
            SCOPED_TRACE(std::to_string(sources[i].size()) + " bytes, level " + std::to_string(level));
            const std::string name = "data" + std::to_string(i) + "-" + std::to_string(level);
            kopra::test::write_file(dir_ / name, sources[i]);
            const auto pack = kopra::test::run_program(kopra::test::bin_path("ORB_ZIP"),
                                                       {level_option(level), name}, dir_.path());
            ASSERT_EQ(pack.status, 1) << pack.out;
            args.push_back(name + ".gz");
            args.push_back(name + ".back");
        }
    }
    const auto run = python(dir_.path(), PYTHON_UNPACK, args);
    ASSERT_EQ(run.status, 0) << run.err;
    for (int level : {0, 1, 6, 9, 10, 11, 12}) {
        for (size_t i = 0; i < sources.size(); ++i) {
            const std::string name = "data" + std::to_string(i) + "-" + std::to_string(level);
            EXPECT_TRUE(kopra::test::read_file(dir_ / (name + ".back")) == sources[i]) << name;
        }
    }
}

}  // namespace
