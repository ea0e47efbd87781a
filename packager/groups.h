#pragma once
// Picture groups: one GroupTable per theme, its groups in the order in which
// their names first arrived, each group's pictures in the order in which they
// arrived. The index and theme files follow exactly this order.

#include <cstdint>
#include <string>
#include <vector>

#include "packager/picture/picture.h"

namespace kopra {

struct PictureGroup {
    std::string name;               // compared whole, byte for byte, case counts
    std::vector<Picture> pictures;  // in arrival order; never empty
    uint32_t count() const { return static_cast<uint32_t>(pictures.size()); }
};

struct GroupTable {
    std::vector<PictureGroup> groups;  // in order of first appearance
    uint32_t count() const { return static_cast<uint32_t>(groups.size()); }
};

// Files `picture` under `group_name`, creating the group behind the last one
// when no group of that name exists yet. The table owns the picture from
// then on.
void add_picture_to_group(GroupTable& table, const std::string& group_name, Picture&& picture);

}  // namespace kopra
