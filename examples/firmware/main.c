/* The firmware's start: it opens the packed theme set that the build made
 * (THEME_SET_DIR) with the device reader library, as a device would read it
 * from flash: it unpacks Index.bin.gz and a theme's Theme.bin.gz
 * (kopra_unpack), checks them (kopra_index_open, kopra_theme_check), finds
 * pictures by group and name (kopra_find) and draws them, clipped, into a
 * 128 x 96 framebuffer of 5-6-5 pixels (kopra_draw). On the host it then
 * writes the framebuffer as a picture file (binary PPM):
 *
 *   firmware [FRAMEBUFFER.ppm [THEME]]     (default: no file, theme 0)
 *
 * It also tells each packed file's unpacked size. Exits 0 when everything
 * was read and drawn, 1 otherwise, naming what failed. */
#include <stdio.h>
#include <stdlib.h>

#include "kopra_device.h"

#define FB_WIDTH 128
#define FB_HEIGHT 96

static uint16_t framebuffer[FB_WIDTH * FB_HEIGHT];
static uint8_t work[KOPRA_UNPACK_WORK_SIZE];

/* The whole of a file, or NULL. */
static uint8_t *read_file(const char *path, size_t *size) {
    FILE *file = fopen(path, "rb");
    uint8_t *bytes = NULL;
    long n;
    if (!file) return NULL;
    if (fseek(file, 0, SEEK_END) == 0 && (n = ftell(file)) >= 0 && fseek(file, 0, SEEK_SET) == 0) {
        bytes = malloc((size_t)n + 1);
        if (bytes && fread(bytes, 1, (size_t)n, file) != (size_t)n) {
            free(bytes);
            bytes = NULL;
        }
        *size = (size_t)n;
    }
    fclose(file);
    return bytes;
}

/* The unpacked bytes of a packed file, or NULL (with a message). */
static uint8_t *unpack_file(const char *path, size_t *size) {
    size_t packed_size = 0;
    uint8_t *packed = read_file(path, &packed_size), *bytes;
    uint32_t unpacked = 0;
    int r;
    if (!packed) {
        fprintf(stderr, "firmware: cannot read %s\n", path);
        return NULL;
    }
    r = kopra_unpacked_size(packed, packed_size, &unpacked);
    bytes = r == KOPRA_OK ? malloc(unpacked ? unpacked : 1) : NULL;
    if (bytes) r = kopra_unpack(packed, packed_size, bytes, unpacked, work, sizeof work);
    free(packed);
    if (!bytes || r != KOPRA_OK) {
        fprintf(stderr, "firmware: %s cannot be unpacked (%d)\n", path, r);
        free(bytes);
        return NULL;
    }
    *size = unpacked;
    return bytes;
}

/* Draws the picture GROUP/NAME with its top left corner at (x, y). */
static int draw(const kopra_index *ix, const uint8_t *theme, size_t theme_size, const char *group, const char *name,
                int x, int y) {
    kopra_picture picture;
    int r = kopra_find(ix, group, name, &picture);
    if (r == KOPRA_OK) r = kopra_draw(theme, theme_size, &picture, framebuffer, FB_WIDTH, FB_HEIGHT, FB_WIDTH, x, y);
    if (r != KOPRA_OK) fprintf(stderr, "firmware: %s/%s cannot be drawn (%d)\n", group, name, r);
    return r == KOPRA_OK;
}

/* The framebuffer as a binary PPM, each 5-6-5 channel widened to 8 bits. */
static int write_ppm(const char *path) {
    FILE *file = fopen(path, "wb");
    int i, ok;
    if (!file) return 0;
    fprintf(file, "P6\n%d %d\n255\n", FB_WIDTH, FB_HEIGHT);
    for (i = 0; i < FB_WIDTH * FB_HEIGHT; ++i) {
        const unsigned v = framebuffer[i], r = v >> 11, g = (v >> 5) & 63, b = v & 31;
        fputc((int)(r << 3 | r >> 2), file);
        fputc((int)(g << 2 | g >> 4), file);
        fputc((int)(b << 3 | b >> 2), file);
    }
    ok = !ferror(file);
    return fclose(file) == 0 && ok;
}

int main(int argc, char **argv) {
    char path[4096];
    const int theme_number = argc > 2 ? atoi(argv[2]) : 0;
    size_t index_size = 0, theme_size = 0;
    uint8_t *index_bytes, *theme = NULL;
    kopra_index ix;
    int n, ok = 1;

    snprintf(path, sizeof path, "%s/Index.bin.gz", THEME_SET_DIR);
    index_bytes = unpack_file(path, &index_size);
    if (!index_bytes || kopra_index_open(&ix, index_bytes, index_size) != KOPRA_OK) {
        fprintf(stderr, "firmware: no theme set at %s\n", THEME_SET_DIR);
        return 1;
    }
    printf("Index.bin: %lu bytes, %lu groups\n", (unsigned long)index_size, (unsigned long)kopra_group_count(&ix));
    for (n = 0; n <= 9; ++n) {
        size_t size = 0;
        uint8_t *bytes;
        snprintf(path, sizeof path, "%s/%d/Theme.bin.gz", THEME_SET_DIR, n);
        {
            FILE *there = fopen(path, "rb");
            if (!there) continue;
            fclose(there);
        }
        bytes = unpack_file(path, &size);
        if (!bytes || kopra_theme_check(bytes, size, &ix) != KOPRA_OK) {
            fprintf(stderr, "firmware: theme %d is refused\n", n);
            return 1;
        }
        printf("theme %d: %lu bytes\n", n, (unsigned long)size);
        if (n == theme_number) {
            theme = bytes;
            theme_size = size;
        } else {
            free(bytes);
        }
    }
    if (!theme_size) {
        fprintf(stderr, "firmware: no theme %d\n", theme_number);
        return 1;
    }

    /* The screen: the menu's background, a button cut by the left edge,
     * two icons, the second cut by the bottom right corner. */
    ok &= draw(&ix, theme, theme_size, "main menu", "background.bmp", 0, 0);
    ok &= draw(&ix, theme, theme_size, "main menu", "button.bmp", -12, 60);
    ok &= draw(&ix, theme, theme_size, "icons", "home.bmp", 8, 8);
    ok &= draw(&ix, theme, theme_size, "icons", "star.bmp", FB_WIDTH - 7, FB_HEIGHT - 9);
    if (ok && argc > 1) {
        ok = write_ppm(argv[1]);
        if (!ok) fprintf(stderr, "firmware: cannot write %s\n", argv[1]);
    }
    free(theme);
    free(index_bytes);
    return ok ? 0 : 1;
}
