// End-to-end runs of the real ORB_ZIP in a fresh folder: exact console text,
// exit status and exactly the files left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "compressor/orb_zip.h"
#include "format/packed_file.h"
#include "packing_helpers.h"
#include "support/test_support.h"

namespace kopra::compressor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using namespace testing_helpers;
// Every regular file below a folder with its bytes; folders as "name/".
using Tree = std::map<std::string, Bytes>;

const std::string BANNER =
    "\n **************************************************************************"
    "\n *  ORB Compress/Uncompress Utility Ver 1.6   KOPRA tool chain 2007.07.19 *"
    "\n *                                          ( KOPRA tool chain project )  *"
    "\n *                                                       Powered by ZLIB  *"
    "\n *   Ver 1.0 (2006.2) : Language Token file, Avatar contents compress.    *"
    "\n *   Ver 1.5 (2008.7) : Module KMV compress, and any other files.         *"
    "\n **************************************************************************\n";

const std::string USAGE =
    "\n  < Usage >          : orb_zip [-mode] [-level] filename.tok \n\n"
    "  Compress   Example : orb_zip -c -9 filename.tok \n"
    "                       orb_zip filename.tok \n"
    "  DeCompress Example : orb_zip -d filename.tok.gz \n\n"
    "  <Options>  default : -c -9 \n"
    "  [-mode]        -c  : compress \n"
    "  [-mode]        -d  : decompress \n"
    "  [-level]\t -0  : No compress \n"
    "  [-level]\t -1  : Best_Speed \n"
    "                       ...  \n"
    "  [-level]\t -9  : Best_Compression \n\n";

const std::string DAMAGED = "\n ERROR : Packed File is damaged or not a packed file !! \n";

std::string mode_compress(int level) {
    return "\n ** MODE : Compress ** [ Compress level : " + std::to_string(level) + " ] \n\n";
}
const std::string MODE_DECOMPRESS = "\n ** MODE : DeCompress ** \n\n";

std::string source_line(const std::string& name, size_t size) {
    return " Source       File : " + name + "  [ " + std::to_string(size) + " Bytes] \n";
}
std::string compressed(const std::string& name, size_t size) {
    return " Compressed   File : " + name + "  [ " + std::to_string(size) +
           " Bytes] \n\n Compress Sucess !! \n";
}
std::string decompressed(const std::string& name, size_t size) {
    return " DeCompressed File : " + name + "  [ " + std::to_string(size) +
           " Bytes] \n\n DeCompress Sucess !! \n";
}

Tree tree_of(const fs::path& root) {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory()) tree[name + "/"] = {};
        else tree[name] = test::read_file(entry.path());
    }
    return tree;
}

void make_tree(const fs::path& root, const Tree& tree) {
    for (const auto& [name, content] : tree) {
        if (name.ends_with("/")) fs::create_directories(root / name);
        else test::write_file(root / name, content);
    }
}

// The console text as the program wrote it, with Windows line ends undone.
std::string console(std::string out) {
#ifdef _WIN32
    std::string plain;
    for (size_t i = 0; i < out.size(); ++i) {
        if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')) plain += out[i];
    }
    return plain;
#else
    return out;
#endif
}

test::RunResult run_zip(const fs::path& folder, const std::vector<std::string>& args) {
    return test::run_program(test::bin_path("ORB_ZIP"), args, folder);
}

std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += "[" + a + "] ";
    return s;
}

struct CliCase {
    std::vector<std::string> args;
    Tree before;
    std::string output;  // what follows the banner
    int status;
    Tree after;
    // The file a standard-error line names with the system's reason
    // ("ORB_ZIP: <file>: <reason>"); empty when standard error stays empty.
    std::string err_file = {};
};

const Bytes HELLO = text_bytes("hello");
const Bytes TEXT = text_bytes(
    "Every theme folder holds its pictures; every picture has its group.\n"
    "Every theme folder holds its pictures; every picture has its group.\n");

