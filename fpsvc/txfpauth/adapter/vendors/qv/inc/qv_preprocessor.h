/* Image preprocessors: objects of one operation that turn an image into a
 * new, enhanced one before extraction. */
#ifndef QV_PREPROCESSOR_H
#define QV_PREPROCESSOR_H

#include "fx_export.h"
#include "qv_image.h"
#include "qv_returncodes.h"
#include "qv_session.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qv_preprocessorI_st {
    /* On QV_RC_OK *out receives a new image (one reference, the caller's);
     * otherwise *out is left as it was. The input is never changed. */
    qv_rc_t (*enhance_image)(qv_session_t* session, const qv_image_t* image, qv_image_t** out);
} qv_preprocessorI;

/* The maker's preprocessor: damps the sensor's periodic column stripes
 * (periods of 8, 4 and 8/3 pixels along a row) block by block in the
 * frequency domain. Takes images of 490..510 dpi (vertical resolution) and at
 * least 64 x 64 pixels (QV_RC_INVALID_PARAMETER otherwise); the result is
 * labelled with the vertical resolution in both directions. The session
 * setting "qv.tarnex.preprocessor.type" (default 1) selects the adaptive
 * notch (1) or the unconditional one (any other value). */
FX_API extern const qv_preprocessorI tarnex8w_preprocessor;
/* Its operation: the maker's enhancement of a 490..510 dpi image of at least
 * 64 x 64 pixels into a new image owned by the caller. */
FX_API qv_rc_t enhance_image(qv_session_t* session, const qv_image_t* in, qv_image_t** out);

#ifdef __cplusplus
}
#endif
#endif
