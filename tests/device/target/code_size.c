/* A link that references what firmware uses to show pictures: the index,
 * image info, decode, draw and the byte-swapped variant (through the _ex
 * calls). Its text, less that of an empty program, is the library's cost
 * (scripts/device-check.sh measures it). KOPRA_CODE_SIZE_EMPTY builds the
 * empty program. */
#include "kopra_device.h"

volatile const void *sink_in;
volatile size_t sink_size;
volatile int sink_out;
static uint16_t fb[16];

int main(void) {
#ifndef KOPRA_CODE_SIZE_EMPTY
    kopra_index ix;
    kopra_picture p;
    struct kopra_image_info info;
    const void *bytes = (const void *)sink_in;
    int r = kopra_index_open(&ix, bytes, sink_size);
    r += kopra_find(&ix, "g", "p", &p);
    r += kopra_picture_at(&ix, 0, 0, &p);
    r += (int)kopra_picture_count(&ix, 0) + (int)kopra_group_count(&ix);
    r += kopra_theme_check(bytes, sink_size, &ix);
    r += kopra_image_info(bytes, sink_size, &p, &info);
    r += kopra_decode(bytes, sink_size, &p, fb, 16);
    r += kopra_decode_ex(bytes, sink_size, &p, fb, 16, KOPRA_SWAP_BYTES, 0);
    r += kopra_draw(bytes, sink_size, &p, fb, 4, 4, 4, 1, 1);
    r += kopra_draw_ex(bytes, sink_size, &p, fb, 4, 4, 4, 1, 1, KOPRA_SWAP_BYTES, 0);
    sink_out = r;
#else
    sink_out = (int)sink_size + (int)fb[0];
#endif
    return 0;
}
