// The adapter's default algorithm object with its real extractors and
// verifiers on generated fingers: an enrolment of 8 presses at varied places
// grows into one island covering the finger, a press of another finger in
// the middle stands apart, the multitemplate keeps to its size budget, and
// a verified probe updates it with the probe's area within its limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "qv_multitemplate_manager.h"
#include "real_fingers.h"

namespace {

using realroad::Image;
using realroad::Place;
using realroad::Tmpl;

using realroad::calibrated;
using realroad::kWaitsForCalibration;

struct Island {
    std::vector<uint8_t> flags;
};

struct Seen {
    std::vector<int> events;
    std::vector<Island> islands;  // the last report
} g_seen;

qv_rc_t on_event(qv_session_t*, int event, qv_finger_t*) {
    g_seen.events.push_back(event);
    return QV_RC_OK;
}
qv_rc_t on_islands(qv_session_t*, qv_mte_island_t* islands, uint8_t count) {
    g_seen.islands.clear();
    for (uint8_t i = 0; i < count; ++i) {
        Island island;
        for (uint8_t k = 0; k < islands[i].nbr_of_rectangles; ++k) island.flags.push_back(islands[i].rectangles[k].flag);
        g_seen.islands.push_back(island);
    }
    return QV_RC_NOT_SUPPORTED;
}
const qv_mte_guiI g_gui = {on_event, on_islands, nullptr, nullptr, realroad::ignore_progress};

struct Enrolment {
    qv_multitemplate_enroll_t* e;
    explicit Enrolment(qv_algorithm_t* a) : e(qv_multitemplate_enroll_create_algorithm(a, nullptr, &g_gui, nullptr)) {
        g_seen = Seen{};
    }
    ~Enrolment() { qv_multitemplate_enroll_delete(e); }
    qv_rc_t run(const Image& img, uint8_t* coverage) {
        g_seen.events.clear();
        return qv_multitemplate_enroll_run(e, img.p, nullptr, coverage);
    }
};

struct Pose {
    int16_t dx, dy;
    uint8_t rotation;  // 256 to a turn
    bool operator==(const Pose&) const = default;
};

struct Manager {
    qv_multitemplate_manager_t* m;
    explicit Manager(const qv_template_t* t) : m(qv_multitemplate_manager_create_with_template(t)) {}
    ~Manager() { qv_multitemplate_manager_delete(m); }
    uint8_t templates() const { return m ? qv_multitemplate_manager_get_nbr_of_templates(m) : 0; }
    // Where each subtemplate lies relative to the multitemplate's first.
    std::vector<Pose> poses() const {
        std::vector<Pose> out;
        for (uint8_t i = 0; i < templates(); ++i) {
            qv_alignment_t* a = nullptr;
            qv_template_delete(qv_multitemplate_manager_get_template(m, i, &a, nullptr));
            if (!a) continue;
            out.push_back(Pose{qv_alignment_get_dx(a), qv_alignment_get_dy(a), qv_alignment_get_rotation(a)});
            qv_alignment_delete(a);
        }
        return out;
    }
};

// One finger and its presses, made once for the suite.
class RealRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        finger_ = realroad::master(300).release();
        other_ = realroad::master(777).release();
    }
    static void TearDownTestSuite() {
        delete finger_;
        delete other_;
    }
    // Press k of the 8 on a grid that spans 370 x 250 pixels of the finger.
    static Image spread(uint32_t k) { return realroad::press(*finger_, k + 1, realroad::grid(k, 70, 90)); }

    realroad::Algorithm algorithm_;
    static fxfinger::Master* finger_;
    static fxfinger::Master* other_;
};
fxfinger::Master* RealRoad::finger_ = nullptr;
fxfinger::Master* RealRoad::other_ = nullptr;

