/* Index.bin and the frame of Theme.bin. */
#include <string.h>

#include "kopra_device.h"
#include "kopra_internal.h"

#define KD_HEADER 16u
#define KD_DIR_ENTRY 16u
#define KD_RECORD 16u
#define KD_PICTURE 48u
#define KD_GROUP_NAME 11u
#define KD_PICTURE_NAME 39u
#define KD_MARKER 10u
#define KD_FILL 0x02u

/* A name field: not empty, only zeros after its first zero. */
static int kd_name_ok(const uint8_t *field, uint32_t width) {
    uint32_t i = 0;
    /* An empty name is refused, so an empty query can never match a stored name in kd_name_is. */
    if (field[0] == 0) return 0;
    while (i < width && field[i] != 0) ++i;
    for (; i < width; ++i)
        if (field[i] != 0) return 0;
    return 1;
}

int kopra_index_open(kopra_index *ix, const void *bytes, size_t size) {
    const uint8_t *b = (const uint8_t *)bytes;
    uint64_t record, data, end;
    uint32_t groups, g;
    if (!ix) return KOPRA_E_FORMAT;
    ix->bytes = NULL;
    ix->size = 0;
    ix->groups = 0;
    /* The size must hold at least a header and the end marker, and at most 0xFFFFFFFF, so the cast
       to uint32_t at the end keeps it; size is at least 26 when this test runs, so size - 1 cannot
       wrap. */
    if (!b || size < KD_HEADER + KD_MARKER || size - 1 >= 0xFFFFFFFFu) return KOPRA_E_FORMAT;
    /* The literal compares seven bytes, the text and two zeros; byte 7 is not checked, and bytes
       12 to 15 must hold the header size 16. */
    if (memcmp(b, "Index\0", 7) != 0 || kd_le32(b + 12) != KD_HEADER) return KOPRA_E_FORMAT;
    groups = kd_le32(b + 8);
    /* The first group record starts right after the directory: with 2 groups, at 16 + 2 * 16 = 48.
       The 64-bit math means a huge count cannot wrap before the size test. */
    record = KD_HEADER + (uint64_t)groups * KD_DIR_ENTRY;
    if (groups == 0 || record + KD_MARKER > size) return KOPRA_E_FORMAT;
    /* The running start of each group's data in Theme.bin: it begins at 16, after that file's
       header, and grows by each group's spans. */
    data = KD_HEADER;
    for (g = 0; g < groups; ++g) {
        const uint8_t *entry = b + KD_HEADER + g * KD_DIR_ENTRY;
        const uint8_t *rec;
        uint32_t count, i, k;
        uint64_t spans = 0;
        /* Each entry must point exactly where the previous record ended, so the records follow the
           directory in order with no gap or overlap. */
        if (!kd_name_ok(entry, KD_GROUP_NAME) || entry[11] != KD_FILL || kd_le32(entry + 12) != record)
            return KOPRA_E_FORMAT;
        if (record + KD_RECORD + KD_MARKER > size) return KOPRA_E_FORMAT;
        rec = b + (size_t)record;
        count = kd_le32(rec);
        /* The group must hold at least one picture, all its entries and the marker must fit, and
           its data offset must equal the running total. */
        if (count == 0 || record + KD_RECORD + (uint64_t)count * KD_PICTURE + KD_MARKER > size ||
            kd_le32(rec + 4) != data)
            return KOPRA_E_FORMAT;
        for (k = 8; k < KD_RECORD; ++k)
            if (rec[k] != 0) return KOPRA_E_FORMAT;
        for (i = 0; i < count; ++i) {
            const uint8_t *pe = rec + KD_RECORD + (size_t)i * KD_PICTURE;
            const uint32_t span = kd_le32(pe + 44);
            /* A picture's offset is the sum of the spans before it in its group: spans 16 and 32
               give offsets 0 and 16, and that group adds 48 to data. */
            if (!kd_name_ok(pe, KD_PICTURE_NAME) || pe[39] != KD_FILL || kd_le32(pe + 40) != spans ||
                span < 16 || span % 4 != 0)
                return KOPRA_E_FORMAT;
            spans += span;
        }
        data += spans;
        /* Every data offset must still fit the 32-bit field. */
        if (data > 0xFFFFFFFFu) return KOPRA_E_FORMAT;
        record += KD_RECORD + (uint64_t)count * KD_PICTURE;
    }
    end = record + KD_MARKER;
    /* The marker must follow the last record and close the file, so nothing trails it. */
    if (end != size || memcmp(b + (size_t)record, "EndOfIndex", KD_MARKER) != 0) return KOPRA_E_FORMAT;
    /* ix is filled only on success; after any failure bytes stays NULL, and the lookups below
       return 0 or KOPRA_E_NOT_FOUND. */
    ix->bytes = b;
    ix->size = (uint32_t)size;
    ix->groups = groups;
    return KOPRA_OK;
}

uint32_t kopra_group_count(const kopra_index *ix) { return ix ? ix->groups : 0; }

/* The record of a group known to be in range. */
static const uint8_t *kd_record(const kopra_index *ix, uint32_t group) {
    /* Relies on kopra_index_open having checked that the stored offset points at a whole record. */
    return ix->bytes + kd_le32(ix->bytes + KD_HEADER + group * KD_DIR_ENTRY + 12);
}

