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

// Enough for every program: KOPRA holds one index and ten theme files at
// once, KOPRA_VIEW one picture per worker thread.
inline constexpr size_t SLOTS = 64;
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
