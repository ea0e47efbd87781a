// The device library's unpacking on untrusted packed files: never a read or
// write outside the buffers; unpacking whole and streamed give the same
// verdict and bytes, and those of the host's exact reader
// (format/packed_file.h unpack_exact) on every file the library accepts.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "format/packed_file.h"
#include "kopra_device.h"

namespace {
int append(void* ctx, const void* bytes, size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(ctx);
    if (out->size() + n > (1u << 20)) return 1;
    out->insert(out->end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> work(KOPRA_UNPACK_WORK_SIZE);
    std::vector<uint8_t> packed(data, data + size);
    uint32_t expected = 0;
    if (kopra_unpacked_size(packed.data(), packed.size(), &expected) != KOPRA_OK) {
        if (size >= 4) std::abort();
        if (kopra_unpack(packed.data(), packed.size(), nullptr, 0, work.data(), work.size()) != KOPRA_E_DAMAGED)
            std::abort();
        return 0;
    }
    if (expected > (1u << 20)) {
        std::vector<uint8_t> small(16);
        if (kopra_unpack(packed.data(), packed.size(), small.data(), small.size(), work.data(), work.size()) !=
            KOPRA_E_ROOM)
            std::abort();
        return 0;
    }
    std::vector<uint8_t> out(expected);
    const int whole = kopra_unpack(packed.data(), packed.size(), out.data(), out.size(), work.data(), work.size());
    std::vector<uint8_t> streamed;
    const int to = kopra_unpack_to(packed.data(), packed.size(), append, &streamed, work.data(), work.size());
    if (whole != to) std::abort();
    if (whole != KOPRA_OK && whole != KOPRA_E_DAMAGED) std::abort();
    std::vector<uint8_t> room(expected);
    const kopra::ExactUnpack exact = kopra::unpack_exact(packed, room);
    // (zlib also holds the stream to its header's window size, which the
    // host's libdeflate reader does not: only what the library accepts is
    // compared.)
    if (whole == KOPRA_OK && (exact.fault != kopra::ExactUnpack::Fault::none || streamed != out || room != out))
        std::abort();
    return 0;
}
