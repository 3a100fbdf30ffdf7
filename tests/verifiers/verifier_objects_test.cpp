// The verifier objects on generated fingers: vector lengths, the chained
// vectors against their parts, genuine pairs above impostors under a simply
// fitted model, the refusals, and no leak on any allocation failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "alloc_fail.h"
#include "pinned.h"
#include "qv_fusion.h"
#include "qv_moc.h"
#include "qv_session_keys.h"
#include "qv_spectral_match.h"
#include "qv_spectral_template.h"
#include "qv_template_convert.h"
#include "qv_verifier_tables.h"
#include "verifier_fixtures.h"

using namespace vtest;

namespace {

// Runs the verifier objects on templates extracted from generated presses and checks both of their
// steps: extract_feature_scores, which yields a vector and an alignment, and
// verify_feature_scores, which turns a vector into a score. Several tests rebuild a vector from a
// lower-level matcher or from other verifiers and compare it word for word, so the order of words
// inside a vector is fixed here as well as its length. A seed alignment passes to the verifier,
// which is why each seeded call creates a new one. The last test hashes whole results, so a change
// in the matching shows even where no single value is checked.
constexpr int kFingers = 5;

// A row for each verifier that runs without a seed; spectral_hr and tavro need one and are left
// out. The count is exact, and a joined vector adds up its parts: zyn has 30 + 27 = 57 words,
// tavro_chained 57 + 4 = 61.
struct Objects {
    const char* name;
    const qv_verifierI* v;
    size_t count;
    bool minutiae_view;  // reads the EHM template; else the generic one
    bool fitted;         // scored through a model (marlock's sum is fixed)
};
const Objects kObjects[] = {
    {"spectral", &spectral_verifier, 17, true, true}, {"ehm", &ehm_verifier, 30, true, true},
    {"ehmhr", &ehmhr_verifier, 30, true, true},       {"zyn", &zyn_verifier, 57, false, true},
    {"marlock", &marlock_verifier, 3, true, false},   {"tavro_chained", &tavro_verifier_chained, 61, false, true},
};

// Press 0 of each finger meets press 1 of each, so five fingers give 5 genuine and 20 impostor
// vectors per verifier.
TEST(VerifierObjects, GenuinePairsScoreAboveImpostors) {
    Session s;
    std::vector<Print> first, second;
    for (int f = 0; f < kFingers; ++f) {
        first.push_back(make_print(s.s, 100 + f, 0));
        second.push_back(make_print(s.s, 100 + f, 1));
    }
    for (const auto& o : kObjects) {
        std::vector<std::vector<uint16_t>> genuine, impostor;
        for (int f = 0; f < kFingers; ++f) {
            for (int g = 0; g < kFingers; ++g) {
                // The merged template carries the parts that the joined verifiers read; the others
                // are given the EHM template alone.
                const qv_template_t* a = o.minutiae_view ? first[f].ehm.p : first[f].all.p;
                const qv_template_t* b = o.minutiae_view ? second[g].ehm.p : second[g].all.p;
                Vector r = extract(*o.v, s.s, a, b);
                ASSERT_EQ(QV_RC_OK, r.rc) << o.name << " " << f << " " << g;
                ASSERT_EQ(o.count, r.v.size()) << o.name;
                (f == g ? genuine : impostor).push_back(r.v);
            }
        }
        // Marlock stops here: its return code and vector length have been checked, but its fixed
        // sum uses no model to fit.
        if (!o.fitted) continue;
        // The model is fitted on the same vectors it then scores. The test therefore shows that
        // the features can separate these fingers, not how a model would do on new ones.
        const auto model = fit(genuine, impostor);
        const qv_vermodel_t vm = {o.v, 0, uint16_t(o.count), model.data(), nullptr, 1, &ehm_thresholds_square_m};
        auto score = [&](const std::vector<uint16_t>& v) {
            uint16_t sc = 0;
            // EXPECT rather than ASSERT, because gtest's ASSERT returns without a value and this
            // lambda has to return a score.
            EXPECT_EQ(QV_RC_OK,
                      o.v->verify_feature_scores(s.s, nullptr, nullptr, v.data(), uint8_t(v.size()), &vm, &sc))
                << o.name;
            return sc;
        };
        // Each bound starts at the far end of the 16-bit range, so the first score replaces it or
        // equals it.
        uint16_t low = 0xFFFF, high = 0;
        for (const auto& v : genuine) low = std::min(low, score(v));
        for (const auto& v : impostor) high = std::max(high, score(v));
        // Strict on purpose: the worst genuine pair has to beat the best impostor, and a tie
        // fails.
        EXPECT_GT(low, high) << o.name;
    }
}

// The joined vectors are their parts laid end to end, each part seeded with
// the alignment of the one before.
TEST(VerifierObjects, ChainedVectorsAreTheirPartsInOrder) {
    Session s;
    Print a = make_print(s.s, 7, 0), b = make_print(s.s, 7, 1);

    // The same merged templates go to every verifier in this test, so the parts and the joined
    // vectors are computed from identical input.
    Vector ehm = extract(ehm_verifier, s.s, a.all.p, b.all.p);
    ASSERT_EQ(QV_RC_OK, ehm.rc);
    // The seed has to be the alignment that ehm just returned; from another starting point the hr
    // words need not match those inside the zyn vector.
    Vector hr = extract(spectral_hr_verifier, s.s, a.all.p, b.all.p, qv_alignment_create(ehm.dx, ehm.dy, ehm.rot));
    ASSERT_EQ(QV_RC_OK, hr.rc);
    // 27 words here and the 30 of ehm make the 57 of zyn.
    ASSERT_EQ(27u, hr.v.size());
    Vector zyn = extract(zyn_verifier, s.s, a.all.p, b.all.p);
    ASSERT_EQ(QV_RC_OK, zyn.rc);
    std::vector<uint16_t> joined = ehm.v;
    joined.insert(joined.end(), hr.v.begin(), hr.v.end());
    EXPECT_EQ(joined, zyn.v);
    // The joined verifier reports the alignment of its last part, hr, and not the one ehm started
    // from.
    EXPECT_EQ(hr.dx, zyn.dx);
    EXPECT_EQ(hr.dy, zyn.dy);
    EXPECT_EQ(hr.rot, zyn.rot);

    // The keypoint part is seeded from the end of the zyn chain, one step further than hr was.
    Vector tv = extract(tavro_verifier, s.s, a.all.p, b.all.p, qv_alignment_create(zyn.dx, zyn.dy, zyn.rot));
    ASSERT_EQ(QV_RC_OK, tv.rc);
    ASSERT_EQ(4u, tv.v.size());
    EXPECT_EQ(0, tv.v[3]);
    Vector chained = extract(tavro_verifier_chained, s.s, a.all.p, b.all.p);
    ASSERT_EQ(QV_RC_OK, chained.rc);
    joined = zyn.v;
    joined.insert(joined.end(), tv.v.begin(), tv.v.end());
    EXPECT_EQ(joined, chained.v);
    EXPECT_EQ(zyn.dx, chained.dx);  // the zyn alignment is the one handed on
    EXPECT_EQ(zyn.rot, chained.rot);

    // The card score and its extended words open the ehm vector.
    const uint8_t *ca = nullptr, *cb = nullptr;
    uint32_t la = 0, lb = 0;
    ASSERT_EQ(QV_RC_OK, qv_template_convert(a.all.p, QV_TEMPLATE_ISO_COMPACTCARD, &ca, &la));
    ASSERT_EQ(QV_RC_OK, qv_template_convert(b.all.p, QV_TEMPLATE_ISO_COMPACTCARD, &cb, &lb));
    // Word 0 receives the score and word 1 goes in as 10, the highest index of the array. Words 1
    // and 2 have no place in the ehm vector, so ext[3] to ext[10] line up with ehm.v[1] to
    // ehm.v[8].
    uint16_t ext[11] = {0, 10};
    qv_moc_alignment_t al{};
    ASSERT_EQ(0u, linked_cluster_match_iso_compact_card(ca, la, cb, lb, ext, 0, nullptr, &al, 3));
    EXPECT_EQ(ext[0], ehm.v[0]);
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(ext[i + 2], ehm.v[i]) << i;
    // Without this, two scores of 0 would satisfy the equality above and prove little.
    EXPECT_GT(ehm.v[0], 0);
    // Genuine pair of clean prints: both match scores are there.
    EXPECT_GT(ehm.v[9], 0);
}

TEST(VerifierObjects, Refusals) {
    Session s;
    Print a = make_print(s.s, 9, 0), b = make_print(s.s, 9, 1);
    // Seeded verifiers refuse to run without a seed, also through the raw score.
    EXPECT_EQ(QV_RC_NOT_SUPPORTED, extract(spectral_hr_verifier, s.s, a.all.p, b.all.p).rc);
    EXPECT_EQ(QV_RC_NOT_SUPPORTED, extract(tavro_verifier, s.s, a.all.p, b.all.p).rc);
    // Four records, the right number for tavro, so the refusal below comes from the absent seed
    // and not from the model.
    const qv_ml_feature_model_t rec[4] = {};
    const qv_vermodel_t tvm = {&tavro_verifier, 0, 4, rec, nullptr, 1, &tavro_thresholds_square_l};
    uint16_t score = 5;
    qv_alignment_t* al = nullptr;
    EXPECT_EQ(QV_RC_NOT_SUPPORTED,
              qv_verifier_get_raw_similarity_score(s.s, &tavro_verifier, &tvm, a.all.p, b.all.p, &score, &al));
    EXPECT_EQ(nullptr, al);
    // A seed the verifier cannot use is still released by it (leak checker).
    EXPECT_EQ(QV_RC_WRONG_DATA_FORMAT,
              extract(spectral_hr_verifier, s.s, a.ehm.p, b.ehm.p, qv_alignment_create(0, 0, 0)).rc);
    {
        // Sensor size 0 is refused even though both templates are good and served other sessions.
        Session none(0);
        EXPECT_EQ(QV_RC_INVALID_PARAMETER, extract(ehm_verifier, none.s, a.ehm.p, b.ehm.p).rc);
    }

    // Every verify refuses a vector of the wrong length and scores 0.
    const std::vector<uint16_t> v(70, 100);
    const qv_ml_feature_model_t model[70] = {};
    // The model states 70 features, yet the right lengths below are accepted: each verifier judges
    // the count against its own fixed length, not against the model's.
    const qv_vermodel_t vm = {nullptr, 0, 70, model, nullptr, 1, nullptr};
    struct {
        const qv_verifierI* v;
        uint8_t right;
    } lengths[] = {{&spectral_verifier, 17}, {&ehm_verifier, 30},  {&ehmhr_verifier, 30},        {&zyn_verifier, 57},
                   {&marlock_verifier, 3},   {&tavro_verifier, 4}, {&tavro_verifier_chained, 61}};
    for (const auto& l : lengths) {
        // One short, one long and empty; for zyn that is 56, 58 and 0.
        for (uint8_t n : {uint8_t(l.right - 1), uint8_t(l.right + 1), uint8_t(0)}) {
            // Any value but 0, so that the refusal is seen to write the score.
            score = 9;
            EXPECT_EQ(QV_RC_FATAL, l.v->verify_feature_scores(s.s, nullptr, nullptr, v.data(), n, &vm, &score));
            EXPECT_EQ(0, score);
        }
        score = 9;
        // The right length passes with an all-zero model; only the return code matters here.
        EXPECT_EQ(QV_RC_OK, l.v->verify_feature_scores(s.s, nullptr, nullptr, v.data(), l.right, &vm, &score));
    }
    score = 9;
    // 27 is the length of its own vector, so it is the verify step itself that is refused, not the
    // count.
    EXPECT_EQ(QV_RC_NOT_SUPPORTED,
              spectral_hr_verifier.verify_feature_scores(s.s, nullptr, nullptr, v.data(), 27, &vm, &score));
    EXPECT_EQ(0, score);
    // Models missing: 18 for the spectral verifier, 1 for the ehm ones.
    const qv_vermodel_t bare = {nullptr, 0, 30, nullptr, nullptr, 1, nullptr};
    EXPECT_EQ(QV_RC_SENSOR_NOT_SUPPORTED,
              spectral_verifier.verify_feature_scores(s.s, nullptr, nullptr, v.data(), 17, &bare, &score));
    EXPECT_EQ(QV_RC_NOT_SUPPORTED,
              ehm_verifier.verify_feature_scores(s.s, nullptr, nullptr, v.data(), 30, &bare, &score));
    // Both match scores 0: score 0 without the model.
    std::vector<uint16_t> zero(30, 500);
    zero[0] = zero[9] = 0;
    // Feature 0 sits on its mean of 0 and the other weights are 0, so the model would give the
    // neutral 4096. A result of 0 therefore shows that it was not consulted.
    const qv_ml_feature_model_t push[30] = {{0, 65535, 0, 65536, 1000, 0}};
    const qv_vermodel_t pushing = {nullptr, 0, 30, push, nullptr, 1, nullptr};
    EXPECT_EQ(QV_RC_OK, ehm_verifier.verify_feature_scores(s.s, nullptr, nullptr, zero.data(), 30, &pushing, &score));
    EXPECT_EQ(0, score);
    // Marlock's fixed sum, modulo 16 bits.
    const uint16_t m[3] = {10000, 20000, 1000};
    EXPECT_EQ(QV_RC_OK, marlock_verifier.verify_feature_scores(s.s, nullptr, nullptr, m, 3, nullptr, &score));
    // 20000 + 63000 = 83000, which leaves 17464 after taking off 65536. The first word weighs 2,
    // the other two 3 each, and no model is passed.
    EXPECT_EQ(uint16_t(2 * 10000 + 3 * 21000), score);
}

// A quality byte beyond 100 read from a template counts as 100: no read past
// the square-root table, no wrapped shortfall term.
TEST(VerifierObjects, QualityAboveHundredIsClamped) {
    Session s;
    Print a = make_print(s.s, 15, 0), b = make_print(s.s, 15, 1);
    const uint8_t* data = qv_template_get_data(b.ehm.p);
    const uint32_t size = qv_template_get_data_size(b.ehm.p);
    tlv_element_t idim;
    // idim.value points into the template's own bytes, so its distance from data is also the
    // offset in a copy.
    ASSERT_EQ(0u, qv_fusion_to_parts(data, size, nullptr, nullptr, nullptr, &idim));
    // Byte 5 of the element is patched below and has to exist.
    ASSERT_GE(idim.length, 6u);
    // The template's bytes are const, so the patch goes into a copy from which a second template
    // is made.
    std::vector<uint8_t> patched(data, data + size);
    patched[size_t(idim.value - data) + 5] = 230;
    Tmpl probe(qv_template_create(QV_TEMPLATE_QV_EHM, patched.data(), size));
    uint8_t qa = 0, qb = 0;
    ASSERT_EQ(QV_RC_OK, qv_ehm_get_image_quality(probe.p, nullptr, nullptr, &qb));
    ASSERT_EQ(QV_RC_OK, qv_ehm_get_image_quality(a.ehm.p, nullptr, nullptr, &qa));
    // The getter hands back the raw byte. Clamping is left to the code that uses the quality.
    EXPECT_EQ(230, qb);
    const Vector v = extract(ehm_verifier, s.s, a.ehm.p, probe.p);
    ASSERT_EQ(QV_RC_OK, v.rc);
    EXPECT_EQ(0, v.v[29]);         // sqrt((100 - 100) * 64)
    EXPECT_EQ(230 - qa, v.v[28]);  // the difference itself is what was read
    // The same pair at quality 100 normalises the spectral score alike.
    patched[size_t(idim.value - data) + 5] = 100;
    Tmpl hundred(qv_template_create(QV_TEMPLATE_QV_EHM, patched.data(), size));
    const Vector w = extract(ehm_verifier, s.s, a.ehm.p, hundred.p);
    ASSERT_EQ(QV_RC_OK, w.rc);
    // 230 and 100 have to give the same spectral score, which they do only if the clamp comes
    // before the normalising.
    EXPECT_EQ(w.v[9], v.v[9]);
    EXPECT_EQ(0, w.v[29]);
}

// On the 650-dpi sensor sizes the seed is brought back to 500 dpi before the
// keypoint distances are taken: (130, -130) there is (100, -99) elsewhere.
TEST(VerifierObjects, TavroSeedScaledOnEnlargedSensors) {
    // Size 6 lies in the enlarged range of 5 to 7, size 2 outside it.
    Session plain(2), enlarged(6);
    // Both prints come from the plain session, so the session used for matching is the only thing
    // that differs between the first and third vectors.
    Print a = make_print(plain.s, 16, 0), b = make_print(plain.s, 16, 1);
    const Vector big = extract(tavro_verifier, enlarged.s, a.tavro.p, b.tavro.p, qv_alignment_create(130, -130, 3));
    const Vector small = extract(tavro_verifier, plain.s, a.tavro.p, b.tavro.p, qv_alignment_create(100, -99, 3));
    const Vector unscaled = extract(tavro_verifier, plain.s, a.tavro.p, b.tavro.p, qv_alignment_create(130, -130, 3));
    ASSERT_EQ(QV_RC_OK, big.rc);
    ASSERT_EQ(QV_RC_OK, small.rc);
    ASSERT_EQ(QV_RC_OK, unscaled.rc);
    EXPECT_EQ(small.v, big.v);
    // The control: if the unscaled seed gave the same distance, the equality above would hold with
    // no scaling done.
    EXPECT_NE(unscaled.v[1], big.v[1]);
}

// The spectral vector is the matcher's score and extended words 3 to 18.
TEST(VerifierObjects, SpectralVectorIsTheMatcherOutput) {
    Session s;
    Print a = make_print(s.s, 17, 0), b = make_print(s.s, 17, 1);
    std::vector<uint8_t> m[2];
    const qv_template_t* t[2] = {a.ehm.p, b.ehm.p};
    // Repeats by hand the preparation of each side: read the quality, take the spectral part out
    // of the EHM template, then build the matcher's input from both.
    for (int i = 0; i < 2; ++i) {
        uint8_t q = 0;
        ASSERT_EQ(QV_RC_OK, qv_ehm_get_image_quality(t[i], nullptr, nullptr, &q));
        const uint8_t* part = nullptr;
        uint32_t n = 0;
        // The cast is needed because the conversion takes a non-const template.
        ASSERT_EQ(QV_RC_OK, qv_template_convert(const_cast<qv_template_t*>(t[i]), QV_TEMPLATE_QV_SPECTRAL, &part, &n));
        uint8_t* out = nullptr;
        uint16_t len = 0;
        ASSERT_EQ(0u, qv_fusion_spectral_to_matcher(part, int(n), &out, &len, nullptr, nullptr, nullptr, nullptr, 1, &q,
                                                    nullptr));
        // The matcher template is allocated by the call, so it is copied and released at once.
        m[i].assign(out, out + len);
        fx_free(out);
    }
    const uint32_t flags = 12;  // full turn (the default state), extended result
    // The work memory depends on both templates and on the flags, so the same flags have to go to
    // this call and to the match.
    const uint16_t size =
        qv_spectral_match_required_mem(m[0].data(), uint16_t(m[0].size()), m[1].data(), uint16_t(m[1].size()), flags);
    std::vector<uint8_t> work(size);
    // Word 1 goes in as 18, the highest index. As with the card matcher, words 1 and 2 are left
    // out of the vector, so ext[3] lands in v[1] and ext[18] in v[16].
    uint16_t ext[19] = {0, 18};
    uint32_t decision = 0;
    qv_spectral_state_t st{};
    ASSERT_EQ(0u, qv_spectral_match(work.data(), size, m[0].data(), uint16_t(m[0].size()), m[1].data(),
                                    uint16_t(m[1].size()), 0, ext, &decision, &st, flags));
    const Vector v = extract(spectral_verifier, s.s, a.ehm.p, b.ehm.p);
    ASSERT_EQ(QV_RC_OK, v.rc);
    EXPECT_EQ(ext[0], v.v[0]);
    for (int i = 1; i < 17; ++i) EXPECT_EQ(ext[i + 2], v.v[i]) << i;
    EXPECT_EQ(int16_t(st.dx), v.dx);
    EXPECT_EQ(int16_t(st.dy), v.dy);
    EXPECT_EQ(st.rotation, v.rot);
}

// Only sizes 5, 6 and 7 count as enlarged, and the ignore setting turns even those off. Sizes 4
// and 8 check the two edges.
TEST(VerifierObjects, EnlargedAlignmentBySensorSize) {
    for (int size = 0; size <= 10; ++size) {
        for (int ignore : {0, 1}) {
            // A new session for each combination, so that the setting cannot carry over to the
            // next.
            Session s(size);
            qv_session_set_int(s.s, "qv.embedded_extractor.ignore_scaling", ignore);
            EXPECT_EQ(size >= 5 && size <= 7 && !ignore ? 1 : 0, qv_tavro_zyn_alignment_is_enlarged(s.s)) << size;
        }
    }
}

// The entries checked equal 25 times the square root of the quality, rounded: 25 * sqrt(60) =
// 193.6 gives 194, and quality 100 gives 250, which still fits a byte.
TEST(VerifierObjects, SqrtQualityTable) {
    EXPECT_EQ(0, sqrt_quality[0]);
    EXPECT_EQ(25, sqrt_quality[1]);
    EXPECT_EQ(35, sqrt_quality[2]);
    EXPECT_EQ(43, sqrt_quality[3]);
    EXPECT_EQ(50, sqrt_quality[4]);
    EXPECT_EQ(194, sqrt_quality[60]);
    EXPECT_EQ(232, sqrt_quality[86]);
    EXPECT_EQ(250, sqrt_quality[100]);
    // Reaches index 100, so the table needs 101 entries.
    for (int q = 1; q <= 100; ++q) EXPECT_LE(sqrt_quality[q - 1], sqrt_quality[q]);
}

// Each run pairs a verifier with the template kind it reads and repeats the extraction with
// allocations made to fail.
TEST(VerifierObjects, AllocationFailuresLeakNothing) {
    Session s;
    Print a = make_print(s.s, 11, 0), b = make_print(s.s, 11, 1);
    struct {
        const qv_verifierI* v;
        bool seeded;
        bool generic;
    } runs[] = {{&spectral_verifier, false, false},  {&ehm_verifier, false, false},
                {&ehmhr_verifier, false, false},     {&marlock_verifier, false, false},
                {&spectral_hr_verifier, true, true}, {&tavro_verifier, true, true},
                {&zyn_verifier, false, true},        {&tavro_verifier_chained, false, true}};
    for (const auto& r : runs) {
        const qv_template_t* ta = r.generic ? a.all.p : a.ehm.p;
        const qv_template_t* tb = r.generic ? b.all.p : b.ehm.p;
        const long failing = fxtest::for_each_alloc_failure([&] {
            // Created inside the repeated body, because the verifier consumes it and each
            // repetition needs its own.
            qv_alignment_t* seed = r.seeded ? qv_alignment_create(0, 0, 0) : nullptr;
            // If the seed was the allocation that failed, there is nothing to extract and nothing
            // to release.
            if (r.seeded && seed == nullptr) return;
            uint16_t* scores = nullptr;
            uint8_t count = 0;
            const qv_rc_t rc = r.v->extract_feature_scores(s.s, ta, tb, &scores, &count, &seed);
            if (fxtest::alloc_failed()) {
                // A matcher template that cannot be made counts as malformed.
                EXPECT_TRUE(rc == QV_RC_MEMORY_ALLOCATION_FAILED || rc == QV_RC_WRONG_DATA_FORMAT) << rc;
                EXPECT_EQ(nullptr, scores);
                // The verifier has already released the seed; a pointer left behind would be
                // deleted a second time below.
                EXPECT_EQ(nullptr, seed);
            } else {
                EXPECT_EQ(QV_RC_OK, rc);
            }
            fx_free(scores);
            qv_alignment_delete(seed);
        });
        // At least one allocation must really have failed, or the checks above tested only the
        // normal path.
        EXPECT_GT(failing, 0);
    }
}

// The ehm vectors and alignments, pinned for two genuine pairs (one turned
// far) and an impostor pair under each session that changes how the spectral matcher runs: sensor
// sizes that search or subsample, the full turn, and the search settings.
TEST(Pinned, EhmVectorsOfGeneratedPairsUnderEachSession) {
    // The third and fifth rows expect the same digest: asking for the full search on size 3 has to
    // give exactly what size 5 does by itself.
    const struct {
        const char* what;
        int sensor_size;
        int full_turn;
        const char* key;  // set to `value` when not NULL
        int value;
        uint64_t want;
    } sessions[] = {
        {"plain", 2, 0, nullptr, 0, 0x0e080a3e27c51b43ull},
        {"full turn", 2, 1, nullptr, 0, 0xd7503b0e1ee9a533ull},
        {"searching size", 5, 0, nullptr, 0, 0x5290f142bf2f16d7ull},
        {"searching size, full turn", 5, 1, nullptr, 0, 0x11e7d38de8fb3c0full},
        {"full search asked", 3, 0, QV_KEY_EHM_SPECTRAL_FULLSEARCH, 1, 0x5290f142bf2f16d7ull},
    };
    // The templates are made once in this session, so a digest differs between rows only through
    // the matching.
    Session maker;
    const Print a = make_print(maker.s, 21, 0), b = make_print(maker.s, 21, 1), c = make_print(maker.s, 22, 1);
    // A press of the same finger turned by about 70 degrees, which only the
    // full turn finds.
    Tmpl turned;
    {
        fxfinger::MasterParams mp;
        mp.finger_id = 21;
        const auto m = fxfinger::make_master(mp);
        // Starts from the parameters of press 0 and adds 1.2 radians, about 69 degrees, without
        // the damping of rotation that press() applies.
        auto ip = fxfinger::random_impression_params(*m, 0, 192, 192);
        ip.rotation += 1.2;
        ip.noise_grey = 2.0;
        const auto im = fxfinger::make_impression(*m, 2, ip);
        Image img(qv_image_create(192, 192, 500, 500, im->image.pixels.data(), QV_IMPRESSION_TYPE_LIVE_SCAN_PLAIN));
        qv_finger_t* finger = qv_finger_create(1, nullptr);
        ASSERT_EQ(QV_RC_OK, embedded_extractor.extract_template(maker.s, img.p, finger, QV_TEMPLATE_QV_EHM, &turned.p));
        qv_finger_delete(finger);
    }
    for (const auto& k : sessions) {
        Session s(k.sensor_size);
        qv_session_set_360_state_(s.s, k.full_turn);
        if (k.key) qv_session_set_int(s.s, k.key, k.value);
        uint64_t h = 1469598103934665603ull;
        auto add = [&](int64_t v) {
            // Xor then multiply, byte by byte from the lowest, in the manner of FNV-1a. Shifting
            // instead of reading memory keeps the digest independent of the host's byte order, and
            // the order of the add calls is part of the result.
            for (int i = 0; i < 8; ++i) h = (h ^ uint8_t(uint64_t(v) >> (8 * i))) * 1099511628211ull;
        };
        for (const qv_verifierI* v : {&ehm_verifier, &ehmhr_verifier})
            for (const qv_template_t* probe : {b.ehm.p, c.ehm.p, turned.p}) {
                const Vector r = extract(*v, s.s, a.ehm.p, probe);
                // The code and the length go in before the words, so a refused extraction changes
                // the digest instead of passing unnoticed.
                add(r.rc), add(int64_t(r.v.size())), add(r.dx), add(r.dy), add(r.rot);
                for (uint16_t x : r.v) add(x);
            }
        FX_EXPECT_PINNED_DIGEST(k.want, h) << k.what;
    }
}

}  // namespace
