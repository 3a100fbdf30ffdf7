/* Vermodel lists (NULL-terminated) of the tavro and maker-tuned
 * configurations, as handed to their create functions. The hybrid and zyn
 * families keep lists of their own under some of the same names; those stay
 * inside their files. */
#ifndef QV_VERMODEL_LISTS_H
#define QV_VERMODEL_LISTS_H

#include "fx_export.h"
#include "qv_verifier.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Tavro family. */
FX_API extern const qv_vermodel_t* const square_l_models[];
FX_API extern const qv_vermodel_t* const square_xs_models[];
FX_API extern const qv_vermodel_t* const square_xxs_models[];
FX_API extern const qv_vermodel_t* const rectangular_s_models[];

/* Maker-tuned configurations. */
FX_API extern const qv_vermodel_t* const tarnex_sq_m_models[];
FX_API extern const qv_vermodel_t* const tarnex_re_m_models[];
FX_API extern const qv_vermodel_t* const tarnex_7329E_xs_models[];
FX_API extern const qv_vermodel_t* const tavro_tarnex_sq_m_models[];
FX_API extern const qv_vermodel_t* const tarnex_square_xs_models[];
FX_API extern const qv_vermodel_t* const tarnex_re_s_models[];
FX_API extern const qv_vermodel_t* const tarnex_sq_m_models_ehm_nonhr[];
FX_API extern const qv_vermodel_t* const tarnex_7329E_xs_models_ehm_nonhr[];
FX_API extern const qv_vermodel_t* const tarnex_re_m_models_ehm[];

#ifdef __cplusplus
}
#endif
#endif
