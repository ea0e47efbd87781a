#pragma once
// KOPRA --budget SIZE: the packed set (Index.bin.gz and every Theme.bin.gz,
// or the .bin files with --no-zip) must not be larger than SIZE bytes.
//
// The check is a decision the driver takes before any file is written: each
// file is built in memory as it will be written and packed there with the
// compressor's own library at the level ORB_ZIP is started with, which gives
// exactly the bytes ORB_ZIP writes. A set over its budget is not written at
// all, so the files of an earlier run stay as they were.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/error.h"
#include "packager/groups.h"
#include "packager/image_list.h"

namespace kopra {

// Reads a budget: decimal bytes, optionally followed by K (1024) or M
// (1024 x 1024). Empty when the text is no such size or too large.
std::optional<uint64_t> parse_budget(const std::string& text);

// A picture's share of the packed set: what it adds to one theme's file.
struct PictureShare {
    std::filesystem::path path;  // the picture's file
    int slot = 0;                // the theme whose file it is in
    uint64_t bytes = 0;
};

// What the set would take.
struct BudgetMeasure {
    uint64_t total = 0;               // the packed set, in bytes
    std::vector<PictureShare> largest;  // filled only when over budget: largest first
};

// How many pictures an over-budget run names.
inline constexpr size_t BUDGET_PICTURES_NAMED = 10;

// Builds the files in memory and measures the set they make: packed at
// `level` (9, or 12 for --max) when `zip`, else the files' own sizes, and
// what each picture adds to its theme's file (in context when packed, its
// span when not). When the set is over `budget`, keeps the pictures that add
// the most. False with `error` when the files cannot be built or packed.
bool measure_budget(const std::array<GroupTable, THEME_SLOTS>& tables, const std::array<bool, THEME_SLOTS>& present,
                    const std::filesystem::path& working_folder, bool compress, bool zip, int level,
                    uint64_t budget, BudgetMeasure& measure, Error& error);

// The standard-error lines of the decision, each "KOPRA: <path>: <what>",
// ending in a line end: one line within budget; over it, the line of the
// set, its budget and the excess, then one line per picture named.
std::string budget_lines(const std::filesystem::path& working_folder, bool zip, uint64_t budget,
                         const BudgetMeasure& measure);

}  // namespace kopra
