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
#include "pipeline_fingers.h"

namespace {

using pipeline::Image;
using pipeline::Place;
using pipeline::Tmpl;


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
        for (uint8_t k = 0; k < islands[i].nbr_of_rectangles; ++k)
            island.flags.push_back(islands[i].rectangles[k].flag);
        g_seen.islands.push_back(island);
    }
    return QV_RC_NOT_SUPPORTED;
}
const qv_mte_guiI g_gui = {on_event, on_islands, nullptr, nullptr, pipeline::ignore_progress};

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

// A subtemplate by its bytes, with its turn and the centre of its frame in
// the multitemplate's coordinates.
struct Sub {
    std::vector<uint8_t> data;
    int16_t x, y;
    uint8_t rotation;  // 256 to a turn
};

std::vector<uint8_t> bytes_of(const qv_template_t* t) {
    const uint8_t* d = qv_template_get_data(t);
    return d ? std::vector<uint8_t>(d, d + qv_template_get_data_size(t)) : std::vector<uint8_t>{};
}

struct Manager {
    qv_multitemplate_manager_t* m;
    explicit Manager(const qv_template_t* t) : m(qv_multitemplate_manager_create_with_template(t)) {}
    ~Manager() { qv_multitemplate_manager_delete(m); }
    uint8_t templates() const { return m ? qv_multitemplate_manager_get_nbr_of_templates(m) : 0; }
    std::vector<Sub> subtemplates() const {
        std::vector<Sub> out;
        for (uint8_t i = 0; i < templates(); ++i) {
            qv_alignment_t* a = nullptr;
            Tmpl t(qv_multitemplate_manager_get_template(m, i, &a, nullptr));
            if (!a || !t.p) continue;
            Sub sub{bytes_of(t.p), 0, 0, qv_alignment_get_rotation(a)};
            qv_alignment_transform_point_inverse(a, pipeline::kSensor / 2, pipeline::kSensor / 2, &sub.x, &sub.y);
            out.push_back(sub);
            qv_alignment_delete(a);
        }
        return out;
    }
};

// One finger and its presses, made once for the suite.
class FullPipeline : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        finger_ = pipeline::master(300).release();
        other_ = pipeline::master(777).release();
    }
    static void TearDownTestSuite() {
        delete finger_;
        delete other_;
    }
    // Press k of the 8 on a grid that spans 370 x 250 pixels of the finger.
    static Image spread(uint32_t k) { return pipeline::press(*finger_, k + 1, pipeline::grid(k, 70, 90)); }

    pipeline::Algorithm algorithm_;
    static fxfinger::Master* finger_;
    static fxfinger::Master* other_;
};
fxfinger::Master* FullPipeline::finger_ = nullptr;
fxfinger::Master* FullPipeline::other_ = nullptr;

TEST_F(FullPipeline, EightPressesAtVariedPlacesJoinIntoOneIslandCoveringTheFinger) {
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
        EXPECT_EQ(1,
                  std::count(g_seen.islands[0].flags.begin(), g_seen.islands[0].flags.end(), QV_MTE_RECTANGLE_NEWEST));
    }
    EXPECT_EQ(100, last);
    EXPECT_EQ(8, qv_multitemplate_enroll_get_nbr_of_captures(e.e));

    Tmpl all;
    ASSERT_EQ(QV_RC_OK, qv_multitemplate_enroll_finalize_template_algorithm(algorithm_.a, e.e, &all.p));
    ASSERT_NE(nullptr, all.p);
    EXPECT_EQ(8, Manager(all.p).templates());
}

