/* The pictures of a theme file: their header, and the one decoder of RLE4
 * and PRI0 images, which decodes, draws (clipped) and checks. */
#include <string.h>

#include "kopra_device.h"
#include "kopra_internal.h"

#define KD_MAGIC_PRI0 0x30495250u
#define KD_MAGIC_RLE4 0x34454C52u
#define KD_PIXELS_LIMIT 536870904u
#define KD_COUNT 0x0FFFu
#define KD_ZERO_BIT 0x1000u
#define KD_REPEAT 0x2000u
#define KD_EOL 0x4000u
#define KD_EOI 0x8000u
#define KD_AHEAD 16u

/* The bytes of one picture's span. Every read of the decoder goes through
 * kd_fetch: reading from flash that is not memory-mapped would be added
 * there, not in a second decoder. */
typedef struct kd_src {
    const uint8_t *base;
    uint32_t size;
} kd_src;

/* n bytes at `at` of the span, or NULL when they are not all inside it. */
static const uint8_t *kd_fetch(const kd_src *s, uint32_t at, uint32_t n) {
    if (at > s->size || n > s->size - at) return NULL;
    return s->base + at;
}

typedef struct kd_header {
    uint32_t width, height;
    int kind;
} kd_header;

static int kd_fail(kopra_fault *f, int what, uint32_t offset, const char *reason) {
    if (f) {
        f->what = what;
        f->offset = offset;
        f->reason = reason;
    }
    return KOPRA_E_FORMAT;
}

/* The span of p inside the theme file, and its image header. */
static int kd_open(const void *theme, size_t theme_size, const kopra_picture *p, kd_src *s, kd_header *h,
                   kopra_fault *f) {
    const uint8_t *hb;
    uint32_t magic;
    if (f) {
        f->what = KOPRA_FAULT_NONE;
        f->offset = 0;
        f->reason = "";
        f->control = f->line = f->left = 0;
    }
    if (!theme || !p || (uint64_t)p->offset + p->span > (uint64_t)theme_size)
        return kd_fail(f, KOPRA_FAULT_SPAN, 0, "span outside the theme file");
    s->base = (const uint8_t *)theme + p->offset;
    s->size = p->span;
    hb = kd_fetch(s, 0, 16);
    if (!hb) return kd_fail(f, KOPRA_FAULT_HEADER, 0, "no room for an image header");
    magic = kd_le32(hb);
    if (magic == KD_MAGIC_RLE4)
        h->kind = KOPRA_RLE4;
    else if (magic == KD_MAGIC_PRI0)
        h->kind = KOPRA_PRI0;
    else
        return kd_fail(f, KOPRA_FAULT_HEADER, 0, "not an RLE4 or PRI0 image");
    h->width = kd_le32(hb + 4);
    h->height = kd_le32(hb + 8);
    if (h->width >= 0x80000000u) return kd_fail(f, KOPRA_FAULT_HEADER, 4, "negative width");
    if (h->height >= 0x80000000u) return kd_fail(f, KOPRA_FAULT_HEADER, 8, "negative height");
    if ((uint64_t)h->width * h->height >= KD_PIXELS_LIMIT)
        return kd_fail(f, KOPRA_FAULT_HEADER, 4, "too many pixels");
    if (kd_le32(hb + 12) != 16) return kd_fail(f, KOPRA_FAULT_HEADER, 12, "depth not 16");
    if (h->kind == KOPRA_PRI0 && (uint64_t)h->width * h->height * 2 > s->size - 16)
        return kd_fail(f, KOPRA_FAULT_PIXELS_END, s->size, "pixels end past the span");
    return KOPRA_OK;
}

