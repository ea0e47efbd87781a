// KOPRA_VIEW under the limits of the machine, run as a program: too little
// memory, a file size limit, and interruption. Whatever happens, it ends
// with its own message and status (or by the interrupting signal), and
// leaves no temporary file behind.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "set_builder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// Memory limits of the process (ulimit -v) cannot work with AddressSanitizer,
// which reserves terabytes of address space.
#if defined(__SANITIZE_ADDRESS__)
#define KOPRA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOPRA_TEST_ASAN 1
#endif
#endif

namespace kopra::test {
namespace {

// Runs KOPRA_VIEW in `cwd` after the shell command `limit` ("ulimit -v N").
// SIGXFSZ keeps its default action here: the program must ignore it itself.
RunResult view_limited(const fs::path& cwd, const std::string& limit, const std::vector<std::string>& args) {
    std::vector<std::string> words = {"-c", "trap - XFSZ; " + limit + " && exec \"$0\" \"$@\"",
                                      bin_path("KOPRA_VIEW").string()};
    words.insert(words.end(), args.begin(), args.end());
    return run_program("/bin/bash", words, cwd);
}

// Every file under `dir` whose name marks it as a temporary file.
std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().filename().string().find(".tmp-") != std::string::npos) found.push_back(it->path().string());
    }
    return found;
}

// The crafted set: one 23000 x 23000 picture of repeat controls (1 GiB of
// pixels once decoded) in `themes` themes, packed: about 10 KB per theme.
// Once KOPRA_VIEW decoded every theme at once and ended with an uncaught
// std::bad_alloc (status 134, a core dump) under a limit of 2.5 GB.
BuiltSet crafted_set(int themes) {
    TestSet s;
    s.slots.clear();
    for (int slot = 0; slot < themes; ++slot) s.slots.push_back(slot);
    TestPicture big{"big.bmp", 23000, 23000, {}, {}, {}};
    big.images[0] = make_repeat_rle4(23000, 23000, [](int32_t y) { return static_cast<uint16_t>(y * 7); });
    s.groups = {{"big", {big}}};
    return build_set(s);
}

