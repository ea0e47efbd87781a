// The hand-off to the compressor: start order and arguments, waiting, what
// stays after a run that failed; and the POSIX launcher beneath it.

#include <gtest/gtest.h>

#include <chrono>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "format/packed_file.h"
#include "packager/zip_handoff.h"
#include "support/test_support.h"

namespace kopra {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// A relative name as the hand-off passes it: with the system's separator.
std::string native(const std::string& generic) { return fs::path(generic).make_preferred().string(); }

// A launcher that runs nothing: it records every start and wait, and plays
// the compressor's part as each file's behaviour says.
class FakeLauncher : public platform::ProcessLauncher {
public:
    enum class Behaviour {
        pack,          // writes a correct packed file, exits 1
        refuse_start,  // the start fails
        exit_zero,     // exits 0 (the compressor's failure), writes nothing
        no_output,     // exits 1 but writes no packed file
        stale_output,  // exits 1; a packed file of other contents is there
        source_gone,   // packs the file, then the file is removed by someone else
        rewrite,       // writes other bytes of the same size into the file, then packs those, exits 1
        killed,        // does not exit normally
    };
    struct Start {
        fs::path program;
        std::vector<std::string> args;
        fs::path working_dir;
    };

    std::map<std::string, Behaviour> behaviour;  // by the file argument
    std::vector<Start> starts;
    std::vector<std::string> events;  // "start <file>" and "wait <file>" in order

    int start(const fs::path& program, const std::vector<std::string>& args, const fs::path& working_dir,
              Error& error, const platform::LaunchOptions&) override {
        const std::string file = args.empty() ? "" : args.back();
        events.push_back("start " + file);
        starts.push_back({program, args, working_dir});
        if (mode(file) == Behaviour::refuse_start) {
            error = Error(ErrorKind::process, "no such program");
            return -1;
        }
        return static_cast<int>(starts.size() - 1);
    }

