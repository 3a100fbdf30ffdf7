/* Template extractors: constant objects through which an algorithm link turns
 * an image into a template without knowing the method. */
#ifndef QV_EXTRACTOR_H
#define QV_EXTRACTOR_H

#include <stdint.h>

#include "fx_export.h"
#include "qv_finger.h"
#include "qv_image.h"
#include "qv_returncodes.h"
#include "qv_session.h"
#include "qv_template.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Lets an algorithm link extract a template through two function pointers. The link stores a
   borrowed pointer to one of these objects beside the template type it asks for, so an object has
   to outlive the links that point to it. Test pref_idim for NULL before asking it for a geometry;
   it returns void and cannot report a failure, while extract_template answers with a return code.
   Apart from slice_extract_template_ext, the functions declared below have one of these two
   signatures so that they fit the slots; a signature change has to be made in all of them
   together. */
typedef struct qv_extractorI_st {
    /* On QV_RC_OK *out receives a new template (one reference, owning a copy
     * of its data); otherwise *out is left untouched. The image is never
     * modified. */
    qv_rc_t (*extract_template)(qv_session_t* session, const qv_image_t* image, qv_finger_t* finger,
                                qv_template_type_t type, qv_template_t** out);
    /* The geometry (resolutions in dpi, rows, cols) at which the object prefers
     * to extract from an image of the given one. May be NULL. */
    void (*pref_idim)(qv_session_t* session, uint16_t vertical_resolution, uint16_t horizontal_resolution,
                      uint16_t rows, uint16_t cols, uint16_t* out_vertical_resolution,
                      uint16_t* out_horizontal_resolution, uint16_t* out_rows, uint16_t* out_cols);
} qv_extractorI;

/* The extractor objects: minutiae templates at 500 dpi (embedded), with the
 * fast pipeline path (speed), at 250 dpi (speedmem); HR spectral templates
 * (type 77), with the speed parameter set; tavro keypoint templates (79). */
FX_API extern const qv_extractorI embedded_extractor;
FX_API extern const qv_extractorI embedded_speed_extractor;
/* Pixel distances depend on the resolution: a shift of 10 pixels at 250 dpi is 20 in an alignment,
   whose translations are at 500 dpi. Convert before mixing the two. */
FX_API extern const qv_extractorI embedded_speedmem_extractor;
FX_API extern const qv_extractorI spectral_hr_extractor;
/* Gives type 77 just as spectral_hr_extractor does, so the type alone does not tell which of the
   two made a template. */
FX_API extern const qv_extractorI spectral_hr_speed_extractor;
/* Type 79 differs from the spectral 77, so a link that changes to or from this extractor needs its
   template types changed with it. */
FX_API extern const qv_extractorI tavro_extractor;

/* Their operations. */
FX_API qv_rc_t embedded_extract_template(qv_session_t* session, const qv_image_t* image, qv_finger_t* finger,
                                         qv_template_type_t type, qv_template_t** out);
/* Set the caller's template pointer to NULL before the call. A failure leaves *out untouched, so
   an uninitialised pointer would stay that way and a common cleanup path would release garbage. */
FX_API qv_rc_t embedded_extract_template_speed(qv_session_t* session, const qv_image_t* image, qv_finger_t* finger,
                                               qv_template_type_t type, qv_template_t** out);
FX_API qv_rc_t embedded_extract_template_speedmem(qv_session_t* session, const qv_image_t* image, qv_finger_t* finger,
                                                  qv_template_type_t type, qv_template_t** out);
/* The image is const but the finger is not: taking a reference with qv_finger_retain needs a
   mutable pointer, because the count lives inside the object. */
FX_API qv_rc_t extract_spectral_hr(qv_session_t* session, const qv_image_t* image, qv_finger_t* finger,
                                   qv_template_type_t type, qv_template_t** out);
FX_API qv_rc_t extract_spectral_hr_speed(qv_session_t* session, const qv_image_t* image, qv_finger_t* finger,
                                         qv_template_type_t type, qv_template_t** out);
FX_API qv_rc_t tavro_extract_template(qv_session_t* session, const qv_image_t* image, qv_finger_t* finger,
                                      qv_template_type_t type, qv_template_t** out);
/* Vertical resolution comes before horizontal, as rows come before cols. The image functions in
   qv_fusion.h take horizontal first, and since the values are all uint16_t the compiler accepts a
   swapped pair; the mistake shows only when the two resolutions differ. */
