// The default algorithm object telling fingers apart: 50 generated fingers,
// each enrolled from 8 presses, verified at level 18 by two other presses
// of the same finger and by the two presses of the next finger.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "pipeline_fingers.h"

namespace {

using pipeline::Image;
using pipeline::Tmpl;

constexpr int kFingers = 50;
constexpr int kProbes = 2;

// Returns 1 or 0 so that the caller can sum the results. A missing template counts as a refusal,
// which lowers the genuine total and cannot raise the impostor total.
uint32_t accepted(qv_algorithm_t* a, qv_template_t* enrolled, const Tmpl& probe) {
    if (!enrolled || !probe.p) return 0;
    int decision = 0;
    const qv_rc_t rc =
        qv_algorithm_verify_templates(a, &enrolled, 1, probe.p, QV_FAR_1000000, &decision, nullptr, nullptr, nullptr);
    // An ASSERT macro would not compile here, since it returns without a value from a function
    // that returns one.
    EXPECT_EQ(QV_RC_OK, rc);
    return decision == 1;
}

TEST(FullPipelineAccuracy, EnrolledFingersAcceptTheirOwnPressesAndRefuseOthersAtLevel18) {
    pipeline::Algorithm algorithm;
    ASSERT_NE(nullptr, algorithm.a);
    std::vector<Tmpl> enrolled, probes;
    for (uint64_t f = 0; f < kFingers; ++f) {
        const auto m = pipeline::master(4000 + f);
        ASSERT_NE(nullptr, m);
        std::vector<Image> presses;
        // Enrolment uses press numbers 1 to 8 and the probes use 20 and 21, so none is shared.
        for (uint32_t k = 0; k < 8; ++k) presses.push_back(pipeline::press(*m, k + 1, pipeline::grid(k, 40, 50)));
        enrolled.push_back(pipeline::enrol(algorithm.a, presses));
        EXPECT_NE(nullptr, enrolled.back().p) << f;
        // Probes are appended finger by finger, so probe j of finger f is at f * kProbes + j:
        // finger 3, probe 1 is entry 7.
        for (uint64_t j = 0; j < kProbes; ++j)
            probes.push_back(
                pipeline::extract(algorithm.a, pipeline::press(*m, 20 + j, pipeline::near_middle(20 + j))));
    }
    uint32_t genuine = 0, impostor = 0;
    for (int f = 0; f < kFingers; ++f)
        for (int j = 0; j < kProbes; ++j) {
            genuine += accepted(algorithm.a, enrolled[f].p, probes[f * kProbes + j]);
            // The modulo wraps around, so the probes of finger 49 are tried against finger 0.
            impostor += accepted(algorithm.a, enrolled[(f + 1) % kFingers].p, probes[f * kProbes + j]);
        }
    const int attempts = kFingers * kProbes;
    std::printf("level 18: %u of %d genuine attempts accepted, %u of %d impostor attempts accepted\n", genuine,
                attempts, impostor, attempts);
    RecordProperty("genuine_accepted", int(genuine));
    RecordProperty("impostor_accepted", int(impostor));
    EXPECT_LE(impostor, 1u);
    // Integer form of at least 90 percent: of 100 attempts, 90 accepted gives 900 >= 900 and
    // passes, while 89 fails.
    EXPECT_GE(genuine * 10, uint32_t(attempts) * 9);
}

}  // namespace