    platform::ProcessOutcome wait(int handle) override {
        const Start& s = starts.at(static_cast<size_t>(handle));
        const std::string file = s.args.back();
        events.push_back("wait " + file);
        platform::ProcessOutcome outcome;
        // Line ends as a Windows compressor writes them: the diagnostics
        // stream must not get them doubled into CR CR LF.
        outcome.output = "compressor said something about " + file + "\r\n";
        const fs::path source = s.working_dir / file;
        fs::path packed = source;
        packed += PACKED_SUFFIX;
        switch (mode(file)) {
            case Behaviour::pack: {
                std::vector<uint8_t> bytes;
                Error error;
                EXPECT_TRUE(pack_buffer(test::read_file(source), 9, bytes, error)) << error.message;
                write_file(packed, bytes);
                outcome.exited = true;
                outcome.exit_status = 1;
                break;
            }
            case Behaviour::source_gone: {
                std::vector<uint8_t> bytes;
                Error error;
                EXPECT_TRUE(pack_buffer(test::read_file(source), 9, bytes, error)) << error.message;
                write_file(packed, bytes);
                fs::remove(source);
                outcome.exited = true;
                outcome.exit_status = 1;
                break;
            }
            case Behaviour::rewrite: {
                std::vector<uint8_t> other = test::read_file(source);
                for (uint8_t& b : other) b = static_cast<uint8_t>(b ^ 0x5A);
                write_file(source, other);
                std::vector<uint8_t> bytes;
                Error error;
                EXPECT_TRUE(pack_buffer(other, 9, bytes, error)) << error.message;
                write_file(packed, bytes);
                outcome.exited = true;
                outcome.exit_status = 1;
                break;
            }
            case Behaviour::exit_zero:
                outcome.exited = true;
                outcome.exit_status = 0;
                break;
            case Behaviour::no_output:
                outcome.exited = true;
                outcome.exit_status = 1;
                break;
            case Behaviour::stale_output:
                write_file(packed, std::vector<uint8_t>{0xFF, 0xFF, 0, 0, 0x78});
                outcome.exited = true;
                outcome.exit_status = 1;
                break;
            case Behaviour::killed:
            case Behaviour::refuse_start:
                break;
        }
        return outcome;
    }

private:
    Behaviour mode(const std::string& file) const {
        auto it = behaviour.find(file);
        return it == behaviour.end() ? Behaviour::pack : it->second;
    }
};

class HandoffTest : public ::testing::Test {
protected:
    // Themes 0, 2 and 5 with their written files.
    void SetUp() override {
        for (int t : {0, 2, 5}) {
            present[t] = true;
            write_file(dir / std::to_string(t) / "Theme.bin", std::string(100 + t, 'T'));
        }
        write_file(dir / "Index.bin", std::string(50, 'I'));
    }
    bool run(const fs::path& compressor = "/opt/tools/ORB_ZIP") {
        ZipTools tools{fake, compressor, diagnostics};
        return zip_theme_files(present, dir.path(), tools);
    }
    TempDir dir;
    std::array<bool, THEME_SLOTS> present{};
    FakeLauncher fake;
    std::ostringstream diagnostics;
};

TEST_F(HandoffTest, StartsEveryRunInOrderBeforeWaitingForAny) {
    const fs::path cwd = fs::current_path();
    ASSERT_TRUE(run());

    const std::vector<std::string> files = {"Index.bin", native("0/Theme.bin"), native("2/Theme.bin"),
                                            native("5/Theme.bin")};
    ASSERT_EQ(fake.starts.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(fake.starts[i].program, fs::path("/opt/tools/ORB_ZIP"));
        EXPECT_EQ(fake.starts[i].args, (std::vector<std::string>{"-c", "-9", files[i]}));
        EXPECT_EQ(fake.starts[i].working_dir, dir.path());
    }
    std::vector<std::string> expected_events;
    for (const auto& f : files) expected_events.push_back("start " + f);
    for (const auto& f : files) expected_events.push_back("wait " + f);
    EXPECT_EQ(fake.events, expected_events);

    for (const auto& f : files) {
        EXPECT_FALSE(fs::exists(dir / f)) << f;
        EXPECT_TRUE(fs::exists(dir / (f + ".gz"))) << f;
    }
    EXPECT_EQ(diagnostics.str(), "");  // a run that succeeded shows nothing
    EXPECT_EQ(fs::current_path(), cwd);
}

// Every way a run can fail keeps that file and names it on the diagnostics
// stream with the run's own output, while the other runs complete.
TEST_F(HandoffTest, AFailedRunKeepsItsFile) {
    using B = FakeLauncher::Behaviour;
    const struct {
        B behaviour;
        const char* reason;
    } cases[] = {
        {B::refuse_start, "could not be started: no such program"},
        {B::exit_zero, "exit status 0"},
        {B::no_output, "wrote no Theme.bin.gz"},
        // A packed file left by an earlier run must not count as this run's.
        {B::stale_output, "does not hold the file"},
        {B::killed, "did not end normally"},
        // The check compares with the bytes that were written, never with
        // what the file holds now.
        {B::rewrite, "its unpacked bytes differ from the file's at offset 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        TempDir fresh;
        for (int t : {0, 2, 5}) write_file(fresh / std::to_string(t) / "Theme.bin", std::string(100 + t, 'T'));
        write_file(fresh / "Index.bin", std::string(50, 'I'));
        FakeLauncher fake2;
        fake2.behaviour[native("2/Theme.bin")] = c.behaviour;
        std::ostringstream diag;
        ZipTools tools{fake2, "/opt/tools/ORB_ZIP", diag};

        EXPECT_FALSE(zip_theme_files(present, fresh.path(), tools));
        EXPECT_EQ(fake2.starts.size(), 4u);  // a failure stops no other run
        EXPECT_TRUE(fs::exists(fresh / "2" / "Theme.bin"));
        for (const char* gone : {"Index.bin", "0/Theme.bin", "5/Theme.bin"}) {
            EXPECT_FALSE(fs::exists(fresh / gone)) << gone;
            EXPECT_TRUE(fs::exists(fresh / (std::string(gone) + ".gz"))) << gone;
        }
        const std::string text = diag.str();
        EXPECT_NE(text.find("KOPRA: " + (fresh / "2" / "Theme.bin").string() + ": "), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_EQ(text.find("Index.bin"), std::string::npos) << text;
        if (c.behaviour != B::refuse_start) {
            EXPECT_NE(text.find("compressor said something about " + native("2/Theme.bin") + "\n"),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find('\r'), std::string::npos) << text;
        }
    }
}

// A file that vanished while it was packed leaves nothing to compare the
// packed file with: the run fails, and the line says what happened without
// claiming that the file stays.
TEST_F(HandoffTest, FileGoneDuringPackingIsNotTrusted) {
    fake.behaviour[native("5/Theme.bin")] = FakeLauncher::Behaviour::source_gone;
    EXPECT_FALSE(run());
    EXPECT_TRUE(fs::exists(dir / "5" / "Theme.bin.gz"));  // not deleted either
    EXPECT_EQ(diagnostics.str(), "KOPRA: " + (dir / "5" / "Theme.bin").string() + ": " + SOURCE_DISAPPEARED +
                                     "\ncompressor said something about " + native("5/Theme.bin") + "\n");
}

// What the check of a packed file against its source finds, one damage at
// a time, each named with where it is. The source is 5000 bytes that do not
// repeat, so that a stream holding other bytes cannot unpack to them.
TEST(CheckPackedFile, NamesWhatDiffers) {
    std::vector<uint8_t> source(5000);
    uint32_t x = 12345;
    for (uint8_t& b : source) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    auto pack = [](const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> packed;
        Error error;
        EXPECT_TRUE(pack_buffer(bytes, 9, packed, error)) << error.message;
        return packed;
    };
    auto with_size_field = [](std::vector<uint8_t> packed, uint32_t size) {
        store_le32(packed.data(), size);
        return packed;
    };
    const std::vector<uint8_t> good = pack(source);
    std::vector<uint8_t> stale = source;
    stale[1234] ^= 0x40;  // an earlier run's file: same size, one colour changed
    std::vector<uint8_t> longer = source;
    longer.push_back(7);
    const std::vector<uint8_t> shorter(source.begin(), source.end() - 1);
    std::vector<uint8_t> junk_after = good;
    junk_after.insert(junk_after.end(), {'j', 'u', 'n', 'k'});
    std::vector<uint8_t> second_stream = good;
    second_stream.insert(second_stream.end(), good.begin() + 4, good.end());
    std::vector<uint8_t> bad_checksum = good;
    bad_checksum.back() ^= 1;

    const std::string mismatch = std::string("Theme.bin.gz") + PACKED_MISMATCH;
    const struct {
        const char* what;
        std::optional<std::vector<uint8_t>> packed;  // none: no packed file
        std::string problem;
    } cases[] = {
        {"exact", good, ""},
        {"no packed file", std::nullopt, "the compressor reported success but wrote no Theme.bin.gz ("},
        {"empty packed file", std::vector<uint8_t>{}, mismatch + "it is 0 bytes long, too short for a size field"},
        {"stale, same size", pack(stale), mismatch + "its unpacked bytes differ from the file's at offset 1234"},
        {"size field off by one", with_size_field(good, 4999),
         mismatch + "its size field gives 4999 bytes, the file has 5000"},
        {"stream holds more", with_size_field(pack(longer), 5000),
         mismatch + "its stream unpacks to more than the file's 5000 bytes"},
        {"stream holds less", with_size_field(pack(shorter), 5000),
         mismatch + "its stream ends after 4999 of the file's 5000 bytes"},
        {"junk after the stream", junk_after,
         mismatch + "4 bytes follow its stream, from offset " + std::to_string(good.size())},
        {"a second stream after the first", second_stream,
         mismatch + std::to_string(good.size() - 4) + " bytes follow its stream, from offset " +
             std::to_string(good.size())},
        {"stream cut short", std::vector<uint8_t>(good.begin(), good.end() - 10),
         mismatch + "its stream is damaged or cut short"},
        {"checksum damaged", bad_checksum, mismatch + "its stream is damaged or cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "Theme.bin", source);
        if (c.packed) write_file(dir / "Theme.bin.gz", *c.packed);
        Error error;
        const bool holds = check_packed_file(dir / "Theme.bin", error);
        EXPECT_EQ(holds, c.problem.empty());
        const std::string problem = holds ? "" : error.message;
        EXPECT_NE(problem, SOURCE_DISAPPEARED);
        if (c.packed || c.problem.empty()) {
            EXPECT_EQ(problem, c.problem);
        } else {
            EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;  // then the system's reason
        }
    }

    TempDir gone;
    write_file(gone / "Theme.bin.gz", good);
    Error error;
    EXPECT_FALSE(check_packed_file(gone / "Theme.bin", error));
    EXPECT_EQ(error.message, SOURCE_DISAPPEARED);
}

TEST_F(HandoffTest, MissingCompressorStartsNothingAndKeepsEveryFile) {
    EXPECT_FALSE(run(fs::path()));
    EXPECT_TRUE(fake.starts.empty());
    for (const char* kept : {"Index.bin", "0/Theme.bin", "2/Theme.bin", "5/Theme.bin"}) {
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
        EXPECT_NE(diagnostics.str().find((dir / native(kept)).string()), std::string::npos) << kept;
    }
}

TEST(HandoffFiles, IndexFirstThenPresentThemesAscending) {
    std::array<bool, THEME_SLOTS> present{};
    present[9] = present[0] = present[3] = true;
    EXPECT_EQ(handoff_files(present),
              (std::vector<fs::path>{"Index.bin", native("0/Theme.bin"), native("3/Theme.bin"),
                                     native("9/Theme.bin")}));
}

#ifndef _WIN32
// The POSIX launcher, with small real programs (the Windows launcher has
// its own tests).
TEST(PosixLauncher, RunsInTheGivenFolderAndCapturesBothStreams) {
    TempDir dir;
    const fs::path cwd = fs::current_path();
    auto launcher = platform::make_os_launcher();
    Error error;
    int a = launcher->start("/bin/sh", {"-c", "pwd; echo to-err >&2; exit 3"}, dir.path(), error);
    int b = launcher->start("/bin/sh", {"-c", "exit 1"}, dir.path(), error);
    ASSERT_GE(a, 0) << error.message;
    ASSERT_GE(b, 0) << error.message;
    EXPECT_EQ(fs::current_path(), cwd);  // the parent's folder never changes

    platform::ProcessOutcome second = launcher->wait(b);
    platform::ProcessOutcome first = launcher->wait(a);
    EXPECT_TRUE(first.exited);
    EXPECT_EQ(first.exit_status, 3);
    EXPECT_EQ(first.output, dir.path().string() + "\nto-err\n");
    EXPECT_TRUE(second.exited);
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_EQ(second.output, "");
}

// Programs that write far more than a pipe holds, waited for in the reverse
// order of their start, must not block one another.
TEST(PosixLauncher, LargeOutputNeverBlocks) {
    TempDir dir;
    auto launcher = platform::make_os_launcher();
    Error error;
    std::vector<int> handles;
    for (int i = 0; i < 3; ++i) {
        handles.push_back(launcher->start("/bin/sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"},
                                          dir.path(), error));
        ASSERT_GE(handles.back(), 0) << error.message;
    }
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
        platform::ProcessOutcome o = launcher->wait(*it);
        EXPECT_TRUE(o.exited);
        EXPECT_EQ(o.exit_status, 0);
        EXPECT_EQ(o.output.size(), 600000u);
    }
}

// A program that never ends made the wait last for ever: at the deadline it
// is stopped, with what it wrote until then; one that ends in time is
// waited for as before.
TEST(PosixLauncher, DeadlineStopsAProgramThatNeverEnds) {
    TempDir dir;
    auto launcher = platform::make_os_launcher();
    Error error;
    const auto began = std::chrono::steady_clock::now();
    const int hung = launcher->start("/bin/sh", {"-c", "echo before; exec sleep 60"}, dir.path(), error);
    ASSERT_GE(hung, 0) << error.message;
    const platform::ProcessOutcome o = launcher->wait_until(hung, began + std::chrono::milliseconds(300));
    EXPECT_TRUE(o.stopped_at_deadline);
    EXPECT_FALSE(o.exited);
    EXPECT_EQ(o.output, "before\n");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));

