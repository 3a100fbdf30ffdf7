/* High-resolution spectral templates (template type 77, magic 0x5BDB): a
 * dense grid of small cells, each with a valid flag and six 8-bit features
 * (ridge orientation, ridge frequency, peak dominance, orientation
 * coherence, peak strength, local contrast), their extraction from an 8-bit
 * image and the matcher that refines a given alignment. Results are internal
 * codes: 0 success, 3 malformed template, 9 no memory, 13 bad matcher
 * argument, 14 bad extraction or encoding argument. */
#ifndef QV_SPECTRAL_HR_H
#define QV_SPECTRAL_HR_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_spectral_match.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QV_SPECTRAL_HR_MAGIC 0x5BDBu
#define QV_SPECTRAL_HR_VERSION 1u
#define QV_SPECTRAL_HR_COMPONENTS 6u
/* Bytes per cell: the six components, then the valid flag (1 valid). */
#define QV_SPECTRAL_HR_CELL_BYTES 7u
#define QV_SPECTRAL_HR_HEADER_BYTES 9u
/* Words of the matcher's score vector. */
#define QV_SPECTRAL_HR_SCORES 27u
/* Words of the matcher's parameter array. */
#define QV_SPECTRAL_HR_MATCH_PARAMS 11u

/* Template object: the header fields, then rows x cols cells (row-major) in
 * the same allocation. The offsets are signed bytes: where the grid's first
 * cell starts in the image the extractor was given. */
typedef struct qv_spectral_hr_template_st {
    uint16_t magic;
    uint8_t version;
    uint8_t block_size;
    uint8_t rows;
    uint8_t cols;
    uint8_t row_offset;
    uint8_t col_offset;
    uint8_t component_count;
    uint8_t* cells;
} qv_spectral_hr_template_t;

/* Extraction parameter block, 26 bytes; the encoder reads its last twelve. */
typedef struct qv_spectral_hr_extract_params_st {
    int16_t cell_size;           /* pixels, 1..32 */
    int16_t speed_mode;          /* non-zero: coherence at half resolution */
    int16_t min_variance;        /* below it a cell is not analysed */
    int16_t longest_wavelength;  /* 1/256 pixel */
    int16_t shortest_wavelength; /* 1/256 pixel */
    int16_t upper_variance_clamp;
    int16_t lower_variance_clamp;
    uint8_t max_bits[6];    /* bit depth limit per component */
    uint8_t subsampling[6]; /* block side per component, 1..7 */
} qv_spectral_hr_extract_params_t;

/* A zeroed template of rows x cols cells (version 1, six components, block
 * size 0); NULL when memory runs out or a side exceeds 255. */
FX_API qv_spectral_hr_template_t* qv_spectral_hr_create_template(uint32_t rows, uint32_t cols, uint8_t col_offset,
                                                                 uint8_t row_offset);
/* NULL is ignored. */
FX_API void qv_spectral_hr_destroy_template(qv_spectral_hr_template_t* tmpl);

/* Serialises tmpl with the bit depths and subsampling factors of the 26-byte
 * parameter block params; *data (malloc'ed) belongs to the caller. 0; 9 no
 * memory; 14 for a missing argument, a subsampling factor outside 1..7 or a
 * stream longer than 65,535 bytes. *data is NULL and *length 0 on failure. */
FX_API uint32_t spectral_hr_template_encode(const qv_spectral_hr_template_t* tmpl, uint8_t** data, uint16_t* length,
                                            const uint8_t* params);
/* Reads a serialised template; *out belongs to the caller. 0; 3 wrong magic,
 * input shorter than the header, a subsampling factor of 0 or a stream
 * shorter than its contents; 9 no memory; 14 missing argument. *out is NULL
 * on failure. */
FX_API uint32_t spectral_hr_template_decode(const uint8_t* data, uint16_t length, qv_spectral_hr_template_t** out);

/* Hooks for diagnostic images; they do nothing. */
FX_API void debug_save_spectral_image(void);
FX_API void debug_save_reliability_image(void);
FX_API void debug_save_amplitude_image(void);
FX_API void debug_save_variance_image(void);
FX_API void debug_save_coherence_image(void);

FX_API qv_spectral_hr_extract_params_t qv_spectral_hr_get_default_extract_params(void);

/* Extracts a serialised template from a rows x cols 8-bit image. unused is
 * ignored; *extra, when given, is set to 0. 0; 14 for a missing argument
 * (params included), invalid parameters (cell size outside 1..32, lower
 * variance clamp not below the upper, shortest wavelength above the longest,
 * a subsampling factor outside 1..7), an image under 3 cells or over 255
 * cells a side, or speed mode with cells of 1 pixel; 9 no memory. *data
 * (malloc'ed) belongs to the caller; it is NULL and *length 0 on failure. */
FX_API uint32_t qv_spectral_hr_extract_template(const uint8_t* pixels, int16_t rows, int16_t cols, uint8_t** data,
                                                uint16_t* length, const void* unused, uint16_t* extra,
                                                const qv_spectral_hr_extract_params_t* params);

/* Refines the alignment carrying template a onto template b near the given
 * one (rotation in 1/256 turn, shift in pixels of the extractor's images)
 * and scores it: scores gets 27 words, *count must be 27 on entry and is 27
 * on success. Once both templates decode and the arguments pass, scores are
 * cleared and *count is 0 until success. params: 11 words or NULL for the
 * defaults (4, 16, 32, 7, 96, 256, 1, 21, 21, 21, 64). 0; 13 for a missing
 * output, *count other than 27, different (or zero) cell sizes, a range
 * parameter or the grid scale not positive; 3 for a missing or malformed
 * template; 9 no memory. */
FX_API uint32_t qv_spectral_hr_match(const uint8_t* a, uint16_t length_a, const uint8_t* b, uint16_t length_b,
                                     uint16_t* scores, uint8_t* count, qv_spectral_state_t* alignment,
                                     const int16_t* params);

#ifdef __cplusplus
}
#endif
#endif
