#pragma once
// The packager's one record of run state.

#include <array>
#include <filesystem>
#include <vector>

#include "common/error.h"
#include "packager/depfile.h"
#include "packager/groups.h"
#include "packager/image_list.h"
#include "packager/picture/picture_options.h"
#include "packager/progress.h"

namespace kopra {

struct RunState {
    bool zip = false;       // hand the written files to the compressor
    bool compress = false;  // every picture is run-length encoded
    int theme_count = 0;    // theme folders found
    bool loaded = false;    // a load step that found a theme folder has run to its end
    std::array<ImageList, THEME_SLOTS> image_lists;
    std::filesystem::path working_folder;  // absolute
    std::array<GroupTable, THEME_SLOTS> group_tables;
    std::array<bool, THEME_SLOTS> present{};  // each theme slot whose folder exists
    std::vector<Error> load_failures;         // folders and pictures that failed to load, in load order
    bool strict = false;                      // every warning counts as a failure
    bool max_level = false;                   // the compressor packs at its strongest level
    std::vector<Error> warnings;              // what the author should know, in the order found
    PictureOptions picture;                   // which files are pictures and how they are read
    std::filesystem::path output_folder;      // absolute; where the files are written (--output);
                                              // empty: the working folder
    unsigned jobs = 0;                        // pictures loaded and compressors run at once; 0: no
                                              // limit beyond one loading worker per thread
    ProgressLine* progress = nullptr;         // the progress line, when one is drawn
    RunInputs* inputs = nullptr;              // when set, the load step adds every folder it lists and
                                              // every picture file it reads (--depfile)
};

}  // namespace kopra
