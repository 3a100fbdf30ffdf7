/* Keypoint (tavro) features: corners of the ridge pattern with a dominant
 * gradient orientation and a rotation-normalised 128-value descriptor, the
 * compact big-endian template that stores them (template type 79), and the
 * keypoint matcher that compares two such templates.
 *
 * Images are 8-bit grey, row-major, 255 the background. Results are internal
 * codes: 0 success, 9 no memory, 13 unsupported or malformed data. Memory
 * handed out comes from malloc and is freed by the caller with free. */
#ifndef QV_TAVRO_H
#define QV_TAVRO_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most corners one detection yields, and so the most keypoints a
 * template may carry. */
#define QV_TAVRO_MAX_KEYPOINTS 350
#define QV_TAVRO_DESCRIPTOR_ROWS 16
#define QV_TAVRO_DESCRIPTOR_COLS 8
#define QV_TAVRO_DESCRIPTOR_SIZE 128

/* Detector output: position (x the column), dominant gradient orientation
 * in 1/256 turn, corner response / 16 modulo 256. */
typedef struct tavro_corner_st {
    uint16_t x;
    uint16_t y;
    uint8_t angle;
    uint8_t strength;
} tavro_corner_t;

/* A described keypoint. quantisation is set by the reader; for
 * quantisation 7, bits holds the packed descriptor as stored (one bit per
 * value, most significant first), which the matcher compares directly. */
typedef struct tavro_keypoint_st {
    uint16_t x;
    uint16_t y;
    uint8_t angle;
    uint8_t strength;
    uint8_t descriptor[QV_TAVRO_DESCRIPTOR_SIZE];
    uint8_t quantisation;
    uint8_t bits[16];
} tavro_keypoint_t;

/* A decoded template; keypoints is malloc'ed and owned by whoever holds the
 * record. */
typedef struct tavro_template_st {
    uint16_t width;
    uint16_t height;
    tavro_keypoint_t* keypoints;
    int32_t count;
} tavro_template_t;

/* Rigid transform from template A onto template B: x_B = dx + ((c x_A -
 * s y_A + 8192) >> 14), y_B = dy + ((c y_A + s x_A + 8192) >> 14), with the
 * Q14 cosine c and sine s of rotation (1/256 turn). */
typedef struct qv_tavro_alignment_st {
    int16_t dx;
    int16_t dy;
    uint8_t rotation;
} qv_tavro_alignment_t;

/* Quantisation written into new templates (0, 4, 5, 6 or 7) and the level
 * above which a value is a 1 bit at quantisation 7. */
FX_API extern const int32_t QV_TAVRO_DESCRIPTOR_QUANTIZATION;
FX_API extern const int32_t QV_TAVRO_DESCRIPTOR_THRESHOLD;

/* Up to 350 corners of the minimum-eigenvalue response, strongest first,
 * into a new array of 350 records (*out, the caller frees it) and their
 * number (*count, 0 when nothing was found). segmented 1 keeps corners and
 * orientation samples off the background. 0; 9 no memory (nothing
 * returned); 13 a missing image or output. */
FX_API uint32_t tavro_detect_corners(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t segmented,
                                     tavro_corner_t** out, int32_t* count);

/* Per pixel, the direction (1/256 turn) and rounded length of the Sobel
 * gradient. 0; 9 no memory (outputs untouched); 13 a missing array. */
FX_API uint32_t tavro_calculate_angles_and_magnitude_sobel(const uint8_t* image, uint32_t rows, uint32_t cols,
                                                           uint8_t* angles, uint8_t* magnitudes);

/* Fills count keypoints from the corners: position, angle and strength
 * copied, then the 4 x 4 x 8 orientation histogram descriptor turned by the
 * corner's angle. When scratch memory cannot be had, out is left untouched
 * (the library's own extractor uses a form that reports it). */
FX_API void tavro_calculate_descriptors(const uint8_t* image, int32_t rows, int32_t cols, const tavro_corner_t* corners,
                                        uint32_t count, tavro_keypoint_t* out);

/* Serialises a template at QV_TAVRO_DESCRIPTOR_QUANTIZATION into a new
 * buffer (*buffer, caller frees; *size its length). 0; 9 no memory; 13 an
 * unsupported quantisation, or a count outside 0..350. */
FX_API uint32_t tavro_encode_data(const tavro_template_t* tmpl, uint8_t** buffer, uint32_t* size);

/* Reads a template; out->keypoints is new (caller frees; NULL for 0
 * keypoints). Version 0 templates carry no size: width and height are 0.
 * 0; 9 no memory; 13 for a buffer shorter than its header and count
 * announce, descriptor dimensions other than 16 x 8, more than 350
 * keypoints or an unsupported quantisation (out untouched). */
FX_API uint32_t tavro_decode_data(const uint8_t* buffer, uint32_t length, tavro_template_t* out);

/* Compares template A with template B. *scores gets a new one-word buffer
 * (caller frees) with the match score and *count 1. With flags 0 the
 * transform is searched and written to alignment when given (left alone when
 * too few candidate matches exist); with flags non-zero the given alignment
 * is refined within +-1 rotation unit and +-4 pixels. 0; 9 no memory; 13 a
 * template that cannot be read or has no keypoint, or missing outputs (or a
 * missing alignment in refinement). */
FX_API uint32_t qv_tavro_matcher(const uint8_t* a, uint32_t length_a, const uint8_t* b, uint32_t length_b,
                                 uint16_t** scores, uint8_t* count, qv_tavro_alignment_t* alignment, uint32_t flags);

/* Sum of squared differences of two n-byte arrays (UINT32_MAX, the farthest,
 * for a missing array). */
FX_API uint32_t qv_L2norm(const uint8_t* a, const uint8_t* b, uint32_t n);
/* Descriptor distance: differing packed bits x 16384 when both keypoints are
 * at quantisation 7, else qv_L2norm of the 128 values; UINT32_MAX for a
 * missing keypoint. */
FX_API uint32_t qv_L2norm_descriptor(const tavro_keypoint_t* a, const tavro_keypoint_t* b);

#ifdef __cplusplus
}
#endif
#endif
