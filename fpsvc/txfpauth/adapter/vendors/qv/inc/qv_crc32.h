/* CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, start 0xFFFFFFFF, final complement). */
#ifndef QV_CRC32_H
#define QV_CRC32_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The CRC of length bytes; 0 when data is NULL or length is 0. */
FX_API uint32_t qv_crc32(const uint8_t* data, uint32_t length);

#ifdef __cplusplus
}
#endif
#endif