std::vector<CliCase> cli_cases() {
    const Bytes hello9 = pack(HELLO, 9);
    const Bytes hello1 = pack(HELLO, 1);
    const Bytes hello12 = pack(HELLO, 12);
    const Bytes text11 = pack(TEXT, 11);
    const Bytes text9 = pack(TEXT, 9);
    const Bytes empty9 = pack({}, 9);
    const Bytes one9 = pack({0x5A}, 9);
    const std::string h = std::to_string(hello9.size());
    return {
        // Word counts outside 1 to 3 print the usage text.
        {{}, {}, USAGE, 0, {}},
        {{"a", "b", "c", "d"}, {{"a", HELLO}}, USAGE, 0, {{"a", HELLO}}},
        {{"-c", "-9", "-d"}, {}, "\n Error : Too few parameters ! ", 0, {}},
        {{"-d"}, {}, "\n Error : Too few parameters ! ", 0, {}},
        // Options: the last of each kind wins; the first other word is the name.
        {{"name"}, {{"name", HELLO}},
         mode_compress(9) + source_line("name", 5) + compressed("name.gz", hello9.size()), 1,
         {{"name", HELLO}, {"name.gz", hello9}}},
        {{"-d", "-c", "name"}, {{"name", HELLO}},
         mode_compress(9) + source_line("name", 5) + compressed("name.gz", hello9.size()), 1,
         {{"name", HELLO}, {"name.gz", hello9}}},
        {{"-9", "-1", "name"}, {{"name", HELLO}},
         mode_compress(1) + source_line("name", 5) + compressed("name.gz", hello1.size()), 1,
         {{"name", HELLO}, {"name.gz", hello1}}},
        {{"-1", "-9", "name"}, {{"name", HELLO}},
         mode_compress(9) + source_line("name", 5) + compressed("name.gz", hello9.size()), 1,
         {{"name", HELLO}, {"name.gz", hello9}}},
        {{"a", "b", "c"}, {{"a", HELLO}},
         mode_compress(9) + source_line("a", 5) + compressed("a.gz", hello9.size()), 1,
         {{"a", HELLO}, {"a.gz", hello9}}},
        {{"-x", "name"}, {{"-x", HELLO}},
         mode_compress(9) + source_line("-x", 5) + compressed("-x.gz", hello9.size()), 1,
         {{"-x", HELLO}, {"-x.gz", hello9}}},
        // "-10" to "-12" are levels (they were file names once); "./-10"
        // still names a file, and other words that look like levels are names.
        {{"-10"}, {{"-10", HELLO}}, "\n Error : Too few parameters ! ", 0, {{"-10", HELLO}}},
        {{"-12", "name"}, {{"name", HELLO}},
         mode_compress(12) + source_line("name", 5) + compressed("name.gz", hello12.size()), 1,
         {{"name", HELLO}, {"name.gz", hello12}}},
        {{"-12", "-11", "text"}, {{"text", TEXT}},
         mode_compress(11) + source_line("text", TEXT.size()) + compressed("text.gz", text11.size()),
         1, {{"text", TEXT}, {"text.gz", text11}}},
        {{"-11", "-3", "name"}, {{"name", HELLO}},
         mode_compress(3) + source_line("name", 5) + compressed("name.gz", pack(HELLO, 3).size()), 1,
         {{"name", HELLO}, {"name.gz", pack(HELLO, 3)}}},
        {{"-11", "./-10"}, {{"-10", HELLO}},
         mode_compress(11) + source_line("./-10", 5) + compressed("./-10.gz", pack(HELLO, 11).size()),
         1, {{"-10", HELLO}, {"-10.gz", pack(HELLO, 11)}}},
        {{"-13"}, {}, mode_compress(9) + "\n Cannot open Source File !! \n", 0, {}, "-13"},
        {{"-012"}, {}, mode_compress(9) + "\n Cannot open Source File !! \n", 0, {}, "-012"},
        {{"-d", "-12", "name.gz"}, {{"name.gz", hello12}},
         MODE_DECOMPRESS + source_line("name.gz", hello12.size()) + decompressed("name", 5), 1,
         {{"name", HELLO}, {"name.gz", hello12}}},
        {{"-c", "-d", "name.gz"}, {{"name.gz", hello9}},
         MODE_DECOMPRESS + source_line("name.gz", hello9.size()) + decompressed("name", 5), 1,
         {{"name", HELLO}, {"name.gz", hello9}}},
        // A level is accepted and ignored when unpacking.
        {{"-d", "-3", "name.gz"}, {{"name.gz", hello9}},
         MODE_DECOMPRESS + source_line("name.gz", hello9.size()) + decompressed("name", 5), 1,
         {{"name", HELLO}, {"name.gz", hello9}}},
        {{"-d", "notes.gz.txt"}, {{"notes.gz.txt", hello9}},
         MODE_DECOMPRESS + source_line("notes.gz.txt", hello9.size()) + decompressed("notes", 5), 1,
         {{"notes", HELLO}, {"notes.gz.txt", hello9}}},
        {{"-d", "sub/Theme.bin.gz"}, {{"sub/Theme.bin.gz", hello9}},
         MODE_DECOMPRESS + source_line("sub/Theme.bin.gz", hello9.size()) +
             decompressed("sub/Theme.bin", 5), 1,
         {{"sub/", {}}, {"sub/Theme.bin", HELLO}, {"sub/Theme.bin.gz", hello9}}},
        // A successful run replaces an existing destination.
        {{"name"}, {{"name", HELLO}, {"name.gz", text_bytes("old")}},
         mode_compress(9) + source_line("name", 5) + compressed("name.gz", hello9.size()), 1,
         {{"name", HELLO}, {"name.gz", hello9}}},
        // Names: the source is opened (and its line printed) before its name is examined.
        {{"-d", ".gz"}, {{".gz", hello9}},
         MODE_DECOMPRESS + source_line(".gz", hello9.size()) + "\nERROR : It's not .gz File !! \n", 0,
         {{".gz", hello9}}},
        {{"-d", "NOTES.GZ"}, {{"NOTES.GZ", hello9}},
         MODE_DECOMPRESS + source_line("NOTES.GZ", hello9.size()) + "\nERROR : It's not .gz File !! \n",
         0, {{"NOTES.GZ", hello9}}},
        {{"-d", "missing"}, {}, MODE_DECOMPRESS + "\n Cannot open Source File !! \n", 0, {}, "missing"},
        {{"missing"}, {}, mode_compress(9) + "\n Cannot open Source File !! \n", 0, {}, "missing"},
        {{"folder"}, {{"folder/", {}}}, mode_compress(9) + "\n Cannot open Source File !! \n", 0,
         {{"folder/", {}}}, "folder"},
        // Only the file's own name is cut: a folder "d.gz" is kept (this once
        // wrote "d", overwriting an unrelated file).
        {{"-d", "d.gz/f.gz"}, {{"d", TEXT}, {"d.gz/f.gz", hello9}},
         MODE_DECOMPRESS + source_line("d.gz/f.gz", hello9.size()) + decompressed("d.gz/f", 5), 1,
         {{"d", TEXT}, {"d.gz/", {}}, {"d.gz/f.gz", hello9}, {"d.gz/f", HELLO}}},
        {{"-d", "d.gz/f"}, {{"d.gz/f", hello9}},
         MODE_DECOMPRESS + source_line("d.gz/f", hello9.size()) + "\nERROR : It's not .gz File !! \n", 0,
         {{"d.gz/", {}}, {"d.gz/f", hello9}}},
        // Tiny sources pack and empty results unpack.
        {{"empty"}, {{"empty", {}}},
         mode_compress(9) + source_line("empty", 0) + compressed("empty.gz", empty9.size()), 1,
         {{"empty", {}}, {"empty.gz", empty9}}},
        {{"one"}, {{"one", {0x5A}}},
         mode_compress(9) + source_line("one", 1) + compressed("one.gz", one9.size()), 1,
         {{"one", {0x5A}}, {"one.gz", one9}}},
        {{"-d", "empty.gz"}, {{"empty.gz", empty9}},
         MODE_DECOMPRESS + source_line("empty.gz", empty9.size()) + decompressed("empty", 0), 1,
         {{"empty", {}}, {"empty.gz", empty9}}},
        // Packed files that cannot be unpacked.
        {{"-d", "x.gz"}, {{"x.gz", {1, 2, 3}}},
         MODE_DECOMPRESS + source_line("x.gz", 3) + "out of memory\n", 0, {{"x.gz", {1, 2, 3}}}},
        {{"-d", "x.gz"}, {{"x.gz", {0, 0, 0, 0}}},
         MODE_DECOMPRESS + source_line("x.gz", 4) + DAMAGED, 0, {{"x.gz", {0, 0, 0, 0}}}},
        {{"-d", "x.gz"}, {{"x.gz", text_bytes("plain text, not packed at all")}},
         MODE_DECOMPRESS + source_line("x.gz", 29) + DAMAGED, 0,
         {{"x.gz", text_bytes("plain text, not packed at all")}}},
        {{"-d", "x.gz"}, {{"x.gz", with_size_field(text9, 10)}},
         MODE_DECOMPRESS + source_line("x.gz", text9.size()) + "out of memory BUF_Error_on_UnCompress \n",
         0, {{"x.gz", with_size_field(text9, 10)}}},
        // The size field is a hint: 0 and huge values still unpack.
        {{"-d", "x.gz"}, {{"x.gz", with_size_field(text9, 0)}},
         MODE_DECOMPRESS + source_line("x.gz", text9.size()) + decompressed("x", TEXT.size()), 1,
         {{"x.gz", with_size_field(text9, 0)}, {"x", TEXT}}},
        {{"-d", "x.gz"}, {{"x.gz", with_size_field(text9, 0xFFFFFFFF)}},
         MODE_DECOMPRESS + source_line("x.gz", text9.size()) + decompressed("x", TEXT.size()), 1,
         {{"x.gz", with_size_field(text9, 0xFFFFFFFF)}, {"x", TEXT}}},
        // Destinations that cannot be made; nothing is left behind.
        {{"-d", "sub.gz"}, {{"sub.gz", hello9}, {"sub/", {}}, {"sub/keep", HELLO}},
         MODE_DECOMPRESS + source_line("sub.gz", hello9.size()) +
             "\n Cannot create Destination File !! \n", 0,
         {{"sub.gz", hello9}, {"sub/", {}}, {"sub/keep", HELLO}}, "sub"},
        {{"-d", "gone/x.gz"}, {}, MODE_DECOMPRESS + "\n Cannot open Source File !! \n", 0, {},
         "gone/x.gz"},
    };
}

