// The ehm verifiers: a card match of the minutiae, then the spectral matcher
// seeded at (or searching from) the card's alignment, normalised by the
// images' qualities.
#include <algorithm>
#include <cstdint>

#include "qv_fusion.h"
#include "qv_math.h"
#include "qv_moc.h"
#include "qv_session_keys.h"
#include "qv_spectral_match.h"
#include "qv_spectral_template.h"
#include "qv_template_convert.h"
#include "verifier_common.h"

namespace {

using namespace qv::verifier;

// Compares an enrolled and a probe template in two stages and turns the outcome into 30 numbers,
// which a model then reduces to one score. ehm_extract is the spine: it reads the parts, matches
// the cards, converts the spectral parts and runs the spectral matcher from the card's alignment,
// so the card match has to come first. One of the card's extended words also helps decide whether
// the spectral matcher searches. feature_vector merges both results with the image qualities, and
// the verify step relies on its layout when it looks at entries 0 and 9. Both extract entry points
// share this path.
constexpr unsigned kEhmCount = 30;

// An alignment between two cards moved into the frame of two spectral grids
// that start at (xa, ya) and (xb, yb).
void adjust_alignment_offs(qv_spectral_state_t* s, int32_t xa, int32_t ya, int32_t xb, int32_t yb) {
    // Sine and cosine are fixed point with 14 fractional bits, hence the shifts below. Grid a's
    // start is rotated into b's frame before b's start is taken off. With rotation 0 (cosine
    // 16384), dx 5, xa 40 and xb 10, the new dx is 5 + 40 - 10 = 35.
    const int32_t c = qv_cos_(s->rotation), sn = qv_sin_(s->rotation);
    s->dx = s->dx + ((c * xa - sn * ya) >> 14) - xb;
    s->dy = s->dy + ((sn * xa + c * ya) >> 14) - yb;
}

// One template's parts. The curvature view may be used only when read_parts has set its flag,
// since that part is optional while the other two are required.
struct Parts {
    View card, spectral, curvature;
};

// The card and spectral parts of both templates, and whether both carry the
// four bytes of ridge curvature.
qv_rc_t read_parts(const qv_template_t* enrolled, const qv_template_t* probe, Parts* a, Parts* b, bool* curvature) {
    // The first required part that cannot be read ends the call with its own code. A failed
    // curvature lookup is no error: it only clears the flag, and one side lacking it clears it for
    // both, so the two grids are built the same way.
    if (qv_rc_t rc = view(enrolled, QV_TEMPLATE_ISO_COMPACTCARD, &a->card); rc != QV_RC_OK) return rc;
    if (qv_rc_t rc = view(probe, QV_TEMPLATE_ISO_COMPACTCARD, &b->card); rc != QV_RC_OK) return rc;
    if (qv_rc_t rc = view(enrolled, QV_TEMPLATE_QV_SPECTRAL, &a->spectral); rc != QV_RC_OK) return rc;
    if (qv_rc_t rc = view(probe, QV_TEMPLATE_QV_SPECTRAL, &b->spectral); rc != QV_RC_OK) return rc;
    *curvature = view(enrolled, QV_TEMPLATE_QV_RIDGE_CURVATURE, &a->curvature) == QV_RC_OK &&
                 view(probe, QV_TEMPLATE_QV_RIDGE_CURVATURE, &b->curvature) == QV_RC_OK;
    *curvature = *curvature && a->curvature.size == 4 && b->curvature.size == 4;
    return QV_RC_OK;
}

// The card match: its extended words and its alignment, the offsets also in
// spectral grid units.
struct Card {
    uint16_t ext[11] = {};
    qv_moc_alignment_t alignment{};
    int32_t dx = 0, dy = 0;
};

qv_rc_t match_cards(const Parts& a, const Parts& b, int full_turn, Card* card) {
    // 10 is the last index of the eleven-word ext array, just as match_spectral puts 18 in a
    // nineteen-word one. Keep the value in step with the array when either changes.
    card->ext[1] = 10;
    const uint32_t code =
        linked_cluster_match_iso_compact_card(a.card.data, a.card.size, b.card.data, b.card.size, card->ext, 0, nullptr,
                                              &card->alignment, uint8_t(2 | (full_turn ? 1 : 0)));
    if (code != 0) return qv_rc_convert_from_qvi(code);
    // Card units are 0.1 mm; the spectral grids count pixels at 500 dpi.
    card->dx = int32_t(card->alignment.dx) * 197 / 100;
    card->dy = int32_t(card->alignment.dy) * 197 / 100;
    return QV_RC_OK;
}

// Both spectral parts in the matcher's form, with where their grids start.
struct Grids {
    Owned<uint8_t> ma, mb;
    uint16_t la = 0, lb = 0;
    int32_t ya = 0, xa = 0, yb = 0, xb = 0;
};

qv_rc_t to_matcher(const Parts& a, const Parts& b, bool keep_fine, bool curvature, Grids* g) {
    // The sizes are checked first because the converter takes an int. If the second conversion
    // fails, the first buffer already sits in g->ma, whose owner releases it. Curvature data goes
    // to both conversions or to neither.
    if (a.spectral.size > 0x7FFFFFFF || b.spectral.size > 0x7FFFFFFF ||
        qv_fusion_spectral_to_matcher(a.spectral.data, int(a.spectral.size), &g->ma.p, &g->la, &g->ya, &g->xa, nullptr,
                                      nullptr, keep_fine ? 0 : 1, nullptr,
                                      curvature ? a.curvature.data : nullptr) != QVI_OK ||
        qv_fusion_spectral_to_matcher(b.spectral.data, int(b.spectral.size), &g->mb.p, &g->lb, &g->yb, &g->xb, nullptr,
                                      nullptr, keep_fine ? 0 : 1, nullptr,
                                      curvature ? b.curvature.data : nullptr) != QVI_OK) {
        return QV_RC_WRONG_DATA_FORMAT;
    }
    return QV_RC_OK;
}

// The spectral matcher's flags: the sensor size and the session's settings
// choose between scoring at the card's alignment and searching, and which
// searches.
uint32_t spectral_flags(qv_session_t* session, int sensor_size, int full_turn, uint16_t card_word4) {
    uint32_t flags = QV_SPECTRAL_SCORE_GIVEN_ALIGNMENT;
    // A sensor size from 4 to 9 or either session setting allows a search, but the card still has
    // a say: with its word above 7 the given alignment is scored after all. Size 5 with a card
    // word of 3 searches; with a card word of 8 it does not.
    const bool search = (sensor_size >= 4 && sensor_size <= 9) || qv_session_get_int(session, "ehm.fsearch", 0) != 0 ||
                        qv_session_get_int(session, QV_KEY_EHM_SPECTRAL_FULLSEARCH, 0) != 0;
    if (search) flags = card_word4 > 7 ? QV_SPECTRAL_SCORE_GIVEN_ALIGNMENT : 0u;
    if (sensor_size != 1 && sensor_size != 2) flags |= QV_SPECTRAL_NO_SUBSAMPLING;
    if (qv_session_get_int(session, QV_KEY_EHM_SPECTRAL_INCREASE_HR_SEARCH_RANGE, 1) != 0) {
        flags |= QV_SPECTRAL_WIDE_FINE_RADIUS;
    }
    if (full_turn) {
        // The square grid is asked for only when a search is really going to run, so this test
        // must stay below the line that settles the given-alignment flag.
        if ((sensor_size == 8 || sensor_size == 9) && (flags & QV_SPECTRAL_SCORE_GIVEN_ALIGNMENT) == 0) {
            flags |= QV_SPECTRAL_SQUARE_GRID;
        }
        flags |= QV_SPECTRAL_FULL_TURN;
    }
    // The raw score is requested because feature_vector does its own normalising by image quality,
    // and the extended result because most of the vector is copied from those words.
    flags |= QV_SPECTRAL_EXTENDED_RESULT | QV_SPECTRAL_RAW_SCORE;
    if (qv_session_get_int(session, QV_KEY_EHM_SPECTRAL_LOW_LATENCY, 0) != 0) flags |= QV_SPECTRAL_STRICT_ROTATIONS;
    return flags;
}

// The spectral match seeded at the card's alignment; the seed becomes the
// alignment it found. The grids are released once it has run.
qv_rc_t match_spectral(Grids* g, const Card& card, uint32_t flags, qv_spectral_state_t* seed, uint16_t* ext) {
    // The work size depends on the flags, so the same flags must go to this call and to the match
    // itself. A size of 0 means there is nothing to run with and ends the comparison.
    const uint16_t work_size = qv_spectral_match_required_mem(g->ma.p, g->la, g->mb.p, g->lb, flags);
    if (work_size == 0) return QV_RC_FATAL;
    Owned<uint8_t> work(static_cast<uint8_t*>(fx_malloc(work_size)));
    if (work.p == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    *seed = qv_spectral_state_t{card.alignment.rotation, card.dx, card.dy};
    // The card's offsets are relative to the cards' origin while the matcher works from the grids'
    // starts, so the seed has to be moved before the call. Only the seed changes; card keeps its
    // own values for the later comparison and for the returned alignment.
    adjust_alignment_offs(seed, g->xa, g->ya, g->xb, g->yb);
    ext[1] = 18;
    const uint32_t code =
        qv_spectral_match(work.p, work_size, g->ma.p, g->la, g->mb.p, g->lb, 0, ext, nullptr, seed, flags);
    // release() takes the pointer away from its owner, so the buffer is not freed a second time
    // when the owner goes out of scope. On the early returns above, the owners do the freeing.
    fx_free(work.release());
    fx_free(g->ma.release());
    fx_free(g->mb.release());
    return code != 0 ? qv_rc_t(code) : QV_RC_OK;
}

// The 30 scores: the card's, the spectral score normalised by the better
// image quality, the spectral words, how far the two alignments differ, and
// the qualities.
void feature_vector(const Card& card, const uint16_t* spec_ext, const qv_spectral_state_t& seed, uint8_t qa, uint8_t qb,
                    uint16_t* v) {
    // A quality byte beyond 100 would read past the table.
    const uint32_t q_max = std::min<uint32_t>(std::max(qa, qb), 100);
    // The floor of 60 limits how much poor images can raise the score and keeps the divisor away
    // from the table's zero entry. A raw score of 1000 becomes 1000 * 232 / 194 = 1195 at quality
    // 60 or below, and 1000 * 232 / 250 = 928 at quality 100.
    const uint32_t q = std::max<uint32_t>(q_max, 60);
    const uint16_t spectral_score = uint16_t(uint32_t(spec_ext[0]) * 232u / sqrt_quality[q]);
    v[0] = card.ext[0];
    // Words 1 and 2 of both ext arrays are left out: the card's words 3 to 10 fill entries 1 to 8,
    // and the spectral words 3 to 18 fill entries 10 to 25.
    for (unsigned i = 1; i <= 8; ++i) v[i] = card.ext[i + 2];
    v[9] = spectral_score;
    for (unsigned i = 10; i <= 25; ++i) v[i] = spec_ext[i - 7];
    // The alignments can be compared only if both matchers scored. Otherwise entries 26 and 27
    // keep the zeros the caller put there, which look like perfect agreement, so they mean
    // something only together with entries 0 and 9.
    if (spectral_score != 0 && card.ext[0] != 0) {
        const int64_t ddy = int64_t(card.dy) - seed.dy, ddx = int64_t(card.dx) - seed.dx;
        v[26] = uint16_t(qv_sqrt_32(uint32_t(ddy * ddy + ddx * ddx)));
        v[27] = abs_rotation_difference(card.alignment.rotation, seed.rotation);
    }
    v[28] = uint16_t(qa > qb ? qa - qb : qb - qa);
    // This uses the better quality before the floor of 60 was applied, so differences below 60
    // still show. Quality 75 takes the root of 25 * 64 = 1600, and quality 100 gives the root of
    // 0.
    v[29] = uint16_t(qv_sqrt_32((100 - q_max) * 64));
}

qv_rc_t ehm_extract(qv_session_t* session, const qv_template_t* enrolled, const qv_template_t* probe, uint16_t** scores,
                    uint8_t* count, qv_alignment_t** alignment, bool keep_fine) {
    // Cleared before any check, so each failing return leaves a null vector and the caller can
    // free it without asking how far the call got.
    if (scores != nullptr) *scores = nullptr;
    const int sensor_size = qv_session_get_sensor_size(session);
    const int full_turn = qv_session_get_360_state(session);
    drop_alignment(alignment);
    if (sensor_size == 0) return QV_RC_INVALID_PARAMETER;
    if (scores == nullptr || count == nullptr || enrolled == nullptr || probe == nullptr) {
        return QV_RC_INVALID_PARAMETER;
    }
    Parts a, b;
    bool curvature = false;
    if (qv_rc_t rc = read_parts(enrolled, probe, &a, &b, &curvature); rc != QV_RC_OK) return rc;
    Card card;
    if (qv_rc_t rc = match_cards(a, b, full_turn, &card); rc != QV_RC_OK) return rc;
    Grids grids;
    if (qv_rc_t rc = to_matcher(a, b, keep_fine, curvature, &grids); rc != QV_RC_OK) return rc;
    const uint32_t flags = spectral_flags(session, sensor_size, full_turn, card.ext[4]);
    qv_spectral_state_t seed{};
    uint16_t spec_ext[19] = {};
    if (qv_rc_t rc = match_spectral(&grids, card, flags, &seed, spec_ext); rc != QV_RC_OK) return rc;

    uint8_t qb = 0, qa = 0;
    if (qv_rc_t rc = qv_ehm_get_image_quality(probe, nullptr, nullptr, &qb); rc != QV_RC_OK) return rc;
    if (qv_rc_t rc = qv_ehm_get_image_quality(enrolled, nullptr, nullptr, &qa); rc != QV_RC_OK) return rc;
    uint16_t v[kEhmCount] = {};
    feature_vector(card, spec_ext, seed, qa, qb, v);
    // Word 2 of each result must hold one of two accepted values. The test comes before anything
    // is handed out, so a refused match leaves neither scores nor a new alignment behind.
    if ((card.ext[2] != 1 && card.ext[2] != 9) || (spec_ext[2] != 1 && spec_ext[2] != 17)) return QV_RC_FATAL;

    Owned<uint16_t> vector(new_vector(v, kEhmCount));
    if (vector.p == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    // A search reports the alignment the spectral matcher found; otherwise the card's own is
    // reported, in pixels. This runs before the scores are published, so if it fails the vector is
    // still owned here and is released.
    if (alignment != nullptr) {
        *alignment = (flags & QV_SPECTRAL_SCORE_GIVEN_ALIGNMENT) == 0
                         ? qv_alignment_create(int16_t(seed.dx), int16_t(seed.dy), seed.rotation)
                         : qv_alignment_create(int16_t(card.dx), int16_t(card.dy), card.alignment.rotation);
        if (*alignment == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    }
    *count = kEhmCount;
    *scores = vector.release();
    return QV_RC_OK;
}

}  // namespace

extern "C" {

// The quality pointer is required while rows and cols are optional; ehm_extract passes null for
// both. The defaults are written before the parameter check, so even a refused call leaves 192 by
// 192 in them.
qv_rc_t qv_ehm_get_image_quality(const qv_template_t* tmpl, uint16_t* rows, uint16_t* cols, uint8_t* quality) {
    if (rows != nullptr) *rows = 192;
    if (cols != nullptr) *cols = 192;
    if (quality != nullptr) *quality = 0;
    if (tmpl == nullptr || quality == nullptr) return QV_RC_INVALID_PARAMETER;
    View ehm{qv_template_get_data(tmpl), qv_template_get_data_size(tmpl)};
    // Only a generic template is searched for its ehm part. The data of other types is taken as
    // the ehm part itself and left to the parser below to accept or reject.
    if (qv_template_get_type(tmpl) == QV_TEMPLATE_QV_GENERIC) {
        if (qv_rc_t rc = view(tmpl, QV_TEMPLATE_QV_EHM, &ehm); rc != QV_RC_OK) return rc;
    }
    tlv_element_t idim;
    if (uint32_t code = qv_fusion_to_parts(ehm.data, ehm.size, nullptr, nullptr, nullptr, &idim); code != 0) {
        return qv_rc_convert_from_qvi(code);
    }
    // The dimensions are read into locals so that a failed parse leaves the caller's 192 defaults
    // in place.
    uint16_t r = 192, c = 192;
    if (uint32_t code = qv_fusion_idim_to_parts(idim.value, int(idim.length), &r, &c, quality); code != 0) {
        return qv_rc_convert_from_qvi(code);
    }
    if (rows != nullptr) *rows = r;
    if (cols != nullptr) *cols = c;
    return QV_RC_OK;
}

qv_rc_t qv_ehm_extract_feature_scores(qv_session_t* session, const qv_template_t* enrolled, const qv_template_t* probe,
                                      uint16_t** scores, uint8_t* count, qv_alignment_t** alignment) {
    return ehm_extract(session, enrolled, probe, scores, count, alignment, false);
}

qv_rc_t qv_ehmhr_extract_feature_scores(qv_session_t* session, const qv_template_t* enrolled,
                                        const qv_template_t* probe, uint16_t** scores, uint8_t* count,
                                        qv_alignment_t** alignment) {
    // The last argument reaches to_matcher as keep_fine and is the sole difference from the plain
    // ehm extraction. The vector has the same layout, so both verifiers share one verify function.
    return ehm_extract(session, enrolled, probe, scores, count, alignment, true);
}

qv_rc_t qv_ehm_verify_feature_scores(qv_session_t* /*session*/, const qv_template_t* /*enrolled*/,
                                     const qv_template_t* /*probe*/, const uint16_t* scores, uint8_t count,
                                     const qv_vermodel_t* vermodel, uint16_t* score) {
    if (score == nullptr) return QV_RC_INVALID_PARAMETER;
    *score = 0;
    if (count != kEhmCount || scores == nullptr) return QV_RC_FATAL;
    if (!has_model(vermodel)) return QV_RC_NOT_SUPPORTED;
    // With neither matcher scoring, the result is 0 without asking the model, because the quality
    // entries can be non-zero even then and could lift the prediction. One non-zero score is
    // enough to go on to the model.
    if (scores[0] == 0 && scores[9] == 0) return QV_RC_OK;
    *score =
        qv_ml_predict_linear_score(scores, vermodel->linear_model, vermodel->quadratic_model, count, vermodel->mode);
    return QV_RC_OK;
}

// qv_verifierI_get_vermodel compares verifiers by address, so a model belongs to one of these
// objects and not to the functions inside, which the two partly share.
const qv_verifierI ehm_verifier = {qv_ehm_extract_feature_scores, qv_ehm_verify_feature_scores};
const qv_verifierI ehmhr_verifier = {qv_ehmhr_extract_feature_scores, qv_ehm_verify_feature_scores};

}  // extern "C"
