#include "compressor/orb_zip.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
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
// Returns the failure text, or an empty view on success. On failure no
// temporary file remains and an existing file of that name is untouched.
std::string_view write_destination(const std::string& name, std::span<const uint8_t> bytes) {
    platform::PendingFile file;
    if (!file.open(fs::path(name))) return text::CANNOT_CREATE_DESTINATION;
    if (!file.write(bytes) || !file.close()) return text::CANNOT_WRITE_DESTINATION;
    // The rename fails only when the name is taken by something that a file
    // cannot replace, such as a folder.
    if (!file.commit()) return text::CANNOT_CREATE_DESTINATION;
    return {};
}

struct Options {
    Mode mode = Mode::compress;
    int level = 9;
    std::optional<std::string> source;
};

Options parse_options(std::span<const std::string> args) {
    Options options;
    for (const std::string& arg : args) {
        if (arg == "-c") {
            options.mode = Mode::compress;
        } else if (arg == "-d") {
            options.mode = Mode::decompress;
        } else if (arg.size() == 2 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9') {
            options.level = arg[1] - '0';
        } else {
            options.source = arg;
            break;
        }
    }
    return options;
}

// Reads the whole of `file` (`size` bytes long) into a new block. Fails with
// the out-of-memory or the read text; the block holds what was read (the
// file may have shrunk since its size was taken).
std::string_view read_source(std::FILE* file, uint64_t size, Block& block) {
    std::optional<Block> got = allocate(size);
    if (!got) return text::OUT_OF_MEMORY;
    block = std::move(*got);
    const size_t read = std::fread(block.data.get(), 1, block.size, file);
    if (read != block.size && std::ferror(file)) return text::CANNOT_READ_SOURCE;
    block.size = read;
    return {};
}

int fail(std::ostream& out, std::string_view message) {
    out << message;
    return EXIT_FAILURE_STATUS;
}

int compress_file(std::ostream& out, std::FILE* file, uint64_t size, const std::string& source,
                  int level) {
    const std::string destination = packed_name(source);
    if (size > PACK_SOURCE_MAX) return fail(out, text::SOURCE_TOO_LARGE);
    Block input;
    if (auto failure = read_source(file, size, input); !failure.empty()) return fail(out, failure);
    std::optional<Block> room = allocate(pack_room(input.size));
    if (!room) return fail(out, text::OUT_OF_MEMORY);
    size_t packed_size = 0;
    const int result = pack_into(input.span(), level, room->span(), packed_size);
    if (result != Z_OK) return fail(out, zlib_failure(Mode::compress, result));
    input = {};
    const auto packed = room->span().first(packed_size);
    if (auto failure = write_destination(destination, packed); !failure.empty()) {
        return fail(out, failure);
    }
    print_file_line(out, text::COMPRESSED_FILE, destination, packed.size());
    out << text::COMPRESS_SUCCESS;
    return EXIT_SUCCESS_STATUS;
}

int decompress_file(std::ostream& out, std::FILE* file, uint64_t size, const std::string& source) {
    const std::optional<std::string> destination = unpacked_name(source);
    if (!destination) return fail(out, text::NOT_GZ_FILE);
    // A file without room for the size field cannot be unpacked.
    if (size < PACKED_SIZE_FIELD) return fail(out, text::OUT_OF_MEMORY);
    Block input;
    if (auto failure = read_source(file, size, input); !failure.empty()) return fail(out, failure);
    std::optional<Block> room = allocate(unpack_room(input.span()));
    if (!room) return fail(out, text::OUT_OF_MEMORY);
    size_t unpacked_size = 0;
    const int result = unpack_into(input.span(), room->span(), unpacked_size);
    if (result != Z_OK) return fail(out, zlib_failure(Mode::decompress, result));
    input = {};
    const auto unpacked = room->span().first(unpacked_size);
    if (auto failure = write_destination(*destination, unpacked); !failure.empty()) {
        return fail(out, failure);
    }
    print_file_line(out, text::DECOMPRESSED_FILE, *destination, unpacked.size());
    out << text::DECOMPRESS_SUCCESS;
    return EXIT_SUCCESS_STATUS;
}

}  // namespace

int run_orb_zip(std::span<const std::string> args, std::ostream& out) {
    for (std::string_view line : text::BANNER_LINES) out << line;
    if (args.empty() || args.size() > 3) {
        for (std::string_view line : text::USAGE_LINES) out << line;
        return EXIT_FAILURE_STATUS;
    }
    const Options options = parse_options(args);
    if (!options.source) return fail(out, text::TOO_FEW_PARAMETERS);
    if (options.mode == Mode::decompress) {
        out << text::MODE_DECOMPRESS;
    } else {
        out << text::MODE_COMPRESS_BEGIN << options.level << text::MODE_COMPRESS_END;
    }

    const std::string& source = *options.source;
    platform::FilePtr file = platform::open_file(fs::path(source), "rb");
    if (!file) return fail(out, text::CANNOT_OPEN_SOURCE);
    // The length of what was opened; a folder opens on some systems but has none.
    std::error_code ec;
    const uint64_t size = fs::file_size(fs::path(source), ec);
    if (ec) return fail(out, text::CANNOT_OPEN_SOURCE);
    print_file_line(out, text::SOURCE_FILE, source, size);

    if (options.mode == Mode::compress) return compress_file(out, file.get(), size, source, options.level);
    return decompress_file(out, file.get(), size, source);
}

}  // namespace kopra::compressor
