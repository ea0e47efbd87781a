// ORB_ZIP leaves no temporary file behind and never hangs: interrupted runs
// clean up before they end, leftovers of runs killed outright are removed by
// the next run in the folder, and a source that is not a regular file is
// refused at once.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "packing_helpers.h"
#include "platform/cleanup.h"
#include "platform/pending_file.h"
#include "support/test_support.h"

namespace kopra::compressor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using namespace testing_helpers;

std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        uint64_t pid = 0;
        const std::string name = entry.path().filename().string();
        if (platform::PendingFile::is_temporary_name(name, pid)) found.push_back(name);
    }
    return found;
}

#ifndef _WIN32
struct Interrupted {
    bool saw_temporary = false;  // the signal came while the temporary file existed
    int raw_status = 0;          // waitpid's status
};

// Starts ORB_ZIP with `args` in `folder`, waits until its temporary file
// appears, sends `sig` and waits for the end.
Interrupted interrupt_when_writing(const fs::path& folder, const std::vector<std::string>& args,
                                   int sig) {
    const std::string program = test::bin_path("ORB_ZIP").string();
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(127);
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        // The test runner may ignore some signals; the child starts clean.
        for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    Interrupted result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!temporaries_in(folder).empty()) {
            kill(pid, sig);
            result.saw_temporary = true;
            break;
        }
        if (waitpid(pid, &result.raw_status, WNOHANG) == pid) return result;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!result.saw_temporary) kill(pid, SIGKILL);
    waitpid(pid, &result.raw_status, 0);
    return result;
}
#endif

// Once an interrupted run left its temporary file (hundreds of megabytes
// for a theme file) in the folder.
TEST(OrbZipLitter, InterruptedRunRemovesItsTemporaryFileAndEndsBySignal) {
#ifdef _WIN32
    GTEST_SKIP() << "signals are a POSIX facility; Windows console events are not sent here";
#else
    TempDir dir;
    // A small packed file that unpacks to a large one: the unpacked file
    // takes long enough to write for the signal to arrive meanwhile.
    const Bytes packed = pack(Bytes(size_t{96} << 20, 0), 9);
    test::write_file(dir / "big.gz", packed);
    test::write_file(dir / "big", std::string("earlier"));
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const Interrupted run = interrupt_when_writing(dir.path(), {"-d", "big.gz"}, sig);
        ASSERT_TRUE(run.saw_temporary) << "the run ended before its temporary file was seen";
        ASSERT_TRUE(WIFSIGNALED(run.raw_status)) << "status " << run.raw_status;
        EXPECT_EQ(WTERMSIG(run.raw_status), sig);
        EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(test::read_text(dir / "big"), "earlier");
        EXPECT_TRUE(test::read_file(dir / "big.gz") == packed);
    }
#endif
}

// A run killed outright cannot clean up; the next run in the folder removes
// what it left, and never the temporary file of a run still going.
TEST(OrbZipLitter, NextRunRemovesLeftoversOfEndedRunsOnly) {
    TempDir dir;
    uint64_t ended = 0;
    for (uint64_t pid = 4000000; pid > 3000000 && !ended; pid -= 7919) {
        if (!platform::process_is_running(pid)) ended = pid;
    }
    ASSERT_NE(ended, 0u);
    const std::string left = "data.gz" + platform::PendingFile::temporary_suffix(ended, 0xabcdef01);
    const std::string running =
        "data.gz" + platform::PendingFile::temporary_suffix(platform::current_process_id(), 0xabcdef01);
    test::write_file(dir / left, Bytes(1000, 7));
    test::write_file(dir / running, Bytes(1000, 7));
    test::write_file(dir / "data", text_bytes("data data data"));
    const auto run = test::run_program(test::bin_path("ORB_ZIP"), {"data"}, dir.path());
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_FALSE(fs::exists(dir / left));
    EXPECT_TRUE(fs::exists(dir / running));
    EXPECT_TRUE(fs::exists(dir / "data.gz"));
}

// A FIFO once blocked ORB_ZIP in its open forever; like a folder, it is
// refused at once with the source message.
TEST(OrbZipLitter, SourceThatIsNoRegularFileIsRefusedAtOnce) {
    TempDir dir;
    if (!test::make_fifo(dir / "pipe")) GTEST_SKIP() << "no named pipes on this system";
    fs::create_directory(dir / "folder");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"pipe"}, {"-d", "pipe"}, {"folder"}}) {
        SCOPED_TRACE(args.back());
        const auto started = std::chrono::steady_clock::now();
        const auto run = test::run_program(test::bin_path("ORB_ZIP"), args, dir.path());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.ends_with("\n Cannot open Source File !! \n")) << run.out;
        const std::string reason = args.back() == "folder" ? "is a folder, not a file" : "not a regular file";
        EXPECT_EQ(run.err, "ORB_ZIP: " + args.back() + ": " + reason + "\n");
    }
    EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace kopra::compressor
