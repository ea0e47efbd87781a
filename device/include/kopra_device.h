/* kopra_device.h: reading a theme set made by KOPRA on the device.
 *
 * Portable C99. No heap, no stdio, no global state written; every input is
 * bound-checked: a hostile index, theme or packed file gives a negative code,
 * never a read or write outside the buffers given. Little-endian fields are
 * read byte by byte (any alignment, any host byte order).
 *
 * Index, image info, decode and draw (target kopra_device) need nothing but
 * the C library's mem* functions. Unpacking (target kopra_device_unpack)
 * needs zlib's inflate.
 *
 * Files (see the project's README, "Formats"):
 *   Index.bin   header "Index" 0 0 x, G, 16 | G directory entries (name[11],
 *               0x02, record offset) | per group: record (n, data offset,
 *               8 zeros) and n picture entries (name[39], 0x02, offset in the
 *               group, span) | "EndOfIndex"
 *   Theme.bin   header "Theme" 0 0 x, 8 zeros | one span per picture: an
 *               RLE4 or PRI0 image (16-bit 5-6-5 pixels), then fill |
 *               "EndOfTheme"
 *   packed file uncompressed size (32-bit LE) | zlib stream (RFC 1950)
 */
#ifndef KOPRA_DEVICE_H
#define KOPRA_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results. Every function that returns int returns KOPRA_OK or one of these.
 *   KOPRA_E_FORMAT     a file whose structure is wrong: not an index or theme
 *                      file, a count, offset or span outside the file, a
 *                      picture header that disagrees with its span, damaged
 *                      run-length data; also an argument that cannot be used
 *                      (a null pointer, a negative framebuffer size)
 *   KOPRA_E_NOT_FOUND  an absent picture, an index out of range
 *   KOPRA_E_ROOM       a buffer or output too small for the result; a work
 *                      area smaller than KOPRA_UNPACK_WORK_SIZE, always
 *   KOPRA_E_DAMAGED    a packed file that fails its check: size field,
 *                      stream, Adler-32, bytes after the stream
 *   KOPRA_E_WRITE      the write function failed (it is not called again) */
enum {
    KOPRA_OK = 0,
    KOPRA_E_FORMAT = -1,
    KOPRA_E_NOT_FOUND = -2,
    KOPRA_E_ROOM = -3,
    KOPRA_E_DAMAGED = -4,
    KOPRA_E_WRITE = -5
};

/* Image kinds in a theme file. */
enum { KOPRA_PRI0 = 1, KOPRA_RLE4 = 2 };

/* An opened Index.bin. The bytes stay the caller's and must outlive it. */
typedef struct kopra_index {
    const uint8_t *bytes;
    uint32_t size;
    uint32_t groups;
} kopra_index;

/* One picture. offset: of its span, from the start of Theme.bin (the same
 * in every theme); span: the span's bytes. Names zero-terminated, as stored
 * (at most 11 and 39 bytes). */
typedef struct kopra_picture {
    char name[40];
    char group[12];
    uint32_t offset;
    uint32_t span;
} kopra_picture;

/* A picture's size and kind (KOPRA_PRI0 or KOPRA_RLE4). No typedef: the
 * function kopra_image_info has this name. */
struct kopra_image_info {
    uint32_t width, height;
    int kind;
};

/* --- The index ------------------------------------------------------------
 * kopra_index_open checks the whole index once (header, every directory
 * entry, record and picture entry, the end marker, every offset and span);
 * after KOPRA_OK the other calls are O(1) (kopra_find: O(pictures)). Needs
 * no alignment; size above 0xFFFFFFFF is KOPRA_E_FORMAT. */
int kopra_index_open(kopra_index *ix, const void *bytes, size_t size);
uint32_t kopra_group_count(const kopra_index *ix);
/* 0 for a group out of range. */
uint32_t kopra_picture_count(const kopra_index *ix, uint32_t group);
/* KOPRA_E_NOT_FOUND for a group or picture out of range. */
int kopra_picture_at(const kopra_index *ix, uint32_t group, uint32_t i, kopra_picture *out);
/* Compares names as stored: the first 11 (group) or 39 (picture) bytes; a
 * longer query whose first 11 or 39 bytes equal the stored name matches.
 * Gives the first match in index order. group may be NULL: any group. */
int kopra_find(const kopra_index *ix, const char *group, const char *name, kopra_picture *out);
/* The group's number (0 ...) for its name as stored; KOPRA_E_NOT_FOUND. */
int kopra_find_group(const kopra_index *ix, const char *group, uint32_t *out);

/* --- Theme files -----------------------------------------------------------
 * Checks a Theme.bin's frame against the index: header, size, end marker;
 * not every image (decode does that). */
int kopra_theme_check(const void *theme, size_t theme_size, const kopra_index *ix);

/* The picture's header: magic RLE4 or PRI0, depth 16, width and height not
 * negative, width x height below 536,870,904, and, for PRI0, the pixels
 * inside the span (for RLE4, at least as many bytes as the lines need).
 * The span (p->offset, p->span) must lie inside theme_size. */
int kopra_image_info(const void *theme, size_t theme_size, const kopra_picture *p, struct kopra_image_info *out);

/* Where and why decoding failed (optional out-parameter of the _ex calls).
 * offset: bytes from the image's first byte (the span's start); reason: a
 * static text; what: one of KOPRA_FAULT_*; control, line and left: the
 * control read, its line (from 0) and the pixels left in that line, where
 * they apply. After KOPRA_OK, offset is where the image's data ends (an
 * RLE4 image's padding half-word not counted) and reason is "". */