FX_API void embedded_pref_idim(qv_session_t* session, uint16_t vertical_resolution, uint16_t horizontal_resolution,
                               uint16_t rows, uint16_t cols, uint16_t* out_vertical_resolution,
                               uint16_t* out_horizontal_resolution, uint16_t* out_rows, uint16_t* out_cols);
FX_API void embedded_pref_idim_speed(qv_session_t* session, uint16_t vertical_resolution,
                                     uint16_t horizontal_resolution, uint16_t rows, uint16_t cols,
                                     uint16_t* out_vertical_resolution, uint16_t* out_horizontal_resolution,
                                     uint16_t* out_rows, uint16_t* out_cols);
/* Read the four outputs together, since rows and cols give a size only with their resolution: 200
   rows at 500 dpi and 100 rows at 250 dpi both span 0.4 inch. */
FX_API void embedded_pref_idim_speedmem(qv_session_t* session, uint16_t vertical_resolution,
                                        uint16_t horizontal_resolution, uint16_t rows, uint16_t cols,
                                        uint16_t* out_vertical_resolution, uint16_t* out_horizontal_resolution,
                                        uint16_t* out_rows, uint16_t* out_cols);
FX_API void tavro_pref_idim(qv_session_t* session, uint16_t vertical_resolution, uint16_t horizontal_resolution,
                            uint16_t rows, uint16_t cols, uint16_t* out_vertical_resolution,
                            uint16_t* out_horizontal_resolution, uint16_t* out_rows, uint16_t* out_cols);

/* Swipe images by stitched windows: plain, fast path, 250 dpi. */
FX_API extern const qv_extractorI slice_extractor;
FX_API extern const qv_extractorI slice_speed_extractor;
FX_API extern const qv_extractorI slice_speedmem_extractor;
/* Has the six parameters of the extract_template slot. slice_extract_template_ext takes flags as a
   seventh, so it cannot be put in a qv_extractorI itself. */
FX_API qv_rc_t slice_extract_template(qv_session_t* session, const qv_image_t* image, qv_finger_t* finger,
                                      qv_template_type_t type, qv_template_t** out);
/* The fast path is flag 0x0800 in slice_extract_template_ext. */
FX_API qv_rc_t slice_extract_template_speed(qv_session_t* session, const qv_image_t* image, qv_finger_t* finger,
                                            qv_template_type_t type, qv_template_t** out);
/* Half resolution is flag 0x1000 in slice_extract_template_ext; half of 500 dpi is the 250 dpi of
   the speedmem object. */
FX_API qv_rc_t slice_extract_template_speedmem(qv_session_t* session, const qv_image_t* image, qv_finger_t* finger,
                                               qv_template_type_t type, qv_template_t** out);
/* flags: 0, 0x0800 (fast path) or 0x1000 (half resolution). */
FX_API qv_rc_t slice_extract_template_ext(qv_session_t* session, const qv_image_t* image, qv_finger_t* finger,
                                          qv_template_type_t type, qv_template_t** out, uint16_t flags);
/* Works from numbers alone and receives no image, so the geometry can be asked for before a pixel
   buffer of that size is allocated. */
FX_API void slice_extract_pref_idim(qv_session_t* session, uint16_t vertical_resolution, uint16_t horizontal_resolution,
                                    uint16_t rows, uint16_t cols, uint16_t* out_vertical_resolution,
                                    uint16_t* out_horizontal_resolution, uint16_t* out_rows, uint16_t* out_cols);
FX_API void slice_extract_pref_idim_speed(qv_session_t* session, uint16_t vertical_resolution,
                                          uint16_t horizontal_resolution, uint16_t rows, uint16_t cols,
                                          uint16_t* out_vertical_resolution, uint16_t* out_horizontal_resolution,
                                          uint16_t* out_rows, uint16_t* out_cols);
FX_API void slice_extract_pref_idim_speedmem(qv_session_t* session, uint16_t vertical_resolution,
                                             uint16_t horizontal_resolution, uint16_t rows, uint16_t cols,
                                             uint16_t* out_vertical_resolution, uint16_t* out_horizontal_resolution,
                                             uint16_t* out_rows, uint16_t* out_cols);

#ifdef __cplusplus
}
#endif
#endif
