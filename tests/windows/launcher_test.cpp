// The operating system's program launcher, run against a child that prints
// what it received: awkward arguments arrive intact (on Windows they pass
// through the command-line quoting), the child runs in the given folder,
// both output streams are captured, and the exit status comes back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/test_support.h"

namespace kopra::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

fs::path helper() { return test::bin_path("kopra_print_args"); }

std::string to_hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The helper's report, line ends of either kind.
struct Report {
    std::string cwd;
    std::vector<std::string> args_hex;
    bool saw_stderr = false;
};

Report parse_report(const std::string& output) {
    Report r;
    size_t from = 0;
    while (from < output.size()) {
        size_t to = output.find('\n', from);
        if (to == std::string::npos) to = output.size();
        std::string line = output.substr(from, to - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("cwd=", 0) == 0) r.cwd = line.substr(4);
        else if (line.rfind("arg=", 0) == 0) r.args_hex.push_back(line.substr(4));
        else if (line == "end of arguments") r.saw_stderr = true;
        from = to + 1;
    }
    return r;
}

// Arguments that a naive command line would split, merge or mangle.
const std::vector<std::string> kAwkwardArgs = {
    "plain",
    "",
    "two words",
    "tab\there",
    "\"",
    "say \"hi\"",
    "trailing\\",
    "spaced trailing\\",
    "two trailing\\\\",
    "spaced two trailing \\\\",
    "back\\\"quote",
    "\\\\server\\share\\",
    "0\\Theme.bin",
    "-c",
    "*.bmp",
    "a&b|c>d<e^f%PATH%",
    "'single'",
};

TEST(OsLauncher, AwkwardArgumentsArriveIntact) {
    TempDir work;
    auto launcher = make_os_launcher();
    std::string error;
    int h = launcher->start(helper(), kAwkwardArgs, work.path(), error);
    ASSERT_GE(h, 0) << error;
    ProcessOutcome out = launcher->wait(h);
    ASSERT_TRUE(out.exited);
    EXPECT_EQ(out.exit_status, static_cast<int>(kAwkwardArgs.size()));

    Report r = parse_report(out.output);
    ASSERT_EQ(r.args_hex.size(), kAwkwardArgs.size()) << out.output;
    for (size_t i = 0; i < kAwkwardArgs.size(); ++i) {
        EXPECT_EQ(r.args_hex[i], to_hex(kAwkwardArgs[i])) << "argument [" << kAwkwardArgs[i] << "]";
    }
    EXPECT_TRUE(r.saw_stderr) << "standard error was not captured";
    ASSERT_FALSE(r.cwd.empty());
    EXPECT_TRUE(fs::equivalent(r.cwd, work.path())) << r.cwd;
    // The child's folder is its own: ours stays where it was.
    EXPECT_FALSE(fs::equivalent(fs::current_path(), work.path()));
}

TEST(OsLauncher, EachArgumentAloneArrivesIntact) {
    TempDir work;
    auto launcher = make_os_launcher();
    for (const auto& arg : kAwkwardArgs) {
        std::string error;
        int h = launcher->start(helper(), {arg}, work.path(), error);
        ASSERT_GE(h, 0) << error;
        ProcessOutcome out = launcher->wait(h);
        EXPECT_EQ(out.exit_status, 1) << "argument [" << arg << "]";
        Report r = parse_report(out.output);
        ASSERT_EQ(r.args_hex.size(), 1u) << "argument [" << arg << "]: " << out.output;
        EXPECT_EQ(r.args_hex[0], to_hex(arg));
    }
}

TEST(OsLauncher, RunsAtOnceAndWaitsInAnyOrder) {
    TempDir work;
    auto launcher = make_os_launcher();
    std::vector<int> handles;
    for (int n = 0; n < 4; ++n) {
        std::vector<std::string> args(static_cast<size_t>(n), "x y");
        std::string error;
        int h = launcher->start(helper(), args, work.path(), error);
        ASSERT_GE(h, 0) << error;
        handles.push_back(h);
    }
    EXPECT_EQ(std::count(handles.begin(), handles.end(), handles[0]), 1);
    for (int n = 3; n >= 0; --n) {
        ProcessOutcome out = launcher->wait(handles[static_cast<size_t>(n)]);
        ASSERT_TRUE(out.exited);
        EXPECT_EQ(out.exit_status, n);
        EXPECT_EQ(parse_report(out.output).args_hex.size(), static_cast<size_t>(n));
    }
}

// A child that writes more than a pipe holds must not block (a launcher that
// waits before it reads would hang here).
TEST(OsLauncher, LargeOutputDoesNotBlock) {
    TempDir work;
    auto launcher = make_os_launcher();
    std::string error;
    int h = launcher->start(helper(), {"--flood"}, work.path(), error);
    ASSERT_GE(h, 0) << error;
    ProcessOutcome out = launcher->wait(h);
    ASSERT_TRUE(out.exited);
    EXPECT_EQ(out.exit_status, 1);
    EXPECT_GE(out.output.size(), size_t{1024} * 1024);
    EXPECT_TRUE(parse_report(out.output).saw_stderr);
}

TEST(OsLauncher, MissingProgramIsAFailure) {
    TempDir work;
    auto launcher = make_os_launcher();
    std::string error;
    int h = launcher->start(work / "no_such_program", {"a"}, work.path(), error);
    if (h < 0) {
        EXPECT_FALSE(error.empty());
    } else {
        // Some systems learn of it only in the child.
        ProcessOutcome out = launcher->wait(h);
        EXPECT_FALSE(out.exited && out.exit_status == 1);
    }
}

TEST(OsLauncher, ExecutableDirIsWhereTheTestsAre) {
    fs::path dir = executable_dir();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(fs::equivalent(dir, test::bin_path("").parent_path())) << dir;
}

TEST(OsLauncher, FindProgramLooksBesideFirst) {
    TempDir beside;
    const std::string suffix = KOPRA_EXE_SUFFIX;
    fs::copy_file(helper(), beside / ("kopra_probe" + suffix));
    fs::path found = find_program("kopra_probe", beside.path());
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(fs::equivalent(found, beside / ("kopra_probe" + suffix)));

    TempDir empty;
    EXPECT_TRUE(find_program("kopra_no_such_tool_here", empty.path()).empty());
}

// Sets PATH for one test and puts the old value back.
class ScopedPath {
public:
    explicit ScopedPath(const fs::path& dir) {
        if (const char* old = std::getenv("PATH")) old_ = old;
        set(dir.string());
    }
    ~ScopedPath() { set(old_.value_or("")); }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    void set(const std::string& value) {
        // putenv keeps the pointer: the text must outlive the setting.
        text_ = "PATH=" + value;
        ::putenv(text_.data());
    }
    std::optional<std::string> old_;
    std::string text_;
};

TEST(OsLauncher, FindProgramSearchesThePathAfterBeside) {
    const std::string suffix = KOPRA_EXE_SUFFIX;
    TempDir on_path, beside, empty;
    fs::copy_file(helper(), on_path / ("kopra_probe" + suffix));
    fs::copy_file(helper(), beside / ("kopra_probe" + suffix));
    ScopedPath path(on_path.path());

    fs::path found = find_program("kopra_probe", empty.path());
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(fs::equivalent(found, on_path / ("kopra_probe" + suffix)));
    found = find_program("kopra_probe", fs::path());
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(fs::equivalent(found, on_path / ("kopra_probe" + suffix)));
    // The folder beside wins over PATH.
    found = find_program("kopra_probe", beside.path());
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(fs::equivalent(found, beside / ("kopra_probe" + suffix)));
}

}  // namespace
}  // namespace kopra::platform
