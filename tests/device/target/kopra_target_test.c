/* The device library on the target: unpacks set/Index.bin.gz and every
 * set/N/Theme.bin.gz (read through semihosting) with kopra_unpack_to into a
 * RAM "flash partition", checks the frames, decodes every picture and prints
 * one line per picture:
 *
 *   theme N GROUP/NAME WIDTHxHEIGHT KIND FNV1A32
 *
 * (FNV-1a over the decoded 5-6-5 values, each as two little-endian bytes),
 * then "done P pictures". tests/device/checksums.cpp prints the same lines
 * from the host's decoder. Exit status 0 when everything decoded. */
#include <stdio.h>
#include <string.h>

#include "kopra_device.h"

#define PACKED_MAX (1024u * 1024u)
#define FLASH_MAX (1536u * 1024u)
#define INDEX_MAX (64u * 1024u)
#define PIXELS_MAX (512u * 1024u)

static uint8_t packed[PACKED_MAX];
static uint8_t index_flash[INDEX_MAX];
static uint8_t theme_flash[FLASH_MAX];
static uint16_t pixels[PIXELS_MAX / 2];
static uint8_t work[KOPRA_UNPACK_WORK_SIZE];

/* A flash partition written in order. */
struct partition {
    uint8_t *base;
    size_t size, used;
};

static int write_partition(void *ctx, const void *bytes, size_t n) {
    struct partition *p = (struct partition *)ctx;
    if (n > p->size - p->used) return 1;
    memcpy(p->base + p->used, bytes, n);
    p->used += n;
    return 0;
}

/* Reads a whole file through semihosting; -1 when there is none. */
static long read_file(const char *path) {
    FILE *f = fopen(path, "rb");
    size_t n;
    if (!f) return -1;
    n = fread(packed, 1, sizeof packed, f);
    fclose(f);
    return (long)n;
}

static int unpack_file(const char *path, struct partition *part) {
    long n = read_file(path);
    int r;
    if (n < 0) return 1;
    part->used = 0;
    r = kopra_unpack_to(packed, (size_t)n, write_partition, part, work, sizeof work);
    if (r != KOPRA_OK) {
        printf("%s: unpack failed: %d\n", path, r);
        return -1;
    }
    return 0;
}

static uint32_t fnv(const uint16_t *px, size_t n) {
    uint32_t h = 2166136261u;
    size_t i;
    for (i = 0; i < n; ++i) {
        h = (h ^ (px[i] & 0xFFu)) * 16777619u;
        h = (h ^ (px[i] >> 8)) * 16777619u;
    }
    return h;
}

int main(void) {
    struct partition ixp = {index_flash, sizeof index_flash, 0};
    struct partition thp = {theme_flash, sizeof theme_flash, 0};
    kopra_index ix;
    unsigned pictures = 0, themes = 0;
    int t, r;
    if (unpack_file("set/Index.bin.gz", &ixp) != 0) {
        printf("no set/Index.bin.gz\n");
        return 1;
    }
    r = kopra_index_open(&ix, index_flash, ixp.used);
    if (r != KOPRA_OK) {
        printf("Index.bin refused: %d\n", r);
        return 1;
    }
    for (t = 0; t <= 9; ++t) {
        char path[32];
        uint32_t g, i;
        snprintf(path, sizeof path, "set/%d/Theme.bin.gz", t);
        r = unpack_file(path, &thp);
        if (r > 0) continue;
        if (r < 0) return 1;
        ++themes;
        r = kopra_theme_check(theme_flash, thp.used, &ix);
        if (r != KOPRA_OK) {
            printf("%s refused: %d\n", path, r);
            return 1;
        }
        for (g = 0; g < kopra_group_count(&ix); ++g) {
            for (i = 0; i < kopra_picture_count(&ix, g); ++i) {
                kopra_picture p;
                struct kopra_image_info info;
                kopra_picture_at(&ix, g, i, &p);
                r = kopra_image_info(theme_flash, thp.used, &p, &info);
                if (r == KOPRA_OK) r = kopra_decode(theme_flash, thp.used, &p, pixels, sizeof pixels / 2);
                if (r != KOPRA_OK) {
                    printf("theme %d %s/%s: decode failed: %d\n", t, p.group, p.name, r);
                    return 1;
                }
                printf("theme %d %s/%s %lux%lu %s %08lx\n", t, p.group, p.name, (unsigned long)info.width,
                       (unsigned long)info.height, info.kind == KOPRA_RLE4 ? "RLE4" : "PRI0",
                       (unsigned long)fnv(pixels, (size_t)info.width * info.height));
                ++pictures;
            }
        }
    }
    printf("done %u pictures in %u themes\n", pictures, themes);
    return themes ? 0 : 1;
}
