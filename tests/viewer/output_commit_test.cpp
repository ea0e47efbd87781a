// KOPRA_VIEW's --extract and --html outputs appear whole or not at all:
// every file operation of a run is failed in turn through the file seam.

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <sstream>

#include "platform/faulty_file_system.h"
#include "set_builder.h"
#include "viewer/output_commit.h"
#include "viewer/viewer.h"

namespace kopra::test {
namespace {

using Snapshot = std::map<std::string, std::vector<uint8_t>>;

// Every file below `root`, by relative name; empty when `root` is not there.
Snapshot snapshot(const fs::path& root) {
    Snapshot files;
    if (!fs::exists(root)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) files[fs::relative(e.path(), root).generic_string()] = read_file(e.path());
    }
    return files;
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome view_in_process(const fs::path& dir) {
    std::ostringstream out, err;
    Outcome o;
    o.status = viewer::run_viewer({"--extract", (dir / "out").string(), "--html", (dir / "page").string(),
                                   (dir / "set").string()},
                                  out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
}

TEST(ViewerOutputs, EveryFileOperationFailedInTurnLeavesWholeOutputsOrNone) {
    const BuiltSet set = build_set(small_test_set());
    // Earlier contents of the output folders, for the runs that find them.
    const Snapshot earlier = {{"keep.txt", {'k'}}, {"0/menu/a.png", {'o', 'l', 'd'}}};

    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "output folders already there" : "new output folders");
        auto prepare = [&](const fs::path& dir) {
            write_set(dir / "set", set, true);
            if (!existing) return;
            for (const char* outdir : {"out", "page"}) {
                for (const auto& [name, bytes] : earlier) write_file(dir / outdir / name, bytes);
            }
        };
        Snapshot whole_out, whole_page;
        size_t calls = 0;
        {
            TempDir dir;
            prepare(dir.path());
            platform::FaultyFileSystem files(platform::file_system());
            platform::UseFileSystem use(files);
            const Outcome o = view_in_process(dir.path());
            ASSERT_EQ(o.status, viewer::EXIT_SOUND) << o.err;
            calls = files.calls().size();
            whole_out = snapshot(dir / "out");
            whole_page = snapshot(dir / "page");
        }
        ASSERT_TRUE(whole_page.count("index.html"));
        ASSERT_NE(whole_out.at("0/menu/a.png"), earlier.at("0/menu/a.png"));
        ASSERT_GT(calls, 10u);

        for (size_t n = 1; n <= calls; ++n) {
            SCOPED_TRACE("failed call " + std::to_string(n));
            TempDir dir;
            prepare(dir.path());
            platform::FaultyFileSystem files(platform::file_system());
            files.add_fault({std::nullopt, "", static_cast<int>(n), ENOSPC});
            Outcome o;
            {
                platform::UseFileSystem use(files);
                o = view_in_process(dir.path());
            }
            if (o.status == viewer::EXIT_SOUND) {
                // An earlier file set aside that cannot be removed stays,
                // and so does the run's record then (the next run removes
                // both), named on standard error.
                auto without_named_asides = [&](Snapshot files) {
                    for (auto it = files.begin(); it != files.end();) {
                        if (it->first.find(viewer::VIEW_DONE_PREFIX) != std::string::npos) {
                            it = files.erase(it);  // it names the asides left for the next run
                            continue;
                        }
                        if (it->first.find(".aside-") == std::string::npos) {
                            ++it;
                            continue;
                        }
                        // Named by its path (its separators are the
                        // system's own), so looked for by its file name.
                        EXPECT_NE(o.err.find(fs::path(it->first).filename().string()), std::string::npos)
                            << o.err;
                        it = files.erase(it);
                    }
                    return files;
                };
                EXPECT_EQ(without_named_asides(snapshot(dir / "out")), whole_out);
                EXPECT_EQ(without_named_asides(snapshot(dir / "page")), whole_page);
                continue;
            }
            EXPECT_NE(o.err.find(std::strerror(ENOSPC)), std::string::npos) << o.err;
            EXPECT_EQ(o.out.find("written"), std::string::npos) << o.out;
            const Snapshot before = existing ? earlier : Snapshot{};
            EXPECT_EQ(snapshot(dir / "out"), before);
            EXPECT_EQ(snapshot(dir / "page"), before);
            EXPECT_EQ(fs::exists(dir / "out"), existing);
            EXPECT_EQ(fs::exists(dir / "page"), existing);
        }
    }
}

}  // namespace
}  // namespace kopra::test
