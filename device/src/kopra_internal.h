/* What the library's sources share: little-endian reads, byte by byte. */
#ifndef KOPRA_INTERNAL_H
#define KOPRA_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

static inline uint32_t kd_le16(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }

static inline uint32_t kd_le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

#endif
