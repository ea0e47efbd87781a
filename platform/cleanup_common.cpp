/*
 * Fills and frees slots of the shared cleanup table: a name is written only into a slot this call
 * moved from FREE to FILLING, and remove_all sees it only once the slot is READY.
 */
#include "platform/cleanup.h"
#include "platform/cleanup_common.h"

namespace kopra::platform {

namespace cleanup_table {

Slot* slots() {
    static Slot table[SLOTS];
    return table;
}

}  // namespace cleanup_table

int register_temporary(const std::filesystem::path& path) {
    using namespace cleanup_table;
    const auto& name = path.native();
    // A name of exactly NAME_ROOM characters is refused, since one more place is needed for the
    // terminator.
    if (name.size() + 1 > NAME_ROOM) return -1;
    Slot* table = slots();
    for (size_t i = 0; i < SLOTS; ++i) {
        int free = FREE;
        if (!table[i].state.compare_exchange_strong(free, FILLING)) continue;
        name.copy(table[i].name, name.size());
        table[i].name[name.size()] = 0;
        table[i].state.store(READY);
        return static_cast<int>(i);
    }
    return -1;
}

void unregister_temporary(int slot) noexcept {
    using namespace cleanup_table;
    if (slot < 0 || static_cast<size_t>(slot) >= SLOTS) return;
    // A slot claimed by a running handler stays claimed: the process ends.
    int ready = READY;
    // Only a READY slot is freed; a slot a handler has set to CLAIMED is left alone.
    slots()[slot].state.compare_exchange_strong(ready, FREE);
}

}  // namespace kopra::platform