TEST_F(FullPipeline, TheEnrolledMultitemplateKeepsToItsSizeBudget) {
    ASSERT_NE(nullptr, algorithm_.a);
    std::vector<Tmpl> captures;
    for (uint32_t k = 0; k < 8; ++k) captures.push_back(pipeline::extract(algorithm_.a, spread(k)));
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

TEST_F(FullPipeline, APressOfAnotherFingerInTheMiddleStandsApart) {
    Enrolment e(algorithm_.a);
    ASSERT_NE(nullptr, e.e);
    uint8_t coverage = 0;
    for (uint32_t k = 0; k < 4; ++k) ASSERT_EQ(QV_RC_OK, e.run(spread(k), &coverage)) << k;
    const uint8_t before = coverage;
    ASSERT_EQ(QV_RC_OK, e.run(pipeline::press(*other_, 50, Place{}), &coverage));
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

TEST_F(FullPipeline, AVerifiedProbeBringsItsAreaIntoTheMultitemplateWithinItsLimits) {
    ASSERT_NE(nullptr, algorithm_.a);
    // Enrolled on the left of the finger in a row of 4; the probes reach
    // 55 and 65 pixels further right, turned unlike any enrolled press.
    std::vector<Image> left;
    std::vector<Place> places;
    std::vector<std::vector<uint8_t>> known;  // the enrolled presses' templates, then the probes'
    for (uint32_t k = 0; k < 4; ++k) {
        const Place p = pipeline::grid(k, 30, 60);
        places.push_back(Place{p.dx - 40, p.dy, p.turn});
        left.push_back(pipeline::press(*finger_, k + 1, places.back()));
        known.push_back(bytes_of(pipeline::extract(algorithm_.a, left.back()).p));
    }
    qv_algorithm_get_config(algorithm_.a)->max_nbr_of_subtemplates = 5;
    qv_algorithm_get_config(algorithm_.a)->max_template_size = 270000;
    Tmpl enrolled = pipeline::enrol(algorithm_.a, left);
    ASSERT_NE(nullptr, enrolled.p);
    ASSERT_EQ(4, Manager(enrolled.p).templates());
    std::vector<std::vector<Sub>> after;
    // The first probe fills the last free place, the second replaces one.
    for (const Place at : {Place{60, -30, 0.15}, Place{70, -10, -0.2}}) {
        Image probe = pipeline::press(*finger_, 40 + after.size(), at);
        qv_match_result_t* r = nullptr;
        ASSERT_EQ(QV_RC_OK, qv_algorithm_verify_image_ex(algorithm_.a, &enrolled.p, 1, probe.p, QV_FAR_50000, &r));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(1u, r->decision);
        Tmpl updated;
        const qv_rc_t rc = qv_algorithm_update_multitemplate_ex(algorithm_.a, enrolled.p, r, &updated.p);
        known.push_back(bytes_of(r->tmpl));
        qv_match_result_delete(r);
        ASSERT_EQ(QV_RC_OK, rc);
        ASSERT_NE(nullptr, updated.p);
        const Manager m(updated.p);
        EXPECT_EQ(5, m.templates());
        EXPECT_LE(qv_template_get_data_size(updated.p), 270000u);
        after.push_back(m.subtemplates());
        places.push_back(at);
        enrolled = std::move(updated);
    }

    for (size_t step = 0; step < after.size(); ++step) {
        // Which press each subtemplate came from.
        auto press_of = [&](const Sub& s) {
            return size_t(std::find(known.begin(), known.end(), s.data) - known.begin());
        };
        const size_t probe = 4 + step;
        const auto added =
            std::find_if(after[step].begin(), after[step].end(), [&](const Sub& s) { return press_of(s) == probe; });
        ASSERT_NE(after[step].end(), added) << step;
        // Placed against every other press as the presses lie on the finger:
        // the same distance between the frames' centres and the same turn.
        for (const Sub& s : after[step]) {
            const size_t k = press_of(s);
            ASSERT_LT(k, known.size()) << step;
            if (k == probe) continue;
            const double truth = std::hypot(places[probe].dx - places[k].dx, places[probe].dy - places[k].dy);
            const double seen = std::hypot(double(added->x - s.x), double(added->y - s.y));
            EXPECT_NEAR(truth, seen, 8.0) << step << " against press " << k;
            const int turn = int(std::lround((places[probe].turn - places[k].turn) * 256 / (2 * M_PI)));
            EXPECT_LE(std::abs(int8_t(uint8_t(added->rotation - s.rotation - turn))), 2) << step << " " << k;
        }
    }
}

}  // namespace
