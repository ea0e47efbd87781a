/*
 * Records where a theme set's files and theme folders lie, so that an output path can be checked
 * against them. The constructor resolves every place once. touched_by then tests an output against
 * the theme folders first, then the set files, and, only on request, the files reached by walking
 * the existing theme trees.
 */
#include "packager/output_guard.h"

#include <set>
#include <string>
#include <utility>

#include "common/error.h"
#include "format/packed_file.h"
#include "format/theme_files.h"
#include "packager/discovery.h"
#include "platform/file_system.h"

namespace kopra {

namespace fs = std::filesystem;

SetPlaces::SetPlaces(const fs::path& set_folder, const fs::path& theme_root)
    : theme_root_(platform::place_of(theme_root)) {
    // Each set file is recorded twice, plain and with PACKED_SUFFIX appended, so a packed copy
    // such as Index.bin plus the suffix is caught too.
    auto add_file = [&](const fs::path& file) {
        set_files_.push_back(platform::place_of(file));
        fs::path packed = file;
        packed += PACKED_SUFFIX;
        set_files_.push_back(platform::place_of(packed));
    };
    add_file(set_folder / INDEX_FILE_NAME);
    // Every slot is recorded whether or not its folder exists, so with THEME_SLOTS slots
    // set_files_ holds 2 × (1 + THEME_SLOTS) places.
    for (int slot = 0; slot < THEME_SLOTS; ++slot) {
        add_file(set_folder / theme_number_text(slot) / THEME_FILE_NAME);
        theme_folders_.push_back(platform::place_of(theme_root / theme_number_text(slot)));
    }
}

bool SetPlaces::is_theme_root(const fs::path& folder) const {
    return platform::same_place(platform::place_of(folder), theme_root_);
}

Trespass SetPlaces::touched_by(const fs::path& output, bool find_pictures) const {
    // A place inside a theme folder wins over matching a set file.
    if (platform::enclosing_place(output, theme_folders_)) return Trespass::theme_folder;
    const platform::Place place = platform::place_of(output);
    for (const platform::Place& file : set_files_) {
        if (platform::same_place(place, file)) return Trespass::set_file;
    }
    // The tree walk runs last and only for an existing output, since it lists whole folders.
    if (find_pictures && place.exists && among_theme_files(place.identity)) return Trespass::picture;
    return Trespass::none;
}

// Whether a file below the existing theme folders is `file`. Each folder is
// listed once, however many links lead to it; what cannot be listed is
// passed over (the run itself reports it).
bool SetPlaces::among_theme_files(const platform::FileIdentity& file) const {
    platform::FileSystem& files = platform::file_system();
    std::set<std::pair<uint64_t, uint64_t>> listed;
    std::vector<fs::path> waiting;
    for (const platform::Place& folder : theme_folders_) {
        if (folder.exists) waiting.push_back(folder.path);
    }
    while (!waiting.empty()) {
        const fs::path folder = std::move(waiting.back());
        waiting.pop_back();
        platform::FileIdentity identity;
        if (!platform::file_identity(folder, identity)) continue;
        // Keyed by volume and index, a folder reached again through a link is not listed again, so
        // a link cycle still ends.
        if (!listed.emplace(identity.volume, identity.index).second) continue;
        std::vector<platform::FolderEntry> entries;
        Error unused;
        if (!files.list_entries(folder, entries, unused)) continue;
        for (const platform::FolderEntry& entry : entries) {
            const fs::path path = folder / entry.name;
            if (entry.is_folder) {
                waiting.push_back(path);
            } else if (platform::file_identity(path, identity) && identity == file) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace kopra
