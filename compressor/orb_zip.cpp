#include "compressor/orb_zip.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "compressor/packed_file.h"
#include "platform/file.h"
#include "platform/pending_file.h"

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

enum class Mode { compress, decompress };

// A block of bytes that is not zero-filled when allocated: every byte used
// is written by the read or by zlib first, and whole-file buffers are large.
struct Block {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;

    std::span<uint8_t> span() const { return {data.get(), size}; }
};

// Empty when the memory cannot be had (or the size does not fit in memory).
std::optional<Block> allocate(uint64_t size) {
    if (size > SIZE_MAX) return std::nullopt;
    try {
        return Block{std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size)),
                     static_cast<size_t>(size)};
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

void print_file_line(std::ostream& out, std::string_view prefix, const std::string& name,
                     uint64_t bytes) {
    out << prefix << name << text::SIZE_BEGIN << bytes << text::SIZE_END;
}

std::string_view zlib_failure(Mode mode, int result) {
    if (mode == Mode::compress) {
        switch (result) {
            case Z_MEM_ERROR: return text::MEM_ERROR_ON_COMPRESS;
            case Z_BUF_ERROR: return text::BUF_ERROR_ON_COMPRESS;
            case PACK_SOURCE_TOO_LARGE: return text::SOURCE_TOO_LARGE;
            default: return text::STREAM_ERROR_ON_COMPRESS;
        }
    }
    switch (result) {
        case Z_MEM_ERROR: return text::MEM_ERROR_ON_UNCOMPRESS;
        case Z_BUF_ERROR: return text::BUF_ERROR_ON_UNCOMPRESS;
        case Z_STREAM_ERROR: return text::STREAM_ERROR_ON_UNCOMPRESS;
        case UNPACK_TOO_SHORT: return text::OUT_OF_MEMORY;
        case UNPACK_TOO_LARGE: return text::SOURCE_TOO_LARGE;
        default: return text::DAMAGED_PACKED_FILE;
    }
}

// Writes `bytes` as the file `name` through a temporary file beside it.
// Returns the failure text, or an empty view on success, and the system's
// reason in `reason`. On failure no temporary file remains and an existing
// file of that name is untouched.
std::string_view write_destination(const std::string& name, std::span<const uint8_t> bytes,
                                   std::string& reason) {
    platform::PendingFile file;
    reason.clear();
    std::string_view failure;
    if (!file.open(fs::path(name))) {
        failure = text::CANNOT_CREATE_DESTINATION;
    } else if (!file.write(bytes) || !file.close()) {
        failure = text::CANNOT_WRITE_DESTINATION;
    } else if (!file.commit()) {
        // The rename fails only when the name is taken by something that a
        // file cannot replace, such as a folder.
        failure = text::CANNOT_CREATE_DESTINATION;
    }
    reason = file.failure();
    return failure;
}

