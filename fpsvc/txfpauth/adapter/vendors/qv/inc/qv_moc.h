/* Match-on-card engine for ISO compact card templates. It allocates nothing:
 * every call works in a caller-supplied work buffer, and an enrolled card is
 * turned once into a 2,370-byte store that is written only through the
 * caller's callback and afterwards read in place by every verification.
 * Buffers need not be aligned and hold no pointers.
 *
 * Results are internal codes: 0 success, 4 malformed card, 9 no memory,
 * 14 invalid argument, 25 work buffer too small, 26 store too small, 27 the
 * write callback failed, 28 store inconsistent. */
#ifndef QV_MOC_H
#define QV_MOC_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QV_MOC_STORE_SIZE 2370u
#define QV_MOC_MAX_MINUTIAE 64u
#define QV_MOC_MAX_NEIGHBOURS 24u
#define QV_MOC_ENROLL_WORK_MIN 1026u
#define QV_MOC_VERIFY_WORK_MIN 2056u
/* Work buffer of linked_cluster_match_iso_compact_card. */
#define QV_MOC_WORK_SIZE 2064u

/* qv_moc_verify flags */
#define QV_MOC_FLAG_WIDE_ROTATION 0x01u
#define QV_MOC_FLAG_EXTENDED 0x02u

/* Extended result: 11 words; the caller sets word 1 to 10 and word 2 to 0. */
#define QV_MOC_EXTENDED_WORDS 11u

/* Byte 0 count, 1..256 minutia records {x, y, direction, proprietary byte},
 * 257 proprietary flag, 258 + 33 i the web record of minutia i. */
typedef struct qv_moc_persistent_mem_st {
    uint8_t bytes[QV_MOC_STORE_SIZE];
} qv_moc_persistent_mem_t;

/* Rotation (1/256 turn) and translation (card units) from enrolled onto
 * probe coordinates. */
typedef struct qv_moc_alignment_st {
    uint8_t rotation;
    int16_t dx;
    int16_t dy;
} qv_moc_alignment_t;

/* Writes size bytes at offset of the store; 0 when they were written. */
typedef uint8_t (*qv_moc_write_persistent_mem_fn_t)(void* context, uint16_t offset, const uint8_t* data, uint16_t size);

/* Acceptance thresholds of the decision levels 1..12 (entry level - 1). */
FX_API extern const uint16_t lc_far_thresholds[12];

/* Builds the store of one card through write. *written (may be NULL) gets the
 * bytes written; 2,370 with code 26 when store_size is too small. 0, 4, 14,
 * 25 (work of 1,025 bytes or less), 26, 27. */
FX_API uint32_t qv_moc_enroll(uint8_t* work, uint16_t work_size, const uint8_t* card, uint32_t card_length,
                              void* store_context, uint16_t store_size, uint16_t* written,
                              qv_moc_write_persistent_mem_fn_t write);

/* Matches a probe card against a store. score may be NULL, or the extended
 * block when flags has QV_MOC_FLAG_EXTENDED; level (1..12) is read only when
 * decision is given (1 accept, 0 reject); alignment may be NULL. 0, 4, 14,
 * 25 (work below 2,056), 28. Nothing is written on a failure. */
FX_API uint32_t qv_moc_verify(uint8_t* work, uint16_t work_size, const qv_moc_persistent_mem_t* store,
                              const uint8_t* probe, uint32_t probe_length, uint16_t* score, uint8_t level,
                              uint32_t* decision, qv_moc_alignment_t* alignment, uint8_t flags);

/* 0, or 14 (nothing written) for a NULL decision or a level outside 1..12. */
FX_API uint32_t qv_moc_decision_from_score(uint16_t score, uint8_t level, uint32_t* decision);

/* The in-memory store writer: 1 when offset + size exceeds the store. */
FX_API uint8_t write_persistent_mem(void* context, uint16_t offset, const uint8_t* data, uint16_t size);

/* Enrols enrolled into a fresh store and verifies probe against it; 9 when
 * the buffers cannot be allocated, else the first non-zero code. */
FX_API uint32_t linked_cluster_match_iso_compact_card(const uint8_t* enrolled, uint32_t enrolled_length,
                                                      const uint8_t* probe, uint32_t probe_length, uint16_t* score,
                                                      uint8_t level, uint32_t* decision, qv_moc_alignment_t* alignment,
                                                      uint8_t flags);
FX_API uint32_t linked_cluster_match_iso_compact_card_score(const uint8_t* enrolled, uint32_t enrolled_length,
                                                            const uint8_t* probe, uint32_t probe_length,
                                                            uint16_t* score);
FX_API uint8_t linked_cluster_decision_from_score(uint16_t score, uint8_t level, uint32_t* decision);

/* 1 when the card carries the origin template's minutiae, else 0. */
FX_API uint8_t lc_origin_is_dummy(const uint8_t* card, uint16_t length);

/* Reads a card's minutiae into 4-byte records and prunes them to max; the
 * scratch holds 768 bytes. 0, or 4 for a card without a minutiae element,
 * with more than 255 minutiae or with inconsistent proprietary data. */
FX_API uint32_t lc_prune(const uint8_t* card, uint32_t card_length, uint8_t max, uint8_t* scratch, uint8_t* records,
                         uint8_t* count, uint8_t* proprietary);
/* One byte per record: 255 without a close partner, else the smallest pair
 * measure found for it. */
FX_API void lc_find_minutiae_pairs(const uint8_t* records, uint8_t n, uint8_t* values);

/* Matching core over the pruned probe in work (as qv_moc_verify leaves it)
 * and a valid store; leaves the matched pairs in work. */
FX_API void lc_match(uint8_t* work, const qv_moc_persistent_mem_t* store, uint8_t initial_tolerance, uint16_t* score,
                     uint16_t* extended);
/* 1 no cluster, 2 cluster kept, 3 correspondence store full, 4 strong
 * cluster kept. */
FX_API uint8_t lc_match_clusters(uint8_t* work, const qv_moc_persistent_mem_t* store, uint8_t probe_minutia,
                                 uint8_t enrolled_minutia);
FX_API void lc_compute_geometrics(uint8_t* work, const uint8_t* records, uint8_t count, const uint8_t* matched,
                                  uint8_t matched_count, uint8_t* width, uint8_t* height, uint8_t* inside,
                                  uint8_t* outside);
FX_API uint8_t lc_compute_web_rotation(const uint8_t* probe_indices, const uint8_t* enrolled_indices, uint8_t m,
                                       const uint8_t* probe_records, const uint8_t* enrolled_records);

/* Engine math: Q14 sines, angles in 1/256 turn. */
FX_API uint32_t lc_sqrt_32(uint32_t x);
FX_API uint16_t lc_sqrt16_(uint16_t x);
FX_API uint8_t lc_atan2f_(int16_t y, int16_t x);
FX_API int16_t lc_sin_(uint8_t angle);
FX_API int16_t lc_cos_(uint8_t angle);
FX_API uint8_t lc_angle_difference(uint8_t a, uint8_t b);
FX_API int8_t lc_angle_difference_signed(uint8_t a, uint8_t b);
FX_API uint8_t lc_angle_average(uint8_t a, uint8_t b);

#ifdef __cplusplus
}
#endif
#endif
