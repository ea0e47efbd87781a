/*
 * Measures how large a set's files will be, plain or packed, against a byte budget, and when the
 * set is over it, names the pictures that add the most. parse_budget turns the budget text into
 * bytes. measure_budget has build_theme_files call back with each file's bytes and picture starts;
 * the callback adds the file's size to the total and shares each theme file's bytes out among that
 * theme's pictures in group order. The shares gathered there are sorted and cut only when the
 * total exceeds the budget, and budget_lines turns the result into report lines.
 */
#include "packager/budget.h"

#include <algorithm>
#include <limits>
#include <new>

#include "common/readable_size.h"
#include "format/packed_file.h"
#include "format/packed_share.h"
#include "packager/theme_files.h"

namespace kopra {

namespace fs = std::filesystem;

namespace {

std::string bytes_text(uint64_t bytes) {
    return std::to_string(bytes) + " bytes (" + readable_size(bytes) + ")";
}

// The pictures of a theme's table in group order, as the theme file holds them.
std::vector<const Picture*> pictures_in_order(const GroupTable& table) {
    std::vector<const Picture*> pictures;
    for (const PictureGroup& group : table.groups) {
        for (const Picture& picture : group.pictures) pictures.push_back(&picture);
    }
    return pictures;
}

}  // namespace

// Takes decimal digits with an optional K (1024) or M (1048576) suffix. An empty number, any other
// character, or a value that overflows 64 bits gives nullopt. For example, "3K" gives 3 × 1024 =
// 3072.
std::optional<uint64_t> parse_budget(const std::string& text) {
    uint64_t unit = 1;
    std::string digits = text;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'M')) {
        unit = digits.back() == 'K' ? 1024 : 1024 * 1024;
        digits.pop_back();
    }
    if (digits.empty()) return std::nullopt;
    constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Checked before multiplying: while value is at most (max − digit) / 10, value * 10 +
        // digit cannot wrap.
        if (value > (most - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // The same guard for the unit, so "18446744073709551615K" is refused rather than wrapped.
    if (value > most / unit) return std::nullopt;
    return value * unit;
}

bool measure_budget(const std::array<GroupTable, THEME_SLOTS>& tables, const std::array<bool, THEME_SLOTS>& present,
                    const fs::path& working_folder, bool compress, bool zip, int level, uint64_t budget,
                    BudgetMeasure& measure, Error& error) {
    measure = BudgetMeasure{};
    std::vector<PictureShare> shares;
    // Each file packed as ORB_ZIP will pack it; each theme file's packing
    // shared out among its pictures on the way.
    const auto measure_file = [&](int slot, std::span<const uint8_t> bytes, std::span<const uint64_t> starts,
                                  Error& e) {
        // A negative slot stands for the index file, and any other slot for that slot's theme
        // file. The path is used only in error messages.
        const fs::path file = slot < 0 ? working_folder / INDEX_FILE_NAME
                                       : working_folder / std::to_string(slot) / THEME_FILE_NAME;
        std::vector<uint64_t> parts;
        if (!zip) {
            measure.total += bytes.size();
            // Unpacked, each picture's share is the distance between two consecutive starts, so n
            // starts give n − 1 parts.
            for (size_t n = 0; n + 1 < starts.size(); ++n) parts.push_back(starts[n + 1] - starts[n]);
        } else if (slot < 0) {
            std::vector<uint8_t> packed;
            if (!pack_buffer(bytes, level, packed, e)) return e.path = file.string(), false;
            measure.total += packed.size();
        } else {
            uint64_t packed_size = 0;
            if (!measure_parts(bytes, starts, level, parts, packed_size, e)) {
                return e.path = file.string(), false;
            }
            measure.total += packed_size;
            // After this, parts[n] lines up with the n-th picture from pictures_in_order.
            parts.erase(parts.begin());  // the header's part
        }
        if (slot < 0) return true;
        const std::vector<const Picture*> pictures = pictures_in_order(tables[static_cast<size_t>(slot)]);
        // Pairs pictures with parts only up to the shorter of the two lists.
        for (size_t n = 0; n < pictures.size() && n < parts.size(); ++n) {
            shares.push_back({pictures[n]->path, slot, parts[n]});
        }
        return true;
    };
    try {
        if (!build_theme_files(tables, present, working_folder, compress, measure_file, error)) return false;
        // Within the budget, the shares are left unsorted and measure.largest stays empty.
        if (measure.total <= budget) return true;
        // The stable sort puts the largest first and keeps build order among equal sizes. Only
        // BUDGET_PICTURES_NAMED of them are kept.
        std::stable_sort(shares.begin(), shares.end(),
                         [](const PictureShare& a, const PictureShare& b) { return a.bytes > b.bytes; });
        if (shares.size() > BUDGET_PICTURES_NAMED) shares.resize(BUDGET_PICTURES_NAMED);
        measure.largest = std::move(shares);
    } catch (const std::bad_alloc&) {
        error = Error(ErrorKind::memory, "not enough memory to measure the set against its budget",
                      working_folder.string());
        return false;
    }
    return true;
}

std::string budget_lines(const fs::path& working_folder, bool zip, uint64_t budget, const BudgetMeasure& measure) {
    const std::string set = std::string("KOPRA: ") + working_folder.string() + ": the " +
                            (zip ? "packed set" : "set (not packed)") + " is " + bytes_text(measure.total);
    if (measure.total <= budget) {
        // Here total ≤ budget, so the subtraction cannot wrap. For example, a budget of 1000 and a
        // total of 900 leave 100 bytes.
        return set + ", within the budget of " + bytes_text(budget) + ": " + bytes_text(budget - measure.total) +
               " left\n";
    }
    std::string lines = set + ", over the budget of " + bytes_text(budget) + " by " +
                        bytes_text(measure.total - budget) + "; nothing is written\n";
    for (const PictureShare& share : measure.largest) {
        // Each line names the picture's source path and its slot's theme file, with PACKED_SUFFIX
        // added when the set is zipped.
        lines += "KOPRA: " + share.path.string() + ": adds " + bytes_text(share.bytes) + " to " +
                 std::to_string(share.slot) + "/" + THEME_FILE_NAME + (zip ? PACKED_SUFFIX : "") + "\n";
    }
    return lines;
}

}  // namespace kopra
