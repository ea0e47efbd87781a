// The least a program can do for ORB_ZIP's job: read the whole file, make
// one compress2 or uncompress call, write the whole result. The compressor
// benchmark times ORB_ZIP's whole runs against this program's.
//
//   zlib_baseline -c LEVEL source packed   size field + one zlib stream
//   zlib_baseline -d packed unpacked       the size field sizes the room
//
// Exit status 0 on success, 1 on any failure (no messages beyond one line).
// It calls zlib itself on purpose: it is what ORB_ZIP is measured against.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/bytes.h"
#include "format/packed_file.h"

namespace {

using kopra::PACKED_SIZE_FIELD;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

int fail(const char* what) {
    std::fprintf(stderr, "zlib_baseline: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool compress = argc == 5 && std::strcmp(argv[1], "-c") == 0;
    const bool decompress = argc == 4 && std::strcmp(argv[1], "-d") == 0;
    if (!compress && !decompress) return fail("usage: -c LEVEL source packed | -d packed unpacked");
    const char* source = argv[compress ? 3 : 2];
    const char* destination = argv[compress ? 4 : 3];

    File in(std::fopen(source, "rb"));
    if (!in) return fail("cannot open the source");
    std::fseek(in.get(), 0, SEEK_END);
    const long length = std::ftell(in.get());
    std::fseek(in.get(), 0, SEEK_SET);
    if (length < 0 || (decompress && static_cast<unsigned long>(length) < PACKED_SIZE_FIELD)) {
        return fail("bad source length");
    }
    auto input = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(length));
    if (std::fread(input.get(), 1, static_cast<size_t>(length), in.get()) != static_cast<size_t>(length)) {
        return fail("cannot read the source");
    }

    std::unique_ptr<uint8_t[]> output;
    size_t output_size = 0;
    if (compress) {
        uLongf room = compressBound(static_cast<uLong>(length));
        output = std::make_unique_for_overwrite<uint8_t[]>(PACKED_SIZE_FIELD + room);
        kopra::store_le32(output.get(), static_cast<uint32_t>(length));
        if (compress2(output.get() + PACKED_SIZE_FIELD, &room, input.get(), static_cast<uLong>(length),
                      std::atoi(argv[2])) != Z_OK) {
            return fail("compress2 failed");
        }
        output_size = PACKED_SIZE_FIELD + room;
    } else {
        uLongf room = kopra::load_le32(input.get());
        output = std::make_unique_for_overwrite<uint8_t[]>(room);
        if (uncompress(output.get(), &room, input.get() + PACKED_SIZE_FIELD,
                       static_cast<uLong>(length) - PACKED_SIZE_FIELD) != Z_OK) {
            return fail("uncompress failed");
        }
        output_size = room;
    }

    File out(std::fopen(destination, "wb"));
    if (!out) return fail("cannot create the destination");
    if (std::fwrite(output.get(), 1, output_size, out.get()) != output_size) return fail("cannot write");
    if (std::fclose(out.release()) != 0) return fail("cannot close");
    return 0;
}
