// Test-only stand-ins for the extractors and verifiers that algorithm links
// hold: an extractor that emits ISO records with minutiae read off the image
// by a fixed rule, and a verifier whose scores and alignments come from a
// script. They keep their script in process-wide state (one case per process).
#pragma once
#include "qv_extractor.h"
#include "qv_verifier.h"

#include <cstdint>

namespace fxtest {

// Extracts QV_TEMPLATE_ISO only (QV_RC_NOT_SUPPORTED otherwise): one minutia
// at the darkest pixel of every 32 x 32 block whose darkest pixel is below
// 128, angle = that pixel's value. Prefers its input geometry.
extern const qv_extractorI iso_test_extractor;

// Extracts any type: {type, big-endian pixel sum}; afterwards drops the pixels
// of a weak image that nobody else holds, as a consuming extractor may. An
// image without pixels gives QV_RC_MEMORY_ALLOCATION_FAILED.
extern const qv_extractorI consuming_extractor;
uint32_t consuming_extractor_calls();

// One feature score per comparison: the scripted score of the (enrolled,
// probe) pair, 0 for an unscripted one, with the scripted alignment. Verify
// passes the feature score through as the similarity score and refuses any
// count but 1 with QV_RC_FATAL.
extern const qv_verifierI scripted_verifier;

// As scripted_verifier, but verify takes the last of any number of passed-on
// scores, and the variant-2 vermodel gets the pair's high-FAR score.
extern const qv_verifierI scripted_chain_verifier;

// Templates are told apart by type and content.
void script_score(const qv_template_t* enrolled, const qv_template_t* probe, uint16_t score, int16_t dx = 0,
                  int16_t dy = 0, uint8_t rotation = 0);
// The high-FAR score of a pair (variant-2 vermodels of the chain verifier).
void script_high_far(const qv_template_t* enrolled, const qv_template_t* probe, uint16_t score);
// Score extraction of the pair fails with this code.
void script_error(const qv_template_t* enrolled, const qv_template_t* probe, qv_rc_t code);
// Scores per comparison (1 until changed), each the pair's score.
void script_feature_count(uint8_t n);
// The count the chain verifier's verify saw last.
uint8_t last_verify_count();
void script_clear();
// Comparisons made since the script was cleared.
uint32_t scripted_calls();

}  // namespace fxtest
