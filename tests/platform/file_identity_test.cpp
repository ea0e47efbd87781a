// Whether two paths name one place: by identity where it exists (so other
// names for one file are caught, and different files with one name apart),
// by normal path where it does not; and which folder a path lies in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "support/test_support.h"

namespace kopra::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileIdentity, OnePlaceUnderEveryName) {
    test::TempDir dir;
    test::write_file(dir / "a" / "file", std::string("one"));
    test::write_file(dir / "b" / "file", std::string("one"));
    fs::create_hard_link(dir / "a" / "file", dir / "hard");
    const struct {
        fs::path one;
        fs::path other;
        bool same;
    } cases[] = {
        {dir / "a" / "file", dir / "a" / "file", true},
        {dir / "a" / "file", dir / "a" / ".." / "a" / "." / "file", true},
        {dir / "a" / "file", dir / "hard", true},
        {dir / "a", dir / "a" / "", true},
        {dir / "a" / "file", dir / "b" / "file", false},  // equal bytes, another file
        {dir / "new", dir / "a" / ".." / "new", true},    // not there: by normal path
        {dir / "new", dir / "a" / "new", false},
        {dir / "a" / "file", dir / "a" / "file2", false},  // there and not there
#ifdef _WIN32
        {dir / "a" / "file", dir / "A" / "FILE", true},
        {dir / "new", dir / "NEW", true},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.one.string() + " / " + c.other.string());
        EXPECT_EQ(same_place(place_of(c.one), place_of(c.other)), c.same);
        EXPECT_EQ(same_place(place_of(c.other), place_of(c.one)), c.same);
    }
}

TEST(FileIdentity, EnclosingFolderIsFoundAboveThePath) {
    test::TempDir dir;
    fs::create_directories(dir / "themes" / "0" / "g");
    fs::create_directories(dir / "beside");
    const std::vector<Place> folders = {place_of(dir / "themes" / "0"), place_of(dir / "themes" / "5")};
    const struct {
        fs::path path;
        const Place* found;
    } cases[] = {
        {dir / "themes" / "0", &folders[0]},
        {dir / "themes" / "0" / "g" / "p.bmp", &folders[0]},
        {dir / "themes" / "0" / "new" / "deeper", &folders[0]},
        {dir / "themes" / "5" / "new", &folders[1]},  // a folder not there yet
        {dir / "beside" / ".." / "themes" / "0" / "x", &folders[0]},
        {dir / "themes", nullptr},
        {dir / "themes" / "00", nullptr},
        {dir / "beside" / "0", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(enclosing_place(c.path, folders), c.found);
    }
#ifndef _WIN32
    // A link that leads into a folder lies in it.
    fs::create_directory_symlink(dir / "themes" / "0" / "g", dir / "beside" / "link");
    EXPECT_EQ(enclosing_place(dir / "beside" / "link" / "new", folders), &folders[0]);
#endif
}

}  // namespace
}  // namespace kopra::platform
