// KOPRA_VIEW when a file operation fails while it reads a set or makes the
// folders of --tree: status 1, its usual line with the system's reason, and
// no tree left, neither whole, nor in part, nor as a temporary folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/faulty_file_system.h"
#include "set_builder.h"
#include "viewer/viewer.h"

namespace kopra::test {
namespace {

using platform::FaultyFileSystem;
using platform::FileFault;
using platform::FileOp;

// The status and both streams of one in-process viewer run; status stays -1 if the run is never
// reached.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// The faulty file system serves the viewer's calls only while `use` lives; the streams are read
// once the run returns.
Outcome view(FaultyFileSystem& files, const std::vector<std::string>& args) {
    std::ostringstream out, err;
    Outcome o;
    platform::UseFileSystem use(files);
    o.status = viewer::run_viewer(args, out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
}

// The rank of the rename that puts the finished tree in place, among the
// renames of a run without faults.
int rank_of_tree_rename(const fs::path& dir, const std::vector<std::string>& args) {
    // No fault is added, so this run only records its calls, in order, for the ranking below.
    FaultyFileSystem files(platform::file_system());
    const Outcome o = view(files, args);
    EXPECT_EQ(o.status, viewer::EXIT_SOUND) << o.err;
    int rank = 0;
    for (const auto& call : files.calls()) {
        if (call.op != FileOp::rename) continue;
        ++rank;
        // A rename's recorded path ends with " -> " and its target; the 1-based count of renames
        // up to the one whose target is the tree is its rank.
        const std::string into = " -> " + (dir / "tree").generic_string();
        if (call.path.size() >= into.size() && call.path.compare(call.path.size() - into.size(), into.size(), into) == 0) {
            return rank;
        }
    }
    // Returns 0 when no rename targets the tree.
    ADD_FAILURE() << "no rename of the tree";
    return 0;
}

TEST(ViewerFileFaults, AFailedCallEndsTheRunWithItsReasonAndLeavesNoTree) {
    const BuiltSet set = build_set(small_test_set());
    const std::string io = std::strerror(EIO);
    const std::string no_space = std::strerror(ENOSPC);
    const std::string denied = std::strerror(EACCES);
    struct Case {
        const char* what;
        bool packed;
        bool tree;
        // For the rename case, nth is filled in from rank_of_tree_rename.
        FileFault fault;    // its path part is below the test's folder; nth 0 with rename: the tree's
        std::string line;   // the first line on standard error; "<dir>" stands for the test's folder
        bool anywhere = false;  // the path part is matched as it is, in the temporary folder
    };
    const std::vector<Case> cases = {
        {"a theme file cannot be read", false, false, {FileOp::read, "/set/0/Theme.bin", 0, EIO},
         "KOPRA_VIEW: 0/Theme.bin: cannot read the whole file: " + io},
        {"a packed theme file cannot be read", true, false, {FileOp::read, "/set/2/Theme.bin.gz", 0, EIO},
         "KOPRA_VIEW: 2/Theme.bin.gz: cannot read the whole file: " + io},
        {"the index file cannot be opened", false, false, {FileOp::open, "/set/Index.bin", 0, EACCES},
         "KOPRA_VIEW: Index.bin: cannot open the file: " + denied},
        {"the index file cannot be looked at", true, false, {FileOp::status, "/set/Index.bin.gz", 0, EIO},
         "KOPRA_VIEW: Index.bin.gz: cannot read the file (" + io + ")"},
        {"a theme folder cannot be looked at", false, false, {FileOp::status, "/set/2", 1, EIO},
         "KOPRA_VIEW: 2: cannot look into the folder: " + io},
        {"the tree's temporary folder cannot be made", false, true, {FileOp::new_folder, "/tree.tmp-", 1, ENOSPC},
         "KOPRA_VIEW: <dir>/tree.tmp-"},
        {"a theme folder of the tree cannot be made", true, true, {FileOp::new_folder, "/2", 1, ENOSPC},
         "KOPRA_VIEW: <dir>/tree.tmp-", true},
        {"a picture folder of a later theme cannot be made", false, true, {FileOp::make_folder, "/tree", 1, ENOSPC},
         "KOPRA_VIEW: <dir>/tree/2/"},
        {"the finished tree cannot be put in place", true, true, {FileOp::rename, "", 0, EACCES},
         "KOPRA_VIEW: <dir>/tree: cannot put the tree in place: " + denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_set(dir / "set", set, c.packed);
        std::vector<std::string> args = {(dir / "set").string()};
        if (c.tree) args = {"--tree", (dir / "tree").string(), (dir / "set").string()};
        FileFault fault = c.fault;
        // The fault-free run of rank_of_tree_rename leaves a finished tree, which is checked as
        // the only entry beside the set and removed, so the faulty run starts from the same
        // folder.
        if (fault.op == FileOp::rename) {
            fault.nth = rank_of_tree_rename(dir.path(), args);
            ASSERT_EQ(test::names_beside(dir.path(), "set"), std::vector<std::string>{"tree"});
            fs::remove_all(dir / "tree");
        } else if (!c.anywhere) {
            // Prefixing the test's folder keeps the fault to this case's own files; the `anywhere`
            // case's "/2" instead matches inside the tree's temporary folder, whose name the test
            // cannot know.
            fault.path_part = dir.path().generic_string() + fault.path_part;
        }
        FaultyFileSystem files(platform::file_system());
        files.add_fault(fault);
        const Outcome o = view(files, args);
        bool struck = false;
        // If the fault's path or rank matched no call, the expectations below would test a run
        // without faults.
        for (const auto& call : files.calls()) struck = struck || call.failed;
        ASSERT_TRUE(struck) << "the fault struck no call";

        EXPECT_EQ(o.status, viewer::EXIT_FAULT) << o.err;
        std::string line = c.line;
        if (const size_t at = line.find("<dir>"); at != std::string::npos) {
            // "<dir>" is five characters; the test's folder replaces it, and on Windows the whole
            // expected line then uses backslashes as the viewer prints them.
            line.replace(at, 5, dir.path().string());
#ifdef _WIN32
            std::replace(line.begin(), line.end(), '/', '\\');
#endif
        }
        // Only the start is compared, since lines such as "<dir>/tree.tmp-" go on with a name part
        // and a reason the case does not fix.
        EXPECT_EQ(o.err.substr(0, line.size()), line) << o.err;
        // The system's text for the case's errno must appear somewhere in standard error.
        const std::string reason = c.fault.reason == EIO ? io : c.fault.reason == ENOSPC ? no_space : denied;
        EXPECT_NE(o.err.find(reason), std::string::npos) << o.err;
        EXPECT_EQ(o.out.find("written"), std::string::npos) << o.out;
        // Only the set may remain: no finished tree, no part of one and no temporary folder.
        EXPECT_EQ(test::names_beside(dir.path(), "set"), std::vector<std::string>{}) << o.err;
    }
}

}  // namespace
}  // namespace kopra::test
