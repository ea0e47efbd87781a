#pragma once
// Writing Index.bin and every present theme's Theme.bin (layout in
// theme_format.h).

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/error.h"
#include "packager/groups.h"
#include "packager/image_list.h"
#include "packager/theme_format.h"

namespace kopra {

// Writes Index.bin in the working folder and Theme.bin in every present
// theme's folder. Files are written whole or not at all: returns 1 when every
// file is complete and in place, 0 (with the reason in `error`) when nothing
// was changed.
int write_theme_files(const std::array<GroupTable, THEME_SLOTS>& tables,
                      const std::array<int, THEME_SLOTS>& present,
                      const std::filesystem::path& working_folder, int compress,
                      Error* error = nullptr);

}  // namespace kopra
