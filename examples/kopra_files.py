"""Reading the tool chain's output files back, for the check scripts.

The layouts are those of format/theme_files.h and format/packed_file.h:

    packed file   4-byte little-endian size, then one zlib stream
    Index.bin     16-byte header (group count at 8, directory offset at 12);
                  16-byte directory entries (name field of 11 bytes, the
                  record's offset at 12); per group a 16-byte record
                  (picture count at 0, group data offset at 4) followed by
                  48-byte picture entries (name field of 39 bytes, offset at
                  40, span at 44)
    Theme.bin     the spans, found through the index
"""

import os
import struct
import zlib

PACKED_SIZE_FIELD = 4
PACKED_SUFFIX = ".gz"

HEADER_GROUP_COUNT_AT = 8
HEADER_DIRECTORY_OFFSET_AT = 12
GROUP_DIRECTORY_ENTRY_SIZE = 16
GROUP_NAME_FIELD = 11
DIRECTORY_RECORD_OFFSET_AT = 12
GROUP_RECORD_SIZE = 16
RECORD_PICTURE_COUNT_AT = 0
RECORD_DATA_OFFSET_AT = 4
PICTURE_ENTRY_SIZE = 48
PICTURE_NAME_FIELD = 39
PICTURE_OFFSET_AT = 40
PICTURE_SPAN_SIZE_AT = 44


def read(path):
    with open(path, "rb") as f:
        return f.read()


def unpack(path):
    """The bytes a packed file holds; ValueError unless the file is exactly
    one whole zlib stream of the size its field gives."""
    data = read(path)
    if len(data) < PACKED_SIZE_FIELD:
        raise ValueError("%s: shorter than its size field" % path)
    size = struct.unpack_from("<I", data, 0)[0]
    d = zlib.decompressobj()
    body = d.decompress(data[PACKED_SIZE_FIELD:])
    if not d.eof or d.unused_data or len(body) != size:
        raise ValueError("%s: not one whole zlib stream of the size its field gives" % path)
    return body


def files_under(base, suffix=""):
    """Every file below `base` whose name ends in `suffix`, by its path
    relative to `base` with '/' between folders."""
    out = {}
    for folder, _, names in os.walk(base):
        for name in names:
            if name.endswith(suffix):
                path = os.path.join(folder, name)
                out[os.path.relpath(path, base).replace(os.sep, "/")] = path
    return out


def field_name(field):
    """A fixed-width name field's bytes up to its first zero."""
    return bytes(field).split(b"\0", 1)[0]


class Group:
    def __init__(self, entry_at, record_at, data_offset, picture_entries):
        self.entry_at = entry_at          # the directory entry's offset
        self.record_at = record_at        # the record's offset
        self.data_offset = data_offset    # where its pictures begin in every Theme.bin
        self.picture_entries = picture_entries  # offsets of its picture entries


def index_groups(index):
    """The groups of an Index.bin's bytes, in order."""
    count, directory = struct.unpack_from("<II", index, HEADER_GROUP_COUNT_AT)
    groups = []
    for g in range(count):
        entry = directory + GROUP_DIRECTORY_ENTRY_SIZE * g
        record = struct.unpack_from("<I", index, entry + DIRECTORY_RECORD_OFFSET_AT)[0]
        n = struct.unpack_from("<I", index, record + RECORD_PICTURE_COUNT_AT)[0]
        data = struct.unpack_from("<I", index, record + RECORD_DATA_OFFSET_AT)[0]
        pictures = [record + GROUP_RECORD_SIZE + PICTURE_ENTRY_SIZE * p for p in range(n)]
        groups.append(Group(entry, record, data, pictures))
    return groups


def group_name(index, group):
    return field_name(index[group.entry_at:group.entry_at + GROUP_NAME_FIELD])


def picture_name(index, entry_at):
    return field_name(index[entry_at:entry_at + PICTURE_NAME_FIELD])


def picture_place(index, group, entry_at):
    """(offset in every Theme.bin, span size) of one picture entry."""
    offset, span = struct.unpack_from("<II", index, entry_at + PICTURE_OFFSET_AT)
    return group.data_offset + offset, span


def picture_span(index, theme, group_text, name_text):
    """A picture's span in an unpacked Theme.bin, found through the index by
    its group's and its own name (as UTF-8, cut to their fields), or None."""
    wanted_group = group_text.encode("utf-8")[:GROUP_NAME_FIELD]
    wanted_name = name_text.encode("utf-8")[:PICTURE_NAME_FIELD]
    for group in index_groups(index):
        if group_name(index, group) != wanted_group:
            continue
        for entry in group.picture_entries:
            if picture_name(index, entry) == wanted_name:
                at, span = picture_place(index, group, entry)
                return theme[at:at + span]
    return None


def index_with_names_recoded(index, encoding):
    """The index with every name field re-encoded from UTF-8 to `encoding`
    (the narrow file calls' code page), cut to its field."""
    out = bytearray(index)

    def recode(at, width):
        text = field_name(out[at:at + width]).decode("utf-8")
        encoded = text.encode(encoding, "replace")[:width]
        out[at:at + width] = encoded + bytes(width - len(encoded))

    for group in index_groups(index):
        recode(group.entry_at, GROUP_NAME_FIELD)
        for entry in group.picture_entries:
            recode(entry, PICTURE_NAME_FIELD)
    return bytes(out)
