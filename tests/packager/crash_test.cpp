// A power cut at any moment of a KOPRA run, played back (support/
// crash_file_system.h): under both models of what reaches the disk, with
// unsynced bytes lost or torn, the next run's recovery always leaves exactly
// the earlier set or exactly the new one, whole, and none of the run's own
// leftovers. The packed files come from a packer that syncs its files, as
// ORB_ZIP does (its own crash test is with the compressor's tests).

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "format/packed_file.h"
#include "packager/driver.h"
#include "packager/set_commit.h"
#include "platform/faulty_file_system.h"
#include "platform/file_system.h"
#include "platform/pending_file.h"
#include "support/crash_file_system.h"
#include "support/test_support.h"

namespace kopra {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

constexpr uint64_t RECORDED_RUN = 3999001;

// Plays ORB_ZIP's part: packs each started file beside it, durably, through
// the file system seam (so the recording sees every step).
class SyncingPacker : public platform::ProcessLauncher {
public:
    int start(const fs::path&, const std::vector<std::string>& args, const fs::path& working_dir, Error&,
              const platform::LaunchOptions&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        sources_.push_back(working_dir / args.back());
        return static_cast<int>(sources_.size() - 1);
    }
    platform::ProcessOutcome wait(int handle) override {
        fs::path source;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            source = sources_.at(static_cast<size_t>(handle));
        }
        platform::ProcessOutcome outcome;
        outcome.exited = true;
        outcome.exit_status = 0;
        std::vector<uint8_t> packed;
        if (Error error; !pack_buffer(test::read_file(source), 9, packed, error)) return outcome;
        fs::path target = source;
        target += PACKED_SUFFIX;
        platform::PendingFile file;
        if (platform::write_file_durably(target, packed, file)) outcome.exit_status = 1;
        return outcome;
    }

private:
    std::mutex mutex_;
    std::vector<fs::path> sources_;
};

// Themes 0, 1 and 2, two pictures each; `shade` changes every picture.
void make_themes(const fs::path& root, uint8_t shade) {
    for (int t = 0; t < 3; ++t) {
        for (const char* name : {"a.bmp", "b.bmp"}) {
            write_file(root / std::to_string(t) / "menu" / name,
                       test::make_bmp24(4, 3, [&](int32_t x, int32_t y) {
                           return test::Rgb{uint8_t(shade * 40), uint8_t((x + y) * 8), uint8_t(t * 60)};
                       }));
        }
    }
}

int run(const fs::path& root, bool zip, const fs::path& output = {}) {
    SyncingPacker packer;
    std::ostringstream out, err;
    ZipTools tools{packer, fs::path("/nowhere/ORB_ZIP"), err};
    RunOptions options;
    options.zip = zip;
    options.output_folder = output;
    return run_packager(root, out, err, tools, options);
}

// The set's own files and anything a run leaves of its own (set-aside
// files, records, temporary files) below `root`.
using Files = std::map<std::string, std::vector<uint8_t>>;
Files outputs_below(const fs::path& root) {
    Files files;
    for (auto& [name, bytes] : test::files_below(root)) {
        if (name.ends_with(".bmp")) continue;
        files[name] = std::move(bytes);
    }
    return files;
}

struct Scenario {
    const char* name;
    bool earlier_zip;  // the earlier set's form (none: no earlier set)
    bool earlier;
    bool zip;
    bool output;  // into an output folder apart from the themes
};

class KopraCrash : public ::testing::TestWithParam<Scenario> {};

TEST_P(KopraCrash, EveryMomentLeavesTheEarlierSetOrTheNewOneAfterRecovery) {
    const Scenario s = GetParam();
    TempDir dir;
    const fs::path source = dir / "src";
    const fs::path out_root = s.output ? dir / "out" : source;
    make_themes(source, 1);
    if (s.earlier) {
        ASSERT_EQ(run(source, s.earlier_zip, s.output ? out_root : fs::path()), 0);
    }
    make_themes(source, 2);
    fs::create_directories(out_root);
    const Files old_set = outputs_below(out_root);
    const test::DiskModel before(out_root);

    std::vector<test::DiskChange> changes;
    {
        platform::FileSystem& real = platform::file_system();
        test::RecordingFileSystem recording(real, RECORDED_RUN);
        platform::UseFileSystem use(recording);
        ASSERT_EQ(run(source, s.zip, s.output ? out_root : fs::path()), 0);
        changes = recording.changes();
    }
    const Files new_set = outputs_below(out_root);
    ASSERT_NE(old_set, new_set);

    int old_seen = 0, new_seen = 0;
    test::play_every_crash(out_root, before, changes, dir / "scratch", [&](const fs::path& crashed,
                                                                           const std::string& label) {
        platform::FaultyFileSystem next(platform::file_system());
        next.pretend_ended(RECORDED_RUN);
        platform::UseFileSystem use(next);
        std::vector<Error> notes;
        Error error;
        ASSERT_TRUE(recover_output_folder(crashed, notes, error)) << label << ": " << error.to_line("KOPRA");
        const Files after = outputs_below(crashed);
        if (after == old_set) {
            ++old_seen;
        } else if (after == new_set) {
            ++new_seen;
        } else {
            std::string names;
            for (const auto& [name, bytes] : after) names += " " + name + "(" + std::to_string(bytes.size()) + ")";
            FAIL() << label << ": neither the earlier set nor the new one:" << names;
        }
    });
    // Both outcomes are met: the recording covers the whole commit.
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, KopraCrash,
                         ::testing::Values(Scenario{"packed_over_packed", true, true, true, false},
                                           Scenario{"plain_over_plain", false, true, false, false},
                                           Scenario{"packed_over_plain", false, true, true, false},
                                           Scenario{"first_packed_run", true, false, true, false},
                                           Scenario{"output_folder_packed", true, true, true, true}),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kopra
