// The operating system's program launcher, run against a child that prints
// what it received: awkward arguments arrive intact (on Windows they pass
// through the command-line quoting), the child runs in the given folder
// with an empty standard input and the variables it was given, both output
// streams are captured (together or apart), and the exit status comes back.

#include <fcntl.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <map>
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
    std::map<std::string, std::string> env_hex;  // the KOPRA_PROBE variables it saw
    std::string input;                           // the bytes its standard input held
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
        else if (line.rfind("env:", 0) == 0 && line.find('=') != std::string::npos) {
            r.env_hex[line.substr(4, line.find('=') - 4)] = line.substr(line.find('=') + 1);
        }
        else if (line.rfind("input=", 0) == 0) r.input = line.substr(6);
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
    Error error;
    int h = launcher->start(helper(), kAwkwardArgs, work.path(), error);
    ASSERT_GE(h, 0) << error.message;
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
        Error error;
        int h = launcher->start(helper(), {arg}, work.path(), error);
        ASSERT_GE(h, 0) << error.message;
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
        Error error;
        int h = launcher->start(helper(), args, work.path(), error);
        ASSERT_GE(h, 0) << error.message;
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
    Error error;
    int h = launcher->start(helper(), {"--flood"}, work.path(), error);
    ASSERT_GE(h, 0) << error.message;
    ProcessOutcome out = launcher->wait(h);
    ASSERT_TRUE(out.exited);
    EXPECT_EQ(out.exit_status, 1);
    EXPECT_GE(out.output.size(), size_t{1024} * 1024);
    EXPECT_TRUE(parse_report(out.output).saw_stderr);
}

TEST(OsLauncher, MissingProgramIsAFailure) {
    TempDir work;
    auto launcher = make_os_launcher();
    Error error;
    int h = launcher->start(work / "no_such_program", {"a"}, work.path(), error);
    if (h < 0) {
        EXPECT_FALSE(error.message.empty());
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

// Sets a variable of our own environment (or removes it, for no value) for
// one test and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        set(value);
    }
    ~ScopedVariable() { set(old_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<std::string>& value) {
#ifdef _WIN32
        ::_putenv_s(name_.c_str(), value ? value->c_str() : "");  // an empty value removes it
#else
        if (value) ::setenv(name_.c_str(), value->c_str(), 1);
        else ::unsetenv(name_.c_str());
#endif
    }
    std::string name_;
    std::optional<std::string> old_;
};

// Our own standard input read from `file` while it lives: a child that got
// it instead of an empty input would find bytes there.
class ScopedInput {
public:
    explicit ScopedInput(const fs::path& file) : saved_(::dup(0)) {
        const int fd = ::open(file.string().c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << file;
        if (fd >= 0) {
            EXPECT_EQ(::dup2(fd, 0), 0);
            ::close(fd);
        }
    }
    ~ScopedInput() {
        if (saved_ >= 0) {
            ::dup2(saved_, 0);
            ::close(saved_);
        } else {
            ::close(0);
        }
    }
    ScopedInput(const ScopedInput&) = delete;
    ScopedInput& operator=(const ScopedInput&) = delete;

private:
    int saved_;
};

TEST(OsLauncher, FindProgramSearchesThePathAfterBeside) {
    const std::string suffix = KOPRA_EXE_SUFFIX;
    TempDir on_path, beside, empty;
    fs::copy_file(helper(), on_path / ("kopra_probe" + suffix));
    fs::copy_file(helper(), beside / ("kopra_probe" + suffix));
    ScopedVariable path("PATH", on_path.path().string());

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

// The launcher's options against the default start. Our own environment
// holds KOPRA_PROBE=ours and KOPRA_PROBE_KEPT=kept and no KOPRA_PROBE_NEW;
// our own standard input holds bytes, which no child may get.
TEST(OsLauncher, OptionsSeparateStandardErrorAndSetVariables) {
    ScopedVariable probe("KOPRA_PROBE", "ours"), kept("KOPRA_PROBE_KEPT", "kept"),
        fresh("KOPRA_PROBE_NEW", std::nullopt);
    TempDir work;
    test::write_file(work / "input.txt", std::string("bytes a child must not read\n"));
    ScopedInput input(work / "input.txt");

    using Seen = std::map<std::string, std::string>;  // name: value the child saw
    const struct {
        const char* what;
        LaunchOptions options;
        Seen seen;
    } cases[] = {
        {"the default", {}, {{"KOPRA_PROBE", "ours"}, {"KOPRA_PROBE_KEPT", "kept"}}},
        {"standard error apart", {.separate_error = true}, {{"KOPRA_PROBE", "ours"}, {"KOPRA_PROBE_KEPT", "kept"}}},
        {"a variable replaced, the others kept",
         {.environment = {{"KOPRA_PROBE", "x y=\"z\" \\"}}},
         {{"KOPRA_PROBE", "x y=\"z\" \\"}, {"KOPRA_PROBE_KEPT", "kept"}}},
        {"a new variable, standard error apart",
         {.separate_error = true, .environment = {{"KOPRA_PROBE_NEW", "new"}}},
         {{"KOPRA_PROBE", "ours"}, {"KOPRA_PROBE_KEPT", "kept"}, {"KOPRA_PROBE_NEW", "new"}}},
        {"a name set twice takes its last value",
         {.environment = {{"KOPRA_PROBE", "first"}, {"KOPRA_PROBE", "second"}}},
         {{"KOPRA_PROBE", "second"}, {"KOPRA_PROBE_KEPT", "kept"}}},
#ifdef _WIN32
        {"a name in another case replaces the variable",
         {.environment = {{"kopra_probe", "lower"}}},
         {{"KOPRA_PROBE", "lower"}, {"KOPRA_PROBE_KEPT", "kept"}}},
#endif
    };
    auto launcher = make_os_launcher();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Error error;
        const int h = launcher->start(helper(), {"a"}, work.path(), error, c.options);
        ASSERT_GE(h, 0) << error.message;
        const ProcessOutcome out = launcher->wait(h);
        ASSERT_TRUE(out.exited);
        EXPECT_EQ(out.exit_status, 1);

        const Report r = parse_report(out.output);
        EXPECT_EQ(r.args_hex, std::vector<std::string>{to_hex("a")});
        Seen seen_hex;
        for (const auto& [name, value] : c.seen) seen_hex[name] = to_hex(value);
        EXPECT_EQ(r.env_hex, seen_hex) << out.output;
        EXPECT_EQ(r.input, "0");
        if (c.options.separate_error) {
            EXPECT_FALSE(r.saw_stderr) << out.output;
            const Report e = parse_report(out.error_output);
            EXPECT_TRUE(e.saw_stderr) << out.error_output;
            EXPECT_TRUE(e.cwd.empty() && e.input.empty()) << out.error_output;
        } else {
            EXPECT_TRUE(r.saw_stderr) << out.output;
            EXPECT_EQ(out.error_output, "");
        }
    }
}

TEST(OsLauncher, VariableThatIsNoNameIsRefused) {
    TempDir work;
    auto launcher = make_os_launcher();
    for (const char* name : {"", "A=B", "="}) {
        SCOPED_TRACE(name);
        Error error;
        EXPECT_EQ(launcher->start(helper(), {}, work.path(), error, {.environment = {{name, "x"}}}), -1);
        EXPECT_NE(error.message.find("not a variable name"), std::string::npos) << error.message;
    }
}

}  // namespace
}  // namespace kopra::platform