TEST(ViewerLimits, CraftedHugePictureUnderAMemoryLimit) {
#ifdef _WIN32
    GTEST_SKIP() << "memory limits (ulimit -v) are a POSIX facility";
#endif
#ifdef KOPRA_TEST_ASAN
    GTEST_SKIP() << "a memory limit leaves AddressSanitizer no room to start";
#endif
    struct Case {
        const char* title;
        int themes;
        const char* limit;
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    const Case cases[] = {
        // A plain check decodes without pixels: it needs no room for them.
        {"3 themes, 98 MiB, plain check", 3, "ulimit -v 100000", {}, 0, ""},
        {"3 themes, 586 MiB, plain check", 3, "ulimit -v 600000", {}, 0, ""},
        // Extracting, one decoded picture does not fit: the program says so.
        {"3 themes, 586 MiB, --extract", 3, "ulimit -v 600000", {"--extract", "out"}, 1,
         "KOPRA_VIEW: 0/Theme.bin.gz: not enough memory for the 23000 x 23000 pixels of big/big.bmp\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        write_set(dir.path(), crafted_set(c.themes), true);
        const auto r = view_limited(dir.path(), std::string("ulimit -c 0 && ") + c.limit, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;  // never 134 (abort) or a signal
        EXPECT_EQ(r.err, c.err);
        if (c.status == 0) {
            EXPECT_NE(r.out.find("  big.bmp  at 16  span "), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("  23000 x 23000  RLE4  own: -\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("Sound: " + std::to_string(c.themes) + " themes, 1 groups, 1 pictures\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_FALSE(fs::exists(dir / "core"));
    }
}

// Crafted sets whose damage shows only after a huge allocation or a long
// unpacking, unless the header and the size field are checked first. Each
// is refused with its fault under a memory limit far below what decoding
// its picture would take (2 GiB, 1 GiB).
TEST(ViewerLimits, CraftedSetsFailBeforeTheyAllocate) {
#ifdef _WIN32
    GTEST_SKIP() << "memory limits (ulimit -v) are a POSIX facility";
#endif
#ifdef KOPRA_TEST_ASAN
    GTEST_SKIP() << "a memory limit leaves AddressSanitizer no room to start";
#endif
    constexpr int32_t side = 23170;
    // RLE5 lines of 32-bit pixels, one repeat control per line: 185 KB.
    std::vector<uint8_t> rle5 = {'R', 'L', 'E', '5'};
    append_le32(rle5, side);
    append_le32(rle5, side);
    append_le32(rle5, 32);
    for (int32_t y = 0; y < side; ++y) {
        append_le32(rle5, RLE5_REPEAT | RLE5_END_OF_LINE | (y + 1 == side ? RLE5_END_OF_IMAGE : 0) | side);
        append_le32(rle5, 0x00FF00FF);
    }
    // RLE4 of repeat controls whose very last control lacks its
    // end-of-image flag.
    std::vector<uint8_t> rle4 = make_repeat_rle4(side, side, [](int32_t) { return uint16_t{0x1234}; });
    rle4[rle4.size() - 3] &= 0x7F;
    auto single = [](std::vector<uint8_t> image) {
        TestSet s;
        TestPicture big{"big.bmp", side, side, {}, {}, {}};
        big.images[0] = std::move(image);
        s.groups = {{"big", {big}}};
        return build_set(s);
    };
    // A packed theme file of size field 0 holding 64 MiB of zeros.
    std::vector<uint8_t> zeros_packed;
    {
        Error error;
        ASSERT_TRUE(pack_buffer(std::vector<uint8_t>(64u << 20, 0), 9, zeros_packed, error));
        store_le32(zeros_packed.data(), 0);
    }
    const struct {
        const char* title;
        BuiltSet set;
        std::string err;
    } cases[] = {
        {"RLE5 picture in a theme file", single(rle5),
         "KOPRA_VIEW: 0/Theme.bin.gz: at offset 16: big/big.bmp: a RLE5 image of depth 32 has no place in a theme "
         "file\n"},
        {"RLE4 picture damaged at its end", single(rle4),
         "KOPRA_VIEW: 0/Theme.bin.gz: at offset " + std::to_string(16 + rle4.size() - 4) +
             ": big/big.bmp: control 0x6A87 of line 23169 ends the last line without the end-of-image flag\n"},
        {"packed theme file far past its size field", single(make_rle4(1, 1, {7})),
         "KOPRA_VIEW: 0/Theme.bin.gz: at offset 0: the size field says 0 bytes where the packed data holds more "
         "than 1048576\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        write_set(dir.path(), c.set, true);
        if (c.err.find("size field says 0") != std::string::npos) write_file(dir / "0/Theme.bin.gz", zeros_packed);
        const auto r = view_limited(dir.path(), "ulimit -c 0 && ulimit -v 300000", {});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// A picture of `width` x `height` noise, whose PNG file is about as large as
// its pixels (3 bytes each).
TestPicture noise_picture(const std::string& name, int32_t width, int32_t height, uint32_t seed) {
    TestPicture p{name, width, height, {}, {}, {}};
    std::mt19937 rng(seed);
    auto& pixels = p.pixels[0];
    pixels.resize(static_cast<size_t>(width) * height);
    for (auto& v : pixels) v = static_cast<uint16_t>(rng());
    return p;
}

TEST(ViewerLimits, FileSizeLimitIsAWriteFailure) {
#ifdef _WIN32
    GTEST_SKIP() << "file size limits (ulimit -f) are a POSIX facility";
#endif
    TestSet with_big;
    with_big.groups = {{"g", {noise_picture("a.bmp", 4, 4, 1), noise_picture("big.bmp", 300, 300, 2),
                              noise_picture("c.bmp", 4, 4, 3)}}};
    TestSet small;
    small.groups = {{"g", {noise_picture("a.bmp", 2, 2, 1), noise_picture("b.bmp", 2, 2, 2),
                           noise_picture("c.bmp", 2, 2, 3), noise_picture("d.bmp", 2, 2, 4)}}};
    struct Case {
        const char* title;
        const TestSet* set;
        const char* option;
        const char* limit;  // in KiB
        const char* failing;  // the file named, relative to the folder
        const char* kept;     // an earlier file of the output that must stay as it was
    };
    const Case cases[] = {
        // The large PNG file passes 100 KiB.
        {"extract", &with_big, "--extract", "100", "out/0/g/big.png", "out/0/g/big.png"},
        {"html, a picture", &with_big, "--html", "100", "out/0/g/big.png", "out/index.html"},
        // Every PNG file fits in 1 KiB, the page does not.
        {"html, the page", &small, "--html", "1", "out/index.html", "out/index.html"},
    };
    const std::string earlier = "an earlier run's file";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        write_set(dir / "set", build_set(*c.set), true);
        write_file(dir / c.kept, earlier);
        const auto r = view_limited(dir.path(), std::string("ulimit -f ") + c.limit, {c.option, "out", "set"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("KOPRA_VIEW: ") + c.failing + ": cannot write the file: File too large\n");
        EXPECT_EQ(r.out.find("written"), std::string::npos) << r.out;
        EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(read_text(dir / c.kept), earlier);
    }
}

#ifndef _WIN32
// Starts KOPRA_VIEW in `cwd` with its output thrown away; returns its pid.
pid_t start_view(const fs::path& cwd, const std::vector<std::string>& args) {
    const std::string program = bin_path("KOPRA_VIEW").string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::chdir(cwd.c_str()) == 0) ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}
#endif

TEST(ViewerLimits, InterruptedExtractLeavesNoTemporaryFile) {
#ifdef _WIN32
    GTEST_SKIP() << "signals are a POSIX facility";
#else
    // Large pictures of one colour per line: small theme files, but each PNG
    // takes a while to make, in a temporary file all along.
    TestSet s;
    s.slots = {0, 1};
    TestPicture big{"big.bmp", 6000, 6000, {}, {}, {}};
    big.images[0] = make_repeat_rle4(6000, 6000, [](int32_t y) { return static_cast<uint16_t>(y * 31); });
    big.images[1] = make_repeat_rle4(6000, 6000, [](int32_t y) { return static_cast<uint16_t>(y * 17); });
    TestPicture other = big;
    other.name = "other.bmp";
    s.groups = {{"g", {big, other}}};
    const BuiltSet set = build_set(s);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        write_set(dir / "set", set, false);
        const pid_t pid = start_view(dir.path(), {"--extract", "out", "set"});
        ASSERT_GT(pid, 0);
        bool seen = false;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!seen && std::chrono::steady_clock::now() < give_up) {
            seen = !temporaries(dir / "out").empty();
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(pid, sig);
        int raw = 0;
        ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
        ASSERT_TRUE(seen) << "no temporary file appeared";
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == sig) << "status " << raw;
        EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
    }
#endif
}

}  // namespace
}  // namespace kopra::test
