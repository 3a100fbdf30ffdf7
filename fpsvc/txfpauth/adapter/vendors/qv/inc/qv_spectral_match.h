/* Spectral matcher: compares two spectral templates (magic 0x5BDA) by their
 * grids of ridge orientation and frequency. Every function computes over
 * caller memory only; results are internal codes (0 success, 1 bad input). */
#ifndef QV_SPECTRAL_MATCH_H
#define QV_SPECTRAL_MATCH_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Alignment carrying the first template onto the second: rotation in 1/256
 * turn, dx and dy in pixels at 500 dpi (on input with the given-alignment
 * flag, in the second template's pixels). */
typedef struct qv_spectral_state_st {
    uint8_t rotation;
    int32_t dx;
    int32_t dy;
} qv_spectral_state_t;

/* Occupied rectangle of a padded grid (inclusive bounds); mode 1 adds the
 * first and last valid column of each of the first 80 rows. */
typedef struct qv_spectral_box_st {
    uint16_t min_col;
    uint16_t min_row;
    uint16_t max_col;
    uint16_t max_row;
    uint16_t mode;
    uint8_t row_min_col[80];
    uint8_t row_max_col[80];
} qv_spectral_box_t;

/* Search flags; the same value goes to qv_spectral_match_required_mem. */
#define QV_SPECTRAL_SCORE_GIVEN_ALIGNMENT 1u
#define QV_SPECTRAL_SQUARE_GRID 2u
#define QV_SPECTRAL_FULL_TURN 4u
#define QV_SPECTRAL_EXTENDED_RESULT 8u
#define QV_SPECTRAL_RAW_SCORE 16u
#define QV_SPECTRAL_WIDE_FINE_RADIUS 32u
#define QV_SPECTRAL_NO_SUBSAMPLING 64u
#define QV_SPECTRAL_STRICT_ROTATIONS 256u

/* Matches probe a against reference b in a work area of work_size bytes.
 * level 0..12 (0: no decision); decision 1 accept, 2 reject, 0 for level 0.
 * result word 0 gets the score; with the extended-result flag and words 1
 * and 2 preset to 18 and 0, words 2 to 18 get the statistics of the best
 * alignment. 0; 1 for a malformed template, a grid beyond the supported
 * sizes, a level above 12 or a work area smaller than needed. */
FX_API uint32_t qv_spectral_match(void* work, uint16_t work_size, const uint8_t* a, uint16_t length_a, const uint8_t* b,
                                  uint16_t length_b, uint32_t level, uint16_t* result, uint32_t* decision,
                                  qv_spectral_state_t* state, uint32_t flags);

/* Work area bytes qv_spectral_match needs for these templates and flags;
 * 0 when either template is malformed or too large for a 16-bit size; 1 when
 * the resampled grid would be empty. */
FX_API uint16_t qv_spectral_match_required_mem(const uint8_t* a, uint16_t length_a, const uint8_t* b, uint16_t length_b,
                                               uint32_t flags);

/* scores[0]: best agreement of the orientation histograms over the 12
 * shifts; scores[1]: agreement of the frequency histograms. 0; 1 for a
 * malformed template or no scores array. */
FX_API uint32_t qv_spectral_quick_match(const uint8_t* a, uint16_t length_a, const uint8_t* b, uint16_t length_b,
                                        uint16_t scores[2]);

/* decision 1 when score passes the threshold of level 1..12, else 2; only
 * the full-turn flag matters. 0; 1 for no decision output or a level outside
 * 1..12 (decision untouched). */
FX_API uint32_t qv_spectral_decision(uint16_t score, uint32_t level, uint32_t* decision, uint32_t flags);

#ifdef __cplusplus
}
#endif
#endif