int kopra_image_info(const void *theme, size_t theme_size, const kopra_picture *p, struct kopra_image_info *out) {
    kd_src s;
    kd_header h;
    const int r = kd_open(theme, theme_size, p, &s, &h, NULL);
    if (r != KOPRA_OK) return r;
    /* Every line of an RLE4 image needs a control and a value for each
     * stretch of up to 4095 pixels: fewer bytes cannot hold the image. */
    if (h.kind == KOPRA_RLE4 && h.width != 0 &&
        (uint64_t)h.height * ((h.width + KD_COUNT - 1) / KD_COUNT) * 4 > s.size - 16)
        return KOPRA_E_FORMAT;
    if (out) {
        out->width = h.width;
        out->height = h.height;
        out->kind = h.kind;
    }
    return KOPRA_OK;
}

/* Where decoded pixels go. Row r of the picture (first <= r < first + rows)
 * lands at row0 + (r - first) * stride; of each such row the columns
 * x0 <= x < x1 land at [x - x0]. rows 0: nothing is written. */
typedef struct kd_out {
    uint16_t *row0;
    uint16_t *end; /* decode only: the buffer's end, for writing ahead (see kd_decode) */
    size_t stride;
    uint32_t first, rows;
    uint32_t x0, x1;
    int swap;
} kd_out;

static int kd_little_endian(void) {
    const uint16_t one = 1;
    uint8_t b;
    memcpy(&b, &one, 1);
    return b;
}

static uint32_t kd_swap16(uint32_t v) { return ((v >> 8) | (v << 8)) & 0xFFFFu; }

/* n copies of v, written 16 at a time as one fixed-size copy (the
 * compiler makes it a few wide stores, with no loop), the rest one by one;
 * with `ahead`, the last group of 16 is written whole, past the run's end. */
static void kd_fill(uint16_t *d, uint32_t v, uint32_t n, int ahead) {
    uint16_t run[KD_AHEAD];
    uint32_t i;
    if ((v & 0xFFu) == (v >> 8) && n > KD_AHEAD) {
        memset(d, (int)(v & 0xFFu), (size_t)n * 2);
        return;
    }
    for (i = 0; i < KD_AHEAD; ++i) run[i] = (uint16_t)v;
    for (i = 0; i + KD_AHEAD <= n; i += KD_AHEAD) memcpy(d + i, run, sizeof run);
    if (ahead && i < n) {
        memcpy(d + i, run, sizeof run);
        return;
    }
    for (; i < n; ++i) d[i] = (uint16_t)v;
}

/* n little-endian values from s, as they are or byte-swapped. Short
 * stretches are copied in place; long ones by memcpy where the host is
 * little-endian. */
static void kd_copy(uint16_t *d, const uint8_t *s, uint32_t n, int swap) {
    uint32_t i;
    if (swap) {
        for (i = 0; i < n; ++i) d[i] = (uint16_t)((uint32_t)s[2 * i] << 8 | s[2 * i + 1]);
    } else if (n > 8 && kd_little_endian()) {
        memcpy(d, s, (size_t)n * 2);
    } else {
        for (i = 0; i < n; ++i) d[i] = (uint16_t)kd_le16(s + 2 * i);
    }
}

/* The fault of a control that failed the fast test, in the order the host
 * tools report them. */
static int kd_control_fault(kopra_fault *f, uint32_t at, uint32_t c, uint32_t line, uint32_t left, int last) {
    const uint32_t count = c & KD_COUNT;
    const int eol = (c & KD_EOL) != 0, eoi = (c & KD_EOI) != 0, covers = count == left;
    if (f) {
        f->control = c;
        f->line = line;
        f->left = left;
    }
    if (c & KD_ZERO_BIT) return kd_fail(f, KOPRA_FAULT_RESERVED, at, "reserved bit set");
    if (count == 0) return kd_fail(f, KOPRA_FAULT_COUNT_ZERO, at, "count of 0");
    if (count > left) return kd_fail(f, KOPRA_FAULT_PAST_LINE, at, "stretch past its line");
    if (eol && !covers) return kd_fail(f, KOPRA_FAULT_EARLY_EOL, at, "line ends early");
    if (!eol && covers)
        return kd_fail(f, KOPRA_FAULT_MISSING_EOL, at, "no end of line");
    if (eoi && !eol) return kd_fail(f, KOPRA_FAULT_EOI_NO_EOL, at, "end of image off a line end");
    if (eoi && !last) return kd_fail(f, KOPRA_FAULT_EARLY_EOI, at, "image ends early");
    return kd_fail(f, KOPRA_FAULT_MISSING_EOI, at, "no end of image");
}

