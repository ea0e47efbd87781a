/* Packed files: the size field, then one zlib stream, unpacked with zlib's
 * inflate whose memory comes from the caller's work area. */
#include <string.h>
#include <zlib.h>

#include "kopra_device.h"
#include "kopra_internal.h"

/* The work area as zlib's allocator: a bump allocator, each block aligned
 * for any object. */
typedef struct kd_arena {
    uint8_t *base;
    size_t size, used;
} kd_arena;

static voidpf kd_alloc(voidpf opaque, uInt items, uInt size) {
    kd_arena *a = (kd_arena *)opaque;
    const size_t align = 8;
    size_t at = a->used, n;
    at += (align - (size_t)(((uintptr_t)a->base + at) % align)) % align;
    if (size != 0 && items > (size_t)-1 / size) return Z_NULL;
    n = (size_t)items * size;
    if (at > a->size || n > a->size - at) return Z_NULL;
    a->used = at + n;
    return a->base + at;
}

static void kd_free(voidpf opaque, voidpf address) {
    (void)opaque;
    (void)address; /* the whole area is given back when the call ends */
}

int kopra_unpacked_size(const void *packed, size_t packed_size, uint32_t *out) {
    if (!packed || packed_size < 4) return KOPRA_E_DAMAGED;
    if (out) *out = kd_le32((const uint8_t *)packed);
    return KOPRA_OK;
}

/* Where the inflated bytes go: straight into `out`, or through `write` in
 * chunks taken from the work area. */
typedef struct kd_sink {
    uint8_t *out;
    kopra_write_fn write;
    void *ctx;
} kd_sink;

/* Largest piece of input handed to zlib at once (its lengths are uInt). */
#define KD_IN_STEP 0x40000000u

static int kd_unpack(const uint8_t *packed, size_t packed_size, const kd_sink *sink, void *work, size_t work_size) {
    kd_arena arena;
    z_stream z;
    uint8_t *chunk = NULL, spare;
    uint32_t expected;
    uint64_t produced = 0;
    size_t in_at = 4;
    int zr = Z_OK, result = KOPRA_OK;
    if (!work || work_size < KOPRA_UNPACK_WORK_SIZE) return KOPRA_E_ROOM;
    if (!packed || packed_size < 4) return KOPRA_E_DAMAGED;
    expected = kd_le32(packed);
    arena.base = (uint8_t *)work;
    arena.size = work_size;
    arena.used = 0;
    if (sink->write) {
        chunk = (uint8_t *)kd_alloc(&arena, KOPRA_UNPACK_CHUNK, 1);
        if (!chunk) return KOPRA_E_ROOM;
    }
    memset(&z, 0, sizeof z);
    z.zalloc = kd_alloc;
    z.zfree = kd_free;
    z.opaque = &arena;
    if (inflateInit(&z) != Z_OK) return KOPRA_E_ROOM;
    for (;;) {
        uint64_t room;
        uInt before;
        size_t n;
        if (z.avail_in == 0 && in_at < packed_size) {
            const size_t step = packed_size - in_at < KD_IN_STEP ? packed_size - in_at : KD_IN_STEP;
            z.next_in = (Bytef *)(uintptr_t)(packed + in_at);
            z.avail_in = (uInt)step;
            in_at += step;
        }
        /* One byte of room beyond the size field shows a stream that holds more. */
        room = (uint64_t)expected + 1 - produced;
        if (sink->write) {
            z.next_out = chunk;
            z.avail_out = room < KOPRA_UNPACK_CHUNK ? (uInt)room : KOPRA_UNPACK_CHUNK;
        } else if (room == 1) {
            z.next_out = &spare; /* only counted: the stream holds more than the size field */
            z.avail_out = 1;
        } else {
            z.next_out = sink->out + produced;
            z.avail_out = room - 1 < KD_IN_STEP ? (uInt)(room - 1) : KD_IN_STEP;
        }
        before = z.avail_out;
        zr = inflate(&z, Z_NO_FLUSH);
        n = before - z.avail_out;
        if (produced + n > expected) {
            result = KOPRA_E_DAMAGED;
            break;
        }
        if (sink->write && n && sink->write(sink->ctx, chunk, n) != 0) {
            result = KOPRA_E_WRITE;
            break;
        }
        produced += n;
        if (zr == Z_STREAM_END) break;
        if (zr != Z_OK) {
            result = zr == Z_MEM_ERROR ? KOPRA_E_ROOM : KOPRA_E_DAMAGED;
            break;
        }
        /* All input given and inflate wants more: the stream is cut short. */
        if (z.avail_in == 0 && in_at >= packed_size && z.avail_out != 0) {
            result = KOPRA_E_DAMAGED;
            break;
        }
    }
    if (result == KOPRA_OK && (produced != expected || z.avail_in != 0 || in_at != packed_size))
        result = KOPRA_E_DAMAGED;
    inflateEnd(&z);
    return result;
}

int kopra_unpack(const void *packed, size_t packed_size, void *out, size_t out_capacity, void *work,
                 size_t work_size) {
    kd_sink sink;
    if (!work || work_size < KOPRA_UNPACK_WORK_SIZE) return KOPRA_E_ROOM;
    if (!packed || packed_size < 4) return KOPRA_E_DAMAGED;
    if (kd_le32((const uint8_t *)packed) > out_capacity || (!out && kd_le32((const uint8_t *)packed) != 0))
        return KOPRA_E_ROOM;
    sink.out = (uint8_t *)out;
    sink.write = NULL;
    sink.ctx = NULL;
    return kd_unpack((const uint8_t *)packed, packed_size, &sink, work, work_size);
}

int kopra_unpack_to(const void *packed, size_t packed_size, kopra_write_fn write, void *ctx, void *work,
                    size_t work_size) {
    kd_sink sink;
    if (!write) return KOPRA_E_WRITE;
    sink.out = NULL;
    sink.write = write;
    sink.ctx = ctx;
    return kd_unpack((const uint8_t *)packed, packed_size, &sink, work, work_size);
}
