// The verifier steps that chain verification and the algorithm object drive:
// the vermodel lookup, one scored comparison, and the decision from a score.
#pragma once
#include "qv_verifier.h"

extern "C" {

// Template counts of the rows of a decision table.
extern const uint8_t qv_verifier_multitemplate_sizes[7];

// The first record of the NULL-terminated list with this verifier and variant.
const qv_vermodel_t* qv_verifierI_get_vermodel(const qv_vermodel_t* const* list, const qv_verifierI* verifier,
                                               uint16_t variant);

// One comparison through one verifier and one vermodel.
qv_rc_t qv_verifier_get_raw_similarity_score(qv_session_t* session, const qv_verifierI* verifier,
                                             const qv_vermodel_t* vermodel, const qv_template_t* enrolled,
                                             const qv_template_t* probe, uint16_t* score,
                                             qv_alignment_t** alignment);

// Accept (1) when the score exceeds the table's threshold for n templates at
// the level; decision 0 and threshold 0xFFFF on every failure.
qv_rc_t qv_verifier_decision_from_score(qv_session_t* session, uint16_t score, uint8_t n, qv_far_t level,
                                        const qv_verifier_thresholds_t* table, uint32_t* decision,
                                        uint16_t* threshold);

}  // extern "C"
