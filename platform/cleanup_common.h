#pragma once
// The table of registered temporary files shared by the per-system cleanup
// sources. It is read from an interruption handler, so it is a fixed array
// of slots whose state changes only through atomic exchanges: a handler
// claims a ready slot before reading its name, and a slot it claimed is
// never rewritten.

#include <atomic>
#include <cstddef>
#include <filesystem>

namespace kopra::platform::cleanup_table {

using Char = std::filesystem::path::value_type;

// KOPRA holds one index, ten theme files, its commit record and its lock
// at once; KOPRA_VIEW holds every PNG file of its run until all are written
// (a file beyond the table is not removed on interruption; the next run
// writing beside it removes it). The table counts in the program's address
// space from its start, so it stays small.
inline constexpr size_t SLOTS = 256;
// Longest registrable name, in native characters, terminator included.
inline constexpr size_t NAME_ROOM = 4096;

enum State : int { FREE = 0, FILLING = 1, READY = 2, CLAIMED = 3 };

struct Slot {
    std::atomic<int> state{FREE};
    Char name[NAME_ROOM];
};

Slot* slots();

// Calls remove(name) for every ready slot, claiming it first; safe in an
// interruption handler as long as remove is.
template <typename Remove>
void remove_all(Remove remove) {
    Slot* table = slots();
    for (size_t i = 0; i < SLOTS; ++i) {
        int ready = READY;
        if (table[i].state.compare_exchange_strong(ready, CLAIMED)) remove(table[i].name);
    }
}

}  // namespace kopra::platform::cleanup_table
