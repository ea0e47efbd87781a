// The device library's index reader on untrusted bytes, held to the host's
// set model (format/theme_set.h): both accept or both refuse every input
// (apart from the host's own name rules: ".", ".." and '/', which only the
// host keeps), and where both accept, every group's and picture's offset and
// span are the same. Every call on an opened index stays inside it; a theme
// file made to the index's frame passes kopra_theme_check.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/theme_set.h"
#include "kopra_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kopra::SetLayout layout;
    kopra::Error error;
    const bool host = kopra::decode_index(std::span<const uint8_t>(data, size), layout, error);
    const bool name_rule = !host && error.message.find("cannot be the name") != std::string::npos;
    // A copy of just the input's size: any read past it is caught.
    std::vector<uint8_t> bytes(data, data + size);
    kopra_index ix{};
    const int r = kopra_index_open(&ix, bytes.data(), bytes.size());
    if (!name_rule && (r == KOPRA_OK) != host) std::abort();
    if (r != KOPRA_OK) {
        kopra_picture p{};
        if (kopra_group_count(&ix) != 0 || kopra_find(&ix, nullptr, "a", &p) != KOPRA_E_NOT_FOUND) std::abort();
        return 0;
    }
    for (uint32_t g = 0; g < kopra_group_count(&ix); ++g) {
        const uint32_t n = kopra_picture_count(&ix, g);
        if (host && n != layout.groups[g].pictures.size()) std::abort();
        for (uint32_t i = 0; i < n; ++i) {
            kopra_picture p{};
            if (kopra_picture_at(&ix, g, i, &p) != KOPRA_OK) std::abort();
            if (host) {
                const kopra::SetGroup& group = layout.groups[g];
                if (p.offset != kopra::span_start(group, group.pictures[i]) || p.span != group.pictures[i].span ||
                    group.name != p.group || group.pictures[i].name != p.name)
                    std::abort();
            }
            kopra_picture found{};
            if (kopra_find(&ix, p.group, p.name, &found) != KOPRA_OK) std::abort();
        }
        kopra_picture p{};
        if (kopra_picture_at(&ix, g, n, &p) != KOPRA_E_NOT_FOUND) std::abort();
    }
    if (host && layout.groups.size() != kopra_group_count(&ix)) std::abort();
    // A theme file of the index's frame, when it is small enough to make.
    if (host && layout.theme_size < (1u << 20)) {
        std::vector<uint8_t> theme(static_cast<size_t>(layout.theme_size), 0x50);
        std::memset(theme.data(), 0, 16);
        std::memcpy(theme.data(), "Theme", 5);
        std::memcpy(theme.data() + theme.size() - 10, "EndOfTheme", 10);
        if (kopra_theme_check(theme.data(), theme.size(), &ix) != KOPRA_OK) std::abort();
        if (kopra_theme_check(theme.data(), theme.size() - 1, &ix) == KOPRA_OK) std::abort();
    }
    return 0;
}