TEST_F(RealRoad, EightPressesAtVariedPlacesJoinIntoOneIslandCoveringTheFinger) {
    ASSERT_NE(nullptr, algorithm_.a);
    Enrolment e(algorithm_.a);
    ASSERT_NE(nullptr, e.e);
    uint8_t last = 0;
    for (uint32_t k = 0; k < 8; ++k) {
        uint8_t coverage = 0;
        ASSERT_EQ(QV_RC_OK, e.run(spread(k), &coverage)) << k;
        EXPECT_GE(coverage, last) << k;
        last = coverage;
        // Every press overlaps one before it: none stands alone, none is refused as unmoved.
        for (int ev : g_seen.events) {
            EXPECT_NE(QV_MTE_EVENT_NO_OVERLAP, ev) << k;
            EXPECT_NE(QV_MTE_EVENT_FINGER_NOT_MOVED, ev) << k;
        }
        ASSERT_EQ(1u, g_seen.islands.size()) << k;
        ASSERT_EQ(k + 1, g_seen.islands[0].flags.size());
        EXPECT_EQ(1, std::count(g_seen.islands[0].flags.begin(), g_seen.islands[0].flags.end(),
                                QV_MTE_RECTANGLE_NEWEST));
    }
    EXPECT_EQ(100, last);
    EXPECT_EQ(8, qv_multitemplate_enroll_get_nbr_of_captures(e.e));

    Tmpl all;
    ASSERT_EQ(QV_RC_OK, qv_multitemplate_enroll_finalize_template_algorithm(algorithm_.a, e.e, &all.p));
    ASSERT_NE(nullptr, all.p);
    EXPECT_EQ(8, Manager(all.p).templates());
}

TEST_F(RealRoad, TheEnrolledMultitemplateKeepsToItsSizeBudget) {
    ASSERT_NE(nullptr, algorithm_.a);
    std::vector<Tmpl> captures;
    for (uint32_t k = 0; k < 8; ++k) captures.push_back(realroad::extract(algorithm_.a, spread(k)));
    uint32_t largest = 0, smallest = UINT32_MAX;
    for (const Tmpl& t : captures) {
        ASSERT_NE(nullptr, t.p);
        largest = std::max(largest, qv_template_get_data_size(t.p));
        smallest = std::min(smallest, qv_template_get_data_size(t.p));
    }
    // None (the maker's default), the adapter's, and budgets that hold only
    // some of the captures: as many as fit, at least one.
    struct Case {
        uint32_t budget;
        uint32_t min_templates, max_templates;
    };
    for (const Case c : {Case{0, 8, 8}, Case{270000, 8, 8}, Case{largest * 4, 2, largest * 4 / smallest},
                         Case{largest * 2, 1, largest * 2 / smallest}}) {
        // The enrolment takes its budget from the algorithm when it is made.
        qv_algorithm_get_config(algorithm_.a)->max_template_size = c.budget;
        Enrolment e(algorithm_.a);
        ASSERT_NE(nullptr, e.e);
        for (const Tmpl& t : captures) ASSERT_EQ(QV_RC_OK, qv_multitemplate_enroll_run(e.e, nullptr, t.p, nullptr));
        Tmpl mt;
        ASSERT_EQ(QV_RC_OK, qv_multitemplate_enroll_finalize_template_algorithm(algorithm_.a, e.e, &mt.p)) << c.budget;
        ASSERT_NE(nullptr, mt.p) << c.budget;
        if (c.budget) {
            EXPECT_LE(qv_template_get_data_size(mt.p), c.budget);
        }
        const uint32_t n = Manager(mt.p).templates();
        EXPECT_GE(n, c.min_templates) << c.budget;
        EXPECT_LE(n, c.max_templates) << c.budget;
    }
}

TEST_F(RealRoad, APressOfAnotherFingerInTheMiddleStandsApart) {
    if (!calibrated()) GTEST_SKIP() << kWaitsForCalibration;
    Enrolment e(algorithm_.a);
    ASSERT_NE(nullptr, e.e);
    uint8_t coverage = 0;
    for (uint32_t k = 0; k < 4; ++k) ASSERT_EQ(QV_RC_OK, e.run(spread(k), &coverage)) << k;
    const uint8_t before = coverage;
    ASSERT_EQ(QV_RC_OK, e.run(realroad::press(*other_, 50, Place{}), &coverage));
    EXPECT_NE(g_seen.events.end(), std::find(g_seen.events.begin(), g_seen.events.end(), QV_MTE_EVENT_NO_OVERLAP));
    // An island of its own, after the finger's, and no gain in coverage.
    ASSERT_EQ(2u, g_seen.islands.size());
    EXPECT_EQ(4u, g_seen.islands[0].flags.size());
    ASSERT_EQ(1u, g_seen.islands[1].flags.size());
    EXPECT_EQ(QV_MTE_RECTANGLE_NEWEST, g_seen.islands[1].flags[0]);
    EXPECT_EQ(before, coverage);
    for (uint32_t k = 4; k < 8; ++k) ASSERT_EQ(QV_RC_OK, e.run(spread(k), &coverage)) << k;
    ASSERT_EQ(2u, g_seen.islands.size());
    EXPECT_EQ(8u, g_seen.islands[0].flags.size());
    EXPECT_EQ(1u, g_seen.islands[1].flags.size());
    EXPECT_EQ(100, coverage);
}