TEST(OrbZipCli, CommandLineTable) {
    for (const CliCase& c : cli_cases()) {
        SCOPED_TRACE(joined(c.args));
        TempDir dir;
        make_tree(dir.path(), c.before);
        const auto run = run_zip(dir.path(), c.args);
        EXPECT_EQ(console(run.out), BANNER + c.output);
        if (c.err_file.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            // One line: the file, then the system's own words for what failed.
            const std::string err = console(run.err);
            const std::string prefix = "ORB_ZIP: " + c.err_file + ": ";
            EXPECT_TRUE(err.starts_with(prefix) && err.size() > prefix.size() + 1) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_TRUE(err.ends_with("\n")) << err;
        }
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(tree_of(dir.path()) == c.after) << "files left differ";
    }
}

TEST(OrbZipCli, RoundTripKeepsEveryByteAndReportsTheSameLength) {
    TempDir dir;
    const Bytes source = random_bytes(200000, 11);
    test::write_file(dir / "data.bin", source);
    for (int level = 0; level <= PACK_LEVEL_MAX; ++level) {
        SCOPED_TRACE(level);
        const auto pack_run = run_zip(dir.path(), {level_option(level), "data.bin"});
        ASSERT_EQ(pack_run.status, 1) << pack_run.out;
        EXPECT_NE(pack_run.out.find(source_line("data.bin", source.size())), std::string::npos);
        // The program writes exactly the library's packed file at every level.
        EXPECT_TRUE(test::read_file(dir / "data.bin.gz") == pack(source, level));
        fs::remove(dir / "data.bin");
        const auto unpack_run = run_zip(dir.path(), {"-d", "data.bin.gz"});
        ASSERT_EQ(unpack_run.status, 1) << unpack_run.out;
        EXPECT_NE(console(unpack_run.out).find(decompressed("data.bin", source.size())),
                  std::string::npos);
        EXPECT_TRUE(test::read_file(dir / "data.bin") == source);
        fs::remove(dir / "data.bin.gz");
    }
}

