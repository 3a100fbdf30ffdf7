// What individual descriptors build: subtemplate counts under the speed and
// pass-on settings, features, geometry and limits, the tavro links with
// their early rejects, the maker's session tuning and score models.
#include <climits>
#include <optional>
#include <vector>

#include "descriptors.h"
#include "fxtest.h"
#include "qv_verifier_tables.h"

namespace {

using cfgtest::Algorithm;
using cfgtest::Session;

// Walks the chain from its first link until the next pointer is null, so index k in the result is
// link k of the chain. The pointers still belong to the algorithm and may be used only while it
// lives.
std::vector<qv_algorithm_link_t*> links(const qv_algorithm_t* a) {
    std::vector<qv_algorithm_link_t*> out;
    for (qv_algorithm_link_t* l = qv_algorithm_chain_get_first_link(qv_algorithm_get_algorithm_chain(a)); l;
         l = qv_algorithm_link_get_next(l))
        out.push_back(l);
    return out;
}

// Gives one count per link in chain order, widened to int so that a whole chain compares against a
// plain list such as {255, 24}.
std::vector<int> subtemplate_counts(const qv_algorithm_t* a) {
    std::vector<int> out;
    for (qv_algorithm_link_t* l : links(a)) out.push_back(qv_algorithm_link_get_nbr_of_subtemplates(l));
    return out;
}

// Collects the verifier that decides on each link's combined scores, which need not be the one
// that extracts them: the last link of tavro_square_xxs_algorithm decides with
// tavro_verifier_chained but extracts with tavro_verifier. The tests compare these by address.
std::vector<const qv_verifierI*> verifiers(const qv_algorithm_t* a) {
    std::vector<const qv_verifierI*> out;
    for (qv_algorithm_link_t* l : links(a)) out.push_back(qv_algorithm_link_get_combined_feature_score_verifier(l));
    return out;
}

// Holds one integer session setting. The key is only pointed to, so it has to outlive the struct;
// the tests use string literals.
struct Setting {
    const char* key;
    int value;
};

// Creates d on a session holding the settings.
struct Made {
    // Declared ahead of the algorithm because members are destroyed in reverse order: the
    // algorithm goes first, then the session it was created on.
    Session session;
    Algorithm algorithm;
    // The algorithm starts as null because the settings must be in the session before create runs
    // and reads them. Fatal gtest assertions cannot be used in a constructor, so a failed create
    // is only recorded here, and a test that goes on to use the pointer has to check it itself.
    Made(const qv_algorithmI& d, std::vector<Setting> settings) : algorithm(nullptr) {
        for (const Setting& s : settings) EXPECT_EQ(QV_RC_OK, qv_session_set_int(session.s, s.key, s.value));
        algorithm.a = d.create(session.s);
        EXPECT_NE(nullptr, algorithm.a);
    }
};

// Builds each descriptor on a session with the row's settings and compares the subtemplate count
// of every link. The first link takes all of them in each row; the settings act on the later
// links.
TEST(Configurations, SubtemplateCountsFollowTheSpeedAndPassOnSettings) {
    struct Case {
        const qv_algorithmI* d;
        std::vector<Setting> settings;
        std::vector<int> counts;  // per link, 255 = all
    };
    // For hybrid_square_m_algorithm the speed is taken off the second link's 24: speed 10 leaves
    // 14, 23 leaves 1, and 30 is held at 1. Negative speeds count as 0, and INT_MIN is listed
    // because 24 - INT_MIN would overflow an int. The pro chain's last link may drop to 0, as
    // speed 300 shows. For the zyn pass-on setting, -5 gives 0 and 100 gives 24, the count of the
    // link before, while INT_MAX gives 255.
    const Case cases[] = {
        {&hybrid_square_m_algorithm, {}, {255, 24}},
        {&hybrid_square_m_algorithm, {{"qv.algorithm.speed", 10}}, {255, 14}},
        {&hybrid_square_m_algorithm, {{"qv.algorithm.speed", 30}}, {255, 1}},
        {&hybrid_square_m_algorithm, {{"qv.algorithm.speed", 23}}, {255, 1}},
        {&hybrid_square_m_algorithm, {{"qv.algorithm.speed", -3}}, {255, 24}},
        {&hybrid_square_m_algorithm, {{"qv.algorithm.speed", INT_MIN}}, {255, 24}},
        {&hybrid_swipe_slice_algorithm, {{"qv.algorithm.speed", 2}}, {255, 2}},
        {&hybrid_square_xs_non_hr_algorithm, {{"qv.algorithm.speed", 39}}, {255, 1}},
        {&hybrid_square_m_pro_algorithm, {}, {255, 19, 3}},
        {&hybrid_square_m_pro_algorithm, {{"qv.algorithm.speed", 0}}, {255, 24, 12}},
        {&hybrid_square_m_pro_algorithm, {{"qv.algorithm.speed", -1}}, {255, 24, 12}},
        {&hybrid_square_m_pro_algorithm, {{"qv.algorithm.speed", 300}}, {255, 17, 0}},
        {&hybrid_rectangular_s_pro_algorithm, {}, {255, 25, 4}},
        {&tavro_square_xxs_algorithm, {}, {255, 40, 20, 20}},
        {&tavro_square_l_algorithm, {}, {255, 16, 8, 8}},
        {&zyn_tarnex_re_m_speed_algorithm, {}, {255, 24, 14}},
        {&zyn_tarnex_re_m_speed_algorithm, {{"qv.tarnex.zyn.pass.on", -5}}, {255, 24, 0}},
        {&zyn_tarnex_re_m_speed_algorithm, {{"qv.tarnex.zyn.pass.on", 100}}, {255, 24, 24}},
        {&zyn_tarnex_re_m_speed_algorithm, {{"qv.tarnex.zyn.pass.on", INT_MAX}}, {255, 24, 255}},
        {&zyn_7329E_xs_algorithm, {}, {255, 40, 24}},
        {&zyn_square_xs_speed_algorithm, {}, {255, 40, 13}},
        {&zyn_rectangular_m_algorithm, {}, {255, 24, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        // A new session for each row keeps one row's settings from reaching the next.
        Made m(*c.d, c.settings);
        // Stops before the chain of a null algorithm is walked. A fatal assertion ends the whole
        // test, so the remaining rows are then not run.
        ASSERT_NE(nullptr, m.algorithm.a);
        EXPECT_EQ(c.counts, subtemplate_counts(m.algorithm.a));
    }
}

// The builders on their own: a known settings row gives the chain the
// descriptors get; a row outside the table gives none.
TEST(Configurations, ChainBuildersAndUnknownRows) {
    using Builder = qv_algorithm_chain_t* (*)(qv_session_t*, const qv_extractorI*, int);
    // The three builders share one signature, so a function pointer lets one loop run them all.
    // The expected verifiers are listed in link order.
    struct Case {
        const char* name;
        Builder build;
        std::vector<const qv_verifierI*> verifiers;
    };
    const Case cases[] = {
        {"ehm", ehm_create_chain, {&marlock_verifier, &ehm_verifier}},
        {"ehmhr", ehmhr_create_chain, {&marlock_verifier, &ehmhr_verifier}},
        {"fspec", fspec_create_chain, {&marlock_verifier, &ehm_verifier, &ehmhr_verifier}},
        {"fehm", fehm_create_chain, {&marlock_verifier, &ehm_verifier, &ehmhr_verifier}},
    };
    for (const Case& c : cases) {
        Session session;
        // Here the chain is built without an algorithm to own it, so the test has to delete it
        // itself. Row 1 is one of the known settings rows.
        qv_algorithm_chain_t* chain = c.build(session.s, &embedded_extractor, 1);
        ASSERT_NE(nullptr, chain) << c.name;
        std::vector<const qv_verifierI*> got;
        for (qv_algorithm_link_t* l = qv_algorithm_chain_get_first_link(chain); l; l = qv_algorithm_link_get_next(l))
            got.push_back(qv_algorithm_link_get_combined_feature_score_verifier(l));
        EXPECT_EQ(c.verifiers, got) << c.name;
        EXPECT_EQ(&embedded_extractor, qv_algorithm_link_get_extractor(qv_algorithm_chain_get_first_link(chain)));
        qv_algorithm_chain_delete(chain);
        // Tries one row below the table and two far above it. Each has to give null, so there is
        // nothing to delete after these calls.
        for (int row : {-1, 1000, INT_MAX}) EXPECT_EQ(nullptr, c.build(session.s, &embedded_extractor, row)) << c.name;
    }
}

// Each block builds one kind of chain and checks the parts its links are made of: the deciding
// verifier, the extractor, the template type, the flags and the FAR settings.
TEST(Configurations, ChainsUseTheirVerifiersFlagsAndFarSettings) {
    {
        Made m(hybrid_square_m_algorithm, {});
        // The extra parentheses around the vector are needed because the preprocessor would
        // otherwise split the macro's arguments at the comma inside the braces.
        EXPECT_EQ((std::vector<const qv_verifierI*>{&marlock_verifier, &ehmhr_verifier}), verifiers(m.algorithm.a));
        EXPECT_EQ(QV_TEMPLATE_QV_EHM_HR, qv_algorithm_link_get_extract_template_type(links(m.algorithm.a)[1]));
        EXPECT_EQ(&embedded_extractor, qv_algorithm_link_get_extractor(links(m.algorithm.a)[0]));
        // The second link has no extractor of its own; it only names the template type it works
        // on, and the extractor sits on the first link.
        EXPECT_EQ(nullptr, qv_algorithm_link_get_extractor(links(m.algorithm.a)[1]));
    }
    {
        Made m(hybrid_square_m_non_hr_speed_algorithm, {});
        EXPECT_EQ((std::vector<const qv_verifierI*>{&marlock_verifier, &ehm_verifier}), verifiers(m.algorithm.a));
        EXPECT_EQ(&embedded_speed_extractor, qv_algorithm_link_get_extractor(links(m.algorithm.a)[0]));
    }
    // Runs once with the setting left out, where the chain falls back to 4, and once with it set
    // to 7, which shows that the value really comes from the session.
    for (int reject : {4, 7}) {
        Made m(hybrid_square_s_pro_algorithm,
               reject == 4 ? std::vector<Setting>{} : std::vector<Setting>{{"qv.algorithm.reject_far", reject}});
        const auto l = links(m.algorithm.a);
        ASSERT_EQ(3u, l.size());
        EXPECT_EQ((std::vector<const qv_verifierI*>{&marlock_verifier, &ehm_verifier, &ehmhr_verifier}),
                  verifiers(m.algorithm.a));
        // This flag keeps a link's scores out of the vector of the link after it. Both earlier
        // links carry it, so the last verifier sees only the scores of its own link.
        EXPECT_EQ(QV_ALGORITHM_LINK_FLAG_KEEP_SCORES, qv_algorithm_link_get_flags(l[0]));
        EXPECT_EQ(QV_ALGORITHM_LINK_FLAG_KEEP_SCORES, qv_algorithm_link_get_flags(l[1]));
        EXPECT_EQ(0u, qv_algorithm_link_get_flags(l[2]));
        EXPECT_EQ(2u, qv_algorithm_link_get_accept_far_shift(l[1]));
        EXPECT_EQ(uint32_t(reject), qv_algorithm_link_get_reject_far(l[1]));
        // The session's reject level goes to the middle link only; the last link keeps 0 whether
        // the setting is 4 or 7.
        EXPECT_EQ(0u, qv_algorithm_link_get_reject_far(l[2]));
        EXPECT_EQ(&embedded_speedmem_extractor, qv_algorithm_link_get_extractor(l[0]));
    }
    {
        // The maker's zyn chain: FAR settings from the session, negatives as 0.
        Made plain(zyn_tarnex_sq_m_algorithm, {});
        // The shift of -1 has to come out as 0 and the reject level of 5 unchanged, against 3 and
        // 2 on the plain chain, where neither key is set.
        Made tuned(zyn_tarnex_re_m_algorithm, {{"qv.tarnex.zyn.far.shift", -1}, {"qv.tarnex.zyn.far.reject", 5}});
        const auto p = links(plain.algorithm.a), t = links(tuned.algorithm.a);
        ASSERT_EQ(3u, p.size());
        ASSERT_EQ(3u, t.size());
        EXPECT_EQ(3u, qv_algorithm_link_get_accept_far_shift(p[1]));
        EXPECT_EQ(2u, qv_algorithm_link_get_reject_far(p[1]));
        EXPECT_EQ(0u, qv_algorithm_link_get_accept_far_shift(t[1]));
        EXPECT_EQ(5u, qv_algorithm_link_get_reject_far(t[1]));
        EXPECT_EQ((std::vector<const qv_verifierI*>{&marlock_verifier, &ehm_verifier, &zyn_verifier}),
                  verifiers(plain.algorithm.a));
        // The third link extracts its scores with spectral_hr_verifier, while zyn_verifier decides
        // on the combined vector.
        EXPECT_EQ(&spectral_hr_verifier, qv_algorithm_link_get_feature_score_extractor(p[2]));
        EXPECT_EQ(&spectral_hr_extractor, qv_algorithm_link_get_extractor(p[2]));
        EXPECT_EQ(QV_TEMPLATE_QV_SPECTRAL_HR, qv_algorithm_link_get_extract_template_type(p[2]));
        // Only the rectangular and xs rows run the zyn preprocessor.
        EXPECT_EQ(nullptr, qv_algorithm_link_get_preprocessors(p[2]));
        // The preprocessors come as a null-terminated array, so checking entry 1 for null proves
        // that zyn_preprocessor is the only one. A link that runs none has a null array instead,
        // as the plain chain shows.
        const qv_preprocessorI** pre = qv_algorithm_link_get_preprocessors(t[2]);
        ASSERT_NE(nullptr, pre);
        EXPECT_EQ(&zyn_preprocessor, pre[0]);
        EXPECT_EQ(nullptr, pre[1]);
    }
}

// The pro descriptors write the low-latency key into the session at creation, but only when the
// caller has not set it. An explicit 0 therefore has to survive, and the other two descriptors
// must not create the key at all.
TEST(Configurations, FastHighResolutionChainsSetLowLatencyOnlyWhenUnset) {
    struct Case {
        const qv_algorithmI* d;
        // Optional, because a key that was never set and a key set to 0 have to be told apart.
        std::optional<int> preset;
        int expected;
    };
    const Case cases[] = {
        {&hybrid_square_m_pro_algorithm, std::nullopt, 1},
        {&hybrid_square_s_pro_algorithm, 0, 0},
        {&hybrid_square_m_speed_mem_algorithm, std::nullopt, 4711},
        {&hybrid_square_m_algorithm, std::nullopt, 4711},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        std::vector<Setting> s;
        if (c.preset) s.push_back({"qv.ehm.spectral_low_latency", *c.preset});
        Made m(*c.d, s);
        // 4711 is the fallback handed to the getter, so reading it back means that the key is
        // missing from the session. The first row reads 1 because creation added it, the second
        // keeps its preset 0.
        EXPECT_EQ(c.expected, qv_session_get_int(m.session.s, "qv.ehm.spectral_low_latency", 4711));
    }
}

// Checks the values an algorithm reports about itself against one row per descriptor, created
// without a caller's session so that no outside setting plays a part.
TEST(Configurations, FeaturesGeometryAndLimits) {
    struct Case {
        const qv_algorithmI* d;
        // The two masks are independent: hybrid_square_l_speed_algorithm has on = 0b001 and
        // changeable = 0b011, so feature 1 starts switched off but may be switched on, while
        // feature 2 is off and fixed.
        uint32_t on, changeable;  // bit f: feature f
        uint32_t template_type, sensor_size;
        uint8_t max_subtemplates, max_enrollment;
        uint32_t min_area_per_template, min_area;
        uint32_t extended_type;
    };
    const Case cases[] = {
        {&hybrid_square_l_algorithm, 0b011, 0b011, 67, 3, 32, 16, 46, 121, 0},
        {&hybrid_square_l_slice_algorithm, 0b011, 0b011, 67, 3, 32, 16, 46, 121, 0},
        {&hybrid_square_l_speed_algorithm, 0b001, 0b011, 67, 3, 32, 16, 46, 121, 0},
        {&hybrid_square_xl_algorithm, 0b001, 0b001, 67, 2, 16, 8, 67, 121, 0},
        {&hybrid_swipe_speed_mem_slice_algorithm, 0b001, 0b001, 67, 1, 8, 4, 67, 121, 0},
        {&hybrid_square_s_non_hr_algorithm, 0b011, 0b001, 67, 5, 72, 32, 25, 81, 0},
        {&hybrid_square_xxs_non_hr_algorithm, 0b011, 0b001, 67, 7, 96, 32, 13, 81, 0},
        {&hybrid_square_m_algorithm, 0b111, 0b101, 74, 4, 64, 24, 33, 81, 0},
        {&hybrid_rectangular_s_pro_algorithm, 0b111, 0b101, 74, 9, 72, 32, 25, 81, 0},
        {&tavro_square_l_algorithm, 0b011, 0b001, 79, 3, 32, 16, 46, 121, 79},
        {&tavro_square_xs_algorithm, 0b111, 0b101, 79, 6, 96, 32, 17, 81, 79},
        {&zyn_tarnex_re_m_algorithm, 0b111, 0b101, 78, 8, 64, 24, 33, 81, 0},
        {&zyn_7329E_xs_speed_algorithm, 0b111, 0b101, 78, 6, 96, 32, 17, 81, 0},
        {&ehm_tarnex_sq_m_algorithm, 0b011, 0b001, 67, 4, 64, 24, 33, 81, 0},
        {&zyn_square_xxs_algorithm, 0b111, 0b101, 78, 7, 96, 32, 13, 81, 77},
        {&zyn_rectangular_s_speed_algorithm, 0b111, 0b101, 78, 9, 72, 32, 25, 81, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        Algorithm a(c.d->create(nullptr));
        ASSERT_NE(nullptr, a.a);
        for (uint32_t f = 0; f < 3; ++f) {
            // Shifts the mask down by f and keeps the lowest bit: for 0b101 the expected states of
            // features 0, 1 and 2 are 1, 0 and 1.
            EXPECT_EQ((c.on >> f) & 1, qv_algorithm_get_feature_state(a.a, f)) << "feature " << f;
            EXPECT_EQ((c.changeable >> f) & 1, qv_algorithm_feature_is_mutable(a.a, f)) << "feature " << f;
        }
        EXPECT_EQ(c.template_type, qv_algorithm_get_template_type(a.a));
        EXPECT_EQ(1u, qv_algorithm_get_sensor_type(a.a));
        EXPECT_EQ(c.sensor_size, qv_algorithm_get_sensor_size(a.a));
        const qv_algorithm_config_t* cfg = qv_algorithm_get_config(a.a);
        EXPECT_EQ(c.max_subtemplates, cfg->max_nbr_of_subtemplates);
        EXPECT_EQ(c.max_enrollment, cfg->max_nbr_of_enrollment_templates);
        EXPECT_EQ(c.min_area_per_template, cfg->minimum_area_per_template);
        EXPECT_EQ(c.min_area, cfg->minimum_area);
        EXPECT_EQ(20u, cfg->minimum_quality);
        EXPECT_EQ(c.extended_type, uint32_t(cfg->extended_data_type));
        // This limit and the template size limit below are 0 because the session holds no setting
        // for them; ExtendedDataLimitsComeFromTheSession covers the case where it does.
        EXPECT_EQ(0u, cfg->max_nbr_of_subtemplates_with_extended_data);
        EXPECT_EQ(0u, cfg->max_template_size);
        EXPECT_EQ(0, cfg->keep_duplicate_templates);
    }
}

// The template count has a key of its own for each family, while the size limit uses one key for
// both. All four values differ, so a limit read from the wrong key or session would show up.
TEST(Configurations, ExtendedDataLimitsComeFromTheSession) {
    Made zyn(zyn_square_m_algorithm, {{"qv.multitemplate.zyn_templates", 6}, {"qv.multitemplate.max_size", 9000}});
    Made tavro(tavro_square_m_algorithm,
               {{"qv.multitemplate.tavro_templates", 5}, {"qv.multitemplate.max_size", 7000}});
    EXPECT_EQ(6u, qv_algorithm_get_config(zyn.algorithm.a)->max_nbr_of_subtemplates_with_extended_data);
    EXPECT_EQ(9000u, qv_algorithm_get_config(zyn.algorithm.a)->max_template_size);
    EXPECT_EQ(5u, qv_algorithm_get_config(tavro.algorithm.a)->max_nbr_of_subtemplates_with_extended_data);
    EXPECT_EQ(7000u, qv_algorithm_get_config(tavro.algorithm.a)->max_template_size);
}

// One link's early-reject pair. The defaulted comparison lets EXPECT_EQ compare whole vectors of
// them, one entry per link.
struct EarlyReject {
    uint32_t far;
    int min_templates;
    bool operator==(const EarlyReject&) const = default;
};

std::vector<EarlyReject> early_rejects(const qv_algorithm_t* a) {
    std::vector<EarlyReject> out;
    for (qv_algorithm_link_t* l : links(a)) {
        // Both start at 0, so a call that leaves them untouched shows up as {0, 0}, a pair that
        // none of the expected lists contain.
        uint32_t far = 0;
        uint8_t min = 0;
        qv_algorithm_get_early_reject(l, &far, &min);
        out.push_back({far, min});
    }
    return out;
}

// Checks the four-link chain with default settings first, then with the two speed settings
// switched on.
TEST(Configurations, TavroChainsRankEarlyRejectAndStop) {
    {
        Made m(tavro_square_xxs_algorithm, {});
        const auto l = links(m.algorithm.a);
        ASSERT_EQ(4u, l.size());
        EXPECT_EQ((std::vector<const qv_verifierI*>{&marlock_verifier, &ehm_verifier, &zyn_verifier,
                                                    &tavro_verifier_chained}),
                  verifiers(m.algorithm.a));
        EXPECT_EQ(&tavro_verifier, qv_algorithm_link_get_feature_score_extractor(l[3]));
        EXPECT_EQ(&tavro_extractor, qv_algorithm_link_get_extractor(l[3]));
        EXPECT_EQ(&zyn_preprocessor, qv_algorithm_link_get_preprocessors(l[2])[0]);
        // Only the first link keeps its scores to itself. The second and third pass theirs on, so
        // the last verifier gets the scores of links 1, 2 and 3 in one vector.
        EXPECT_EQ(
            (std::vector<uint16_t>{QV_ALGORITHM_LINK_FLAG_KEEP_SCORES, 0, 0, QV_ALGORITHM_LINK_FLAG_STOP_RANKING}),
            (std::vector<uint16_t>{qv_algorithm_link_get_flags(l[0]), qv_algorithm_link_get_flags(l[1]),
                                   qv_algorithm_link_get_flags(l[2]), qv_algorithm_link_get_flags(l[3])}));
        EXPECT_EQ((std::vector<EarlyReject>{{0, 255}, {0, 14}, {3, 5}, {4, 4}}), early_rejects(m.algorithm.a));
        EXPECT_EQ(2u, qv_algorithm_link_get_accept_far_shift(l[2]));
        EXPECT_EQ(&embedded_extractor, qv_algorithm_link_get_extractor(l[0]));
    }
    {
        Made m(tavro_square_xxs_algorithm, {{"qv.dynupdate.fast", 1}, {"qv.tavro.speed", 1}});
        const auto l = links(m.algorithm.a);
        ASSERT_EQ(4u, l.size());
        // With both settings on, ranking stops at the third link instead of the fourth, and the
        // first two links use the speed extractor. The test sets them together, so it does not
        // show which setting causes which change.
        EXPECT_EQ(QV_ALGORITHM_LINK_FLAG_STOP_RANKING, qv_algorithm_link_get_flags(l[2]));
        EXPECT_EQ(&embedded_speed_extractor, qv_algorithm_link_get_extractor(l[0]));
        EXPECT_EQ(&embedded_speed_extractor, qv_algorithm_link_get_extractor(l[1]));
    }
}

// The maker's descriptors write their tuning into the session at creation. The test reads it back
// from a session the algorithm made itself and from one the caller supplied, then checks that the
// links took the values up.
TEST(Configurations, MakerTavroSettingsStayInTheSessionTheAlgorithmIsMadeOn) {
    const Setting nine[] = {
        {"qv.tavro.speed", 0},
        {"qv.ehm.far.reject", 1},
        {"qv.zyn.far.reject", 3},
        {"qv.ehm.verify.reject_far", 1},
        {"qv.ehm.verify.min_templates", 14},
        {"qv.zyn.verify.reject_far", 4},
        {"qv.zyn.verify.min_templates", 5},
        {"qv.tavro.verify.reject_far", 6},
        {"qv.tavro.verify.min_templates", 4},
    };
    for (const qv_algorithmI* d : {&tavro_tarnex_re_s_algorithm, &tavro_tarnex_re_s_speed_algorithm}) {
        const bool speed = d == &tavro_tarnex_re_s_speed_algorithm;
        Algorithm a(d->create(nullptr));
        ASSERT_NE(nullptr, a.a);
        qv_session_t* s = qv_algorithm_get_session(a.a);
        for (const Setting& e : nine)
            EXPECT_EQ(e.key == std::string("qv.tavro.speed") && speed ? 1 : e.value, qv_session_get_int(s, e.key, -99))
                << e.key;
        const auto l = links(a.a);
        ASSERT_EQ(4u, l.size());
        // These pairs come from the verify keys, for example {4, 5} from the zyn reject_far and
        // min_templates. The link's own reject level, checked next, has a separate key: it is 3
        // for zyn, not 4.
        EXPECT_EQ((std::vector<EarlyReject>{{0, 255}, {1, 14}, {4, 5}, {6, 4}}), early_rejects(a.a));
        EXPECT_EQ(1u, qv_algorithm_link_get_reject_far(l[1]));
        EXPECT_EQ(3u, qv_algorithm_link_get_reject_far(l[2]));
        EXPECT_EQ(speed ? &embedded_speed_extractor : &embedded_extractor, qv_algorithm_link_get_extractor(l[0]));
        EXPECT_EQ(9u, qv_algorithm_get_sensor_size(a.a));
        // The maker's models, the high-false-accept ones as variant 2.
        const qv_vermodel_t** list = qv_algorithm_get_vermodels(a.a);
        EXPECT_EQ(&tarnex_re_s_ehm_nonhr_thresholds, qv_verifierI_get_vermodel(list, &ehm_verifier, 0)->thresholds);
        EXPECT_EQ(&tavro_ehm_highfar_thresholds_rectangular_s,
                  qv_verifierI_get_vermodel(list, &ehm_verifier, 2)->thresholds);
        EXPECT_EQ(&tavro_zyn_highfar_thresholds_rectangular_s,
                  qv_verifierI_get_vermodel(list, &zyn_verifier, 2)->thresholds);
        EXPECT_EQ(&tarnex_re_s_tavro_thresholds,
                  qv_verifierI_get_vermodel(list, &tavro_verifier_chained, 0)->thresholds);
    }
    // On the caller's session: the settings are left there, the reference
    // count is the caller's plus the algorithm's.
    Session mine;
    // Sets a value that differs from the maker's 5, so reading 5 afterwards shows that creation
    // overwrites what the caller had set.
    ASSERT_EQ(QV_RC_OK, qv_session_set_int(mine.s, "qv.zyn.verify.min_templates", 9));
    {
        Algorithm a(tavro_tarnex_sq_xs_algorithm.create(mine.s));
        ASSERT_NE(nullptr, a.a);
        EXPECT_EQ(mine.s, qv_algorithm_get_session(a.a));
        EXPECT_EQ(5, qv_session_get_int(mine.s, "qv.zyn.verify.min_templates", 0));
        EXPECT_EQ(&tavro_zyn_highfar_thresholds_square_xs,
                  qv_verifierI_get_vermodel(qv_algorithm_get_vermodels(a.a), &zyn_verifier, 2)->thresholds);
    }
    // Read after the block has deleted the algorithm: the caller's session is still alive and
    // keeps the maker's settings.
    EXPECT_EQ(4, qv_session_get_int(mine.s, "qv.tavro.verify.min_templates", 0));
    // The session holds no algorithm once the algorithm is gone.
    Algorithm again(tavro_tarnex_sq_m_algorithm.create(mine.s));
    // A session that still held an algorithm would refuse a second one, so this create can only
    // succeed if deleting the first released the session.
    EXPECT_NE(nullptr, again.a);
}

// Creates the maker's descriptor and its hybrid base side by side, each on a session of its own,
// and requires equal counts, verifiers and sensor size. Only the score model is checked against
// the maker's own tables.
TEST(Configurations, MakerEhmDescriptorsAreTheirHybridBaseWithTheMakersModel) {
    struct Case {
        const qv_algorithmI* maker;
        const qv_algorithmI* base;
        const qv_verifier_thresholds_t* thresholds;
        const qv_ml_feature_model_t* model;
    };
    const Case cases[] = {
        {&ehm_tarnex_sq_m_algorithm, &hybrid_square_m_non_hr_algorithm, &tarnex_sq_m_ehm_thresholds,
         tarnex_sq_m_ehm_feature_model},
        {&ehm_tarnex_re_m_algorithm, &hybrid_rectangular_m_non_hr_algorithm, &tarnex_re_m_ehm_nonhr_thresholds,
         tarnex_re_m_ehm_nonhr_feature_model},
        {&ehm_7329E_xs_algorithm, &hybrid_square_xs_non_hr_algorithm, &tarnex_7329E_xs_ehm_nonhr_thresholds,
         tarnex_7329E_xs_ehm_nonhr_feature_model},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        Algorithm m(c.maker->create(nullptr)), b(c.base->create(nullptr));
        ASSERT_NE(nullptr, m.a);
        ASSERT_NE(nullptr, b.a);
        EXPECT_EQ(subtemplate_counts(b.a), subtemplate_counts(m.a));
        EXPECT_EQ(verifiers(b.a), verifiers(m.a));
        EXPECT_EQ(qv_algorithm_get_sensor_size(b.a), qv_algorithm_get_sensor_size(m.a));
        const qv_vermodel_t** list = qv_algorithm_get_vermodels(m.a);
        ASSERT_NE(nullptr, list[0]);
        // The vermodel list ends with a null entry, so this shows that it holds exactly one model,
        // the one for ehm_verifier.
        EXPECT_EQ(nullptr, list[1]);
        EXPECT_EQ(&ehm_verifier, list[0]->verifier);
        EXPECT_EQ(c.thresholds, list[0]->thresholds);
        EXPECT_EQ(c.model, list[0]->linear_model);
    }
}

}  // namespace
