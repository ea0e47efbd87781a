#include "packager/theme_files.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "common/bytes.h"
#include "format/pri0.h"
#include "format/theme_set.h"
#include "packager/set_commit.h"
#include "platform/file_system.h"
#include "platform/pending_file.h"

namespace kopra {

namespace fs = std::filesystem;

namespace {

bool refuse(Error& error, ErrorKind kind, std::string message, const fs::path& path = {}) {
    error = Error(kind, std::move(message), path.string());
    return false;
}

// Where every picture goes, computed before any file is created.
struct Layout {
    std::vector<int> slots;  // present theme slots, ascending
    SetLayout set;
};

// Theme 0 is there, and every present theme has theme 0's groups with as
// many pictures in each.
bool check_themes_follow_pattern(const std::array<GroupTable, THEME_SLOTS>& tables,
                                 const std::vector<int>& slots, bool pattern_present,
                                 const fs::path& working_folder, Error& error) {
    if (!pattern_present) {
        return refuse(error, ErrorKind::format,
                      "theme 0 is absent: it is the pattern of every other theme and of the index",
                      theme_folder(working_folder, 0));
    }
    const GroupTable& pattern = tables[0];
    for (int t : slots) {
        const GroupTable& table = tables[t];
        const fs::path theme = theme_folder(working_folder, t);
        if (table.count() != pattern.count()) {
            return refuse(error, ErrorKind::format,
                          "theme has " + std::to_string(table.count()) + " picture groups, theme 0 has " +
                              std::to_string(pattern.count()),
                          theme);
        }
        for (size_t g = 0; g < pattern.groups.size(); ++g) {
            const PictureGroup& group = table.groups[g];
            if (group.count() != pattern.groups[g].count()) {
                return refuse(error, ErrorKind::format,
                              "group '" + pattern.groups[g].name + "' has " + std::to_string(group.count()) +
                                  " pictures, theme 0's has " + std::to_string(pattern.groups[g].count()),
                              theme);
            }
        }
    }
    return true;
}

// Lays out the spans, the groups' data offsets and the index's size from
// theme 0's names and every present theme's image sizes.
bool lay_out_files(const std::array<GroupTable, THEME_SLOTS>& tables, bool compress,
                   const fs::path& working_folder, Layout& layout, Error& error) {
    const GroupTable& pattern = tables[0];
    for (const PictureGroup& group : pattern.groups) {
        SetGroup& g = layout.set.groups.emplace_back();
        g.name = group.name;
        for (const Picture& picture : group.pictures) g.pictures.push_back({picture.name, 0, 0});
    }
    std::vector<std::vector<uint64_t>> sizes;
    for (int t : layout.slots) {
        std::vector<uint64_t>& mine = sizes.emplace_back();
        for (const PictureGroup& group : tables[t].groups) {
            for (const Picture& picture : group.pictures) mine.push_back(picture.image_size);
        }
    }
    if (!lay_out_set(layout.set, sizes, !compress, error)) {
        error.path = (working_folder / INDEX_FILE_NAME).string();
        error.offset.reset();
        return false;
    }
    return true;
}

// Every image holds the bytes its size promises.
bool check_images_complete(const std::array<GroupTable, THEME_SLOTS>& tables,
                           const std::vector<int>& slots, Error& error) {
    for (int t : slots) {
        for (const PictureGroup& group : tables[t].groups) {
            for (const Picture& picture : group.pictures) {
                if (std::holds_alternative<std::monostate>(picture.image) ||
                    picture.image_size < PRI0_HEADER_SIZE ||
                    picture.image_body().size() < picture.image_size - PRI0_HEADER_SIZE) {
                    return refuse(error, ErrorKind::format, "picture has no complete image",
                                  picture.path);
                }
            }
        }
    }
    return true;
}

// Checks that every present theme follows theme 0 one for one and that every
// image can be written, then lays the files out.
bool plan(const std::array<GroupTable, THEME_SLOTS>& tables, const std::array<bool, THEME_SLOTS>& present,
          const fs::path& working_folder, bool compress, Layout& layout, Error& error) {
    for (int t = 0; t < THEME_SLOTS; ++t) {
        if (present[t]) layout.slots.push_back(t);
    }
    return check_themes_follow_pattern(tables, layout.slots, present[0], working_folder, error) &&
           lay_out_files(tables, compress, working_folder, layout, error) &&
           check_images_complete(tables, layout.slots, error);
}

// A file being written and, when asked for, a copy of every byte written
// into it (the hand-off checks each packed file against it).
struct KeptFile {
    platform::PendingFile& file;
    std::vector<uint8_t>* copy = nullptr;

