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

// One feature score per comparison: the scripted score of the (enrolled,
// probe) pair, 0 for an unscripted one, with the scripted alignment. Verify
// passes the feature score through as the similarity score and refuses any
// count but 1 with QV_RC_FATAL.
extern const qv_verifierI scripted_verifier;

void script_score(const qv_template_t* enrolled, const qv_template_t* probe, uint16_t score, int16_t dx = 0,
                  int16_t dy = 0, uint8_t rotation = 0);
void script_clear();
// Comparisons made since the script was cleared.
uint32_t scripted_calls();

}  // namespace fxtest