uint32_t kopra_picture_count(const kopra_index *ix, uint32_t group) {
    if (!ix || !ix->bytes || group >= ix->groups) return 0;
    return kd_le32(kd_record(ix, group));
}

/* Copies a name field of `width` bytes and a terminator. */
static void kd_copy_name(char *to, const uint8_t *field, uint32_t width) {
    memcpy(to, field, width);
    to[width] = 0;
}

int kopra_picture_at(const kopra_index *ix, uint32_t group, uint32_t i, kopra_picture *out) {
    const uint8_t *rec, *pe;
    if (!ix || !ix->bytes || !out || group >= ix->groups) return KOPRA_E_NOT_FOUND;
    rec = kd_record(ix, group);
    if (i >= kd_le32(rec)) return KOPRA_E_NOT_FOUND;
    pe = rec + KD_RECORD + (size_t)i * KD_PICTURE;
    kd_copy_name(out->name, pe, KD_PICTURE_NAME);
    kd_copy_name(out->group, ix->bytes + KD_HEADER + group * KD_DIR_ENTRY, KD_GROUP_NAME);
    /* The picture's absolute offset in Theme.bin: group data 64 plus picture offset 16 gives 80. */
    out->offset = kd_le32(rec + 4) + kd_le32(pe + 40);
    out->span = kd_le32(pe + 44);
    return KOPRA_OK;
}

/* Whether the query names the stored field: its first `width` bytes equal
 * the field's name (the field's zeros match the query's end). */
static int kd_name_is(const uint8_t *field, uint32_t width, const char *query) {
    uint32_t i;
    for (i = 0; i < width; ++i) {
        const uint8_t q = (uint8_t)query[i];
        /* A mismatch fails at once, and this includes a query that ends before the stored name
           does or runs past it into the field's zeros. */
        if (q != field[i]) return 0;
        if (q == 0) return 1;
    }
    return 1;
}

int kopra_find_group(const kopra_index *ix, const char *group, uint32_t *out) {
    uint32_t g;
    if (!ix || !ix->bytes || !group) return KOPRA_E_NOT_FOUND;
    for (g = 0; g < ix->groups; ++g) {
        /* kopra_index_open does not refuse duplicate group names, so the first match in directory
           order wins. */
        if (kd_name_is(ix->bytes + KD_HEADER + g * KD_DIR_ENTRY, KD_GROUP_NAME, group)) {
            if (out) *out = g;
            return KOPRA_OK;
        }
    }
    return KOPRA_E_NOT_FOUND;
}

int kopra_find(const kopra_index *ix, const char *group, const char *name, kopra_picture *out) {
    uint32_t g, i;
    if (!ix || !ix->bytes || !name) return KOPRA_E_NOT_FOUND;
    for (g = 0; g < ix->groups; ++g) {
        const uint8_t *rec;
        uint32_t count;
        /* A NULL group searches every group; the first matching picture, in directory order and
           then picture order, is returned. */
        if (group && !kd_name_is(ix->bytes + KD_HEADER + g * KD_DIR_ENTRY, KD_GROUP_NAME, group)) continue;
        rec = kd_record(ix, g);
        count = kd_le32(rec);
        for (i = 0; i < count; ++i) {
            if (kd_name_is(rec + KD_RECORD + (size_t)i * KD_PICTURE, KD_PICTURE_NAME, name)) {
                if (out) return kopra_picture_at(ix, g, i, out);
                return KOPRA_OK;
            }
        }
    }
    return KOPRA_E_NOT_FOUND;
}

int kopra_theme_check(const void *theme, size_t theme_size, const kopra_index *ix) {
    const uint8_t *t = (const uint8_t *)theme;
    const uint8_t *rec, *last;
    uint64_t end;
    uint32_t k;
    /* An opened index has at least one group; the test also keeps groups - 1 from wrapping. */
    if (!t || !ix || !ix->bytes || ix->groups == 0) return KOPRA_E_FORMAT;
    if (theme_size < KD_HEADER + KD_MARKER || memcmp(t, "Theme\0", 7) != 0) return KOPRA_E_FORMAT;
    for (k = 8; k < KD_HEADER; ++k)
        if (t[k] != 0) return KOPRA_E_FORMAT;
    /* The theme file ends where the last group's last span does, and the
     * end marker after it. */
    rec = kd_record(ix, ix->groups - 1);
    /* kopra_index_open ensures count is at least 1, so count - 1 names the last entry. */
    last = rec + KD_RECORD + (size_t)(kd_le32(rec) - 1) * KD_PICTURE;
    /* The spans follow one another from offset 16, so the last one ends the data: group data 64,
       offset 16 and span 32 give 112, and the file must be 122 bytes. */
    end = (uint64_t)kd_le32(rec + 4) + kd_le32(last + 40) + kd_le32(last + 44);
    if (end + KD_MARKER != (uint64_t)theme_size) return KOPRA_E_FORMAT;
    if (memcmp(t + (size_t)end, "EndOfTheme", KD_MARKER) != 0) return KOPRA_E_FORMAT;
    return KOPRA_OK;
}