// The run as a library call prints what the program prints.
TEST(OrbZipCli, LibraryRunPrintsTheSameTexts) {
    std::ostringstream out, err;
    EXPECT_EQ(run_orb_zip({}, out, err), 0);
    EXPECT_EQ(out.str(), BANNER + USAGE);
    EXPECT_EQ(err.str(), "");

    TempDir dir;
    test::write_file(dir / "t", TEXT);
    const std::string name = (dir / "t").string();
    std::ostringstream packing;
    const std::vector<std::string> args = {"-c", "-6", name};
    EXPECT_EQ(run_orb_zip(args, packing, err), 1);
    const Bytes expected = pack(TEXT, 6);
    EXPECT_EQ(packing.str(), BANNER + mode_compress(6) + source_line(name, TEXT.size()) +
                                 compressed(name + ".gz", expected.size()));
    EXPECT_TRUE(test::read_file(dir / "t.gz") == expected);
}

// Failures inside the library that a run cannot be brought to (no memory,
// too small a room, a level outside 0 to 12) still choose exactly the line
// they always printed; each error here is one the library really gives.
TEST(OrbZipCli, LibraryFailuresChooseTheirLines) {
    const Bytes& source = TEXT;
    const Bytes packed = pack(source);
    auto pack_error = [&](int level, size_t room_size) {
        Bytes room(room_size);
        size_t packed_size = 0;
        Error error;
        EXPECT_FALSE(pack_into(source, level, room, packed_size, error));
        return error;
    };
    auto unpack_error = [](const Bytes& file, size_t room_size) {
        Bytes room(room_size);
        Unpacked unpacked;
        Error error;
        EXPECT_FALSE(unpack_into(file, room, unpacked, error));
        return error;
    };
    Bytes damaged = packed;
    damaged.back() ^= 1;
    const struct {
        const char* title;
        Mode mode;
        Error error;
        std::string_view line;
    } cases[] = {
        {"no memory to pack", Mode::compress, Error(ErrorKind::memory, "not enough memory to pack"),
         "out of memory MEM_Error_on_Compress\n"},
        {"packing room too small", Mode::compress, pack_error(9, 10), "out of memory BUF_Error_on_Compress\n"},
        {"strong level, room too small", Mode::compress, pack_error(12, 10), "out of memory BUF_Error_on_Compress\n"},
        {"level 13", Mode::compress, pack_error(13, 1000), "out of memory STREAM_Error_on_Compress\n"},
        {"source too large", Mode::compress, Error(ErrorKind::limit, "4 GiB"),
         "\n Source File is too large : 4 GiB or more cannot be packed !! \n"},
        {"no memory to unpack", Mode::decompress, Error(ErrorKind::memory, "not enough memory to unpack"),
         "out of memory MEM_Error_on_UnCompress \n"},
        {"unpacking room too small", Mode::decompress, unpack_error(packed, source.size() - 1),
         "out of memory BUF_Error_on_UnCompress \n"},
        {"zlib refuses the call", Mode::decompress, Error(ErrorKind::argument, "zlib refuses the unpacking call"),
         "out of memory STREAM_Error_on_UnCompress \n"},
        {"damaged stream", Mode::decompress, unpack_error(damaged, source.size()),
         "\n ERROR : Packed File is damaged or not a packed file !! \n"},
        {"stream too long for zlib", Mode::decompress, Error(ErrorKind::limit, "too long"),
         "\n Source File is too large : 4 GiB or more cannot be packed !! \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(failure_line(c.mode, c.error), c.line);
    }
}

TEST(OrbZipCli, SourcesOfFourGibibytesAreRefused) {
    TempDir dir;
    // A sparse file: its length is what counts, nothing is read.
    { std::ofstream create(dir / "huge"); }
    fs::resize_file(dir / "huge", uint64_t{1} << 32);
    const auto run = run_zip(dir.path(), {"huge"});
    EXPECT_EQ(console(run.out), BANNER + mode_compress(9) + source_line("huge", uint64_t{1} << 32) +
                                    "\n Source File is too large : 4 GiB or more cannot be packed !! \n");
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(fs::exists(dir / "huge.gz"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(OrbZipCli, LongNamesWorkUpToWhatTheFileSystemAccepts) {
#ifdef _WIN32
    GTEST_SKIP() << "there the limit is the whole path's length, not the name's";
#endif
    TempDir dir;
    // 252 characters plus ".gz" is the longest name a folder entry can have.
    const std::string longest(252, 'n');
    test::write_file(dir / longest, HELLO);
    auto run = run_zip(dir.path(), {longest});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(test::read_file(dir / (longest + ".gz")) == pack(HELLO));
    fs::remove(dir / longest);
    run = run_zip(dir.path(), {"-d", longest + ".gz"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(test::read_file(dir / longest) == HELLO);

    // One more and the packed file's name is refused.
    const std::string too_long(253, 'm');
    test::write_file(dir / too_long, HELLO);
    run = run_zip(dir.path(), {too_long});
    EXPECT_EQ(console(run.out), BANNER + mode_compress(9) + source_line(too_long, 5) +
                                    "\n Cannot create Destination File !! \n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// Damaged packed files: every prefix and single flipped bytes are refused
// with one failure line, no destination is left and an existing one stays.
TEST(OrbZipCli, DamagedPackedFilesLeaveTheDestinationAlone) {
    const Bytes source = text_bytes("theme pictures, theme pictures, theme pictures, and groups\n");
    const Bytes good = pack(source);
    const Bytes keep = text_bytes("an existing file of the destination's name");
    const std::vector<std::string> failure_lines = {
        "out of memory\n", "out of memory BUF_Error_on_UnCompress \n", DAMAGED};

    std::vector<std::pair<std::string, Bytes>> damaged;
    for (size_t n = 0; n < good.size(); ++n) {
        damaged.emplace_back("prefix " + std::to_string(n),
                             Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(n)));
    }
    for (size_t at = 4; at < good.size(); ++at) {
        Bytes d = good;
        d[at] ^= 0xFF;
        damaged.emplace_back("flip " + std::to_string(at), d);
    }

    TempDir dir;
    for (const auto& [title, content] : damaged) {
        SCOPED_TRACE(title);
        for (bool existing : {false, true}) {
            fs::remove_all(dir.path());
            fs::create_directory(dir.path());
            test::write_file(dir / "notes.gz", content);
            if (existing) test::write_file(dir / "notes", keep);
            const auto run = run_zip(dir.path(), {"-d", "notes.gz"});
            EXPECT_EQ(run.status, 0);
            const std::string head = BANNER + MODE_DECOMPRESS + source_line("notes.gz", content.size());
            const std::string out = console(run.out);
            ASSERT_TRUE(out.starts_with(head)) << out;
            EXPECT_NE(std::find(failure_lines.begin(), failure_lines.end(), out.substr(head.size())),
                      failure_lines.end())
                << out.substr(head.size());
            Tree expected = {{"notes.gz", content}};
            if (existing) expected["notes"] = keep;
            EXPECT_TRUE(tree_of(dir.path()) == expected);
        }
    }
}

// A packed file cut short by a few bytes (its stream's check value or last
// block gone) was reported as a memory shortage ("out of memory
// BUF_Error_on_UnCompress"): it is damaged. A stream whose room is simply
// too small keeps its own line.
TEST(OrbZipCli, PackedFilesCutShortAreDamaged) {
    const Bytes good = pack(TEXT, 9);
    TempDir dir;
    for (size_t cut = 1; cut <= 5; ++cut) {
        SCOPED_TRACE("cut by " + std::to_string(cut));
        const Bytes content(good.begin(), good.end() - static_cast<ptrdiff_t>(cut));
        fs::remove_all(dir.path());
        fs::create_directory(dir.path());
        test::write_file(dir / "notes.gz", content);
        const auto run = run_zip(dir.path(), {"-d", "notes.gz"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(console(run.out), BANNER + MODE_DECOMPRESS + source_line("notes.gz", content.size()) + DAMAGED);
        EXPECT_TRUE(tree_of(dir.path()) == Tree({{"notes.gz", content}}));

        Bytes room(TEXT.size());
        Unpacked unpacked;
        Error error;
        EXPECT_FALSE(unpack_into(content, room, unpacked, error));
        EXPECT_EQ(error.kind, ErrorKind::format) << error.message;
    }
}

// `-d` on a file whose size field is 0 inflated the whole stream after its
// room (12 times the stream) was full, to tell a stream cut short from one
// holding more: a 1 MB file of 1 GB of zeros took seconds. It stops at the
// room now, as one uncompress call into it does, so whatever lies past the
// room (a cut or damaged end here, which the old walk found) is not reached:
// the buffer line, at once.
TEST(OrbZipCli, UnpackingStopsAtTheRoomOfAZeroSizeField) {
    const Bytes zeros(8u << 20, 0);
    const Bytes whole = with_size_field(pack(zeros, 9), 0);
    Bytes bad_check = whole;
    bad_check.back() ^= 0xFF;
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"whole", whole},
        {"cut short", Bytes(whole.begin(), whole.end() - 3)},
        {"check value damaged", bad_check},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path());
        fs::create_directory(dir.path());
        test::write_file(dir / "zeros.gz", c.file);
        const auto run = run_zip(dir.path(), {"-d", "zeros.gz"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(console(run.out), BANNER + MODE_DECOMPRESS + source_line("zeros.gz", c.file.size()) +
                                        "out of memory BUF_Error_on_UnCompress \n");
        EXPECT_TRUE(tree_of(dir.path()) == Tree({{"zeros.gz", c.file}}));

        Bytes room(static_cast<size_t>(unpack_room(c.file)));
        EXPECT_EQ(room.size(), UNPACK_ZERO_SIZE_FACTOR * (c.file.size() - PACKED_SIZE_FIELD));
        Unpacked unpacked;
        Error error;
        EXPECT_FALSE(unpack_into(c.file, room, unpacked, error));
        EXPECT_EQ(error.kind, ErrorKind::room) << error.message;
    }
}

}  // namespace
}  // namespace kopra::compressor