    const int quick = launcher->start("/bin/sh", {"-c", "echo done; exit 3"}, dir.path(), error);
    ASSERT_GE(quick, 0) << error.message;
    const platform::ProcessOutcome q =
        launcher->wait_until(quick, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    EXPECT_FALSE(q.stopped_at_deadline);
    EXPECT_TRUE(q.exited);
    EXPECT_EQ(q.exit_status, 3);
    EXPECT_EQ(q.output, "done\n");
}

TEST(CompressorTimeLimit, GrowsWithEveryMibBegun) {
    using std::chrono::milliseconds;
    const CompressorTimeLimit limit;
    const struct {
        uint64_t bytes;
        milliseconds expected;
    } cases[] = {
        {0, milliseconds(60'000)},
        {1, milliseconds(61'000)},
        {uint64_t{1} << 20, milliseconds(61'000)},
        {(uint64_t{1} << 20) + 1, milliseconds(62'000)},
        {uint64_t{100} << 20, milliseconds(160'000)},
    };
    for (const auto& c : cases) EXPECT_EQ(limit.for_size(c.bytes), c.expected) << c.bytes;
}

// A compressor that never ended made KOPRA wait for ever. With the real
// launcher and a compressor that hangs on one file, that run is stopped at
// its limit and fails like any failed run (its file stays uncompressed),
// while the other runs complete.
TEST_F(HandoffTest, RunPastItsTimeLimitIsStopped) {
    TempDir tools_dir;
    const fs::path compressor = tools_dir / "ORB_ZIP";
    write_file(compressor, "#!/bin/sh\ncase \"$3\" in *2/Theme.bin) exec sleep 60;; esac\nexec \"" +
                               test::bin_path("ORB_ZIP").string() + "\" \"$@\"\n");
    fs::permissions(compressor, fs::perms::owner_all);
    auto launcher = platform::make_os_launcher();
    ZipTools tools{*launcher, compressor, diagnostics};
    tools.time_limit = {std::chrono::milliseconds(500), std::chrono::milliseconds(0)};

    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(zip_theme_files(present, dir.path(), tools));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    EXPECT_TRUE(fs::exists(dir / "2" / "Theme.bin"));
    EXPECT_FALSE(fs::exists(dir / "2" / "Theme.bin.gz"));
    for (const char* gone : {"Index.bin", "0/Theme.bin", "5/Theme.bin"}) {
        EXPECT_FALSE(fs::exists(dir / gone)) << gone;
        EXPECT_TRUE(fs::exists(dir / (std::string(gone) + ".gz"))) << gone;
    }
    EXPECT_EQ(diagnostics.str(), "KOPRA: " + (dir / "2" / "Theme.bin").string() +
                                     ": the compressor was stopped after 0.5 s, its time limit; the file stays "
                                     "uncompressed\n");
}

// A program ended by a signal has the note that names it after its
// standard error, in whichever capture standard error went to.
TEST(PosixLauncher, SignalNoteFollowsStandardError) {
    TempDir dir;
    auto launcher = platform::make_os_launcher();
    for (const bool separate : {false, true}) {
        SCOPED_TRACE(separate ? "standard error apart" : "one capture");
        Error error;
        const int h = launcher->start("/bin/sh", {"-c", "echo out; echo err >&2; kill -9 $$"}, dir.path(), error,
                                      {.separate_error = separate});
        ASSERT_GE(h, 0) << error.message;
        const platform::ProcessOutcome o = launcher->wait(h);
        EXPECT_FALSE(o.exited);
        EXPECT_EQ(o.output, separate ? "out\n" : "out\nerr\nended by signal 9\n");
        EXPECT_EQ(o.error_output, separate ? "err\nended by signal 9\n" : "");
    }
}

TEST(PosixLauncher, StartFailuresAreReported) {
    TempDir dir;
    auto launcher = platform::make_os_launcher();
    Error error;
    EXPECT_EQ(launcher->start(dir / "no-such-program", {}, dir.path(), error), -1);
    EXPECT_FALSE(error.message.empty());
    error = Error();
    EXPECT_EQ(launcher->start("/bin/sh", {"-c", "true"}, dir / "no-such-folder", error), -1);
    EXPECT_FALSE(error.message.empty());
}

TEST(PosixLauncher, ExecutableDirIsTheTestProgramsFolder) {
    EXPECT_EQ(fs::canonical(platform::executable_dir()), fs::canonical(fs::path(KOPRA_BIN_DIR)));
}

TEST(PosixLauncher, FindProgramLooksBesideFirstThenOnPath) {
    TempDir beside, on_path;
    auto make_program = [](const fs::path& p, bool executable) {
        write_file(p, std::string("#!/bin/sh\n"));
        fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    };
    make_program(on_path / "tool", true);
    make_program(on_path / "plain", false);
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    setenv("PATH", ("/nonexistent:" + on_path.path().string()).c_str(), 1);

    EXPECT_EQ(platform::find_program("tool", beside.path()), on_path / "tool");
    make_program(beside / "tool", true);
    EXPECT_EQ(platform::find_program("tool", beside.path()), beside / "tool");
    EXPECT_EQ(platform::find_program("tool", fs::path()), on_path / "tool");
    EXPECT_EQ(platform::find_program("plain", beside.path()), fs::path());  // not executable
    EXPECT_EQ(platform::find_program("missing", beside.path()), fs::path());

    setenv("PATH", saved.c_str(), 1);
}
#endif

}  // namespace
}  // namespace kopra
