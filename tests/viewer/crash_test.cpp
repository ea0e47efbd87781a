// A power cut at any moment of a KOPRA_VIEW --extract run over an earlier
// extraction, played back (support/crash_file_system.h): after the next
// run's recovery the output folder holds exactly the earlier pictures or
// exactly the new ones, and the files the run does not make stay as they
// were.

#include <gtest/gtest.h>

#include <sstream>

#include "platform/faulty_file_system.h"
#include "platform/file_system.h"
#include "set_builder.h"
#include "support/crash_file_system.h"
#include "viewer/output_commit.h"
#include "viewer/viewer.h"

namespace kopra::test {
namespace {

// The same number names the recorded second run and, through pretend_ended, the run that each
// replay's recovery is told has ended, so recovery treats that run's leftovers as those of a
// finished run.
constexpr uint64_t RECORDED_RUN = 3999002;

// Runs the viewer in this process, so the file system installed by UseFileSystem serves its calls;
// both output streams are dropped and only the status is returned.
int extract(const fs::path& set, const fs::path& out) {
    std::ostringstream o, e;
    return viewer::run_viewer({"--extract", out.string(), set.string()}, o, e);
}

TEST(ViewerCrash, EveryMomentOfAnExtractionLeavesTheEarlierPicturesOrTheNewOnes) {
    TempDir dir;
    TestSet changed = small_test_set();
    // XOR with a nonzero mask always changes a value, so every pixel of the first row of the
    // group's second picture differs and the new extraction writes different bytes.
    for (uint16_t& pixel : changed.groups[0].pictures[1].pixels[0]) pixel ^= 0x0F0F;
    write_set(dir / "old", build_set(small_test_set()), true);
    write_set(dir / "new", build_set(changed), true);
    const fs::path out = dir / "out";
    ASSERT_EQ(extract(dir / "old", out), 0);
    // A file the extraction does not make: it is in both old_files and new_files, so any replay
    // that loses or alters it matches neither.
    write_file(out / "notes.txt", std::string("the user's own"));
    const auto old_files = files_below(out);
    const DiskModel before(out);

    std::vector<DiskChange> changes;
    {
        platform::FileSystem& real = platform::file_system();
        RecordingFileSystem recording(real, RECORDED_RUN);
        platform::UseFileSystem use(recording);
        ASSERT_EQ(extract(dir / "new", out), 0);
        changes = recording.changes();
    }
    const auto new_files = files_below(out);
    // Without a difference the two outcomes could not be told apart and the test would prove
    // nothing.
    ASSERT_NE(old_files, new_files);

    int old_seen = 0, new_seen = 0;
    play_every_crash(out, before, changes, dir / "scratch", [&](const fs::path& crashed, const std::string& label) {
        platform::FaultyFileSystem next(platform::file_system());
        next.pretend_ended(RECORDED_RUN);
        platform::UseFileSystem use(next);
        std::vector<Error> notes;
        Error error;
        ASSERT_TRUE(platform::recover_transactions(crashed, viewer::view_record_rules(), notes, error))
            << label << ": " << error.to_line("KOPRA_VIEW");
        // The temporaries are cleared in the output folder and in each picture folder before the
        // comparison, so the folder must then equal one of the two outcomes exactly.
        platform::remove_stale_temporaries(crashed);
        for (const char* sub : {"0/menu", "0/icons", "2/menu", "2/icons"}) platform::remove_stale_temporaries(crashed / sub);
        const auto after = files_below(crashed);
        if (after == old_files) {
            ++old_seen;
        } else if (after == new_files) {
            ++new_seen;
        } else {
            std::string names;
            for (const auto& [name, bytes] : after) names += " " + name + "(" + std::to_string(bytes.size()) + ")";
            FAIL() << label << ": neither the earlier pictures nor the new ones:" << names;
        }
    });
    // Both outcomes must be seen, so the replayed cuts fall both before and after the new pictures
    // take over.
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
}

}  // namespace
}  // namespace kopra::test
