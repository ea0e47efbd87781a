#pragma once
// What the device library's tests share: sets built with the format's own
// writers, and the host decoder's view of a set.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "format/image.h"
#include "format/packed_file.h"
#include "format/theme_set.h"
#include "kopra_device.h"

namespace kopra::test {

struct DevPicture {
    std::string group;
    std::string name;
    std::vector<uint8_t> image;  // its whole image (RLE4 or PRI0)
};

struct DevSet {
    std::vector<uint8_t> index;
    std::vector<uint8_t> theme;
    SetLayout layout;
};

// A one-theme set of `pictures` (grouped in order of first appearance),
// written by the format's own writers. Spans are the images' sizes, raised
// to a multiple of 4.
inline DevSet make_dev_set(const std::vector<DevPicture>& pictures) {
    DevSet set;
    std::vector<uint64_t> sizes;
    std::vector<const DevPicture*> order;
    for (const DevPicture& p : pictures) {
        SetGroup* group = nullptr;
        for (SetGroup& g : set.layout.groups)
            if (g.name == p.group) group = &g;
        if (!group) {
            set.layout.groups.push_back(SetGroup{p.group, 0, 0, {}});
            group = &set.layout.groups.back();
        }
        group->pictures.push_back(SetPicture{p.name, 0, 0});
    }
    for (const SetGroup& g : set.layout.groups) {
        for (const SetPicture& sp : g.pictures) {
            for (const DevPicture& p : pictures) {
                if (p.group == g.name && p.name == sp.name) {
                    order.push_back(&p);
                    sizes.push_back(p.image.size());
                    break;
                }
            }
        }
    }
    std::vector<std::vector<uint64_t>> all{sizes};
    Error error;
    if (!lay_out_set(set.layout, all, true, error)) return {};
    set.index = encode_index(set.layout);
    encode_theme(
        set.layout,
        [&](size_t n) {
            const auto& img = order[n]->image;
            return ThemeImage{std::span<const uint8_t>(img.data(), 16),
                              std::span<const uint8_t>(img.data() + 16, img.size() - 16)};
        },
        [&](std::span<const uint8_t> bytes) {
            set.theme.insert(set.theme.end(), bytes.begin(), bytes.end());
            return true;
        });
    return set;
}

// The packed file of `bytes` at zlib level 9.
inline std::vector<uint8_t> packed_of(const std::vector<uint8_t>& bytes, int level = 9) {
    std::vector<uint8_t> packed;
    Error error;
    pack_buffer(bytes, level, packed, error);
    return packed;
}

}  // namespace kopra::test
