#include "compressor/orb_zip.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "common/error.h"
#include "platform/file_system.h"
#include "format/packed_file.h"
#include "platform/pending_file.h"
#include "platform/whole_file.h"

namespace kopra::compressor {

namespace {

namespace fs = std::filesystem;

constexpr bool framed(std::string_view line) {
    return line.size() == 76 && line.substr(0, 3) == "\n *" && line.back() == '*';
}
static_assert(framed(text::BANNER_LINES[1]) && framed(text::BANNER_LINES[2]) &&
              framed(text::BANNER_LINES[3]) && framed(text::BANNER_LINES[4]) &&
              framed(text::BANNER_LINES[5]));
static_assert(text::BANNER_LINES[0].size() == 76 && text::BANNER_LINES[6].size() == 77);

// A block of bytes that is not zero-filled when allocated: every byte used
// is written by the read or by the library first, and whole-file buffers are
// large.
struct Block {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;

    std::span<uint8_t> span() const { return {data.get(), size}; }
};

// False when the memory cannot be had (or the size does not fit in memory).
bool allocate(uint64_t size, Block& block) {
    if (size > SIZE_MAX) return false;
    try {
        block = {std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size)),
                 static_cast<size_t>(size)};
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void print_file_line(std::ostream& out, std::string_view prefix, const std::string& name,
                     uint64_t bytes) {
    out << prefix << name << text::SIZE_BEGIN << bytes << text::SIZE_END;
}

struct Options {
    Mode mode = Mode::compress;
    int level = DEFAULT_LEVEL;
    std::optional<std::string> source;
};

// The level a word names: "-0" to "-9" and "-10" to "-12" exactly; any other
// word is no level (so "-012" or "-13" is a file name).
std::optional<int> level_option(std::string_view arg) {
    static constexpr std::string_view LEVEL_WORDS[] = {"-0", "-1", "-2", "-3",  "-4",  "-5", "-6",
                                                       "-7", "-8", "-9", "-10", "-11", "-12"};
    static_assert(std::size(LEVEL_WORDS) == PACK_LEVEL_MAX + 1);
    for (int level = 0; level <= PACK_LEVEL_MAX; ++level) {
        if (arg == LEVEL_WORDS[level]) return level;
    }
    return std::nullopt;
}

Options parse_options(std::span<const std::string> args) {
    Options options;
    for (const std::string& arg : args) {
        if (arg == "-c") {
            options.mode = Mode::compress;
        } else if (arg == "-d") {
            options.mode = Mode::decompress;
        } else if (std::optional<int> level = level_option(arg)) {
            options.level = *level;
        } else {
            options.source = arg;
            break;
        }
    }
    return options;
}

// The two streams of a run: the console lines go to `out`; what a file
// failure was, with the file's name and the system's reason, goes to `err`
// as one line "ORB_ZIP: <file>: <reason>".
struct Console {
    std::ostream& out;
    std::ostream& err;
};

// Prints the failure line. Returns false, for the steps below to pass on.
bool fail(Console& console, std::string_view line) {
    console.out << line;
    return false;
}

// Prints the failure line, then the file and the system's reason from `error`
// on `err` (when there is a reason).
bool fail(Console& console, std::string_view line, const Error& error) {
    console.out << line;
    if (!error.message.empty()) {
        // Where both streams reach one file (a caller capturing the run), the
        // reason follows the console line it explains.
        console.out.flush();
        console.err << PROGRAM_NAME << ": " << error.path << ": " << error.message << '\n';
    }
    return false;
}

// The steps of a run. Each returns true, or prints its failure line and
// returns false.

// Opens the source for reading; its size is then known. Only a regular file
// is opened: a FIFO would block the open until a writer came, and a device
// or socket has no length.
bool open_source(Console& console, const std::string& source, platform::FileReader& file) {
    Error reason;
    if (file.open(fs::path(source), reason) == platform::OpenFault::none) return true;
    // The reader's reasons are ORB_ZIP's own words: the system's reason, "is
    // a folder, not a file" or "not a regular file".
    return fail(console, text::CANNOT_OPEN_SOURCE, Error(ErrorKind::io, reason.message, source));
}

// Reads the whole source (its size taken when it was opened) into a new
// block, which holds what was read (the file may have shrunk since).
bool read_source(Console& console, platform::FileReader& file, const std::string& source, Block& block) {
    if (!allocate(file.size(), block)) return fail(console, text::OUT_OF_MEMORY);
    size_t read = 0;
    Error reason;
    if (!file.read(block.span(), read, reason)) {
        return fail(console, text::CANNOT_READ_SOURCE,
                    Error(ErrorKind::io, "cannot read the file: " + reason.message, source));
    }
    block.size = read;
    return true;
}

// Writes `bytes` as the file `name` through a temporary file beside it,
// durably. On failure no temporary file remains and an existing file of
// that name is untouched.
bool write_destination(Console& console, const std::string& name, std::span<const uint8_t> bytes) {
    platform::PendingFile file;
    auto failed = [&](std::string_view line) {
        return fail(console, line, Error(ErrorKind::io, file.failure(), name));
    };
    if (!file.open(fs::path(name))) return failed(text::CANNOT_CREATE_DESTINATION);
    // Every byte is on the disk before the file takes its name, and the
    // name is on the disk before success is reported: a power cut leaves
    // the earlier file or this one, whole.
    if (!file.write(bytes) || !file.sync() || !file.close()) return failed(text::CANNOT_WRITE_DESTINATION);
    // The rename fails only when the name is taken by something that a file
    // cannot replace, such as a folder; a sync of the folder after it that
    // fails is a failed write (and the earlier file is put back).
    bool renamed = false;
    if (!file.commit_durably(&renamed)) {
        return failed(renamed ? text::CANNOT_WRITE_DESTINATION : text::CANNOT_CREATE_DESTINATION);
    }
    return true;
}

// Packs the source's bytes into a new block (trimmed to the packed size).
bool pack_source(Console& console, const Block& input, int level, Block& packed) {
    if (!allocate(pack_room(input.size, level), packed)) return fail(console, text::OUT_OF_MEMORY);
    Error error;
    size_t packed_size = 0;
    if (!pack_into(input.span(), level, packed.span(), packed_size, error)) {
        return fail(console, failure_line(Mode::compress, error));
    }
    packed.size = packed_size;
    return true;
}

// Unpacks the packed file's bytes into a new block (trimmed to the unpacked
// size).
bool unpack_source(Console& console, const Block& input, Block& unpacked) {
    if (!allocate(unpack_room(input.span()), unpacked)) return fail(console, text::OUT_OF_MEMORY);
    Error error;
    Unpacked result;
    if (!unpack_into(input.span(), unpacked.span(), result, error)) {
        return fail(console, failure_line(Mode::decompress, error));
    }
    unpacked.size = result.size;
    return true;
}

bool compress_file(Console& console, platform::FileReader& file, const std::string& source, int level) {
    const std::string destination = packed_name(source);
    const uint64_t size = file.size();
    if (size > PACK_SOURCE_MAX) return fail(console, text::SOURCE_TOO_LARGE);
    Block input;
    Block packed;
    if (!read_source(console, file, source, input) || !pack_source(console, input, level, packed)) {
        return false;
    }
    input = {};
    if (!write_destination(console, destination, packed.span())) return false;
    print_file_line(console.out, text::COMPRESSED_FILE, destination, packed.size);
    console.out << text::COMPRESS_SUCCESS;
    return true;
}

bool decompress_file(Console& console, platform::FileReader& file, const std::string& source) {
    const std::optional<std::string> destination = unpacked_name(source);
    const uint64_t size = file.size();
    if (!destination) return fail(console, text::NOT_GZ_FILE);
    // A file without room for the size field cannot be unpacked; it gets the
    // out-of-memory line, as it always did, also when it shrank while read.
    if (size < PACKED_SIZE_FIELD) return fail(console, text::OUT_OF_MEMORY);
    Block input;
    if (!read_source(console, file, source, input)) return false;
    if (input.size < PACKED_SIZE_FIELD) return fail(console, text::OUT_OF_MEMORY);
    Block unpacked;
    if (!unpack_source(console, input, unpacked)) return false;
    input = {};
    if (!write_destination(console, *destination, unpacked.span())) return false;
    print_file_line(console.out, text::DECOMPRESSED_FILE, *destination, unpacked.size);
    console.out << text::DECOMPRESS_SUCCESS;
    return true;
}

void print_mode_line(std::ostream& out, const Options& options) {
    if (options.mode == Mode::decompress) {
        out << text::MODE_DECOMPRESS;
    } else {
        out << text::MODE_COMPRESS_BEGIN << options.level << text::MODE_COMPRESS_END;
    }
}

}  // namespace

std::string_view failure_line(Mode mode, const Error& error) {
    const bool packing = mode == Mode::compress;
    switch (error.kind) {
    case ErrorKind::memory: return packing ? text::MEM_ERROR_ON_COMPRESS : text::MEM_ERROR_ON_UNCOMPRESS;
    case ErrorKind::room: return packing ? text::BUF_ERROR_ON_COMPRESS : text::BUF_ERROR_ON_UNCOMPRESS;
    case ErrorKind::argument:
        return packing ? text::STREAM_ERROR_ON_COMPRESS : text::STREAM_ERROR_ON_UNCOMPRESS;
    case ErrorKind::limit: return text::SOURCE_TOO_LARGE;
    default: return packing ? text::STREAM_ERROR_ON_COMPRESS : text::DAMAGED_PACKED_FILE;
    }
}

int run_orb_zip(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    Console console{out, err};
    for (std::string_view line : text::BANNER_LINES) out << line;
    if (args.empty() || args.size() > MAX_WORDS) {
        for (std::string_view line : text::USAGE_LINES) out << line;
        return EXIT_FAILURE_STATUS;
    }
    const Options options = parse_options(args);
    if (!options.source) {
        fail(console, text::TOO_FEW_PARAMETERS);
        return EXIT_FAILURE_STATUS;
    }
    print_mode_line(out, options);

    const std::string& source = *options.source;
    platform::FileReader file;
    if (!open_source(console, source, file)) return EXIT_FAILURE_STATUS;
    print_file_line(out, text::SOURCE_FILE, source, file.size());

    const bool done = options.mode == Mode::compress ? compress_file(console, file, source, options.level)
                                                     : decompress_file(console, file, source);
    return done ? EXIT_SUCCESS_STATUS : EXIT_FAILURE_STATUS;
}

}  // namespace kopra::compressor
