#include "format/theme_set.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "format/pri0.h"

namespace kopra {

namespace {

bool fault(Error& error, uint64_t offset, std::string what, ErrorKind kind = ErrorKind::format) {
    error = Error(kind, std::move(what));
    error.offset = offset;
    return false;
}

std::array<uint8_t, FILE_HEADER_SIZE> file_header(const char* name) {
    std::array<uint8_t, FILE_HEADER_SIZE> header{};
    std::memcpy(header.data(), name, std::min(std::strlen(name), FILE_NAME_LETTERS));
    return header;
}

// Copies at most `field` bytes of `name`; the rest of the field becomes zero.
// The byte behind the field is not touched.
void put_name(uint8_t* at, const std::string& name, size_t field) {
    const size_t n = std::min(name.size(), field);
    std::memcpy(at, name.data(), n);
    std::memset(at + n, 0, field - n);
}

bool header_name_is(std::span<const uint8_t> bytes, const char* name) {
    uint8_t expected[HEADER_NAME_BYTES] = {};
    std::memcpy(expected, name, std::strlen(name));
    return std::equal(expected, expected + HEADER_NAME_BYTES, bytes.begin());
}

}  // namespace

// --- Writing -------------------------------------------------------------

std::array<uint8_t, FILE_HEADER_SIZE> index_header(uint32_t group_count) {
    auto header = file_header(INDEX_NAME);
    store_le32(header.data() + HEADER_GROUP_COUNT_AT, group_count);
    store_le32(header.data() + HEADER_DIRECTORY_OFFSET_AT, GROUP_DIRECTORY_OFFSET);
    return header;
}

std::array<uint8_t, FILE_HEADER_SIZE> theme_header() { return file_header(THEME_NAME); }

bool lay_out_set(SetLayout& layout, std::span<const std::vector<uint64_t>> image_sizes, bool uncompressed,
                 Error& error) {
    uint64_t data = FILE_HEADER_SIZE;
    uint64_t index = FILE_HEADER_SIZE + uint64_t{GROUP_DIRECTORY_ENTRY_SIZE} * layout.groups.size();
    size_t n = 0;  // the picture's number in group order
    for (SetGroup& group : layout.groups) {
        group.record_offset = static_cast<uint32_t>(std::min<uint64_t>(index, UINT32_MAX));
        group.data_offset = static_cast<uint32_t>(std::min<uint64_t>(data, UINT32_MAX));
        index += GROUP_RECORD_SIZE + uint64_t{PICTURE_ENTRY_SIZE} * group.pictures.size();
        uint32_t offset = 0;
        for (SetPicture& picture : group.pictures) {
            uint64_t span = 0;
            for (const std::vector<uint64_t>& sizes : image_sizes) span = std::max(span, sizes[n]);
            if (uncompressed) {
                span = (span + UNCOMPRESSED_SPAN_MULTIPLE - 1) / UNCOMPRESSED_SPAN_MULTIPLE *
                       UNCOMPRESSED_SPAN_MULTIPLE;
            }
            data += span;
            if (data + END_MARKER_SIZE > THEME_FILE_SIZE_LIMIT) {
                return fault(error, 0, "the theme files would reach 4 GiB, beyond the index's 32-bit offsets",
                             ErrorKind::limit);
            }
            picture.span = static_cast<uint32_t>(span);
            picture.offset = offset;
            offset += picture.span;
            ++n;
        }
    }
    layout.picture_count = n;
    layout.theme_size = data + END_MARKER_SIZE;
    layout.index_size = index + END_MARKER_SIZE;
    if (layout.index_size > THEME_FILE_SIZE_LIMIT) {
        return fault(error, 0, "the index would reach 4 GiB", ErrorKind::limit);
    }
    return true;
}

std::vector<uint8_t> encode_index(const SetLayout& layout) {
    std::vector<uint8_t> out(static_cast<size_t>(layout.index_size), 0);
    const auto header = index_header(static_cast<uint32_t>(layout.groups.size()));
    std::copy(header.begin(), header.end(), out.begin());
    for (size_t g = 0; g < layout.groups.size(); ++g) {
        const SetGroup& group = layout.groups[g];
        uint8_t* entry = out.data() + GROUP_DIRECTORY_OFFSET + g * GROUP_DIRECTORY_ENTRY_SIZE;
        put_name(entry, group.name, GROUP_NAME_FIELD);
        entry[DIRECTORY_FILL_AT] = INDEX_FILL_BYTE;
        store_le32(entry + DIRECTORY_RECORD_OFFSET_AT, group.record_offset);

        uint8_t* record = out.data() + group.record_offset;  // its eight zero bytes stay zero
        store_le32(record + RECORD_PICTURE_COUNT_AT, static_cast<uint32_t>(group.pictures.size()));
        store_le32(record + RECORD_DATA_OFFSET_AT, group.data_offset);
        for (size_t p = 0; p < group.pictures.size(); ++p) {
            const SetPicture& picture = group.pictures[p];
            uint8_t* pe = record + GROUP_RECORD_SIZE + p * PICTURE_ENTRY_SIZE;
            put_name(pe, picture.name, PICTURE_NAME_FIELD);
            pe[PICTURE_FILL_AT] = INDEX_FILL_BYTE;
            store_le32(pe + PICTURE_OFFSET_AT, picture.offset);
            store_le32(pe + PICTURE_SPAN_SIZE_AT, picture.span);
        }
    }
    std::memcpy(out.data() + out.size() - END_MARKER_SIZE, INDEX_END_MARKER, END_MARKER_SIZE);
    return out;
}

bool encode_theme(const SetLayout& layout, const std::function<ThemeImage(size_t)>& image, const ByteSink& sink) {
    // Fill is written from one constant block, never byte by byte.
    static const std::array<uint8_t, 4096> fill = [] {
        std::array<uint8_t, 4096> a;
        a.fill(SPAN_FILL_BYTE);
        return a;
    }();
    const auto header = theme_header();
    if (!sink(header)) return false;
    size_t n = 0;
    for (const SetGroup& group : layout.groups) {
        for (const SetPicture& picture : group.pictures) {
            const ThemeImage img = image(n++);
            if (!sink(img.header) || !sink(img.body)) return false;
            for (uint64_t left = picture.span - img.header.size() - img.body.size(); left > 0;) {
                const size_t k = static_cast<size_t>(std::min<uint64_t>(left, fill.size()));
                if (!sink(std::span<const uint8_t>(fill.data(), k))) return false;
                left -= k;
            }
        }
    }
    return sink(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(THEME_END_MARKER), END_MARKER_SIZE));
}

