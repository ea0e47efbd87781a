#include "packager/theme_files.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "common/bytes.h"
#include "platform/pending_file.h"

namespace kopra {

namespace fs = std::filesystem;

void make_file_header(std::span<uint8_t, FILE_HEADER_SIZE> header, std::string_view name,
                      uint32_t value) {
    std::fill(header.begin(), header.end(), uint8_t{0});
    std::memcpy(header.data(), name.data(), std::min(name.size(), FILE_NAME_LETTERS));
    if (name == INDEX_NAME) {
        store_le32(header.data() + HEADER_GROUP_COUNT_AT, value);
        store_le32(header.data() + HEADER_DIRECTORY_OFFSET_AT, GROUP_DIRECTORY_OFFSET);
    }
}

std::vector<uint8_t> alloc_group_directory(uint32_t count) {
    return std::vector<uint8_t>(static_cast<size_t>(count) * GROUP_DIRECTORY_ENTRY_SIZE,
                                INDEX_FILL_BYTE);
}

void make_end_marker(std::span<uint8_t, END_MARKER_SIZE + 1> marker, std::string_view name) {
    constexpr size_t prefix = sizeof(END_MARKER_PREFIX) - 1;
    static_assert(prefix + FILE_NAME_LETTERS == END_MARKER_SIZE);
    std::fill(marker.begin(), marker.end(), uint8_t{0});
    std::memcpy(marker.data(), END_MARKER_PREFIX, prefix);
    std::memcpy(marker.data() + prefix, name.data(), std::min(name.size(), FILE_NAME_LETTERS));
}

namespace {

// Copies at most `field` bytes of `name`; the rest of the field becomes zero.
// The byte behind the field is not touched.
void put_name(uint8_t* at, const std::string& name, size_t field) {
    const size_t n = std::min(name.size(), field);
    std::memcpy(at, name.data(), n);
    std::memset(at + n, 0, field - n);
}

bool refuse(Error& error, ErrorKind kind, std::string message, const fs::path& path = {}) {
    error = Error(kind, std::move(message), path.string());
    return false;
}

fs::path theme_folder(const fs::path& working_folder, int slot) {
    return working_folder / std::to_string(slot);
}

// Where every picture goes, computed before any file is created.
struct Layout {
    std::vector<int> slots;                     // present theme slots, ascending
    std::vector<std::vector<uint32_t>> spans;   // per group, per picture: the span size
    std::vector<uint32_t> group_data_offsets;   // per group, in every Theme.bin
    uint64_t index_size = 0;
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

// The span of picture `p` of group `g`: the largest of its images among the
// present themes.
uint64_t span_of(const std::array<GroupTable, THEME_SLOTS>& tables, const std::vector<int>& slots,
                 size_t g, size_t p, bool compress) {
    uint64_t span = 0;
    for (int t : slots) span = std::max<uint64_t>(span, tables[t].groups[g].pictures[p].image_size);
    if (!compress) {
        span = (span + UNCOMPRESSED_SPAN_MULTIPLE - 1) / UNCOMPRESSED_SPAN_MULTIPLE * UNCOMPRESSED_SPAN_MULTIPLE;
    }
    return span;
}

// Lays out the spans, the groups' data offsets and the index's size. Both
// files' sizes are summed in 64 bits and checked against the index's 32-bit
// fields.
bool lay_out_files(const std::array<GroupTable, THEME_SLOTS>& tables, bool compress,
                   const fs::path& working_folder, Layout& layout, Error& error) {
    const GroupTable& pattern = tables[0];
    uint64_t data = FILE_HEADER_SIZE;
    uint64_t index = FILE_HEADER_SIZE + uint64_t{GROUP_DIRECTORY_ENTRY_SIZE} * pattern.count();
    layout.spans.resize(pattern.groups.size());
    for (size_t g = 0; g < pattern.groups.size(); ++g) {
        layout.group_data_offsets.push_back(static_cast<uint32_t>(std::min<uint64_t>(data, UINT32_MAX)));
        const size_t n = pattern.groups[g].pictures.size();
        index += GROUP_RECORD_SIZE + uint64_t{PICTURE_ENTRY_SIZE} * n;
        layout.spans[g].resize(n);
        for (size_t p = 0; p < n; ++p) {
            const uint64_t span = span_of(tables, layout.slots, g, p, compress);
            data += span;
            if (data + END_MARKER_SIZE > THEME_FILE_SIZE_LIMIT) {
                return refuse(error, ErrorKind::limit,
                              "the theme files would reach 4 GiB, beyond the index's 32-bit offsets",
                              working_folder / INDEX_FILE_NAME);
            }
            layout.spans[g][p] = static_cast<uint32_t>(span);
        }
    }
    layout.index_size = index + END_MARKER_SIZE;
    if (layout.index_size > THEME_FILE_SIZE_LIMIT) {
        return refuse(error, ErrorKind::limit, "the index would reach 4 GiB",
                      working_folder / INDEX_FILE_NAME);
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

// The whole of Index.bin, built in memory.
std::vector<uint8_t> build_index(const GroupTable& pattern, const Layout& layout) {
    std::vector<uint8_t> out(static_cast<size_t>(layout.index_size), 0);
    make_file_header(std::span<uint8_t, FILE_HEADER_SIZE>(out.data(), FILE_HEADER_SIZE), INDEX_NAME,
                     pattern.count());
    std::vector<uint8_t> directory = alloc_group_directory(pattern.count());

    size_t record = FILE_HEADER_SIZE + directory.size();
    for (size_t g = 0; g < pattern.groups.size(); ++g) {
        const PictureGroup& group = pattern.groups[g];
        uint8_t* entry = directory.data() + g * GROUP_DIRECTORY_ENTRY_SIZE;
        put_name(entry, group.name, GROUP_NAME_FIELD);
        store_le32(entry + DIRECTORY_RECORD_OFFSET_AT, static_cast<uint32_t>(record));

        uint8_t* rec = out.data() + record;  // eight zero bytes at 8 stay zero
        store_le32(rec + RECORD_PICTURE_COUNT_AT, group.count());
        store_le32(rec + RECORD_DATA_OFFSET_AT, layout.group_data_offsets[g]);

        uint8_t* table = rec + GROUP_RECORD_SIZE;
        std::memset(table, INDEX_FILL_BYTE, PICTURE_ENTRY_SIZE * group.pictures.size());
        uint32_t offset = 0;
        for (size_t p = 0; p < group.pictures.size(); ++p) {
            uint8_t* pe = table + p * PICTURE_ENTRY_SIZE;
            put_name(pe, group.pictures[p].name, PICTURE_NAME_FIELD);
            store_le32(pe + PICTURE_OFFSET_AT, offset);
            store_le32(pe + PICTURE_SPAN_SIZE_AT, layout.spans[g][p]);
            offset += layout.spans[g][p];
        }
        record += GROUP_RECORD_SIZE + PICTURE_ENTRY_SIZE * group.pictures.size();
    }
    std::array<uint8_t, END_MARKER_SIZE + 1> marker;
    make_end_marker(marker, INDEX_NAME);
    std::memcpy(out.data() + record, marker.data(), END_MARKER_SIZE);
    std::copy(directory.begin(), directory.end(), out.begin() + GROUP_DIRECTORY_OFFSET);
    return out;
}

// A file being written and, when asked for, a copy of every byte written
// into it (the hand-off checks each packed file against it).
struct KeptFile {
    platform::PendingFile& file;
    std::vector<uint8_t>* copy = nullptr;

    bool write(const void* data, size_t size) {
        if (copy) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            copy->insert(copy->end(), bytes, bytes + size);
        }
        return file.write(data, size);
    }
    bool write(std::span<const uint8_t> bytes) { return write(bytes.data(), bytes.size()); }
};

// Writes `count` fill bytes from one constant block, never byte by byte.
bool write_fill(KeptFile& file, uint64_t count) {
    static const std::array<uint8_t, 4096> fill = [] {
        std::array<uint8_t, 4096> a;
        a.fill(SPAN_FILL_BYTE);
        return a;
    }();
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, fill.size()));
        if (!file.write(fill.data(), n)) return false;
        count -= n;
    }
    return true;
}

// Writes one theme's whole Theme.bin, every image straight from its Picture.
bool write_theme(KeptFile& file, const GroupTable& table, const Layout& layout) {
    if (file.copy) {
        uint64_t size = FILE_HEADER_SIZE + END_MARKER_SIZE;
        for (const auto& spans : layout.spans) {
            for (uint32_t span : spans) size += span;
        }
        file.copy->reserve(static_cast<size_t>(size));
    }
    std::array<uint8_t, FILE_HEADER_SIZE> header;
    make_file_header(header, THEME_NAME, 0);
    if (!file.write(header.data(), header.size())) return false;
    for (size_t g = 0; g < table.groups.size(); ++g) {
        const auto& pictures = table.groups[g].pictures;
        for (size_t p = 0; p < pictures.size(); ++p) {
            const Picture& picture = pictures[p];
            const auto image_header = picture.image_header();
            const auto body = picture.image_body().first(picture.image_size - PRI0_HEADER_SIZE);
            if (!file.write(image_header.data(), image_header.size()) || !file.write(body) ||
                !write_fill(file, uint64_t{layout.spans[g][p]} - picture.image_size)) {
                return false;
            }
        }
    }
    std::array<uint8_t, END_MARKER_SIZE + 1> marker;
    make_end_marker(marker, THEME_NAME);
    return file.write(marker.data(), END_MARKER_SIZE);
}

// A folder (or any other non-file) in a destination's place would make its
// rename fail after others are in place; it is refused before any file is
// created.
bool check_destinations_free(const std::vector<fs::path>& destinations, Error& error) {
    for (const fs::path& destination : destinations) {
        std::error_code ec;
        const fs::file_status status = fs::status(destination, ec);
        if (fs::exists(status) && !fs::is_regular_file(status)) {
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
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return refuse(error, ErrorKind::io, "cannot make the folder: " + ec.message(), folder);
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
        std::vector<uint8_t> bytes = build_index(tables[0], layout);
        if (!index.write(bytes) || !index.close()) return file_failed(index, error);
        if (kept) kept->push_back(std::move(bytes));
        for (auto& [t, file] : themes) {
            KeptFile out{file, kept ? &kept->emplace_back() : nullptr};
            if (!write_theme(out, tables[t], layout) || !file.close()) return file_failed(file, error);
        }
        return true;
    }

    // Renames in the same folder as the temporary files, the last step.
    bool commit(Error& error) {
        for (auto& [t, file] : themes) {
            if (!file.commit()) return file_failed(file, error);
        }
        if (!index.commit()) return file_failed(index, error);
        return true;
    }
};

}  // namespace

bool write_theme_files(const std::array<GroupTable, THEME_SLOTS>& tables,
                       const std::array<bool, THEME_SLOTS>& present, const fs::path& working_folder,
                       bool compress, Error& error, std::vector<std::vector<uint8_t>>* kept) {
    return write_theme_files(tables, present, working_folder, working_folder, compress, error, kept);
}

bool write_theme_files(const std::array<GroupTable, THEME_SLOTS>& tables,
                       const std::array<bool, THEME_SLOTS>& present, const fs::path& working_folder,
                       const fs::path& output_folder, bool compress, Error& error,
                       std::vector<std::vector<uint8_t>>* kept) {
    Layout layout;
    if (!plan(tables, present, working_folder, compress, layout, error)) return false;

    std::vector<fs::path> destinations{output_folder / INDEX_FILE_NAME};
    for (int t : layout.slots) destinations.push_back(theme_folder(output_folder, t) / THEME_FILE_NAME);
    if (!check_destinations_free(destinations, error)) return false;
    if (output_folder != working_folder && !make_output_folders(output_folder, layout.slots, error)) return false;

    PendingFiles files;
    return files.open(output_folder, layout.slots, error) && files.write(tables, layout, kept, error) &&
           files.commit(error);
}

}  // namespace kopra
