// The adapter's configurations on generated fingers: every link of each
// chain compares, so the vectors its links hand on have the lengths their
// verifiers and vermodels take; a link that wrongly passes its scores on
// makes the next verifier refuse the vector with 17. The seeded verifiers
// (zyn, tavro) release the seed alignment they are handed on the way.
#include "descriptors.h"
#include "qv_match.h"
#include "qv_mtm_int.h"
#include "qv_multitemplate_manager.h"
#include "verifier_fixtures.h"

namespace {

using cfgtest::Algorithm;

struct Result {
    qv_match_result_t* p = nullptr;
    ~Result() { qv_match_result_delete(p); }
};

// A multitemplate of one template, as enrolment would store it.
qv_template_t* wrap(qv_template_t* t) {
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(60);
    uint32_t tag = 0;
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_add_instance_no_tag(m->multitemplate, t, &tag));
    EXPECT_EQ(QV_RC_OK, qv::mtm::add_metadata(m->multitemplate, tag, 0, nullptr, 0));
    qv_template_t* out = qv_multitemplate_manager_encode(m, 0);
    qv_multitemplate_manager_delete(m);
    return out;
}

// Extracts two presses of one finger and verifies the second against the
// first at a level never reached, so that no link accepts early.
qv_rc_t verify_pair(qv_algorithm_t* a, uint64_t finger, Result* out) {
    vtest::Image enrol = vtest::press(finger, 0, 160);
    vtest::Image probe = vtest::press(finger, 1, 160);
    vtest::Tmpl e, p;
    EXPECT_EQ(QV_RC_OK, qv_algorithm_extract_template(a, enrol.p, nullptr, &e.p));
    EXPECT_EQ(QV_RC_OK, qv_algorithm_extract_template(a, probe.p, nullptr, &p.p));
    if (!e.p || !p.p) return QV_RC_FATAL;
    vtest::Tmpl mt(wrap(e.p));
    if (!mt.p) return QV_RC_FATAL;
    return qv_algorithm_verify_templates_ex(a, &mt.p, 1, p.p, QV_FAR_Inf, &out->p);
}

TEST(ChainVectors, EveryLinkOfTheAdaptersChainsComparesItsVector) {
    for (const qv_algorithmI* d :
         {&zyn_tarnex_re_m_speed_algorithm, &hybrid_square_m_non_hr_speed_algorithm, &tavro_tarnex_re_s_algorithm}) {
        Algorithm a(d->create(nullptr));
        ASSERT_NE(nullptr, a.a);
        Result r;
        ASSERT_EQ(QV_RC_OK, verify_pair(a.a, 7, &r));
        ASSERT_NE(nullptr, r.p);
        const uint32_t links = qv_algorithm_get_nbr_of_links(a.a);
        for (uint32_t k = 0; k < links; ++k) EXPECT_EQ(1u, r.p->records[0].links[k].nbr_of_subtemplates) << k;
    }
}

TEST(ChainVectors, AMarlockLinkPassingItsScoresOnMakesTheNextVerifierRefuse) {
    Algorithm a(zyn_tarnex_re_m_speed_algorithm.create(nullptr));
    ASSERT_NE(nullptr, a.a);
    qv_algorithm_link_clear_flag(qv_algorithm_get_link_at_index(a.a, 0), QV_ALGORITHM_LINK_FLAG_KEEP_SCORES);
    Result r;
    EXPECT_EQ(QV_RC_FATAL, verify_pair(a.a, 7, &r));
}

}  // namespace