// --- Reading -------------------------------------------------------------

namespace {

// Reads an Index.bin part by part: the header, then each group's directory
// entry, record and picture entries, then the end marker. Each step returns
// false with the error set at the first fault; a step reads only what the
// steps before it have shown to lie inside the file.
class IndexReader {
public:
    IndexReader(std::span<const uint8_t> bytes, Error& error) : bytes_(bytes), in_(bytes), error_(error) {}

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
    bool group(uint32_t g, uint64_t& record, uint64_t& data, SetGroup& group) {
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
    bool fail(uint64_t offset, const std::string& what) { return fault(error_, offset, what); }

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
    // Names are taken as the packager writes them: group names are folder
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

    bool directory_entry(uint32_t g, uint64_t record, const std::string& label, SetGroup& group) {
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
    bool group_record(uint64_t record, uint64_t data, const std::string& label, SetGroup& group, uint32_t& count) {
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
    bool picture_entries(uint64_t first, const std::string& label, SetGroup& group, uint64_t& spans) {
        for (size_t p = 0; p < group.pictures.size(); ++p) {
            SetPicture& picture = group.pictures[p];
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
    Error& error_;
};

}  // namespace

bool decode_index(std::span<const uint8_t> bytes, SetLayout& layout, Error& error) {
    layout = SetLayout{};
    IndexReader reader(bytes, error);
    uint32_t group_count = 0;
    if (!reader.header(group_count)) return false;
    layout.groups.resize(group_count);
    uint64_t record = IndexReader::directory_end(group_count);  // the next group's record
    uint64_t data = FILE_HEADER_SIZE;                          // the next group's data offset
    for (uint32_t g = 0; g < group_count; ++g) {
        if (!reader.group(g, record, data, layout.groups[g])) return false;
        layout.picture_count += layout.groups[g].pictures.size();
    }
    if (!reader.end_marker(record)) return false;
    layout.theme_size = data + END_MARKER_SIZE;
    layout.index_size = bytes.size();
    return true;
}

bool check_theme_frame(std::span<const uint8_t> bytes, const SetLayout& layout, Error& error) {
    const uint64_t size = bytes.size();
    if (size < FILE_HEADER_SIZE) {
        return fault(error, size, "too short for a theme file (" + std::to_string(size) + " bytes)");
    }
    if (!header_name_is(bytes, THEME_NAME)) return fault(error, 0, "not a theme file (magic)");
    for (size_t i = THEME_HEADER_ZEROS_AT; i < FILE_HEADER_SIZE; ++i) {
        if (bytes[i] != 0) return fault(error, i, "header bytes 8 to 15 are not zero");
    }
    if (size != layout.theme_size) {
        return fault(error, std::min(size, layout.theme_size),
                     "the file has " + std::to_string(size) + " bytes where the index needs " +
                         std::to_string(layout.theme_size));
    }
    const uint64_t marker = layout.theme_size - END_MARKER_SIZE;
    if (std::memcmp(bytes.data() + marker, THEME_END_MARKER, END_MARKER_SIZE) != 0) {
        return fault(error, marker, "no \"EndOfTheme\" behind the last span");
    }
    return true;
}

bool check_span(std::span<const uint8_t> span, DecodedImage& image, Error& error, DecodeOutput output) {
    // Only RLE4 images and PRI0 images of depth 16 have a place in a theme
    // file; any other kind is refused from its header, before anything is
    // decoded or allocated for it.
    ImageHeader header;
    if (read_image_header(span, header, error)) {
        const bool placed = header.kind == ImageKind::rle4 ||
                            (header.kind == ImageKind::pri0 && header.depth != PRI0_WIDE_DEPTH);
        if (!placed) {
            return fault(error, 0, std::string("a ") + image_kind_name(header.kind) + " image of depth " +
                                       std::to_string(header.depth) + " has no place in a theme file");
        }
    }
    if (!decode_image(span, image, error, output)) return false;
    const auto fill = span.subspan(image.size);
    const auto bad = std::find_if(fill.begin(), fill.end(), [](uint8_t b) { return b != SPAN_FILL_BYTE; });
    if (bad != fill.end()) {
        return fault(error, image.size + static_cast<uint64_t>(bad - fill.begin()),
                     "a fill byte after the image is not 0x50");
    }
    return true;
}

std::vector<uint64_t> part_starts(const SetLayout& layout) {
    std::vector<uint64_t> starts;
    starts.reserve(layout.picture_count + 1);
    for (const SetGroup& group : layout.groups) {
        for (const SetPicture& picture : group.pictures) starts.push_back(span_start(group, picture));
    }
    starts.push_back(layout.theme_size - END_MARKER_SIZE);
    return starts;
}

}  // namespace kopra
