/* Algorithm descriptors: ready-made configurations, one per sensor geometry
 * and speed trade-off. Each descriptor's create builds an algorithm object
 * (qv_algorithm.h) with its chain of links, score models and enrolment
 * limits on the given session, or on a new one when the session is NULL.
 * create returns NULL when the chain or the algorithm cannot be made: out of
 * memory, or a session that already holds an algorithm. */
#ifndef QV_ALGORITHM_DESCRIPTORS_H
#define QV_ALGORITHM_DESCRIPTORS_H

#include "fx_export.h"
#include "qv_algorithm.h"
#include "qv_extractor.h"
#include "qv_preprocessor.h"
#include "qv_session.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qv_algorithmI_st {
    qv_algorithm_t* (*create)(qv_session_t* session);
} qv_algorithmI;

/* Minutiae chains: a quick marlock pre-selection, then the ehm (500 dpi
 * templates) or ehmhr (high-resolution templates) verifier. The session's
 * "qv.algorithm.speed" (negative counts as 0) trims the last links'
 * subtemplate counts. */
FX_API extern const qv_algorithmI hybrid_square_xl_algorithm;
FX_API extern const qv_algorithmI hybrid_square_xl_speed_algorithm;
FX_API extern const qv_algorithmI hybrid_square_xl_speed_mem_algorithm;
FX_API extern const qv_algorithmI hybrid_square_xl_slice_algorithm;
FX_API extern const qv_algorithmI hybrid_square_xl_speed_slice_algorithm;
FX_API extern const qv_algorithmI hybrid_square_xl_speed_mem_slice_algorithm;
FX_API extern const qv_algorithmI hybrid_square_l_algorithm;
FX_API extern const qv_algorithmI hybrid_square_l_speed_algorithm;
FX_API extern const qv_algorithmI hybrid_square_l_speed_mem_algorithm;
FX_API extern const qv_algorithmI hybrid_square_l_slice_algorithm;
FX_API extern const qv_algorithmI hybrid_square_l_speed_slice_algorithm;
FX_API extern const qv_algorithmI hybrid_square_l_speed_mem_slice_algorithm;
FX_API extern const qv_algorithmI hybrid_square_m_algorithm;
FX_API extern const qv_algorithmI hybrid_square_m_speed_algorithm;
FX_API extern const qv_algorithmI hybrid_square_m_speed_mem_algorithm;
FX_API extern const qv_algorithmI hybrid_square_m_pro_algorithm;
FX_API extern const qv_algorithmI hybrid_square_m_non_hr_algorithm;
FX_API extern const qv_algorithmI hybrid_square_m_non_hr_speed_algorithm;
FX_API extern const qv_algorithmI hybrid_square_m_non_hr_speed_mem_algorithm;
FX_API extern const qv_algorithmI hybrid_square_s_algorithm;
FX_API extern const qv_algorithmI hybrid_square_s_speed_algorithm;
FX_API extern const qv_algorithmI hybrid_square_s_speed_mem_algorithm;
FX_API extern const qv_algorithmI hybrid_square_s_pro_algorithm;
FX_API extern const qv_algorithmI hybrid_square_s_non_hr_algorithm;
FX_API extern const qv_algorithmI hybrid_square_s_non_hr_speed_algorithm;
FX_API extern const qv_algorithmI hybrid_square_s_non_hr_speed_mem_algorithm;
FX_API extern const qv_algorithmI hybrid_square_xs_algorithm;
FX_API extern const qv_algorithmI hybrid_square_xs_speed_algorithm;
FX_API extern const qv_algorithmI hybrid_square_xs_speed_mem_algorithm;
FX_API extern const qv_algorithmI hybrid_square_xs_non_hr_algorithm;
FX_API extern const qv_algorithmI hybrid_square_xxs_non_hr_algorithm;
FX_API extern const qv_algorithmI hybrid_rectangular_m_algorithm;
FX_API extern const qv_algorithmI hybrid_rectangular_m_speed_algorithm;
FX_API extern const qv_algorithmI hybrid_rectangular_m_speed_mem_algorithm;
FX_API extern const qv_algorithmI hybrid_rectangular_m_pro_algorithm;
FX_API extern const qv_algorithmI hybrid_rectangular_m_non_hr_algorithm;
FX_API extern const qv_algorithmI hybrid_rectangular_m_non_hr_speed_algorithm;
FX_API extern const qv_algorithmI hybrid_rectangular_m_non_hr_speed_mem_algorithm;
FX_API extern const qv_algorithmI hybrid_rectangular_s_algorithm;
FX_API extern const qv_algorithmI hybrid_rectangular_s_speed_mem_algorithm;
FX_API extern const qv_algorithmI hybrid_rectangular_s_pro_algorithm;
FX_API extern const qv_algorithmI hybrid_rectangular_s_non_hr_algorithm;
FX_API extern const qv_algorithmI hybrid_rectangular_s_non_hr_speed_mem_algorithm;
FX_API extern const qv_algorithmI hybrid_swipe_algorithm;
FX_API extern const qv_algorithmI hybrid_swipe_speed_algorithm;
FX_API extern const qv_algorithmI hybrid_swipe_speed_mem_algorithm;
FX_API extern const qv_algorithmI hybrid_swipe_slice_algorithm;
FX_API extern const qv_algorithmI hybrid_swipe_speed_slice_algorithm;
FX_API extern const qv_algorithmI hybrid_swipe_speed_mem_slice_algorithm;

