// KOPRA when a file operation of its load or of the hand-off's check fails:
// the run says what failed in its usual words, with the system's reason,
// and writes nothing it should not.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "format/packed_file.h"
#include "format/theme_files.h"
#include "packager/driver.h"
#include "platform/faulty_file_system.h"
#include "platform/file_system.h"
#include "packing_launcher.h"
#include "support/test_support.h"

namespace kopra {
namespace {

namespace fs = std::filesystem;
using platform::FileFault;
using platform::FileOp;
using test::TempDir;
using test::write_file;

using test::PackingLauncher;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::vector<uint8_t> picture(uint8_t shade) {
    return test::make_bmp24(4, 3, [&](int32_t x, int32_t y) {
        return test::Rgb{shade, uint8_t((x + y) * 8), 0};
    });
}

std::string console_of(const std::string& outcome) {
    return std::string(console::BANNER_RULE) + console::BANNER_TITLE + console::BANNER_RULE + outcome +
           console::CLOSING_LINE;
}

TEST(KopraFileFaults, AFailedCallGivesTheUsualLineAndNoPartialSet) {
    struct Case {
        const char* what;
        FileFault fault;  // its path part is below the working folder
        bool zip;
        std::string first_line;  // on standard error, after "KOPRA: <working folder>/"
        std::string outcome;     // the outcome line on standard output
        std::vector<std::string> left;
    };
    const std::string io = std::strerror(EIO);
    const std::string denied = std::strerror(EACCES);
    const std::vector<Case> cases = {
        {"theme 0's picture cannot be opened", {FileOp::open, "/0/menu/b.bmp", 0, EACCES}, false,
         "0/menu/b.bmp: cannot be opened (" + denied + ")", console::CANNOT_WRITE, {}},
        {"theme 0's picture cannot be looked at", {FileOp::status, "/0/menu/b.bmp", 0, EIO}, false,
         "0/menu/b.bmp: cannot be opened (" + io + ")", console::CANNOT_WRITE, {}},
        {"theme 0's picture cannot be read", {FileOp::read, "/0/menu/b.bmp", 0, EIO}, false,
         "0/menu/b.bmp: cannot be read to its end", console::CANNOT_WRITE, {}},
        // A folder that cannot be listed leaves theme 0 here without any
        // picture: the run is refused as for a theme without pictures.
        {"a folder of theme 0 cannot be listed", {FileOp::list, "/0/menu", 0, EIO}, false,
         "0/menu: cannot list the folder: " + io, console::NO_PICTURES, {}},
        {"theme 0's folder cannot be listed", {FileOp::list, "/0", 0, EIO}, false,
         "0: cannot list the folder: " + io, console::NO_PICTURES, {}},
        // Theme 1's own file that cannot be opened is passed by, with a
        // warning: theme 0's picture stands in for it.
        {"theme 1's own picture cannot be opened", {FileOp::open, "/1/menu/b.bmp", 0, EACCES}, false,
         "warning: ", console::BIN_CREATED, {"0/Theme.bin", "1/Theme.bin", "Index.bin"}},
        // The hand-off's check cannot read a packed file back: the file
        // stays as it was written, unpacked.
        {"the packed index file cannot be read back", {FileOp::read, "/Index.bin.gz", 0, EIO}, true,
         "Index.bin: cannot read Index.bin.gz: " + io, console::ZIP_FAILED,
         {"0/Theme.bin.gz", "1/Theme.bin.gz", "Index.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path wf = dir.path();
        write_file(wf / "0/menu/a.bmp", picture(10));
        write_file(wf / "0/menu/b.bmp", picture(20));
        write_file(wf / "1/menu/b.bmp", picture(30));
        FileFault fault = c.fault;
        fault.path_part = wf.generic_string() + fault.path_part;
        platform::FaultyFileSystem files(platform::file_system());
        files.add_fault(fault);
        PackingLauncher launcher;
        std::ostringstream out, err;
        ZipTools tools{launcher, fs::path("/nowhere/ORB_ZIP"), err};
        RunOptions options;
        options.zip = c.zip;
        int status = -1;
        {
            platform::UseFileSystem use(files);
            status = run_packager(wf, out, err, tools, options);
        }
        bool failed = false;
        for (const auto& call : files.calls()) failed = failed || call.failed;
        ASSERT_TRUE(failed) << "the fault struck no call";
        EXPECT_EQ(out.str(), console_of(c.outcome));
        EXPECT_EQ(status, c.outcome == console::BIN_CREATED ? EXIT_OK : EXIT_FAILED);
        const std::string first = err.str().substr(0, err.str().find('\n'));
        const std::string expected =
            c.first_line.starts_with("warning: ")
                ? "KOPRA: warning: " + (wf / fs::path("1/menu/b.bmp").make_preferred()).string() +
                      ": cannot be read (" + denied + "); theme 0's picture stands in"
                : "KOPRA: " + (wf / fs::path(c.first_line.substr(0, c.first_line.find(':'))).make_preferred()).string() +
                      c.first_line.substr(c.first_line.find(':'));
        EXPECT_EQ(first.substr(0, expected.size()), expected) << err.str();
        const std::vector<std::string> left = test::files_but_pictures(wf);
        if (!c.zip) {
            EXPECT_EQ(left, c.left) << err.str();
            continue;
        }
        // The packed file that could not be read back is the hand-off's to
        // keep or not; the rest is as written, and nothing temporary stays.
        for (const std::string& name : c.left) EXPECT_TRUE(std::count(left.begin(), left.end(), name)) << name;
        for (const std::string& name : left) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace kopra
