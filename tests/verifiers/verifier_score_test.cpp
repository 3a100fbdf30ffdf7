// The score model's weighting modes, the decision against a threshold table
// (interpolation between rows, the extended line, refusals), the level shift,
// the vermodel lookup and one raw comparison through a scripted verifier.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "alloc_fail.h"
#include "fx_alloc.h"
#include "qv_verifier_tables.h"

namespace {

// Checks the arithmetic after matching, with no fingerprints involved: a feature vector becomes a
// 16-bit score around a neutral 4096, and a score is set against a threshold chosen from a table
// by template count and level. Most expected values are worked by hand from small model records or
// table rows. The raw comparison runs through a scripted verifier whose callbacks take their
// orders from g_script and count their calls there, so that global is reset before use. Outputs
// are often preset to odd values so that a missing write shows.
struct DecisionCase {
    uint8_t n;
    qv_far_t level;
    uint16_t threshold;
};

// Every threshold below is read off the table's rows by hand.
TEST(VerifierDecision, InterpolatesBetweenTheBracketingRows) {
    // Row r stands for 2^r templates: 1 reads row 0, 2 row 1, 4 row 2 and 64 row 6. Counts in
    // between are interpolated and the column is the level.
    const auto& t = ehm_thresholds_square_m;
    // 48 lies 16 of the 32 steps from row 5 (32 templates) to row 6 (64), so it takes half the
    // difference. 96 is 64 steps from row 5, twice the difference, which reduces to 2 * row 6 -
    // row 5.
    const DecisionCase cases[] = {
        {3, QV_FAR_50000, 5836},      // 5779 + (1 * 114) / 2
        {0, QV_FAR_50000, t[0][14]},  // no templates: row 0
        {1, QV_FAR_50000, t[0][14]},
        {2, QV_FAR_5, t[1][2]},
        {4, QV_FAR_50000, t[2][14]},
        {64, QV_FAR_1000M, t[6][27]},  // row 6 exactly
        {48, QV_FAR_1000M, uint16_t(t[5][27] + (16 * (t[6][27] - t[5][27])) / 32)},
        {96, QV_FAR_1000M, uint16_t(2 * t[6][27] - t[5][27])},  // extended line
        {96, QV_FAR_1, 0},
    };
    for (const auto& c : cases) {
        uint32_t decision = 7;
        uint16_t threshold = 0;
        ASSERT_EQ(QV_RC_OK, qv_verifier_decision_from_score(nullptr, 0xFFFF, c.n, c.level, &t, &decision, &threshold))
            << int(c.n) << " " << int(c.level);
        EXPECT_EQ(c.threshold, threshold) << int(c.n) << " " << int(c.level);
        // The highest score possible is above each threshold in this list, so each case accepts.
        EXPECT_EQ(1u, decision);
        // Equal to the threshold rejects, one above accepts.
        ASSERT_EQ(QV_RC_OK, qv_verifier_decision_from_score(nullptr, threshold, c.n, c.level, &t, &decision, nullptr));
        EXPECT_EQ(0u, decision);
        // At 0xFFFF, adding one would wrap to 0 and test the wrong side.
        if (threshold < 0xFFFF) {
            qv_verifier_decision_from_score(nullptr, uint16_t(threshold + 1), c.n, c.level, &t, &decision, nullptr);
            EXPECT_EQ(1u, decision);
        }
    }
    // Pins the two entries that the worked sum of the first case uses: (5893 - 5779) / 2 = 57, and
    // 5779 + 57 = 5836.
    EXPECT_EQ(5779, t[1][14]);
    EXPECT_EQ(5893, t[2][14]);
}

TEST(VerifierDecision, ExtendedLineSaturatesInsteadOfWrapping) {
    // Rows climb gently from 1000 to 7000; column 0 stays 0. Only column 10 is then made steep
    // enough to leave 16 bits.
    qv_verifier_thresholds_t t{};
    for (int r = 0; r < 7; ++r)
        for (int c = 1; c < 28; ++c) t[r][c] = uint16_t(1000 + 1000 * r);
    t[5][10] = 30000;
    t[6][10] = 60000;
    uint32_t decision = 9;
    uint16_t threshold = 0;
    // Below 64 the line is followed exactly.
    ASSERT_EQ(QV_RC_OK, qv_verifier_decision_from_score(nullptr, 65535, 48, qv_far_t(10), &t, &decision, &threshold));
    // 30000 + 16 * 30000 / 32.
    EXPECT_EQ(45000, threshold);
    // 30000 + 223 * 30000 / 32 is far beyond 16 bits: nothing can exceed it.
    ASSERT_EQ(QV_RC_OK, qv_verifier_decision_from_score(nullptr, 65535, 255, qv_far_t(10), &t, &decision, &threshold));
    EXPECT_EQ(0xFFFF, threshold);
    // Even the top score is rejected, since a score has to exceed the threshold and none exceeds
    // 0xFFFF.
    EXPECT_EQ(0u, decision);
    ASSERT_EQ(QV_RC_OK, qv_verifier_decision_from_score(nullptr, 65535, 65, qv_far_t(10), &t, &decision, &threshold));
    // 33 * 30000 / 32 is 30937.5 and the half is dropped. One step past the last row the line
    // still continues; it is not cut off at 60000.
    EXPECT_EQ(60937, threshold);  // 30000 + 33 * 30000 / 32, still in range
}

TEST(VerifierDecision, RefusalsKeepTheRejectAndTheUnsetThreshold) {
    // All zero, which is refused as a broken table and not read as thresholds that accept
    // everything.
    qv_verifier_thresholds_t unusable{};
    qv_verifier_thresholds_t unsupported{};
    for (int r = 0; r < 7; ++r)
        for (int c = 1; c < 28; ++c) unsupported[r][c] = 100;
    // 0xFFFF marks an entry as unsupported. Four templates read this row directly, six interpolate
    // between it and row 3, and both have to be refused.
    unsupported[2][5] = 0xFFFF;
    uint32_t decision = 0;
    struct Case {
        const qv_verifier_thresholds_t* table;
        uint8_t n;
        uint32_t level;
        uint32_t* decision;
        qv_rc_t rc;
    } cases[] = {
        {nullptr, 1, 3, &decision, QV_RC_NOT_SUPPORTED},
        {&unusable, 1, 3, &decision, QV_RC_FATAL},
        {&unusable, 1, 3, nullptr, QV_RC_FATAL},  // the table is judged first
        {&ehm_thresholds_square_m, 1, QV_FAR_Inf, &decision, QV_RC_INVALID_PARAMETER},
        {&ehm_thresholds_square_m, 1, 200, &decision, QV_RC_INVALID_PARAMETER},
        {&ehm_thresholds_square_m, 1, 3, nullptr, QV_RC_INVALID_PARAMETER},
        {&unsupported, 4, 5, &decision, QV_RC_NOT_SUPPORTED},
        {&unsupported, 6, 5, &decision, QV_RC_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        // Preset to accept, so a refusal has to write the reject itself.
        decision = 1;
        uint16_t threshold = 5;
        EXPECT_EQ(c.rc, qv_verifier_decision_from_score(nullptr, 60000, c.n, qv_far_t(c.level), c.table, c.decision,
                                                        &threshold));
        // Where no decision pointer is passed, the local keeps its preset 1 and says nothing.
        if (c.decision != nullptr) {
            EXPECT_EQ(0u, decision);
        }
        // A caller that ignores the code is left with a threshold that no score can exceed.
        EXPECT_EQ(0xFFFF, threshold);
    }
    // The marked entry spoils only the counts that touch it: one template reads row 0, whose 100
    // is usable, and 101 is just above it.
    decision = 0;
    EXPECT_EQ(QV_RC_OK,
              qv_verifier_decision_from_score(nullptr, 101, 1, qv_far_t(5), &unsupported, &decision, nullptr));
    EXPECT_EQ(1u, decision);
}

// Finite levels stay within 0 to 27 whatever the shift, so 25 + 6 gives 27 and not 28; level 28
// comes back unchanged in either direction.
TEST(VerifierFarShift, ClampsAndPassesInfinityThrough) {
    struct {
        int level;
        int16_t shift;
        int want;
    } cases[] = {{3, -5, 0},   {25, 6, 27}, {10, 3, 13},  {28, -3, 28},
                 {28, 5, 28},  {0, 0, 0},   {27, -27, 0}, {5, int16_t(-32768), 0},
                 {5, 32767, 0} /* 5 + 32767 wraps negative in 16 bits */};
    for (const auto& c : cases) EXPECT_EQ(c.want, int(qv_far_shift(qv_far_t(c.level), c.shift))) << c.level;
}

// Weights 800 and 1600 (a multiple of 8): mode 1 divides the weight sum by 8
// and so gives eight times the deviation of mode 2 where no division
// truncates, about eight times where one does.
TEST(VerifierScoreModel, ModeOneWidensTheDeviationEightfold) {
    // Mean and scale carry 16 fraction bits: means 100 and 200, scales 10 and 20. A feature adds
    // weight * (value - mean) / scale, so 110 and 220 are one scale up each and give S = 800 +
    // 1600.
    const qv_ml_feature_model_t model[2] = {{0, 65535, 100u << 16, 10u << 16, 800, 0},
                                            {0, 65535, 200u << 16, 20u << 16, 1600, 0}};
    // The last two columns are distances from the neutral 4096, so -4096 means a score of 0. In
    // the second case 80 * 4096 / 2400 = 136.5 and 80 * 4096 / 300 = 1092.3, so eight times 136
    // falls short of 1092.
    struct {
        uint16_t f0, f1;
        int mode2, mode1;
    } cases[] = {
        {110, 220, 4096, 32768},  // S = 2400 = W: exactly eightfold
        {101, 200, 136, 1092},    // S = 80: 80 * 4096 / 2400 and / 300, truncated
        {99, 200, -136, -1092},   // below the mean the term is negated
        {100, 200, 0, 0},         // on the means the weights still count
        {0, 200, -4096, -4096},   // S = -8000: mode 2 reaches 0, mode 1 clamps at 0
    };
    for (const auto& c : cases) {
        const uint16_t f[2] = {c.f0, c.f1};
        // Widened to int before subtracting, as scores below the mean give a negative distance.
        EXPECT_EQ(c.mode2, int(qv_ml_predict_linear_score(f, model, nullptr, 2, 2)) - 4096) << c.f0;
        EXPECT_EQ(c.mode1, int(qv_ml_predict_linear_score(f, model, nullptr, 2, 1)) - 4096) << c.f0;
    }
    // No features means no terms and no weights: the neutral score comes back, and the null vector
    // is not read.
    EXPECT_EQ(4096, qv_ml_predict_linear_score(nullptr, model, nullptr, 0, 1));
}

// A quadratic term of the largest deviation over the smallest scale is far
// beyond 64 bits: it saturates to the extreme score instead of wrapping.
TEST(VerifierScoreModel, QuadraticTermSaturates) {
    const uint16_t far[1] = {65535};
    // A raw scale of 1 is 1/65536, so the value lies about 2^32 scales from its mean. The square
    // alone is near 2^64 before the weight multiplies it; the linear weight is 0.
    const qv_ml_feature_model_t up[1] = {{0, 65535, 0, 1, 0, 32767}};
    const qv_ml_feature_model_t down[1] = {{0, 65535, 0, 1, 0, -32768}};
    EXPECT_EQ(65535, qv_ml_predict_linear_score(far, nullptr, up, 1, 1));
    EXPECT_EQ(0, qv_ml_predict_linear_score(far, nullptr, down, 1, 1));
    EXPECT_EQ(65535, qv_ml_predict_linear_score(far, nullptr, up, 1, 2));
    // Used as a linear model the same records carry no term at all.
    EXPECT_EQ(4096, qv_ml_predict_linear_score(far, up, nullptr, 1, 1));
}

// A stand-in verifier: fixed vectors and codes chosen per test.
struct Script {
    // Returned by the scripted extract; anything but OK ends it before a vector is allocated.
    qv_rc_t rc = QV_RC_OK;
    uint8_t count = 1;
    // Set only when both the pointer and the alignment it points to are present.
    bool seed_seen = false;
    int extracts = 0, verifies = 0;
} g_script;

// Follows the contract of a real extract: the scores are null on each failure, and on success the
// vector comes from fx_malloc and belongs to the caller.
qv_rc_t script_extract(qv_session_t*, const qv_template_t*, const qv_template_t*, uint16_t** scores, uint8_t* count,
                       qv_alignment_t** alignment) {
    ++g_script.extracts;
    *scores = nullptr;
    g_script.seed_seen = alignment != nullptr && *alignment != nullptr;
    if (g_script.rc != QV_RC_OK) return g_script.rc;
    // One word more than count, so the block is never empty, even for a count of 0. The loop below
    // fills the spare word too.
    auto* v = static_cast<uint16_t*>(fx_malloc(sizeof(uint16_t) * (g_script.count + 1u)));
    if (v == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    for (unsigned i = 0; i <= g_script.count; ++i) v[i] = uint16_t(1010 + i);
    *scores = v;
    *count = g_script.count;
    return QV_RC_OK;
}

// Counts the call and hands on to the generic step, so the tests can tell whether scoring was
// reached as well as what it gave.
qv_rc_t script_verify(qv_session_t* s, const qv_template_t*, const qv_template_t*, const uint16_t* scores,
                      uint8_t count, const qv_vermodel_t* vermodel, uint16_t* score) {
    ++g_script.verifies;
    return qv_verifier_verify_feature_scores(s, scores, count, vermodel, score);
}

// Both objects hold the same functions and differ only by address, so the lookup test shows that
// verifiers are told apart by identity, not by content.
const qv_verifierI script_verifier = {script_extract, script_verify};
const qv_verifierI other_verifier = {script_extract, script_verify};

TEST(VerifierRawScore, ChecksTheCountAndReleasesTheVector) {
    // Mean 1000, scale 1000 and weight 8, against a first scripted word of 1010.
    const qv_ml_feature_model_t rec = {0, 65535, 1000u << 16, 1000u << 16, 8, 0};
    const qv_vermodel_t model = {&script_verifier, 0, 1, &rec, nullptr, 1, &ehm_thresholds_square_m};
    // Refused with FATAL before the verify step, unlike the generic step, which reports a missing
    // model as SENSOR_NOT_SUPPORTED.
    const qv_vermodel_t no_model = {&script_verifier, 0, 1, nullptr, nullptr, 1, &ehm_thresholds_square_m};
    struct {
        const qv_vermodel_t* vermodel;
        uint8_t count;
        qv_rc_t extract_rc;
        qv_rc_t rc;
        int verifies;
    } cases[] = {
        {&model, 1, QV_RC_OK, QV_RC_OK, 1},
        {&model, 2, QV_RC_OK, QV_RC_FATAL, 0},
        {&no_model, 1, QV_RC_OK, QV_RC_FATAL, 0},
        {&model, 1, QV_RC_WRONG_DATA_FORMAT, QV_RC_WRONG_DATA_FORMAT, 0},
    };
    for (const auto& c : cases) {
        // Clears the call counts and seed_seen left by the case before.
        g_script = Script{};
        g_script.rc = c.extract_rc;
        g_script.count = c.count;
        uint16_t score = 77;
        qv_alignment_t* seed = qv_alignment_create(1, 2, 3);
        // A second pointer to the same alignment: the call may change this one, while seed keeps
        // the original for the release below.
        qv_alignment_t* alignment = seed;
        EXPECT_EQ(c.rc, qv_verifier_get_raw_similarity_score(nullptr, &script_verifier, c.vermodel, nullptr, nullptr,
                                                             &score, &alignment));
        EXPECT_FALSE(g_script.seed_seen);  // runs without a seed
        // A wrong count, a missing model or a failed extract has to stop the comparison before any
        // scoring.
        EXPECT_EQ(c.verifies, g_script.verifies);
        if (c.rc == QV_RC_OK) {
            // 1010 is 10/1000 of a scale above the mean: S = 8 * 10 / 1000 = 0.
            EXPECT_EQ(4096, score);
        } else {
            EXPECT_EQ(0, score);
        }
        // The caller's alignment was neither used nor released by the comparison, so it is still
        // owned here.
        qv_alignment_delete(seed);
    }
}

TEST(VerifierRawScore, AllocationFailuresLeakNothing) {
    // A scale of 0 is accepted here: the run without a failure is expected to return OK.
    const qv_ml_feature_model_t rec = {0, 65535, 0, 0, 8, 0};
    const qv_vermodel_t model = {&script_verifier, 0, 1, &rec, nullptr, 1, &ehm_thresholds_square_m};
    g_script = Script{};
    fxtest::for_each_alloc_failure([&] {
        uint16_t score = 1;
        const qv_rc_t rc =
            qv_verifier_get_raw_similarity_score(nullptr, &script_verifier, &model, nullptr, nullptr, &score, nullptr);
        // The scripted extract reports a failed allocation itself, and the comparison has to pass
        // that code on unchanged.
        EXPECT_EQ(fxtest::alloc_failed() ? QV_RC_MEMORY_ALLOCATION_FAILED : QV_RC_OK, rc);
    });
}

// Both keys have to match: b shares variant 2 with c but not the verifier, and other_verifier with
// variant 0 finds nothing. c and d are equal in both, so getting c shows that the earlier entry
// wins.
TEST(VerifierLookup, FirstMatchOfVerifierAndVariant) {
    const qv_vermodel_t a = {&script_verifier, 0, 1, nullptr, nullptr, 1, nullptr};
    const qv_vermodel_t b = {&other_verifier, 2, 1, nullptr, nullptr, 1, nullptr};
    const qv_vermodel_t c = {&script_verifier, 2, 1, nullptr, nullptr, 1, nullptr};
    const qv_vermodel_t d = {&script_verifier, 2, 1, nullptr, nullptr, 1, nullptr};
    // The list has no length; the null at its end stops the search.
    const qv_vermodel_t* const list[] = {&a, &b, &c, &d, nullptr};
    EXPECT_EQ(&a, qv_verifierI_get_vermodel(list, &script_verifier, 0));
    EXPECT_EQ(&c, qv_verifierI_get_vermodel(list, &script_verifier, 2));
    EXPECT_EQ(&b, qv_verifierI_get_vermodel(list, &other_verifier, 2));
    EXPECT_EQ(nullptr, qv_verifierI_get_vermodel(list, &other_verifier, 0));
    EXPECT_EQ(nullptr, qv_verifierI_get_vermodel(nullptr, &script_verifier, 0));
}

TEST(VerifierVerify, GenericStepNeedsAModel) {
    // The count of 1 agrees with the vector, which leaves the missing records as the reason for
    // the refusal.
    const qv_vermodel_t none = {&script_verifier, 0, 1, nullptr, nullptr, 1, nullptr};
    const uint16_t v[1] = {5};
    uint16_t score = 9;
    EXPECT_EQ(QV_RC_SENSOR_NOT_SUPPORTED, qv_verifier_verify_feature_scores(nullptr, v, 1, &none, &score));
    EXPECT_EQ(0, score);
}

}  // namespace