struct Options {
    Mode mode = Mode::compress;
    int level = 9;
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

// Reads the whole of `file` (`size` bytes long) into a new block. Fails with
// the out-of-memory or the read text (and the system's reason in `reason`);
// the block holds what was read (the file may have shrunk since its size was
// taken).
std::string_view read_source(std::FILE* file, uint64_t size, Block& block, std::string& reason) {
    std::optional<Block> got = allocate(size);
    if (!got) return text::OUT_OF_MEMORY;
    block = std::move(*got);
    const size_t read = std::fread(block.data.get(), 1, block.size, file);
    if (read != block.size && std::ferror(file)) {
        reason = "cannot read the file: " + platform::last_error_text();
        return text::CANNOT_READ_SOURCE;
    }
    block.size = read;
    return {};
}

// The two streams of a run: the console lines go to `out`; what a file
// failure was, with the file's name and the system's reason, goes to `err`
// as one line "ORB_ZIP: <file>: <reason>".
struct Console {
    std::ostream& out;
    std::ostream& err;
};

int fail(Console& console, std::string_view message, const std::string& file = {},
         const std::string& reason = {}) {
    console.out << message;
    if (!reason.empty()) {
        // Where both streams reach one file (a caller capturing the run), the
        // reason follows the console line it explains.
        console.out.flush();
        console.err << PROGRAM_NAME << ": " << file << ": " << reason << '\n';
    }
    return EXIT_FAILURE_STATUS;
}

int compress_file(Console& console, std::FILE* file, uint64_t size, const std::string& source,
                  int level) {
    const std::string destination = packed_name(source);
    if (size > PACK_SOURCE_MAX) return fail(console, text::SOURCE_TOO_LARGE);
    Block input;
    std::string reason;
    if (auto failure = read_source(file, size, input, reason); !failure.empty()) {
        return fail(console, failure, source, reason);
    }
    std::optional<Block> room = allocate(pack_room(input.size, level));
    if (!room) return fail(console, text::OUT_OF_MEMORY);
    size_t packed_size = 0;
    const int result = pack_into(input.span(), level, room->span(), packed_size);
    if (result != Z_OK) return fail(console, zlib_failure(Mode::compress, result));
    input = {};
    const auto packed = room->span().first(packed_size);
    if (auto failure = write_destination(destination, packed, reason); !failure.empty()) {
        return fail(console, failure, destination, reason);
    }
    print_file_line(console.out, text::COMPRESSED_FILE, destination, packed.size());
    console.out << text::COMPRESS_SUCCESS;
    return EXIT_SUCCESS_STATUS;
}

int decompress_file(Console& console, std::FILE* file, uint64_t size, const std::string& source) {
    const std::optional<std::string> destination = unpacked_name(source);
    if (!destination) return fail(console, text::NOT_GZ_FILE);
    // A file without room for the size field cannot be unpacked.
    if (size < PACKED_SIZE_FIELD) return fail(console, text::OUT_OF_MEMORY);
    Block input;
    std::string reason;
    if (auto failure = read_source(file, size, input, reason); !failure.empty()) {
        return fail(console, failure, source, reason);
    }
    std::optional<Block> room = allocate(unpack_room(input.span()));
    if (!room) return fail(console, text::OUT_OF_MEMORY);
    size_t unpacked_size = 0;
    const int result = unpack_into(input.span(), room->span(), unpacked_size);
    if (result != Z_OK) return fail(console, zlib_failure(Mode::decompress, result));
    input = {};
    const auto unpacked = room->span().first(unpacked_size);
    if (auto failure = write_destination(*destination, unpacked, reason); !failure.empty()) {
        return fail(console, failure, *destination, reason);
    }
    print_file_line(console.out, text::DECOMPRESSED_FILE, *destination, unpacked.size());
    console.out << text::DECOMPRESS_SUCCESS;
    return EXIT_SUCCESS_STATUS;
}

// Opens the source for reading. Only a regular file is opened: a FIFO would
// block the open until a writer came, and a device or socket has no length.
platform::FilePtr open_source(const std::string& source, std::string& reason) {
    std::error_code ec;
    const fs::file_status status = fs::status(fs::path(source), ec);
    if (ec) {
        reason = ec.message();
        return {};
    }
    if (!fs::is_regular_file(status)) {
        reason = fs::is_directory(status) ? "is a folder, not a file" : "not a regular file";
        return {};
    }
    platform::FilePtr file = platform::open_file(fs::path(source), "rb");
    if (!file) reason = platform::last_error_text();
    return file;
}

}  // namespace

int run_orb_zip(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    Console console{out, err};
    for (std::string_view line : text::BANNER_LINES) out << line;
    if (args.empty() || args.size() > 3) {
        for (std::string_view line : text::USAGE_LINES) out << line;
        return EXIT_FAILURE_STATUS;
    }
    const Options options = parse_options(args);
    if (!options.source) return fail(console, text::TOO_FEW_PARAMETERS);
    if (options.mode == Mode::decompress) {
        out << text::MODE_DECOMPRESS;
    } else {
        out << text::MODE_COMPRESS_BEGIN << options.level << text::MODE_COMPRESS_END;
    }

    const std::string& source = *options.source;
    std::string reason;
    platform::FilePtr file = open_source(source, reason);
    if (!file) return fail(console, text::CANNOT_OPEN_SOURCE, source, reason);
    std::error_code ec;
    const uint64_t size = fs::file_size(fs::path(source), ec);
    if (ec) return fail(console, text::CANNOT_OPEN_SOURCE, source, ec.message());
    print_file_line(out, text::SOURCE_FILE, source, size);

    if (options.mode == Mode::compress) {
        return compress_file(console, file.get(), size, source, options.level);
    }
    return decompress_file(console, file.get(), size, source);
}

}  // namespace kopra::compressor
