// Sweeps over every algorithm descriptor: each creates, with or without a
// session, refuses a session that already holds an algorithm, leaves nothing
// behind when an allocation fails, and every link's verifier finds its
// vermodel with exactly the feature count its chain hands it.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "alloc_fail.h"
#include "descriptors.h"
#include "fxtest.h"

namespace {

using cfgtest::Algorithm;
using cfgtest::kAllDescriptors;
using cfgtest::Session;

// Feature scores each verifier appends when it extracts.
unsigned extracted_count(const qv_verifierI* v) {
    // These three scores are never handed on: the sweep below requires every marlock link to keep
    // them, so they add nothing to later vectors.
    if (v == &marlock_verifier) return 3;
    if (v == &ehm_verifier || v == &ehmhr_verifier) return 30;
    if (v == &spectral_verifier) return 17;
    if (v == &spectral_hr_verifier) return 27;
    if (v == &tavro_verifier) return 4;
    // ADD_FAILURE is used because FAIL would return without a value, which this function cannot
    // do. The 0 returned next lets the sweep carry on with a count that is too small.
    ADD_FAILURE() << "unexpected feature-score extractor";
    return 0;
}

// The vector length of the last link, by family.
unsigned final_length(const std::string& name) {
    // rfind with position 0 can match only at the start, so this tests for a prefix. The lengths
    // are sums over the links that pass scores on: 30 + 27 = 57 for zyn and 30 + 27 + 4 = 61 for
    // tavro. The ehm_ and hybrid_ names fall through to 30.
    if (name.rfind("zyn_", 0) == 0) return 57;
    if (name.rfind("tavro_", 0) == 0) return 61;
    return 30;
}

// Creates every descriptor twice, once without a session and once on a fresh one, then tries the
// fresh session again while its algorithm is still alive, which has to give null.
TEST(Descriptors, EveryOneCreatesOnAFreshSessionOnNoneAndOnlyOncePerSession) {
    std::set<const qv_algorithmI*> seen;
    for (const auto& d : kAllDescriptors) {
        SCOPED_TRACE(d.name);
        EXPECT_TRUE(seen.insert(d.descriptor).second);
        {
            Algorithm own(d.descriptor->create(nullptr));
            ASSERT_NE(nullptr, own.a);
            EXPECT_NE(nullptr, qv_algorithm_get_session(own.a));
            EXPECT_EQ(1u, qv_algorithm_get_sensor_type(own.a));
        }
        Session fresh;
        Algorithm a(d.descriptor->create(fresh.s));
        ASSERT_NE(nullptr, a.a);
        EXPECT_EQ(fresh.s, qv_algorithm_get_session(a.a));
        EXPECT_EQ(nullptr, d.descriptor->create(fresh.s));
    }
    EXPECT_EQ(79u, seen.size());
}

TEST(Descriptors, EveryLinkFindsItsVermodelWithTheFeatureCountItIsHanded) {
    for (const auto& d : kAllDescriptors) {
        SCOPED_TRACE(d.name);
        Algorithm a(d.descriptor->create(nullptr));
        ASSERT_NE(nullptr, a.a);
        const qv_vermodel_t** list = qv_algorithm_get_vermodels(a.a);
        ASSERT_NE(nullptr, list);
        unsigned passed = 0, last = 0;
        for (qv_algorithm_link_t* l = qv_algorithm_chain_get_first_link(qv_algorithm_get_algorithm_chain(a.a)); l;
             l = qv_algorithm_link_get_next(l)) {
            const qv_verifierI* v = qv_algorithm_link_get_combined_feature_score_verifier(l);
            // Follows the vector along the chain. For a zyn chain the marlock link has 3 and
            // passes on 0, the next has 0 + 30 = 30 and passes them on, and the last has 30 + 27 =
            // 57.
            const unsigned n = passed + extracted_count(qv_algorithm_link_get_feature_score_extractor(l));
            passed = qv_algorithm_link_pass_on_feature_scores(l) ? n : 0;
            last = n;
            if (v == &marlock_verifier) {
                EXPECT_FALSE(qv_algorithm_link_pass_on_feature_scores(l));
                continue;
            }
            for (uint16_t variant : {0, 2}) {
                const qv_vermodel_t* m = qv_verifierI_get_vermodel(list, v, variant);
                // Variant 0 must exist for each verifier that gets this far, while variant 2 is
                // optional and is checked only where a descriptor supplies it.
                if (variant != 0 && m == nullptr) continue;
                ASSERT_NE(nullptr, m) << "no vermodel for a link's verifier";
                EXPECT_EQ(n, m->nbr_of_features);
                EXPECT_EQ(1u, m->mode);
                EXPECT_NE(nullptr, m->thresholds);
                // Comparing the two null tests with != requires exactly one of the models: both
                // set or both missing fails.
                EXPECT_TRUE((m->linear_model == nullptr) != (m->quadratic_model == nullptr));
                // The verifier takes a vector of its vermodel's length and
                // refuses any other with 17.
                std::vector<uint16_t> zeros(n + 1, 0);
                // One element longer than the model needs, so that the call with n + 1 features
                // still points at a vector of that length.
                uint16_t score = 1;
                EXPECT_EQ(QV_RC_OK,
                          v->verify_feature_scores(nullptr, nullptr, nullptr, zeros.data(), uint8_t(n), m, &score));
                EXPECT_EQ(QV_RC_FATAL,
                          v->verify_feature_scores(nullptr, nullptr, nullptr, zeros.data(), uint8_t(n + 1), m, &score));
                EXPECT_EQ(QV_RC_FATAL,
                          v->verify_feature_scores(nullptr, nullptr, nullptr, zeros.data(), uint8_t(n - 1), m, &score));
            }
        }
        EXPECT_EQ(final_length(d.name), last);
    }
}

TEST(Descriptors, AnAllocationFailureAnywhereGivesNoAlgorithmAndLeavesNothing) {
    for (const qv_algorithmI* d :
         {&hybrid_square_m_pro_algorithm, &hybrid_square_l_algorithm, &tavro_square_xs_algorithm,
          &zyn_tarnex_re_m_speed_algorithm, &ehm_tarnex_re_m_algorithm, &tavro_tarnex_re_s_algorithm,
          &zyn_rectangular_s_algorithm}) {
        // The lambda is run repeatedly with allocations made to fail. A run in which one failed
        // must give null, and a run without a failure must give an algorithm, so both outcomes are
        // checked by the same body.
        const long runs = fxtest::for_each_alloc_failure([&] {
            qv_algorithm_t* a = d->create(nullptr);
            if (fxtest::alloc_failed()) {
                EXPECT_EQ(nullptr, a);
            } else {
                EXPECT_NE(nullptr, a);
            }
            qv_algorithm_delete(a);
        });
        // Guards against a sweep that tests nothing: with so few runs, hardly any allocation
        // inside create would have been made to fail.
        EXPECT_GT(runs, 3);
    }
}

}  // namespace