static int kd_data_end(kopra_fault *f, int what, uint32_t at, uint32_t c, uint32_t line, const char *reason) {
    if (f) {
        f->control = c;
        f->line = line;
    }
    return kd_fail(f, what, at, reason);
}

/* The one decoder: checks the whole image and writes the rows and columns
 * that `o` asks for. */
static int kd_decode(const kd_src *s, const kd_header *h, const kd_out *o, kopra_fault *f) {
    const uint32_t w = h->width, hgt = h->height;
    uint32_t y, pos = 16;
    if (h->kind == KOPRA_PRI0) {
        for (y = 0; y < o->rows; ++y) {
            const uint8_t *src = kd_fetch(s, 16 + ((o->first + y) * w + o->x0) * 2, (o->x1 - o->x0) * 2);
            if (!src) return kd_fail(f, KOPRA_FAULT_PIXELS_END, s->size, "pixels end past the span");
            kd_copy(o->row0 + y * o->stride, src, o->x1 - o->x0, o->swap);
        }
        if (f) f->offset = 16 + w * hgt * 2;
        return KOPRA_OK;
    }
    if (w == 0) { /* lines of width 0 have no controls */
        if (f) f->offset = pos;
        return KOPRA_OK;
    }
    {
        const uint32_t x0 = o->x0, x1 = o->x1, first = o->first, rows = o->rows, size = s->size;
        const int swap = o->swap;
        const uint8_t *const base = s->base;
        /* Decoding whole rows into its own buffer, a short stretch is
         * written as 16 values at once (one fixed-size copy, no loop): the
         * values past its end are written again by the stretches that
         * follow, since every pixel up to the image's end is covered. */
        uint16_t *const end = o->end;
        const int ahead = end != NULL && kd_little_endian();
        for (y = 0; y < hgt; ++y) {
            const int last = y + 1 == hgt;
            const uint32_t row = y - first;
            uint16_t *const d = row < rows ? o->row0 + row * o->stride : NULL;
            uint32_t x = 0, left = w;
            while (left) {
                const uint8_t *cp = kd_fetch(s, pos, 2);
                uint32_t c, count, expect, a, b;
                if (!cp) return kd_data_end(f, KOPRA_FAULT_DATA_END, pos, 0, y, "data ends inside a line");
                c = kd_le16(cp);
                count = c & KD_COUNT;
                expect = count == left ? (last ? KD_EOL | KD_EOI : KD_EOL) : 0;
                if (count == 0 || count > left || (c & (KD_ZERO_BIT | KD_EOL | KD_EOI)) != expect)
                    return kd_control_fault(f, pos, c, y, left, last);
                pos += 2;
                /* The visible part of [x, x + count). */
                a = x > x0 ? x : x0;
                b = x + count < x1 ? x + count : x1;
                if (c & KD_REPEAT) {
                    uint32_t v;
                    if (pos > size - 2 || size < 2)
                        return kd_data_end(f, KOPRA_FAULT_VALUE_END, pos, c, y, "data ends before a value");
                    v = kd_le16(base + pos);
                    if (swap) v = kd_swap16(v);
                    if (d && a < b) {
                        uint16_t *const to = d + (a - x0);
                        const uint32_t n = b - a;
                        kd_fill(to, v, n, ahead && (size_t)(end - to) >= ((n + KD_AHEAD - 1) & ~(KD_AHEAD - 1)));
                    }
                    pos += 2;
                } else {
                    const uint8_t *vp = kd_fetch(s, pos, count * 2);
                    if (!vp)
                        return kd_data_end(f, KOPRA_FAULT_VALUES_END, pos, c, y, "data ends inside values");
                    if (d && a < b) {
                        uint16_t *const to = d + (a - x0);
                        if (ahead && !swap && count <= KD_AHEAD && (size_t)(end - to) >= KD_AHEAD &&
                            size - pos >= 2 * KD_AHEAD)
                            memcpy(to, vp, 2 * KD_AHEAD);
                        else
                            kd_copy(to, vp + (a - x) * 2, b - a, swap);
                    }
                    pos += count * 2;
                }
                x += count;
                left -= count;
            }
        }
    }
    /* An odd number of data half-words is completed to a whole 32-bit word. */
    if ((pos - 16) % 4 != 0 && !kd_fetch(s, pos, 2))
        return kd_fail(f, KOPRA_FAULT_PAD_END, pos, "data ends before the last half-word");
    if (f) f->offset = pos; /* where the image's data ends */
    return KOPRA_OK;
}

