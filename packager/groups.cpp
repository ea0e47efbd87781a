/*
 * Files pictures into a theme's group table, finding the group by a linear search on its exact
 * name.
 */
#include "packager/groups.h"

#include <utility>

namespace kopra {

void add_picture_to_group(GroupTable& table, const std::string& group_name, Picture&& picture) {
    for (PictureGroup& group : table.groups) {
        if (group.name == group_name) {
            group.pictures.push_back(std::move(picture));
            return;
        }
    }
    // Unseen name: a new group at the end.
    PictureGroup& group = table.groups.emplace_back();
    group.name = group_name;
    group.pictures.push_back(std::move(picture));
}

}  // namespace kopra
