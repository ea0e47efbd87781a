#pragma once
// The packager's one record of run state.

#include <array>
#include <filesystem>
#include <vector>

#include "common/error.h"
#include "packager/groups.h"
#include "packager/image_list.h"
#include "packager/picture/picture_options.h"

namespace kopra {

struct RunState {
    int zip = 0;          // 1: hand the written files to the compressor
    int compress = 0;     // 1: every picture is run-length encoded
    int theme_count = 0;  // theme folders found
    int loaded = 0;       // 1 once a load step that found a theme folder has run to its end
    std::array<ImageList, THEME_SLOTS> image_lists;
    std::filesystem::path working_folder;  // absolute
    std::array<GroupTable, THEME_SLOTS> group_tables;
    std::array<int, THEME_SLOTS> present{};  // 1 for each theme slot whose folder exists
    std::vector<Error> load_failures;        // folders and pictures that failed to load, in load order
    int strict = 0;                          // 1: every warning counts as a failure
    int max_level = 0;                       // 1: the compressor packs at its strongest level
    std::vector<Error> warnings;             // what the author should know, in the order found
    PictureOptions picture;                  // which files are pictures and how they are read
};

}  // namespace kopra
