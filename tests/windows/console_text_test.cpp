// The programs' console text through the operating system's launcher, raw:
// on Windows the C runtime's text mode turns every line feed into CR LF, as
// the programs' printf output does there; elsewhere no CR appears. A program
// that wrote its text in binary mode (bare line feeds on Windows) or added
// its own CR would fail here.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "support/test_support.h"

namespace kopra::platform {
namespace {

namespace fs = std::filesystem;

const bool kWindows = std::string(KOPRA_EXE_SUFFIX) == ".exe";

ProcessOutcome run_raw(const std::string& program, const std::vector<std::string>& args,
                       const fs::path& cwd) {
    auto launcher = make_os_launcher();
    Error error;
    int h = launcher->start(test::bin_path(program), args, cwd, error);
    EXPECT_GE(h, 0) << error.message;
    if (h < 0) return {};
    return launcher->wait(h);
}

// Every line feed is preceded by CR on Windows, and no CR stands anywhere
// else; on other systems there is no CR at all.
void expect_text_mode_line_ends(const std::string& raw) {
    ASSERT_NE(raw.find('\n'), std::string::npos) << "no line at all";
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\n') {
            EXPECT_EQ(kWindows, i > 0 && raw[i - 1] == '\r') << "line feed at " << i;
        } else if (raw[i] == '\r') {
            EXPECT_TRUE(kWindows && i + 1 < raw.size() && raw[i + 1] == '\n') << "CR at " << i;
        }
    }
}

std::string without_cr(const std::string& raw) {
    std::string out;
    for (char c : raw) {
        if (c != '\r') out += c;
    }
    return out;
}

std::string ends_with(const std::string& s, size_t n) {
    return s.size() >= n ? s.substr(s.size() - n) : s;
}

TEST(ConsoleText, OrbZipWritesTextModeLineEnds) {
    test::TempDir dir;
    ProcessOutcome usage = run_raw("ORB_ZIP", {}, dir.path());
    ASSERT_TRUE(usage.exited);
    EXPECT_EQ(usage.exit_status, 0);
    expect_text_mode_line_ends(usage.output);

    ProcessOutcome missing = run_raw("ORB_ZIP", {"-c", "no such file.tok"}, dir.path());
    ASSERT_TRUE(missing.exited);
    EXPECT_EQ(missing.exit_status, 0);
    expect_text_mode_line_ends(missing.output);
    // The console line, then the line naming the file with the system's reason.
    const std::string message = "\n Cannot open Source File !! \nORB_ZIP: no such file.tok: ";
    EXPECT_NE(without_cr(missing.output).find(message), std::string::npos) << missing.output;
}

TEST(ConsoleText, OrbZipSuccessLinesInTextMode) {
    test::TempDir dir;
    test::write_file(dir / "with space.tok", std::string("theme theme theme theme\n"));
    ProcessOutcome run = run_raw("ORB_ZIP", {"-c", "-9", "with space.tok"}, dir.path());
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 1) << run.output;
    expect_text_mode_line_ends(run.output);
    const std::string success = "\n Compress Sucess !! \n";
    EXPECT_EQ(ends_with(without_cr(run.output), success.size()), success);
    EXPECT_TRUE(fs::exists(dir / "with space.tok.gz"));
}

TEST(ConsoleText, KopraWritesTextModeLineEnds) {
    test::TempDir dir;
    ProcessOutcome run = run_raw("KOPRA", {}, dir.path());
    ASSERT_TRUE(run.exited);
    expect_text_mode_line_ends(run.output);
}

}  // namespace
}  // namespace kopra::platform
