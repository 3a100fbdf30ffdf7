/* The names of the session's settings (qv_session_get_int / _set_int), one
 * place for every reader and writer, so that a misspelt key fails to build
 * instead of falling back to a default without a word. Defaults stay at the
 * reading site: some keys are read with different defaults on purpose (a
 * configuration that sets a key reads the maker's value, others the plain
 * one). */
#ifndef QV_SESSION_KEYS_H
#define QV_SESSION_KEYS_H

/* The sensor and the algorithm choice. */
#define QV_KEY_SENSOR_TYPE "qv.algorithm.sensor_type"
#define QV_KEY_SENSOR_SIZE "qv.algorithm.sensor_size"
#define QV_KEY_360 "qv.algorithm.360"
#define QV_KEY_ALGORITHM_SPEED "qv.algorithm.speed"
#define QV_KEY_ALGORITHM_REJECT_FAR "qv.algorithm.reject_far"

/* Extraction. */
#define QV_KEY_MAX_MINUTIAE "qv.max_minutiae"
#define QV_KEY_MINUTIAE_ORDER "qv.minutiae_order"
#define QV_KEY_EMBEDDED_IGNORE_SCALING "qv.embedded_extractor.ignore_scaling"
#define QV_KEY_SPECTRAL_HR_IGNORE_SCALING "qv.spectral_hr.ignore_scaling"
#define QV_KEY_EHM_NO_RIDGE_CURVATURE "qv.ehm.no_ridge_curvature"
#define QV_KEY_TAVRO_EXTRACT_SEGMENT "qv.tavro.extract.segment"
#define QV_KEY_TAVRO_SPEED "qv.tavro.speed"

/* Preprocessing. */
#define QV_KEY_TARNEX_PREPROCESSOR_TYPE "qv.tarnex.preprocessor.type"
#define QV_KEY_ZYN_FILTER_ENABLE "qv.zyn.filter.enable"
#define QV_KEY_ZYN_FILTER_MEAN "qv.zyn.filter.mean"
#define QV_KEY_ZYN_FILTER_STD "qv.zyn.filter.std"

/* The ehm link's spectral search. */
#define QV_KEY_EHM_SPECTRAL_FULLSEARCH "qv.ehm.spectral_fullsearch"
#define QV_KEY_EHM_SPECTRAL_INCREASE_HR_SEARCH_RANGE "qv.ehm.spectral_increase_hr_search_range"
#define QV_KEY_EHM_SPECTRAL_LOW_LATENCY "qv.ehm.spectral_low_latency"

/* The links' reject levels and early rejects. */
#define QV_KEY_EHM_FAR_REJECT "qv.ehm.far.reject"
#define QV_KEY_ZYN_FAR_REJECT "qv.zyn.far.reject"
#define QV_KEY_EHM_VERIFY_REJECT_FAR "qv.ehm.verify.reject_far"
#define QV_KEY_EHM_VERIFY_MIN_TEMPLATES "qv.ehm.verify.min_templates"
#define QV_KEY_ZYN_VERIFY_REJECT_FAR "qv.zyn.verify.reject_far"
#define QV_KEY_ZYN_VERIFY_MIN_TEMPLATES "qv.zyn.verify.min_templates"
#define QV_KEY_TAVRO_VERIFY_REJECT_FAR "qv.tavro.verify.reject_far"
#define QV_KEY_TAVRO_VERIFY_MIN_TEMPLATES "qv.tavro.verify.min_templates"

/* The maker's chains. */
#define QV_KEY_TARNEX_ZYN_PASS_ON "qv.tarnex.zyn.pass.on"
#define QV_KEY_TARNEX_ZYN_FAR_SHIFT "qv.tarnex.zyn.far.shift"
#define QV_KEY_TARNEX_ZYN_FAR_REJECT "qv.tarnex.zyn.far.reject"

/* The multitemplate and its update. */
#define QV_KEY_MULTITEMPLATE_MAX_SIZE "qv.multitemplate.max_size"
#define QV_KEY_MULTITEMPLATE_ZYN_TEMPLATES "qv.multitemplate.zyn_templates"
#define QV_KEY_MULTITEMPLATE_TAVRO_TEMPLATES "qv.multitemplate.tavro_templates"
#define QV_KEY_DYNUPDATE_FAST "qv.dynupdate.fast"

/* Measurement: the chain's raw score at one link, one model variant. */
#define QV_KEY_VERIFIER_FORCE_RAW_LINK "qv.verifier.force_raw_link"
#define QV_KEY_VERIFIER_FORCE_MODEL_VARIANT "qv.verifier.force_model_variant"

#endif /* QV_SESSION_KEYS_H */
