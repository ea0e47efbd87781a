#include "viewer/index_file.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "format/theme_files.h"

namespace kopra::viewer {

namespace {

bool header_name_is(std::span<const uint8_t> bytes, const char* name) {
    uint8_t expected[HEADER_NAME_BYTES] = {};
    std::memcpy(expected, name, std::strlen(name));
    return std::equal(expected, expected + HEADER_NAME_BYTES, bytes.begin());
}

// Reads an Index.bin part by part: the header, then each group's directory
// entry, record and picture entries, then the end marker. Each step returns
// false with the error set at the first fault; a step reads only what the
// steps before it have shown to lie inside the file.
class IndexReader {
public:
    IndexReader(std::span<const uint8_t> bytes, const std::string& file, Error& error)
        : bytes_(bytes), in_(bytes), file_(file), error_(error) {}

    // The header, and that the group directory fits before the end marker.
    bool header(uint32_t& group_count) {
        const uint64_t size = bytes_.size();
        if (size < FILE_HEADER_SIZE + END_MARKER_SIZE) {
            return fail(size, "too short for an index file (" + std::to_string(size) + " bytes)");
        }
        if (!header_name_is(bytes_, INDEX_NAME)) return fail(0, "not an index file (magic)");
        uint32_t directory_offset = 0;
        if (!field(HEADER_GROUP_COUNT_AT, group_count) || !field(HEADER_DIRECTORY_OFFSET_AT, directory_offset)) {
            return false;
        }
        if (directory_offset != GROUP_DIRECTORY_OFFSET) {
            return fail(HEADER_DIRECTORY_OFFSET_AT, "group directory offset " + std::to_string(directory_offset) +
                                                        ", not " + std::to_string(GROUP_DIRECTORY_OFFSET));
        }
        if (group_count == 0) return fail(HEADER_GROUP_COUNT_AT, "the index holds no groups");
        if (directory_end(group_count) + END_MARKER_SIZE > size) {
            return fail(HEADER_GROUP_COUNT_AT,
                        std::to_string(group_count) + " groups do not fit in " + std::to_string(size) + " bytes");
        }
        return true;
    }

    // Group `g` (from 0): its directory entry, which must point at `record`,
    // and its record and picture entries there, whose pictures must begin at
    // the group data offset `data`. Moves both past the group.
    bool group(uint32_t g, uint64_t& record, uint64_t& data, IndexGroup& group) {
        const std::string label = "group " + std::to_string(g + 1) + ": ";
        uint32_t count = 0;
        uint64_t spans = 0;
        if (!directory_entry(g, record, label, group) || !group_record(record, data, label, group, count) ||
            !picture_entries(record + GROUP_RECORD_SIZE, label, group, spans)) {
            return false;
        }
        data += spans;
        if (data > UINT32_MAX) return fail(record, label + "its pictures end past 4 GiB, where no offset can reach");
        record += GROUP_RECORD_SIZE + uint64_t{count} * PICTURE_ENTRY_SIZE;
        return true;
    }

    // "EndOfIndex" at `end`, the end of the last group, and nothing after it.
    bool end_marker(uint64_t end) {
        if (std::memcmp(bytes_.data() + end, INDEX_END_MARKER, END_MARKER_SIZE) != 0) {
            return fail(end, "no \"EndOfIndex\" behind the last picture entry");
        }
        const uint64_t after = end + END_MARKER_SIZE;
        if (after != bytes_.size()) {
            return fail(after, std::to_string(bytes_.size() - after) + " bytes after \"EndOfIndex\"");
        }
        return true;
    }

    static uint64_t directory_end(uint32_t group_count) {
        return FILE_HEADER_SIZE + uint64_t{group_count} * GROUP_DIRECTORY_ENTRY_SIZE;
    }

private:
    bool fail(uint64_t offset, const std::string& what) {
        error_ = fault_at(file_, offset, what);
        return false;
    }

    // A 32-bit field at `at`. The steps check their lengths before reading,
    // so a field past the end is a fault of this reader's, reported all the same.
    bool field(uint64_t at, uint32_t& value) {
        if (at > SIZE_MAX || !in_.u32_at(static_cast<size_t>(at), value)) {
            return fail(at, "a field runs past the end of the file");
        }
        return true;
    }

    // The name field of `width` bytes at `at`: the bytes up to the first
    // zero, with only zeros after it.
    //
    // Names are taken as KOPRA writes them: group names are folder
    // names and picture names file names, cut to their fields, so any byte
    // but zero and '/' may be in them (a tab, a newline, a backslash). What
    // no folder or file can be called is refused: an empty name, "." and
    // "..", and a '/'.
    bool name_field(uint64_t at, size_t width, const std::string& label, std::string& name) {
        const auto field = bytes_.subspan(static_cast<size_t>(at), width);
        const auto end = std::find(field.begin(), field.end(), uint8_t{0});
        name.assign(field.begin(), end);
        if (name.empty()) return fail(at, label + "empty name");
        if (std::any_of(end, field.end(), [](uint8_t b) { return b != 0; })) {
            return fail(at, label + "name field holds bytes after its terminating zero");
        }
        if (name == "." || name == ".." || name.find('/') != std::string::npos) {
            return fail(at, label + "name \"" + name + "\" cannot be the name of a folder or file");
        }
        return true;
    }

    bool directory_entry(uint32_t g, uint64_t record, const std::string& label, IndexGroup& group) {
        const uint64_t entry = FILE_HEADER_SIZE + uint64_t{g} * GROUP_DIRECTORY_ENTRY_SIZE;
        if (!name_field(entry, GROUP_NAME_FIELD, label, group.name)) return false;
        if (bytes_[entry + DIRECTORY_FILL_AT] != INDEX_FILL_BYTE) {
            return fail(entry + DIRECTORY_FILL_AT, label + "directory entry's byte 11 is not 0x02");
        }
        if (!field(entry + DIRECTORY_RECORD_OFFSET_AT, group.record_offset)) return false;
        if (group.record_offset != record) {
            return fail(entry + DIRECTORY_RECORD_OFFSET_AT, label + "record offset " + std::to_string(group.record_offset) +
                                                                " where the record lies at " + std::to_string(record));
        }
        return true;
    }