TEST_F(RealRoad, AVerifiedProbeBringsItsAreaIntoTheMultitemplateWithinItsLimits) {
    ASSERT_NE(nullptr, algorithm_.a);
    // Enrolled on the left of the finger in a row of 4; the probes reach
    // 55 and 65 pixels further right, turned unlike any enrolled press.
    std::vector<Image> left;
    std::vector<double> turns;
    for (uint32_t k = 0; k < 4; ++k) {
        const Place p = realroad::grid(k, 30, 60);
        left.push_back(realroad::press(*finger_, k + 1, Place{p.dx - 40, p.dy, p.turn}));
        turns.push_back(p.turn);
    }
    qv_algorithm_get_config(algorithm_.a)->max_nbr_of_subtemplates = 5;
    qv_algorithm_get_config(algorithm_.a)->max_template_size = 270000;
    Tmpl enrolled = realroad::enrol(algorithm_.a, left);
    ASSERT_NE(nullptr, enrolled.p);
    ASSERT_EQ(4, Manager(enrolled.p).templates());

    struct Step {
        Place at;
        int templates;
    };
    struct Gain {
        std::vector<Pose> before, after;
        double turn;
    };
    std::vector<Gain> gains;
    // The first probe fills the last free place, the second replaces one.
    for (const Step s : {Step{Place{60, -30, 0.15}, 5}, Step{Place{70, -10, -0.2}, 5}}) {
        Image probe = realroad::press(*finger_, 40 + gains.size(), s.at);
        qv_match_result_t* r = nullptr;
        ASSERT_EQ(QV_RC_OK, qv_algorithm_verify_image_ex(algorithm_.a, &enrolled.p, 1, probe.p, QV_FAR_50000, &r));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(1u, r->decision);
        Tmpl updated;
        const qv_rc_t rc = qv_algorithm_update_multitemplate_ex(algorithm_.a, enrolled.p, r, &updated.p);
        qv_match_result_delete(r);
        ASSERT_EQ(QV_RC_OK, rc);
        ASSERT_NE(nullptr, updated.p);
        const Manager m(updated.p);
        EXPECT_EQ(s.templates, m.templates());
        EXPECT_LE(qv_template_get_data_size(updated.p), 270000u);
        gains.push_back(Gain{Manager(enrolled.p).poses(), m.poses(), s.at.turn});
        enrolled = std::move(updated);
    }

    if (!calibrated()) GTEST_SKIP() << "where the probe lands " << kWaitsForCalibration;
    for (const Gain& g : gains) {
        std::vector<Pose> added;
        for (const Pose& p : g.after)
            if (std::find(g.before.begin(), g.before.end(), p) == g.before.end()) added.push_back(p);
        ASSERT_EQ(1u, added.size()) << g.turn;
        // Turned as the press was against the first enrolled press, and
        // beyond the enrolled press that lies furthest from it.
        const int turn = int(std::lround((g.turn - turns[0]) * 256 / (2 * M_PI)));
        EXPECT_LE(std::abs(int8_t(uint8_t(added[0].rotation - turn))), 2) << g.turn;
        int16_t far = 0;
        for (const Pose& p : g.before)
            if (std::abs(p.dx) > std::abs(far)) far = p.dx;
        EXPECT_GT(far * added[0].dx, 0) << g.turn;
        EXPECT_GE(std::abs(added[0].dx), std::abs(far) + 30) << g.turn;
    }
}

}  // namespace
