/* Typed blocks in the extended data area at the end of an ISO finger minutiae
 * record: cores and deltas, zonal quality, and the library's own orientation
 * and frequency field blocks.
 *
 * A record holder is the caller's pointer to a record this library allocated.
 * An extending function replaces the record with a grown copy and frees the
 * old one (pointers into it go stale); when it fails the holder still points
 * at the unchanged old record. The extended data area, headers included, never
 * grows past 65,535 bytes.
 *
 * Codes are the library's internal ones: 0 success, 4 not an ISO record or a
 * malformed one, 5 a block that is missing (block fields) or malformed, 9 out
 * of memory, 13 an extending function on a record whose blocks count their
 * 4-byte header in their length (another writer's form: one of ours after them
 * would leave an area that reads neither way), 14 invalid argument (NULL, bits
 * per cell not 1 to 8, a block that does not fit the extended data area). */
#ifndef QV_ISO_EXTENDED_DATA_H
#define QV_ISO_EXTENDED_DATA_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_template_container.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QV_ISO_BLOCK_REF_POINTS 0x0002u
#define QV_ISO_BLOCK_ZONAL_QUALITY 0x0003u
#define QV_ISO_BLOCK_ORIENTATION 0xED0Fu
#define QV_ISO_BLOCK_FREQUENCY 0xEDFFu

/* The position of the extended data length field of an ISO record, and adding
 * amount to it (modulo 65536); records that are not of the older edition are
 * taken as newer. 0, or 4 when the field lies outside the record length. */
FX_API uint32_t iso19794_2_get_extended_data_reference(const uint8_t* record, uint32_t* position);
FX_API uint32_t iso19794_2_increase_extended_data_block_length(uint8_t* record, uint32_t amount);

/* Appends the core and delta block (at most four of each); returns 0 without
 * appending when neither holds a point. */
FX_API uint32_t qv_iso19794_2_extend_ref_points(uint8_t** record, const qv_ref_points_t* cores,
                                                const qv_ref_points_t* deltas);
/* Appends the zonal quality block with bits (1 to 8) per cell. */
FX_API uint32_t qv_iso19794_2_extend_zonal_quality(uint8_t** record, const bal_quality_field_t* field, uint8_t bits);
FX_API uint32_t qv_iso19794_2_extend_orientation_field(uint8_t** record, const qv_block_field_t* field);
FX_API uint32_t qv_iso19794_2_extend_frequency_field(uint8_t** record, const qv_block_field_t* field);

/* Both counts are set to 0 first; a record without the block gives 0. */
FX_API uint32_t qv_iso19794_2_to_ref_points(const uint8_t* record, qv_ref_points_t* cores, qv_ref_points_t* deltas);
/* Fills cell counts, cell size and a new values buffer the caller frees; a
 * record without the block gives 0 cells and an empty allocation. */
FX_API uint32_t qv_iso19794_2_to_quality_field(const uint8_t* record, bal_quality_field_t* field);
/* Fill block size, offsets, rows, cols and a new values buffer the caller
 * frees; 5 with values NULL when the block is missing. */
FX_API uint32_t qv_iso19794_2_to_orientation_field(const uint8_t* record, qv_block_field_t* field);
FX_API uint32_t qv_iso19794_2_to_frequency_field(const uint8_t* record, qv_block_field_t* field);

#ifdef __cplusplus
}
#endif
#endif
