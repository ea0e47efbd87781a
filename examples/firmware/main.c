/* The firmware's start: it opens the packed theme set that the build made
 * (THEME_SET_DIR) and tells the size of each file as its packed file's
 * 4-byte little-endian size field gives it. Exits 0 when the index and at
 * least one theme file are there, 1 otherwise. */
#include <stdio.h>

/* The unpacked size of a packed file, or -1 when it cannot be read. */
static long unpacked_size(const char *path) {
    unsigned char field[4];
    FILE *file = fopen(path, "rb");
    if (!file) return -1;
    const size_t got = fread(field, 1, sizeof field, file);
    fclose(file);
    if (got != sizeof field) return -1;
    return (long)field[0] | (long)field[1] << 8 | (long)field[2] << 16 | (long)field[3] << 24;
}

int main(void) {
    char path[4096];
    snprintf(path, sizeof path, "%s/Index.bin.gz", THEME_SET_DIR);
    const long index = unpacked_size(path);
    if (index < 0) {
        fprintf(stderr, "firmware: no theme set at %s\n", THEME_SET_DIR);
        return 1;
    }
    printf("Index.bin: %ld bytes\n", index);
    int themes = 0;
    for (int n = 0; n <= 9; ++n) {
        snprintf(path, sizeof path, "%s/%d/Theme.bin.gz", THEME_SET_DIR, n);
        const long size = unpacked_size(path);
        if (size < 0) continue;
        printf("theme %d: %ld bytes\n", n, size);
        ++themes;
    }
    return themes > 0 ? 0 : 1;
}
