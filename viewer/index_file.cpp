#include "viewer/index_file.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "format/theme_files.h"

namespace kopra::viewer {

namespace {

// Bytes 0 to 6 of each file header: the name and two zero bytes.
constexpr size_t HEADER_NAME_BYTES = 7;

bool fail(Error& error, const std::string& file, uint64_t offset, const std::string& what) {
    error = fault_at(file, offset, what);
    return false;
}

bool header_name_is(std::span<const uint8_t> bytes, const char* name) {
    uint8_t expected[HEADER_NAME_BYTES] = {};
    std::memcpy(expected, name, std::strlen(name));
    return std::equal(expected, expected + HEADER_NAME_BYTES, bytes.begin());
}

// Reads a fixed-width name field: the bytes up to the first zero, with only
// zeros after it. False with `what` set on a fault.
//
// Names are taken as the packager writes them: group names are folder names
// and picture names file names, cut to their fields, so any byte but zero
// and '/' may be in them (a tab, a newline, a backslash). What no folder or
// file can be called is refused: an empty name, "." and "..", and a '/'.
bool read_name(std::span<const uint8_t> field, std::string& name, std::string& what) {
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    name.assign(end - field.begin() == 0 ? "" : reinterpret_cast<const char*>(field.data()),
                static_cast<size_t>(end - field.begin()));
    if (name.empty()) {
        what = "empty name";
        return false;
    }
    if (std::any_of(end, field.end(), [](uint8_t b) { return b != 0; })) {
        what = "name field holds bytes after its terminating zero";
        return false;
    }
    if (name == "." || name == ".." || name.find('/') != std::string::npos) {
        what = "name \"" + name + "\" cannot be the name of a folder or file";
        return false;
    }
    return true;
}

}  // namespace

Error fault_at(const std::string& file, uint64_t offset, const std::string& what) {
    return Error(ErrorKind::format, "at offset " + std::to_string(offset) + ": " + what, file);
}

bool read_index(std::span<const uint8_t> bytes, const std::string& file, IndexFile& index,
                Error& error) {
    index = IndexFile{};
    ByteReader in(bytes);
    const uint64_t size = bytes.size();
    if (size < FILE_HEADER_SIZE + END_MARKER_SIZE) {
        return fail(error, file, size, "too short for an index file (" + std::to_string(size) + " bytes)");
    }
    if (!header_name_is(bytes, INDEX_NAME)) return fail(error, file, 0, "not an index file (magic)");
    uint32_t group_count = 0;
    uint32_t directory_offset = 0;
    in.u32_at(8, group_count);
    in.u32_at(12, directory_offset);
    if (directory_offset != GROUP_DIRECTORY_OFFSET) {
        return fail(error, file, 12, "group directory offset " + std::to_string(directory_offset) + ", not 16");
    }
    if (group_count == 0) return fail(error, file, 8, "the index holds no groups");
    // The directory alone must fit before the end marker.
    if (FILE_HEADER_SIZE + uint64_t{group_count} * GROUP_DIRECTORY_ENTRY_SIZE + END_MARKER_SIZE > size) {
        return fail(error, file, 8, std::to_string(group_count) + " groups do not fit in " +
                                        std::to_string(size) + " bytes");
    }

    index.groups.resize(group_count);
    uint64_t record = FILE_HEADER_SIZE + uint64_t{group_count} * GROUP_DIRECTORY_ENTRY_SIZE;
    uint64_t data = FILE_HEADER_SIZE;  // the group data offset of the next group
    std::string what;
    for (uint32_t g = 0; g < group_count; ++g) {
        IndexGroup& group = index.groups[g];
        const size_t entry = FILE_HEADER_SIZE + size_t{g} * GROUP_DIRECTORY_ENTRY_SIZE;
        const std::string label = "group " + std::to_string(g + 1) + ": ";
        if (!read_name(bytes.subspan(entry, GROUP_NAME_FIELD), group.name, what)) {
            return fail(error, file, entry, label + what);
        }
        if (bytes[entry + GROUP_NAME_FIELD] != INDEX_FILL_BYTE) {
            return fail(error, file, entry + GROUP_NAME_FIELD, label + "directory entry's byte 11 is not 0x02");
        }
        in.u32_at(entry + 12, group.record_offset);
        if (group.record_offset != record) {
            return fail(error, file, entry + 12, label + "record offset " + std::to_string(group.record_offset) +
                                                     " where the record lies at " + std::to_string(record));
        }
        // The record itself.
        if (!in.has(record, GROUP_RECORD_SIZE + END_MARKER_SIZE)) {
            return fail(error, file, record, label + "the record runs past the end of the file");
        }
        uint32_t count = 0;
        in.u32_at(record, count);
        in.u32_at(record + 4, group.data_offset);
        if (count == 0) return fail(error, file, record, label + "the group holds no pictures");
        if (!in.has(record + GROUP_RECORD_SIZE, uint64_t{count} * PICTURE_ENTRY_SIZE + END_MARKER_SIZE)) {
            return fail(error, file, record, label + std::to_string(count) +
                                                 " picture entries run past the end of the file");
        }
        if (group.data_offset != data) {
            return fail(error, file, record + 4, label + "group data offset " + std::to_string(group.data_offset) +
                                                     " where its pictures begin at " + std::to_string(data));
        }
        for (size_t i = 8; i < GROUP_RECORD_SIZE; ++i) {
            if (bytes[record + i] != 0) return fail(error, file, record + i, label + "the record's last eight bytes are not zero");
        }
        // Its picture entries.
        group.pictures.resize(count);
        uint64_t offset = 0;
        for (uint32_t p = 0; p < count; ++p) {
            IndexPicture& picture = group.pictures[p];
            const size_t at = static_cast<size_t>(record + GROUP_RECORD_SIZE + uint64_t{p} * PICTURE_ENTRY_SIZE);
            const std::string where = label + "picture " + std::to_string(p + 1) + ": ";
            if (!read_name(bytes.subspan(at, PICTURE_NAME_FIELD), picture.name, what)) {
                return fail(error, file, at, where + what);
            }
            if (bytes[at + PICTURE_NAME_FIELD] != INDEX_FILL_BYTE) {
                return fail(error, file, at + PICTURE_NAME_FIELD, where + "entry's byte 39 is not 0x02");
            }
            in.u32_at(at + 40, picture.offset);
            in.u32_at(at + 44, picture.span);
            if (picture.offset != offset) {
                return fail(error, file, at + 40, where + "offset " + std::to_string(picture.offset) +
                                                      " where its span begins at " + std::to_string(offset));
            }
            if (picture.span < FILE_HEADER_SIZE || picture.span % 4 != 0) {
                return fail(error, file, at + 44, where + "span size " + std::to_string(picture.span) +
                                                      " is not a multiple of 4 of at least 16");
            }
            offset += picture.span;
        }
        data += offset;
        if (data > UINT32_MAX) {
            return fail(error, file, record, label + "its pictures end past 4 GiB, where no offset can reach");
        }
        record += GROUP_RECORD_SIZE + uint64_t{count} * PICTURE_ENTRY_SIZE;
        index.picture_count += count;
    }
    if (std::memcmp(bytes.data() + record, INDEX_END_MARKER, END_MARKER_SIZE) != 0) {
        return fail(error, file, record, "no \"EndOfIndex\" behind the last picture entry");
    }
    if (record + END_MARKER_SIZE != size) {
        return fail(error, file, record + END_MARKER_SIZE,
                    std::to_string(size - record - END_MARKER_SIZE) + " bytes after \"EndOfIndex\"");
    }
    index.theme_size = data + END_MARKER_SIZE;
    return true;
}

bool check_theme_frame(std::span<const uint8_t> bytes, const IndexFile& index,
                       const std::string& file, Error& error) {
    const uint64_t size = bytes.size();
    if (size < FILE_HEADER_SIZE) {
        return fail(error, file, size, "too short for a theme file (" + std::to_string(size) + " bytes)");
    }
    if (!header_name_is(bytes, THEME_NAME)) return fail(error, file, 0, "not a theme file (magic)");
    for (size_t i = 8; i < FILE_HEADER_SIZE; ++i) {
        if (bytes[i] != 0) return fail(error, file, i, "header bytes 8 to 15 are not zero");
    }
    if (size != index.theme_size) {
        return fail(error, file, std::min(size, index.theme_size),
                    "the file has " + std::to_string(size) + " bytes where the index needs " +
                        std::to_string(index.theme_size));
    }
    const uint64_t marker = index.theme_size - END_MARKER_SIZE;
    if (std::memcmp(bytes.data() + marker, THEME_END_MARKER, END_MARKER_SIZE) != 0) {
        return fail(error, file, marker, "no \"EndOfTheme\" behind the last span");
    }
    return true;
}

}  // namespace kopra::viewer
