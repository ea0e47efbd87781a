// A power cut at any moment of an ORB_ZIP run, played back (support/
// crash_file_system.h): the destination is always the earlier file or the
// new one, whole, under both models of what reaches the disk. And a sync
// that fails, of the file or of its folder after the rename, is a failed
// write: the write line, nothing left behind, the earlier file in place.

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "compressor/orb_zip.h"
#include "format/packed_file.h"
#include "platform/faulty_file_system.h"
#include "platform/file_system.h"
#include "support/crash_file_system.h"
#include "support/test_support.h"

namespace kopra {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr uint64_t RECORDED_RUN = 3999003;

int orb_zip(const std::vector<std::string>& args, std::string* out_text = nullptr) {
    std::ostringstream out, err;
    const int status = compressor::run_orb_zip(args, out, err);
    if (out_text) *out_text = out.str();
    return status;
}

std::vector<uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

struct Direction {
    const char* name;
    bool pack;
};

class OrbZipCrash : public ::testing::TestWithParam<Direction> {};

TEST_P(OrbZipCrash, EveryMomentLeavesTheEarlierDestinationOrTheNewOne) {
    const bool pack = GetParam().pack;
    TempDir dir;
    const fs::path source = dir / (pack ? "data" : "data.gz");
    const fs::path destination = dir / (pack ? "data.gz" : "data");
    const std::vector<uint8_t> plain = text_bytes(std::string(3000, 'x') + "the new content");
    std::vector<uint8_t> packed;
    Error error;
    ASSERT_TRUE(pack_buffer(plain, 9, packed, error));
    test::write_file(source, pack ? plain : packed);
    const std::vector<uint8_t> earlier = text_bytes("the earlier destination");
    test::write_file(destination, earlier);
    const test::DiskModel before(dir.path());

    std::vector<test::DiskChange> changes;
    {
        platform::FileSystem& real = platform::file_system();
        test::RecordingFileSystem recording(real, RECORDED_RUN);
        platform::UseFileSystem use(recording);
        ASSERT_EQ(orb_zip({pack ? "-c" : "-d", source.string()}), 1);
        changes = recording.changes();
    }
    const std::vector<uint8_t> made = test::read_file(destination);
    ASSERT_EQ(made, pack ? packed : plain);

    int old_seen = 0, new_seen = 0;
    test::play_every_crash(dir.path(), before, changes, dir / "scratch",
                           [&](const fs::path& crashed, const std::string& label) {
                               const std::vector<uint8_t> now = test::read_file(crashed / destination.filename());
                               if (now == earlier) {
                                   ++old_seen;
                               } else if (now == made) {
                                   ++new_seen;
                               } else {
                                   FAIL() << label << ": the destination holds " << now.size()
                                          << " bytes, neither the earlier file nor the new one";
                               }
                           });
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, OrbZipCrash, ::testing::Values(Direction{"pack", true}, Direction{"unpack", false}),
                         [](const ::testing::TestParamInfo<Direction>& info) { return std::string(info.param.name); });

TEST(OrbZipSync, FailedSyncIsAFailedWriteAndLeavesNothingBehind) {
    for (const char* failed : {"the file", "the folder"}) {
        SCOPED_TRACE(failed);
        TempDir dir;
        test::write_file(dir / "data", std::string(100, 'd'));
        test::write_file(dir / "data.gz", std::string("earlier"));
        platform::FaultyFileSystem faulty(platform::file_system());
        // The file's sync comes first, the folder's after the rename.
        faulty.add_fault({platform::FileOp::sync, "", std::string(failed) == "the file" ? 1 : 2, EIO});
        std::string out;
        int status = 0;
        {
            platform::UseFileSystem use(faulty);
            status = orb_zip({"-c", (dir / "data").string()}, &out);
        }
        EXPECT_EQ(status, 0);
        EXPECT_NE(out.find(" Cannot write Destination File !! "), std::string::npos) << out;
        // No temporary file is left beside them.
        EXPECT_EQ(test::names_beside(dir.path(), "data"), std::vector<std::string>{"data.gz"});
        EXPECT_EQ(test::read_text(dir / "data.gz"), "earlier");
    }
}

}  // namespace
}  // namespace kopra