    bool write(std::span<const uint8_t> bytes) {
        if (copy) copy->insert(copy->end(), bytes.begin(), bytes.end());
        return file.write(bytes);
    }
};

// Writes one theme's whole Theme.bin, every image straight from its Picture.
template <class Sink>
bool write_theme(Sink& file, const GroupTable& table, const Layout& layout) {
    std::vector<const Picture*> pictures;
    pictures.reserve(layout.set.picture_count);
    for (const PictureGroup& group : table.groups) {
        for (const Picture& picture : group.pictures) pictures.push_back(&picture);
    }
    std::array<uint8_t, PRI0_HEADER_SIZE> header;
    const auto image = [&](size_t n) {
        const Picture& picture = *pictures[n];
        header = picture.image_header();
        return ThemeImage{header, picture.image_body().first(picture.image_size - PRI0_HEADER_SIZE)};
    };
    return encode_theme(layout.set, image, [&](std::span<const uint8_t> bytes) { return file.write(bytes); });
}

// A file built in memory, with the writing calls of a PendingFile.
struct MemorySink {
    std::vector<uint8_t> bytes;
    bool write(const void* data, size_t size) {
        const auto* from = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), from, from + size);
        return true;
    }
    bool write(std::span<const uint8_t> data) { return write(data.data(), data.size()); }
};

// A folder (or any other non-file) in a destination's place would make its
// rename fail after others are in place; it is refused before any file is
// created.
bool check_destinations_free(const std::vector<fs::path>& destinations, Error& error) {
    for (const fs::path& destination : destinations) {
        platform::FileStatus status;
        Error reason;
        if (platform::file_system().status(destination, status, reason) && status.exists && !status.is_file) {
            return refuse(error, ErrorKind::io, "is in the way: it is not a file", destination);
        }
    }
    return true;
}

// The output folder and its theme folders, made where they are missing.
bool make_output_folders(const fs::path& output_folder, const std::vector<int>& slots, Error& error) {
    std::vector<fs::path> folders{output_folder};
    for (int t : slots) folders.push_back(theme_folder(output_folder, t));
    for (const fs::path& folder : folders) {
        Error reason;
        if (!platform::file_system().make_folders(folder, reason)) {
            return refuse(error, ErrorKind::io, "cannot make the folder: " + reason.message, folder);
        }
    }
    return true;
}

// A step of `file` that failed, named with the system's reason.
bool file_failed(const platform::PendingFile& file, Error& error) {
    return refuse(error, ErrorKind::io,
                  file.failure().empty() ? std::string("cannot write the file") : file.failure(),
                  file.destination());
}

// The new files, each under a temporary name beside its destination until
// it is committed; one that is not committed removes its temporary file
// when it goes, so an earlier run's files stay as they are until all new
// ones are complete.
struct PendingFiles {
    platform::PendingFile index;
    std::vector<std::pair<int, platform::PendingFile>> themes;  // in slot order

    bool open(const fs::path& working_folder, const std::vector<int>& slots, Error& error) {
        if (!index.open(working_folder / INDEX_FILE_NAME)) return file_failed(index, error);
        themes.reserve(slots.size());
        for (int t : slots) {
            platform::PendingFile& file = themes.emplace_back(t, platform::PendingFile()).second;
            if (!file.open(theme_folder(working_folder, t) / THEME_FILE_NAME)) return file_failed(file, error);
        }
        return true;
    }