int kopra_decode_ex(const void *theme, size_t theme_size, const kopra_picture *p, uint16_t *pixels,
                    size_t capacity_pixels, unsigned flags, kopra_fault *fault) {
    kd_src s;
    kd_header h;
    kd_out o;
    int r = kd_open(theme, theme_size, p, &s, &h, fault);
    if (r != KOPRA_OK) return r;
    memset(&o, 0, sizeof o);
    if (!(flags & KOPRA_CHECK_ONLY) && h.width != 0 && h.height != 0) {
        if (!pixels || (uint64_t)h.width * h.height > (uint64_t)capacity_pixels) return KOPRA_E_ROOM;
        o.row0 = pixels;
        o.end = pixels + (size_t)h.width * h.height;
        o.stride = h.width;
        o.rows = h.height;
        o.x1 = h.width;
        o.swap = (flags & KOPRA_SWAP_BYTES) != 0;
    }
    return kd_decode(&s, &h, &o, fault);
}

int kopra_decode(const void *theme, size_t theme_size, const kopra_picture *p, uint16_t *pixels,
                 size_t capacity_pixels) {
    return kopra_decode_ex(theme, theme_size, p, pixels, capacity_pixels, 0, NULL);
}

int kopra_draw_ex(const void *theme, size_t theme_size, const kopra_picture *p, uint16_t *fb, int fb_width,
                  int fb_height, int fb_stride_pixels, int x, int y, unsigned flags, kopra_fault *fault) {
    kd_src s;
    kd_header h;
    kd_out o;
    int64_t left, right, top, bottom;
    int r;
    if (fb_width < 0 || fb_height < 0 || fb_stride_pixels < fb_width || (!fb && fb_width && fb_height))
        return kd_fail(fault, KOPRA_FAULT_NONE, 0, "unusable framebuffer");
    r = kd_open(theme, theme_size, p, &s, &h, fault);
    if (r != KOPRA_OK) return r;
    memset(&o, 0, sizeof o);
    /* The picture's columns and rows that land inside the framebuffer. */
    left = x < 0 ? -(int64_t)x : 0;
    top = y < 0 ? -(int64_t)y : 0;
    right = (int64_t)fb_width - x;
    bottom = (int64_t)fb_height - y;
    if (right > (int64_t)h.width) right = h.width;
    if (bottom > (int64_t)h.height) bottom = h.height;
    if (left < right && top < bottom) {
        o.x0 = (uint32_t)left;
        o.x1 = (uint32_t)right;
        o.first = (uint32_t)top;
        o.rows = (uint32_t)(bottom - top);
        o.stride = (size_t)fb_stride_pixels;
        o.row0 = fb + ((size_t)(y + (int64_t)top) * o.stride + (size_t)(x + left));
        o.swap = (flags & KOPRA_SWAP_BYTES) != 0;
    }
    return kd_decode(&s, &h, &o, fault);
}

int kopra_draw(const void *theme, size_t theme_size, const kopra_picture *p, uint16_t *fb, int fb_width,
               int fb_height, int fb_stride_pixels, int x, int y) {
    return kopra_draw_ex(theme, theme_size, p, fb, fb_width, fb_height, fb_stride_pixels, x, y, 0, NULL);
}
