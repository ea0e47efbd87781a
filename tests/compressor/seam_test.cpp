// ORB_ZIP's destination is whole or not there, whichever file operation of
// the run fails: each is failed in turn through the file seam, packing and
// unpacking, over an earlier destination that must stay as it was.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "compressor/orb_zip.h"
#include "format/packed_file.h"
#include "platform/faulty_file_system.h"
#include "platform/pending_file.h"
#include "support/test_support.h"

namespace kopra::compressor {
namespace {

namespace fs = std::filesystem;

TEST(OrbZipSeam, EveryFileOperationFailedInTurnLeavesTheDestinationWholeOrAsItWas) {
    const std::string text(5000, 'k');
    std::vector<uint8_t> packed;
    Error error;
    ASSERT_TRUE(pack_buffer(std::vector<uint8_t>(text.begin(), text.end()), 9, packed, error));
    const struct {
        const char* what;
        const char* mode;
        const char* source;
        const char* destination;
        std::vector<uint8_t> whole;  // the destination after a run without faults
    } cases[] = {
        {"pack", "-c", "data", "data.gz", packed},
        {"unpack", "-d", "data.gz", "data", std::vector<uint8_t>(text.begin(), text.end())},
    };
    const std::vector<uint8_t> earlier = {'o', 'l', 'd'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto prepare = [&](const fs::path& dir) {
            test::write_file(dir / c.source, c.mode[1] == 'c' ? std::vector<uint8_t>(text.begin(), text.end()) : packed);
            test::write_file(dir / c.destination, earlier);
        };
        size_t calls = 0;
        {
            test::TempDir dir;
            prepare(dir.path());
            platform::FaultyFileSystem files(platform::file_system());
            platform::UseFileSystem use(files);
            std::ostringstream out, err;
            const std::vector<std::string> args = {c.mode, (dir / c.source).string()};
            ASSERT_EQ(run_orb_zip(args, out, err), 1) << out.str() << err.str();
            EXPECT_EQ(test::read_file(dir / c.destination), c.whole);
            calls = files.calls().size();
        }
        ASSERT_GE(calls, 6u);  // status, open, read, create, write, close, rename ...
        for (size_t n = 1; n <= calls; ++n) {
            SCOPED_TRACE("failed call " + std::to_string(n));
            test::TempDir dir;
            prepare(dir.path());
            platform::FaultyFileSystem files(platform::file_system());
            files.add_fault({std::nullopt, "", static_cast<int>(n), EIO});
            std::ostringstream out, err;
            int status = -1;
            {
                platform::UseFileSystem use(files);
                const std::vector<std::string> args = {c.mode, (dir / c.source).string()};
                status = run_orb_zip(args, out, err);
            }
            // 1 is ORB_ZIP's success status, 0 its failure status.
            if (status == 1) {
                EXPECT_EQ(test::read_file(dir / c.destination), c.whole);
            } else {
                EXPECT_EQ(status, 0);
                EXPECT_EQ(test::read_file(dir / c.destination), earlier);
                EXPECT_NE(err.str().find(std::strerror(EIO)), std::string::npos) << out.str() << err.str();
            }
            // The earlier destination keeps a second, temporary name until the
            // new one is on the disk; when only its removal fails, the run has
            // succeeded and that name is left to the next run writing there
            // (it removes the temporary files of runs no longer running).
            const std::vector<platform::FaultyFileSystem::Call> made = files.calls();
            const bool kept_name_left = status == 1 && !made.empty() && made.back().failed &&
                                        made.back().op == platform::FileOp::remove;
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(dir.path())) {
                uint64_t pid = 0;
                const std::string name = e.path().filename().string();
                if (kept_name_left && platform::PendingFile::is_temporary_name(name, pid)) continue;
                names.push_back(name);
            }
            std::sort(names.begin(), names.end());
            std::vector<std::string> expected = {c.source, c.destination};
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(names, expected);  // no temporary file
        }
    }
}

}  // namespace
}  // namespace kopra::compressor