    // Each file is closed as soon as it is written, so that its buffered
    // bytes reach the disk before the next file's: when the disk fills, the
    // file that could not be written is the one named.
    // With `kept`, each file's bytes are appended to it, the index first.
    bool write(const std::array<GroupTable, THEME_SLOTS>& tables, const Layout& layout,
               std::vector<std::vector<uint8_t>>* kept, Error& error) {
        std::vector<uint8_t> bytes = encode_index(layout.set);
        if (!index.write(bytes) || !index.close()) return file_failed(index, error);
        if (kept) kept->push_back(std::move(bytes));
        for (auto& [t, file] : themes) {
            KeptFile out{file, kept ? &kept->emplace_back() : nullptr};
            if (out.copy) out.copy->reserve(static_cast<size_t>(layout.set.theme_size));
            if (!write_theme(out, tables[t], layout) || !file.close()) return file_failed(file, error);
        }
        return true;
    }

    // The renames into place, in the same folders as the temporary files:
    // the last step, all together with the earlier set's removal.
    // Files that are to be packed need not be durable until the packer
    // is done with them: the commit's finish makes those that stay durable.
    bool commit(SetCommit& commit, bool to_be_packed, Error& error) {
        std::vector<platform::PendingFile*> files;
        for (auto& [t, file] : themes) files.push_back(&file);
        files.push_back(&index);
        return commit.replace(files, !to_be_packed, error);
    }
};

}  // namespace

bool write_theme_files(const std::array<GroupTable, THEME_SLOTS>& tables,
                       const std::array<bool, THEME_SLOTS>& present, const fs::path& working_folder,
                       bool compress, Error& error, std::vector<std::vector<uint8_t>>* kept) {
    SetCommit commit(working_folder, present);
    std::vector<Error> notes;
    return write_theme_files(tables, present, working_folder, working_folder, compress, commit, error, kept) &&
           commit.finish(notes, error);
}

bool write_theme_files(const std::array<GroupTable, THEME_SLOTS>& tables,
                       const std::array<bool, THEME_SLOTS>& present, const fs::path& working_folder,
                       const fs::path& output_folder, bool compress, SetCommit& commit, Error& error,
                       std::vector<std::vector<uint8_t>>* kept) {
    Layout layout;
    if (!plan(tables, present, working_folder, compress, layout, error)) return false;

    std::vector<fs::path> destinations{output_folder / INDEX_FILE_NAME};
    for (int t : layout.slots) destinations.push_back(theme_folder(output_folder, t) / THEME_FILE_NAME);
    if (!check_destinations_free(destinations, error)) return false;
    if (output_folder != working_folder && !make_output_folders(output_folder, layout.slots, error)) return false;

    PendingFiles files;
    return files.open(output_folder, layout.slots, error) && files.write(tables, layout, kept, error) &&
           files.commit(commit, kept != nullptr, error);
}

bool build_theme_files(const std::array<GroupTable, THEME_SLOTS>& tables,
                       const std::array<bool, THEME_SLOTS>& present, const fs::path& working_folder,
                       bool compress, const BuiltFileVisitor& visit, Error& error) {
    Layout layout;
    if (!plan(tables, present, working_folder, compress, layout, error)) return false;
    const std::vector<uint64_t> starts = part_starts(layout.set);
    const std::vector<uint8_t> index = encode_index(layout.set);
    if (!visit(-1, index, {}, error)) return false;
    for (int t : layout.slots) {
        MemorySink sink;
        sink.bytes.reserve(static_cast<size_t>(layout.set.theme_size));
        write_theme(sink, tables[t], layout);
        if (!visit(t, sink.bytes, starts, error)) return false;
    }
    return true;
}

}  // namespace kopra