    // The record at `record`, and that its `count` picture entries fit
    // before the end marker.
    bool group_record(uint64_t record, uint64_t data, const std::string& label, IndexGroup& group, uint32_t& count) {
        if (!in_.has(record, GROUP_RECORD_SIZE + END_MARKER_SIZE)) {
            return fail(record, label + "the record runs past the end of the file");
        }
        if (!field(record + RECORD_PICTURE_COUNT_AT, count) || !field(record + RECORD_DATA_OFFSET_AT, group.data_offset)) {
            return false;
        }
        if (count == 0) return fail(record, label + "the group holds no pictures");
        if (!in_.has(record + GROUP_RECORD_SIZE, uint64_t{count} * PICTURE_ENTRY_SIZE + END_MARKER_SIZE)) {
            return fail(record, label + std::to_string(count) + " picture entries run past the end of the file");
        }
        if (group.data_offset != data) {
            return fail(record + RECORD_DATA_OFFSET_AT, label + "group data offset " + std::to_string(group.data_offset) +
                                                            " where its pictures begin at " + std::to_string(data));
        }
        for (uint64_t at = record + RECORD_ZEROS_AT; at < record + GROUP_RECORD_SIZE; ++at) {
            if (bytes_[at] != 0) return fail(at, label + "the record's last eight bytes are not zero");
        }
        group.pictures.resize(count);
        return true;
    }

    // The group's picture entries from `first` on; `spans` gets the sum of
    // their spans.
    bool picture_entries(uint64_t first, const std::string& label, IndexGroup& group, uint64_t& spans) {
        for (size_t p = 0; p < group.pictures.size(); ++p) {
            IndexPicture& picture = group.pictures[p];
            const uint64_t at = first + uint64_t{p} * PICTURE_ENTRY_SIZE;
            const std::string where = label + "picture " + std::to_string(p + 1) + ": ";
            if (!name_field(at, PICTURE_NAME_FIELD, where, picture.name)) return false;
            if (bytes_[at + PICTURE_FILL_AT] != INDEX_FILL_BYTE) {
                return fail(at + PICTURE_FILL_AT, where + "entry's byte 39 is not 0x02");
            }
            if (!field(at + PICTURE_OFFSET_AT, picture.offset) || !field(at + PICTURE_SPAN_SIZE_AT, picture.span)) {
                return false;
            }
            if (picture.offset != spans) {
                return fail(at + PICTURE_OFFSET_AT, where + "offset " + std::to_string(picture.offset) +
                                                        " where its span begins at " + std::to_string(spans));
            }
            if (picture.span < SPAN_SIZE_MIN || picture.span % SPAN_ALIGNMENT != 0) {
                return fail(at + PICTURE_SPAN_SIZE_AT, where + "span size " + std::to_string(picture.span) +
                                                           " is not a multiple of 4 of at least 16");
            }
            spans += picture.span;
        }
        return true;
    }

    std::span<const uint8_t> bytes_;
    ByteReader in_;
    const std::string& file_;
    Error& error_;
};

}  // namespace

Error fault_at(const std::string& file, uint64_t offset, const std::string& what) {
    Error error(ErrorKind::format, "at offset " + std::to_string(offset) + ": " + what, file);
    error.offset = offset;
    return error;
}

bool read_index(std::span<const uint8_t> bytes, const std::string& file, IndexFile& index, Error& error) {
    index = IndexFile{};
    IndexReader reader(bytes, file, error);
    uint32_t group_count = 0;
    if (!reader.header(group_count)) return false;
    index.groups.resize(group_count);
    uint64_t record = IndexReader::directory_end(group_count);  // the next group's record
    uint64_t data = FILE_HEADER_SIZE;                          // the next group's data offset
    for (uint32_t g = 0; g < group_count; ++g) {
        if (!reader.group(g, record, data, index.groups[g])) return false;
        index.picture_count += index.groups[g].pictures.size();
    }
    if (!reader.end_marker(record)) return false;
    index.theme_size = data + END_MARKER_SIZE;
    return true;
}

bool check_theme_frame(std::span<const uint8_t> bytes, const IndexFile& index,
                       const std::string& file, Error& error) {
    auto fail = [&](uint64_t offset, const std::string& what) {
        error = fault_at(file, offset, what);
        return false;
    };
    const uint64_t size = bytes.size();
    if (size < FILE_HEADER_SIZE) {
        return fail(size, "too short for a theme file (" + std::to_string(size) + " bytes)");
    }
    if (!header_name_is(bytes, THEME_NAME)) return fail(0, "not a theme file (magic)");
    for (size_t i = THEME_HEADER_ZEROS_AT; i < FILE_HEADER_SIZE; ++i) {
        if (bytes[i] != 0) return fail(i, "header bytes 8 to 15 are not zero");
    }
    if (size != index.theme_size) {
        return fail(std::min(size, index.theme_size),
                    "the file has " + std::to_string(size) + " bytes where the index needs " +
                        std::to_string(index.theme_size));
    }
    const uint64_t marker = index.theme_size - END_MARKER_SIZE;
    if (std::memcmp(bytes.data() + marker, THEME_END_MARKER, END_MARKER_SIZE) != 0) {
        return fail(marker, "no \"EndOfTheme\" behind the last span");
    }
    return true;
}

}  // namespace kopra::viewer
