/* Finger minutiae interchange records, in both editions of the ISO and of the
 * ANSI record family, to and from the minutia record. One finger view, one set
 * of minutiae, 197 pixels per centimetre. Multi-byte fields are big-endian.
 *
 * Writers allocate the record (malloc memory, the caller frees it). Readers
 * fill a caller-owned minutia record; the buffer must hold at least the
 * record length stated in its header, which bounds every read. After a
 * non-zero code the minutia record must not be used.
 *
 * Codes are the library's internal ones: 0 success, 4 malformed record (wrong
 * identifier or version, a length too small for its header, its minutiae or
 * its minutia fields), 5 (writers) resolution other than 197, 9 out of memory,
 * 13 (readers) resolutions differ or are not 197, 14 NULL argument. */
#ifndef QV_MINUTIAE_RECORD_H
#define QV_MINUTIAE_RECORD_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_template_container.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writers: ISO 2005 ("_v2", also the version-less name), ISO 2011 ("_v3"),
 * ANSI 2004 ("_v2", also the version-less name) and ANSI 2009 ("_v3"). The
 * ANSI writers also report the size when size is not NULL. */
FX_API uint32_t qv_minutiastruct_to_iso19794_2(const qv_minutiastruct_t* ms, uint8_t** record);
FX_API uint32_t qv_minutiastruct_to_iso19794_2_v2(const qv_minutiastruct_t* ms, uint8_t** record);
FX_API uint32_t qv_minutiastruct_to_iso19794_2_v3(const qv_minutiastruct_t* ms, uint8_t** record);
FX_API uint32_t qv_minutiastruct_to_ansi378(const qv_minutiastruct_t* ms, uint8_t** record, uint32_t* size);
FX_API uint32_t qv_minutiastruct_to_ansi378_v2(const qv_minutiastruct_t* ms, uint8_t** record, uint32_t* size);
FX_API uint32_t qv_minutiastruct_to_ansi378_v3(const qv_minutiastruct_t* ms, uint8_t** record, uint32_t* size);

/* Readers. The version-less ones recognise the edition (4 when neither). */
FX_API uint32_t qv_iso19794_2_to_minutiastruct(const uint8_t* record, qv_minutiastruct_t* ms);
FX_API uint32_t qv_iso19794_2_v2_to_minutiastruct(const uint8_t* record, qv_minutiastruct_t* ms);
FX_API uint32_t qv_iso19794_2_v3_to_minutiastruct(const uint8_t* record, qv_minutiastruct_t* ms);
FX_API uint32_t qv_ansi378_to_minutiastruct(const uint8_t* record, qv_minutiastruct_t* ms);
FX_API uint32_t qv_ansi378_v2_to_minutiastruct(const uint8_t* record, qv_minutiastruct_t* ms);
FX_API uint32_t qv_ansi378_v3_to_minutiastruct(const uint8_t* record, qv_minutiastruct_t* ms);

/* Reads an ANSI record of either edition, keeps at most max_count minutiae
 * (the first ones; a negative max_count keeps none) and writes an ISO 2005
 * ("_v2", also the version-less name) or ISO 2011 ("_v3") record. The reader's
 * or writer's code; 9 when out of memory. */
FX_API uint32_t qv_convert_ansi378_to_iso19794_2(const uint8_t* ansi, int max_count, uint8_t** iso);
FX_API uint32_t qv_convert_ansi378_to_iso19794_2_v2(const uint8_t* ansi, int max_count, uint8_t** iso);
FX_API uint32_t qv_convert_ansi378_to_iso19794_2_v3(const uint8_t* ansi, int max_count, uint8_t** iso);

/* The 32-bit record length of an ISO record of either edition, else 0. */
FX_API uint32_t qv_iso19794_2_get_length(const uint8_t* record);
/* 0 when buffer is a well-formed ISO record of exactly length bytes, else 4. */
FX_API uint32_t qv_is_iso19794_2(const uint8_t* buffer, uint32_t length);

#ifdef __cplusplus
}
#endif
#endif