/* Chains ending in the keypoint verifier: marlock, ehm, zyn, tavro. */
FX_API extern const qv_algorithmI tavro_square_l_algorithm;
FX_API extern const qv_algorithmI tavro_square_m_algorithm;
FX_API extern const qv_algorithmI tavro_square_xs_algorithm;
FX_API extern const qv_algorithmI tavro_square_xxs_algorithm;
FX_API extern const qv_algorithmI tavro_rectangular_s_algorithm;

/* The maker's configurations: its own zyn chains, and hybrid and tavro
 * chains with the maker's session settings and score models. The tavro ones
 * leave their settings in the session. */
FX_API extern const qv_algorithmI zyn_tarnex_sq_m_algorithm;
FX_API extern const qv_algorithmI zyn_tarnex_sq_m_speed_algorithm;
FX_API extern const qv_algorithmI zyn_tarnex_re_m_algorithm;
FX_API extern const qv_algorithmI zyn_tarnex_re_m_speed_algorithm;
FX_API extern const qv_algorithmI zyn_7329E_xs_algorithm;
FX_API extern const qv_algorithmI zyn_7329E_xs_speed_algorithm;
FX_API extern const qv_algorithmI ehm_tarnex_sq_m_algorithm;
FX_API extern const qv_algorithmI ehm_tarnex_re_m_algorithm;
FX_API extern const qv_algorithmI ehm_7329E_xs_algorithm;
FX_API extern const qv_algorithmI tavro_tarnex_sq_m_algorithm;
FX_API extern const qv_algorithmI tavro_tarnex_sq_xs_algorithm;
FX_API extern const qv_algorithmI tavro_tarnex_re_s_algorithm;
FX_API extern const qv_algorithmI tavro_tarnex_re_s_speed_algorithm;

/* Chains ending in the zyn verifier on high-resolution spectral templates. */
FX_API extern const qv_algorithmI zyn_square_m_algorithm;
FX_API extern const qv_algorithmI zyn_square_m_speed_algorithm;
FX_API extern const qv_algorithmI zyn_square_s_algorithm;
FX_API extern const qv_algorithmI zyn_square_s_speed_algorithm;
FX_API extern const qv_algorithmI zyn_square_xs_algorithm;
FX_API extern const qv_algorithmI zyn_square_xs_speed_algorithm;
FX_API extern const qv_algorithmI zyn_square_xxs_algorithm;
FX_API extern const qv_algorithmI zyn_square_xxs_speed_algorithm;
FX_API extern const qv_algorithmI zyn_rectangular_m_algorithm;
FX_API extern const qv_algorithmI zyn_rectangular_m_speed_algorithm;
FX_API extern const qv_algorithmI zyn_rectangular_s_algorithm;
FX_API extern const qv_algorithmI zyn_rectangular_s_speed_algorithm;

/* Grey-level normalisation before spectral extraction: toward the session's
 * "qv.zyn.filter.mean" (127) and "qv.zyn.filter.std" (70), or a plain copy
 * when "qv.zyn.filter.enable" (1) is 0. Returns QV_RC_INVALID_PARAMETER for
 * a NULL image or output, QV_RC_MEMORY_ALLOCATION_FAILED when out of memory. */
FX_API extern const qv_preprocessorI zyn_preprocessor;

/* Chain builders of the hybrid configurations: the verification chain of
 * settings row `row` behind the extractor; NULL for an unknown row or when
 * out of memory. ehm and ehmhr: a minutiae chain ending in that verifier;
 * fspec (low-latency spectral scores switched on unless the session sets
 * them) and fehm: the fast high-resolution chain. */
FX_API qv_algorithm_chain_t* ehm_create_chain(qv_session_t* session, const qv_extractorI* extractor, int row);
FX_API qv_algorithm_chain_t* ehmhr_create_chain(qv_session_t* session, const qv_extractorI* extractor, int row);
FX_API qv_algorithm_chain_t* fspec_create_chain(qv_session_t* session, const qv_extractorI* extractor, int row);
FX_API qv_algorithm_chain_t* fehm_create_chain(qv_session_t* session, const qv_extractorI* extractor, int row);

#ifdef __cplusplus
}
#endif
#endif
