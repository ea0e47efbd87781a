// The device library's decoder on an untrusted span: never a read outside
// the span or a write outside the buffers (the span and buffers are copies
// of just their size), the same verdict as the host's decoder, and, when
// both accept, the same pixels; drawing and the check-only decode agree
// with decoding. The first byte of the input chooses where the picture is
// drawn; the rest is the span.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/image.h"
#include "kopra_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int where = data[0];
    std::vector<uint8_t> theme(data + 1, data + size);
    kopra_picture p{};
    p.offset = 0;
    p.span = static_cast<uint32_t>(theme.size());

    // The host decoder, on the kinds a theme file holds.
    kopra::DecodedImage host;
    kopra::Error error;
    kopra::ImageHeader header;
    bool host_ok = kopra::read_image_header(theme, header, error) &&
                   (header.kind == kopra::ImageKind::rle4 || header.kind == kopra::ImageKind::pri0) &&
                   header.depth == 16 && kopra::decode_image(theme, host, error, kopra::DecodeOutput::check);

    struct kopra_image_info info{};
    const int info_r = kopra_image_info(theme.data(), theme.size(), &p, &info);
    const int check_r = kopra_decode_ex(theme.data(), theme.size(), &p, nullptr, 0, KOPRA_CHECK_ONLY, nullptr);
    if ((check_r == KOPRA_OK) != host_ok) std::abort();
    if (check_r == KOPRA_OK && info_r != KOPRA_OK) std::abort();
    if (info_r != KOPRA_OK || static_cast<uint64_t>(info.width) * info.height > (1u << 20)) return 0;

    std::vector<uint16_t> px(static_cast<size_t>(info.width) * info.height);
    kopra_fault fault{};
    const int r = kopra_decode_ex(theme.data(), theme.size(), &p, px.data(), px.size(), 0, &fault);
    if (r != check_r) std::abort();
    if (r != KOPRA_OK && (fault.reason == nullptr || fault.offset > theme.size())) std::abort();
    if (r == KOPRA_OK) {
        kopra::decode_image(theme, host, error);
        if (host.pixels16 != px) std::abort();
    }
    // Drawn clipped into a small framebuffer at a place the first byte picks.
    const int fw = 13, fh = 11, stride = 16;
    std::vector<uint16_t> fb(static_cast<size_t>(stride) * fh, 0x1234);
    const int x = (where & 15) - 8 - (where & 16 ? static_cast<int>(info.width) : 0);
    const int y = ((where >> 5) & 7) - 4;
    const int d = kopra_draw_ex(theme.data(), theme.size(), &p, fb.data(), fw, fh, stride, x, y, KOPRA_SWAP_BYTES, nullptr);
    if (d != r) std::abort();
    if (d == KOPRA_OK) {
        for (int row = 0; row < fh; ++row) {
            for (int col = 0; col < stride; ++col) {
                const int64_t px_x = col - x, px_y = row - y;
                const bool inside = col < fw && px_x >= 0 && px_x < info.width && px_y >= 0 && px_y < info.height;
                uint16_t want = 0x1234;
                if (inside) {
                    const uint16_t v = px[static_cast<size_t>(px_y) * info.width + static_cast<size_t>(px_x)];
                    want = static_cast<uint16_t>(v << 8 | v >> 8);
                }
                if (fb[static_cast<size_t>(row) * stride + col] != want) std::abort();
            }
        }
    }
    return 0;
}