enum {
    KOPRA_FAULT_NONE = 0,
    KOPRA_FAULT_SPAN,          /* the span does not lie inside the theme file */
    KOPRA_FAULT_HEADER,        /* too short for a header, magic, depth, sizes */
    KOPRA_FAULT_PIXELS_END,    /* a PRI0 pixel array ends past the span */
    KOPRA_FAULT_RESERVED,      /* a control with bit 12 set */
    KOPRA_FAULT_COUNT_ZERO,    /* a control with a count of 0 */
    KOPRA_FAULT_PAST_LINE,     /* a stretch runs past its line */
    KOPRA_FAULT_EARLY_EOL,     /* the end-of-line flag before the line's last pixel */
    KOPRA_FAULT_MISSING_EOL,   /* the line's last pixel without the end-of-line flag */
    KOPRA_FAULT_EOI_NO_EOL,    /* end-of-image without end-of-line */
    KOPRA_FAULT_EARLY_EOI,     /* end-of-image before the last line */
    KOPRA_FAULT_MISSING_EOI,   /* the last line ends without end-of-image */
    KOPRA_FAULT_DATA_END,      /* the data ends inside a line */
    KOPRA_FAULT_VALUE_END,     /* the data ends before a repeat's value */
    KOPRA_FAULT_VALUES_END,    /* the data ends inside a literal's values */
    KOPRA_FAULT_PAD_END        /* the data ends before the final half-word */
};
typedef struct kopra_fault {
    uint32_t offset;
    const char *reason;
    int what;
    uint32_t control;
    uint32_t line;
    uint32_t left;
} kopra_fault;

/* Flags of the _ex calls. */
enum {
    KOPRA_SWAP_BYTES = 1, /* write each pixel byte-swapped (what SPI display controllers take) */
    KOPRA_CHECK_ONLY = 2  /* kopra_decode_ex: check the whole image, write nothing (pixels may be NULL) */
};

/* Decodes the picture into pixels: width x height 5-6-5 values, top row
 * first, no gap between rows. KOPRA_E_ROOM when capacity_pixels is less
 * than width x height (nothing written). Strict: a reserved bit, a count of
 * 0, a stretch past its line, the image or the span, an end-of-line flag
 * anywhere but on the control that completes a line, an end-of-image flag
 * anywhere but at the last line's end, or a last line without it is
 * KOPRA_E_FORMAT; the bytes after the image inside its span are not looked
 * at. Decode and draw may have written part of their output before they
 * report damage. */
int kopra_decode(const void *theme, size_t theme_size, const kopra_picture *p, uint16_t *pixels,
                 size_t capacity_pixels);
int kopra_decode_ex(const void *theme, size_t theme_size, const kopra_picture *p, uint16_t *pixels,
                    size_t capacity_pixels, unsigned flags, kopra_fault *fault);

/* Draws the picture into a framebuffer of fb_width x fb_height pixels, rows
 * fb_stride_pixels apart, its top left corner at (x, y): any x and y, the
 * picture clipped to the framebuffer. The whole image is checked as decode
 * checks it, whatever is visible. KOPRA_E_FORMAT for a negative size or a
 * stride below fb_width. */
int kopra_draw(const void *theme, size_t theme_size, const kopra_picture *p, uint16_t *fb, int fb_width,
               int fb_height, int fb_stride_pixels, int x, int y);
int kopra_draw_ex(const void *theme, size_t theme_size, const kopra_picture *p, uint16_t *fb, int fb_width,
                  int fb_height, int fb_stride_pixels, int x, int y, unsigned flags, kopra_fault *fault);

/* --- Packed files (target kopra_device_unpack) -------------------------------
 * A packed file: the uncompressed size S (32-bit little-endian), then one
 * zlib stream. Unpacking takes only an exact file: the stream must give
 * exactly S bytes, pass its Adler-32 and end the file; anything else is
 * KOPRA_E_DAMAGED (a file shorter than 4 bytes too).
 *
 * KOPRA_UNPACK_WORK_SIZE: the bytes of work area the unpack functions need
 * (zlib's inflate state, its 32 KB window and an output chunk of
 * KOPRA_UNPACK_CHUNK bytes for kopra_unpack_to). The area needs no
 * alignment: static uint8_t work[KOPRA_UNPACK_WORK_SIZE]; A smaller area is
 * KOPRA_E_ROOM, always. */
#define KOPRA_UNPACK_CHUNK 2048u
#define KOPRA_UNPACK_WORK_SIZE (32768u + 9216u + KOPRA_UNPACK_CHUNK)

/* S, from the size field. */
int kopra_unpacked_size(const void *packed, size_t packed_size, uint32_t *out);
/* Unpacks into out (out_capacity below S: KOPRA_E_ROOM, nothing written). */
int kopra_unpack(const void *packed, size_t packed_size, void *out, size_t out_capacity, void *work,
                 size_t work_size);
/* 0: written; anything else is a failure. */
typedef int (*kopra_write_fn)(void *ctx, const void *bytes, size_t n);
/* Unpacks through write, in pieces of at most KOPRA_UNPACK_CHUNK bytes, in
 * order (for example into a flash partition). It writes before the Adler-32
 * is known: what was written is valid only after KOPRA_OK. */
int kopra_unpack_to(const void *packed, size_t packed_size, kopra_write_fn write, void *ctx, void *work,
                    size_t work_size);

#ifdef __cplusplus
}
#endif

#endif /* KOPRA_DEVICE_H */
