// The enrolment object: captures ranked against the earlier ones, the
// duplicate rule and its events, islands with their outlines, coverage,
// capacity, finalisation through the manager, and update of an enrolled
// multitemplate through the algorithm object.
#include "doubles.h"
#include "fx_alloc.h"
#include "fxtest.h"
#include "qv_multitemplate_enroll.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using fxtest::scripted_chain_verifier;

// Exercises enrolment with a scripted verifier: a test states how two templates score and how they
// lie to each other, runs the captures, then compares what was reported. Rig fills g_table, clears
// the script and g_seen, and builds the algorithm, so scores and g_seen settings must come after
// it. The callbacks in g_gui copy events, island outlines, canvases and progress into g_seen,
// where the tests read them. An enrolment uses Rig's algorithm and finger, so it is deleted before
// Rig goes. The last tests update a finished multitemplate and check the built-in picture.
qv_verifier_thresholds_t g_table;
const qv_ml_feature_model_t g_model[1] = {};
// Holds the address of g_table, so the levels Rig writes later are the ones the verifier model
// sees.
qv_vermodel_t g_primary = {&scripted_chain_verifier, 0, 1, g_model, nullptr, 1, &g_table};
// The null entry ends the list, as no count is passed along with it.
const qv_vermodel_t* g_vermodels[] = {&g_primary, nullptr};

constexpr uint16_t kAccept = 3000;  // above level 12 of the linear table

// One reported rectangle, copied so that it outlives the island it came from. The template pointer
// is borrowed and serves for comparison by address.
struct Rect {
    const qv_template_t* tmpl;
    qv_point_t corners[4];
    uint8_t flag;
};

// What the feedback interface saw.
struct Seen {
    std::vector<std::pair<int, bool>> events;  // event, finger given
    // Indexed by report, then island, then rectangle: reports[1][0] is the first island of the
    // second report.
    std::vector<std::vector<std::vector<Rect>>> reports;
    std::vector<std::pair<uint16_t, uint16_t>> progress;
    int canvases = 0;
    std::vector<uint8_t> canvas;  // the last one
    // Needed to find a row and column in the flat pixel copy.
    uint16_t canvas_cols = 0;
    // Tells the enrolment who frees the islands. With "not supported" they stay with the
    // enrolment; with the other value used here, on_islands frees them.
    qv_rc_t islands_return = QV_RC_NOT_SUPPORTED;
} g_seen;

qv_rc_t on_event(qv_session_t*, int event, qv_finger_t* finger) {
    g_seen.events.push_back({event, finger != nullptr});
    return QV_RC_OK;
}
qv_rc_t on_islands(qv_session_t*, qv_mte_island_t* islands, uint8_t count) {
    // Everything is copied out first, because the islands may be freed before this function
    // returns.
    std::vector<std::vector<Rect>> report;
    for (uint8_t i = 0; i < count; ++i) {
        std::vector<Rect> rects;
        for (uint8_t k = 0; k < islands[i].nbr_of_rectangles; ++k) {
            const qv_mte_rectangle_t& r = islands[i].rectangles[k];
            Rect x{r.subtemplate, {}, r.flag};
            std::memcpy(x.corners, r.corners, sizeof x.corners);
            rects.push_back(x);
        }
        report.push_back(rects);
    }
    g_seen.reports.push_back(report);
    // Taking them over means freeing them here.
    if (g_seen.islands_return != QV_RC_NOT_SUPPORTED) qv_mte_delete_islands(islands, count);
    // The value must agree with what was done above: freeing the islands and still answering "not
    // supported" would have them freed twice.
    return g_seen.islands_return;
}
qv_rc_t on_canvas(qv_session_t*, const qv_image_t* canvas) {
    ++g_seen.canvases;
    // The getter takes a non-const image, hence the cast; the pixels are only read.
    const uint8_t* px = qv_image_get_pixels(const_cast<qv_image_t*>(canvas));
    // Copies the pixels, so tests do not depend on how long the canvas lives after the callback.
    g_seen.canvas.assign(px, px + qv_image_get_nbr_of_pixels(canvas));
    g_seen.canvas_cols = qv_image_get_cols(canvas);
    return QV_RC_OK;
}
qv_rc_t on_progress(qv_session_t*, uint16_t done, uint16_t total) {
    g_seen.progress.push_back({done, total});
    return QV_RC_OK;
}
const qv_mte_guiI g_gui = {on_event, on_islands, on_canvas, nullptr, on_progress};

// Makes repeatable data that differs by seed: seed 1 starts with the byte 30 and seed 2 with 59.
// What matters to the tests is which templates are paired in the script, not the bytes themselves.
qv_template_t* spectral(uint32_t seed, uint32_t size = 40) {
    std::vector<uint8_t> data(size);
    for (uint32_t i = 0; i < size; ++i) data[i] = uint8_t(seed * 29 + i * 3 + 1);
    return qv_template_create(QV_TEMPLATE_QV_SPECTRAL, data.data(), size);
}

qv_image_t* frame(uint16_t rows, uint16_t cols, uint16_t dpi) {
    std::vector<uint8_t> px(size_t(rows) * cols, 200);
    // Every 97th pixel is darkened, so the frame is not one flat tone.
    for (size_t i = 0; i < px.size(); i += 97) px[i] = uint8_t(i % 100);
    return qv_image_create(rows, cols, dpi, dpi, px.data(), QV_IMPRESSION_TYPE_UNKNOWN);
}

struct Rig {
    qv_algorithm_t* algorithm = nullptr;
    qv_finger_t* finger = qv_finger_create(3, nullptr);
    // The first value limits the templates in a multitemplate and the seventh the captures of an
    // enrolment. Tests that need other limits pass their own list or change the config before
    // creating the enrolment.
    explicit Rig(qv_algorithm_config_t config = {20, 0, QV_TEMPLATE_QV_SPECTRAL, 0, 0, 0, 8, 0, 0, 0, 0, 0}) {
        for (auto& row : g_table)
            for (uint32_t l = 0; l < 28; ++l) row[l] = uint16_t(l * 100);
        // The script and g_seen are global, so leftovers from an earlier test or an earlier round
        // of a loop would otherwise leak into this one.
        fxtest::script_clear();
        g_seen = Seen{};
        qv_algorithm_chain_t* c = qv_algorithm_chain_create();
        qv_algorithm_chain_append_link(
            c, qv_algorithm_link_create(&fxtest::iso_test_extractor, QV_TEMPLATE_ISO, QV_TEMPLATE_ISO, nullptr,
                                        &scripted_chain_verifier, &scripted_chain_verifier, 0, 0));
        algorithm = qv_algorithm_create(nullptr, c, QV_TEMPLATE_ISO, 3, 4, nullptr, 0, nullptr, 0, &config);
        qv_algorithm_set_vermodels(algorithm, g_vermodels);
    }
    // The enrolment belongs to the test. A synthetic picture is passed by the tests that look at
    // canvases, and it has to outlive the enrolment.
    qv_multitemplate_enroll_t* enrol(qv_image_t* synthetic = nullptr) {
        return qv_multitemplate_enroll_create_algorithm(algorithm, finger, &g_gui, synthetic);
    }
    ~Rig() {
        qv_finger_delete(finger);
        qv_algorithm_delete(algorithm);
    }
};

TEST(Enrolment, CreationAndItsSessionContext) {
    Rig s({20, 0, QV_TEMPLATE_QV_SPECTRAL, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(nullptr, s.enrol());  // no captures allowed
    // The getter gives the algorithm's own config, so the change applies to the next enrolment
    // created.
    qv_algorithm_get_config(s.algorithm)->max_nbr_of_enrollment_templates = 4;
    qv_multitemplate_enroll_t* e = s.enrol();
    ASSERT_NE(nullptr, e);
    qv_session_t* session = qv_algorithm_get_session(s.algorithm);
    // The enrolment registers itself in the session when it is created, which lets code holding
    // only the session reach it.
    EXPECT_EQ(static_cast<void*>(e), qv_session_get_context(session, QV_SESSION_CONTEXT_ENROLLMENT));
    EXPECT_EQ(&g_gui, qv_multitemplate_getgui(e));
    EXPECT_EQ(nullptr, qv_multitemplate_getgui(nullptr));
    EXPECT_EQ(0, qv_multitemplate_enroll_get_nbr_of_captures(e));
    qv_multitemplate_enroll_delete(e);
    qv_multitemplate_enroll_delete(nullptr);
    // Deleting must also clear the session entry, or the session would keep a pointer to freed
    // memory.
    EXPECT_EQ(nullptr, qv_session_get_context(session, QV_SESSION_CONTEXT_ENROLLMENT));
}

TEST(Enrolment, FirstCaptureFormsOneIslandAndItsCoverage) {
    // Sizes are brought to 500 dpi first, so 150 pixels at 250 dpi count as 300. The percentage is
    // cut off, not rounded: 25.7 gives 25, and anything above the reference area stops at 100.
    struct Case {
        uint16_t size, dpi;
        qv_rc_t rc;
        uint8_t coverage;
        int16_t side;  // of the rectangle at 500 dpi
    } cases[] = {
        {150, 500, QV_RC_OK, 25, 150},   // 22,500 * 100 / 87,500
        {150, 250, QV_RC_OK, 100, 300},  // 90,000 is above the reference area
        {150, 0, QV_RC_INVALID_PARAMETER, 77, 0},
    };
    for (const Case& c : cases) {
        Rig s;
        qv_multitemplate_enroll_t* e = s.enrol();
        qv_image_t* image = frame(c.size, c.size, c.dpi);
        // A value no successful case expects, so the refused run can be seen to leave it
        // untouched.
        uint8_t coverage = 77;
        // No template is passed, so the run has to get one from the image.
        ASSERT_EQ(c.rc, qv_multitemplate_enroll_run(e, image, nullptr, &coverage)) << c.dpi;
        EXPECT_EQ(c.coverage, coverage);
        if (c.rc == QV_RC_OK) {
            EXPECT_EQ(1, qv_multitemplate_enroll_get_nbr_of_captures(e));
            // A first capture has nothing to be compared with, so neither a duplicate nor a
            // missing overlap may be reported.
            ASSERT_EQ(1u, g_seen.events.size());
            EXPECT_EQ(QV_MTE_EVENT_CAPTURE_PROCESSED, g_seen.events[0].first);
            ASSERT_EQ(1u, g_seen.reports.size());
            ASSERT_EQ(1u, g_seen.reports[0].size());
            ASSERT_EQ(1u, g_seen.reports[0][0].size());
            const Rect& r = g_seen.reports[0][0][0];
            EXPECT_EQ(QV_MTE_RECTANGLE_NEWEST, r.flag);
            // The corners go round the square from the origin: along x, then y, then back. A lone
            // capture defines the coordinates, so it starts at (0, 0).
            const int16_t want[4][2] = {{0, 0}, {c.side, 0}, {c.side, c.side}, {0, c.side}};
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(want[k][0], r.corners[k].x);
                EXPECT_EQ(want[k][1], r.corners[k].y);
            }
            EXPECT_EQ((std::pair<uint16_t, uint16_t>{1, 8}), g_seen.progress.back());
        } else {
            // A refused image is not counted and raises no event, so the caller can simply try
            // again.
            EXPECT_EQ(0, qv_multitemplate_enroll_get_nbr_of_captures(e));
            EXPECT_TRUE(g_seen.events.empty());
        }
        qv_image_delete(image);
        qv_multitemplate_enroll_delete(e);
    }
}

TEST(Enrolment, DuplicatesAndOverlapAreReported) {
    constexpr int S = QV_MTE_EVENT_SAME_AS_LATEST, M = QV_MTE_EVENT_FINGER_NOT_MOVED, O = QV_MTE_EVENT_NO_OVERLAP;
    // The cases pin the limits of a duplicate: an offset of 10 and a rotation of 16 units, which
    // is 22.5 degrees at 256 to a turn, still are one, while 11 or 17 makes a new capture. With
    // keep set, the same offset of 10 is counted and "not moved" is not sent.
    struct Case {
        uint16_t score;
        int16_t dx;
        uint8_t rotation;
        int keep;
        std::vector<int> events;
        uint16_t count;
        size_t islands;
    } cases[] = {
        {kAccept, 0, 0, 0, {M, S}, 1, 1},  // identical: not moved, then the same as the latest
        {kAccept, 10, 0, 0, {M, S}, 1, 1}, {kAccept, 0, 16, 0, {M, S}, 1, 1}, {kAccept, 11, 0, 0, {}, 2, 1},
        {kAccept, 0, 17, 0, {}, 2, 1},     {kAccept, 10, 0, 1, {S}, 2, 1},  // kept duplicates still tell
        {100, 0, 0, 0, {O}, 2, 2},                                          // rejected: an island of its own
    };
    for (const Case& c : cases) {
        Rig s;
        // Set before the enrolment is created, so that it is in force for both runs.
        qv_algorithm_get_config(s.algorithm)->keep_duplicate_templates = c.keep;
        qv_multitemplate_enroll_t* e = s.enrol();
        qv_image_t* image = frame(200, 200, 500);
        qv_template_t* a = spectral(1);
        qv_template_t* b = spectral(2);
        ASSERT_EQ(QV_RC_OK, qv_multitemplate_enroll_run(e, image, a, nullptr));
        // Scripted before b is run, since the verifier is asked during that run.
        fxtest::script_score(a, b, c.score, c.dx, 0, c.rotation);
        // Drops the events of the first capture, leaving those of the second alone to compare.
        g_seen.events.clear();
        uint8_t coverage = 0;
        // Only the template is given this time; the run works without an image of its own.
        ASSERT_EQ(QV_RC_OK, qv_multitemplate_enroll_run(e, nullptr, b, &coverage));
        std::vector<int> events;
        for (auto& ev : g_seen.events) {
            events.push_back(ev.first);
            // The second element tells whether the callback got a finger.
            EXPECT_EQ(ev.first != M, ev.second);  // only "not moved" comes without the finger
        }
        EXPECT_EQ(c.events, events) << c.dx << " " << int(c.rotation);
        EXPECT_EQ(c.count, qv_multitemplate_enroll_get_nbr_of_captures(e));
        const auto& report = g_seen.reports.back();
        ASSERT_EQ(c.islands, report.size());
        bool b_shown = false;
        // Looks for b in all islands: a dropped duplicate is not counted, but it is still drawn
        // once so the user sees where it fell.
        for (const auto& island : report)
            for (const Rect& r : island)
                if (r.tmpl == b) {
                    b_shown = true;
                    EXPECT_TRUE(r.flag & QV_MTE_RECTANGLE_NEWEST);
                    // The flag marks a dropped capture. A duplicate that was kept counts as 2 and
                    // appears without it.
                    EXPECT_EQ(c.count == 1, (r.flag & QV_MTE_RECTANGLE_DUPLICATE) != 0);
                }
        EXPECT_TRUE(b_shown);
        qv_template_delete(a);
        qv_template_delete(b);
        qv_image_delete(image);
        qv_multitemplate_enroll_delete(e);
    }
}

TEST(Enrolment, RunAtCapacityChangesNothing) {
    // The seventh value allows two captures, so the third run meets a full enrolment.
    Rig s({20, 0, QV_TEMPLATE_QV_SPECTRAL, 0, 0, 0, 2, 0, 0, 0, 0, 0});
    qv_multitemplate_enroll_t* e = s.enrol();
    qv_template_t* t[3] = {spectral(1), spectral(2), spectral(3)};
    for (int i = 0; i < 2; ++i) ASSERT_EQ(QV_RC_OK, qv_multitemplate_enroll_run(e, nullptr, t[i], nullptr));
    const size_t progress = g_seen.progress.size();
    uint8_t coverage = 77;
    EXPECT_EQ(QV_RC_CAPACITY, qv_multitemplate_enroll_run(e, nullptr, t[2], &coverage));
    // The output still has its starting value, so the refusal comes before coverage is written.
    EXPECT_EQ(77, coverage);
    EXPECT_EQ(2, qv_multitemplate_enroll_get_nbr_of_captures(e));
    // No further progress report either: the caller sees the refusal in the return code alone.
    EXPECT_EQ(progress, g_seen.progress.size());
    for (auto* x : t) qv_template_delete(x);
    qv_multitemplate_enroll_delete(e);
}

// Eight captures of one finger on a 3 x 3 grid of placements, 60 pixels
// apart, and a capture of another finger after the fourth.
TEST(Enrolment, CapturesAtVariedPlacementsJoinAndCoverTheFinger) {
    qv_algorithm_config_t config = {20, 0, QV_TEMPLATE_QV_SPECTRAL, 0, 0, 0, 12, 0, 0, 0, 0, 0};
    // Comes to 347 bytes, where 40 is the data size spectral gives each template. A sixth template
    // would need 410, so finalising has to choose among the captures.
    config.max_template_size = 32 + 5 * (23 + 40);  // room for five
    Rig s(config);
    qv_image_t* synthetic = frame(350, 250, 500);
    qv_multitemplate_enroll_t* e = s.enrol(synthetic);
    ASSERT_NE(nullptr, e);
    // One canvas is drawn at creation, before there is any capture.
    EXPECT_EQ(1, g_seen.canvases);
    qv_image_t* image = frame(200, 200, 500);
    std::vector<qv_template_t*> finger;
    const int16_t pos[8][2] = {{0, 0}, {60, 0}, {0, 60}, {60, 60}, {-60, 0}, {0, -60}, {-60, -60}, {60, -60}};
    for (int i = 0; i < 8; ++i) finger.push_back(spectral(10 + i));
    // Each pair gets the place of the later capture relative to the earlier one: captures 1 and 3
    // at (60, 0) and (60, 60) give (0, 60). All pairs therefore agree on one layout.
    for (int i = 0; i < 8; ++i)
        for (int j = i + 1; j < 8; ++j)
            fxtest::script_score(finger[i], finger[j], kAccept, int16_t(pos[j][0] - pos[i][0]),
                                 int16_t(pos[j][1] - pos[i][1]));
    // No score is scripted for this template, so it matches none of the others.
    qv_template_t* other = spectral(99);
    uint8_t last = 0;
    for (int i = 0; i < 9; ++i) {
        // The stray capture takes the fifth place, and the finger's index lags by one after it:
        // run 5 uses finger[4].
        qv_template_t* t = i == 4 ? other : finger[i < 4 ? i : i - 1];
        g_seen.events.clear();
        uint8_t coverage = 0;
        ASSERT_EQ(QV_RC_OK, qv_multitemplate_enroll_run(e, i == 0 ? image : nullptr, t, &coverage));
        // Coverage may not fall, not even when the stray capture is added.
        EXPECT_GE(coverage, last);
        last = coverage;
        const bool no_overlap = !g_seen.events.empty() && g_seen.events.back().first == QV_MTE_EVENT_NO_OVERLAP;
        EXPECT_EQ(i == 4, no_overlap) << i;
    }
    // The eight squares of 200 x 200 together cover 98,800 pixels, more than the reference area of
    // 87,500, so the value is at its ceiling.
    EXPECT_EQ(100, last);
    EXPECT_EQ(9, qv_multitemplate_enroll_get_nbr_of_captures(e));
    const auto& report = g_seen.reports.back();
    // The eight captures of one finger form the first island and the stray one stays alone behind
    // it.
    ASSERT_EQ(2u, report.size());
    EXPECT_EQ(8u, report[0].size());
    ASSERT_EQ(1u, report[1].size());
    EXPECT_EQ(other, report[1][0].tmpl);
    // One canvas from the creation and at least one for each of the nine runs.
    EXPECT_GE(g_seen.canvases, 10);

    qv_template_t* out = nullptr;
    // Without a place for the result the call is refused, and the enrolment can still be finalised
    // right after.
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_multitemplate_enroll_finalize_template_algorithm(s.algorithm, e, nullptr));
    ASSERT_EQ(QV_RC_OK, qv_multitemplate_enroll_finalize_template_algorithm(s.algorithm, e, &out));
    EXPECT_EQ(QV_TEMPLATE_QV_MULTIPLE, qv_template_get_type(out));
    EXPECT_LE(qv_template_get_data_size(out), config.max_template_size);
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create_with_template(out);
    // Nine captures were taken, but the size limit holds five.
    EXPECT_EQ(5, qv_multitemplate_manager_get_nbr_of_templates(m));
    qv_multitemplate_manager_delete(m);
    // Finalising leaves the enrolment as it was: once more, the same bytes.
    qv_template_t* again = nullptr;
    ASSERT_EQ(QV_RC_OK, qv_multitemplate_enroll_finalize_template_algorithm(s.algorithm, e, &again));
    // The sizes must agree before the bytes are compared, or the comparison could read past the
    // shorter template.
    ASSERT_EQ(qv_template_get_data_size(out), qv_template_get_data_size(again));
    EXPECT_EQ(0, std::memcmp(qv_template_get_data(out), qv_template_get_data(again), qv_template_get_data_size(out)));
    EXPECT_EQ(9, qv_multitemplate_enroll_get_nbr_of_captures(e));
    qv_template_delete(out);
    qv_template_delete(again);
    qv_template_delete(other);
    for (auto* x : finger) qv_template_delete(x);
    qv_image_delete(image);
    // The enrolment goes before the synthetic picture it was given.
    qv_multitemplate_enroll_delete(e);
    qv_image_delete(synthetic);
}

// A black picture: the newest capture shows it as it is, an older one half
// brightened, the rest of the canvas brightened by three quarters, outlines
// in black. The first island is centred on the canvas.
TEST(Enrolment, CanvasShowsTheFirstIslandNewestOnTop) {
    Rig s;
    std::vector<uint8_t> black(350 * 250, 0);
    qv_image_t* synthetic = qv_image_create(350, 250, 500, 500, black.data(), QV_IMPRESSION_TYPE_UNKNOWN);
    qv_multitemplate_enroll_t* e = s.enrol(synthetic);
    // The picture of 350 x 250 has a border of 50 pixels on every side, which makes 450 rows of
    // 350.
    ASSERT_EQ(450u * 350u, g_seen.canvas.size());
    EXPECT_EQ(255, g_seen.canvas[0]);                      // the white border
    // Row 60, column 60 lies just inside that border. The exact value is 191.25, and the fraction
    // is dropped.
    EXPECT_EQ(191, g_seen.canvas[size_t(60) * 350 + 60]);  // 0 + 255 * 75 / 100
    qv_image_t* image = frame(100, 100, 500);
    qv_template_t* t[2] = {spectral(1), spectral(2)};
    // Puts the second capture 40 pixels to the side of the first, close enough to overlap but too
    // far to be a duplicate.
    fxtest::script_score(t[0], t[1], kAccept, 40, 0);
    ASSERT_EQ(QV_RC_OK, qv_multitemplate_enroll_run(e, image, t[0], nullptr));
    auto px = [](int row, int col) { return g_seen.canvas[size_t(row) * g_seen.canvas_cols + col]; };
    // Offset: ((250 + 100 - 100) / 2, (350 + 100 - 100) / 2) = (125, 175).
    struct Case {
        int row, col;
        uint8_t value;
    } first[] = {{225, 175, 0}, {100, 100, 191}, {175, 175, 0} /* top edge */, {240, 280, 191}, {240, 320, 255}};
    for (const Case& c : first) EXPECT_EQ(c.value, px(c.row, c.col)) << c.row << "," << c.col;
    ASSERT_EQ(QV_RC_OK, qv_multitemplate_enroll_run(e, nullptr, t[1], nullptr));
    // Both in one island; the older one no longer shows the picture as it is.
    int newest = 0, older = 0;
    // An older capture shows black as 0 + 255 * 50 / 100 = 127. The zeros include the outlines as
    // well as the newest capture.
    for (uint8_t v : g_seen.canvas) newest += v == 0, older += v == 127;
    // The newest square has 10,000 pixels; the bound leaves room for what the outlines change.
    EXPECT_GT(newest, 100 * 90);
    // The newer square hides all but a strip of 40 x 100 of the older one, and a tenth is allowed
    // for outlines.
    EXPECT_GT(older, 40 * 90);
    for (auto* x : t) qv_template_delete(x);
    qv_image_delete(image);
    qv_multitemplate_enroll_delete(e);
    qv_image_delete(synthetic);
}

TEST(Enrolment, IslandsTakenOverByTheCallerAreTheirs) {
    Rig s;
    qv_multitemplate_enroll_t* e = s.enrol();
    // Has to follow the Rig, whose constructor resets g_seen to "not supported".
    g_seen.islands_return = QV_RC_OK;  // on_islands frees them
    qv_template_t* t[2] = {spectral(1), spectral(2)};
    fxtest::script_score(t[0], t[1], kAccept, 40, 0);
    for (auto* x : t) ASSERT_EQ(QV_RC_OK, qv_multitemplate_enroll_run(e, nullptr, x, nullptr));
    ASSERT_EQ(2u, g_seen.reports.size());
    EXPECT_EQ(2u, g_seen.reports[1][0].size());
    for (auto* x : t) qv_template_delete(x);
    // The enrolment must not free the reported islands again, since on_islands has already done
    // so.
    qv_multitemplate_enroll_delete(e);
}

// Every allocation of a run failing in turn: the run either counts the
// capture or not, and the enrolment goes on from a sound state.
TEST(Enrolment, RunsSurviveAllocationFailures) {
    // In round n the nth allocation fails. Everything is rebuilt each time, so one round's failure
    // cannot affect the next.
    for (long n = 1;; ++n) {
        Rig s;
        qv_multitemplate_enroll_t* e = s.enrol();
        qv_template_t* t[3] = {spectral(1), spectral(2), spectral(3)};
        fxtest::script_score(t[0], t[1], kAccept, 40, 0);
        fxtest::script_score(t[0], t[2], kAccept, 0, 40);
        // Follows from the two scores above: from (40, 0) to (0, 40) is (-40, 40), so the three
        // captures agree on one layout.
        fxtest::script_score(t[1], t[2], kAccept, -40, 40);
        ASSERT_EQ(QV_RC_OK, qv_multitemplate_enroll_run(e, nullptr, t[0], nullptr));
        ASSERT_EQ(QV_RC_OK, qv_multitemplate_enroll_run(e, nullptr, t[1], nullptr));
        uint8_t coverage = 0;
        // Armed after two good captures, so the failure falls within the third run and not in the
        // setup.
        fx_alloc_fail_at(n);
        const qv_rc_t rc = qv_multitemplate_enroll_run(e, nullptr, t[2], &coverage);
        // Read straight after the run, before the counter is switched off, so it tells how many
        // allocations the run got to.
        const long made = fx_alloc_count();
        fx_alloc_fail_at(0);
        const uint16_t count = qv_multitemplate_enroll_get_nbr_of_captures(e);
        EXPECT_TRUE(count == 2 || count == 3) << n;
        // Success must mean that the capture was counted. An error is accepted with either count,
        // as the failure may come before or after the capture is stored.
        if (rc == QV_RC_OK) {
            EXPECT_EQ(3, count);
        }
        qv_template_t* out = nullptr;
        // Finalising must work even after a failed run, which shows that the captures kept are
        // still usable.
        EXPECT_EQ(QV_RC_OK, qv_multitemplate_enroll_finalize_template(e, 10, &out)) << n;
        qv_template_delete(out);
        for (auto* x : t) qv_template_delete(x);
        qv_multitemplate_enroll_delete(e);
        // Fewer than n allocations were made, so none failed and every one has had its turn. If a
        // run makes 50, the loop ends at n = 51, and that run must succeed.
        if (made < n) {
            EXPECT_EQ(QV_RC_OK, rc);
            break;
        }
    }
}

TEST(Update, VerifiedProbeJoinsTheMultitemplateWithinItsLimits) {
    // The first value allows three templates in a multitemplate, while the seventh leaves room for
    // eight captures.
    Rig s({3, 0, QV_TEMPLATE_QV_SPECTRAL, 0, 0, 0, 8, 0, 0, 0, 0, 0});
    qv_template_t* t[4] = {spectral(1), spectral(2), spectral(3), spectral(4)};
    // Scripts both directions of every pair, 30 pixels per step, so the result does not hang on
    // which of the two is used as the probe.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (i != j) fxtest::script_score(t[i], t[j], kAccept, int16_t(30 * (j - i)), 0);
    qv_template_t* mt = nullptr;
    // Starts from the first two templates, leaving one free place for the first update.
    ASSERT_EQ(QV_RC_OK, qv_algorithm_create_multitemplate(s.algorithm, t, 2, &mt));
    qv_template_t* grown = nullptr;
    ASSERT_EQ(QV_RC_OK, qv_algorithm_update_multitemplate(s.algorithm, mt, &t[2], 1, &grown));
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create_with_template(grown);
    EXPECT_EQ(3, qv_multitemplate_manager_get_nbr_of_templates(m));
    // A starting value that is not the expected island, so the check shows it was really written.
    uint8_t island = 9;
    qv_template_t* third = qv_multitemplate_get_instance_for_index(m->multitemplate, 2, nullptr);
    qv_alignment_t* a = qv_multitemplate_manager_get_subtemplate_alignment(m, third, &island);
    qv_template_delete(third);
    EXPECT_EQ(0, island);
    // The distance is two steps of 30. Its sign depends on the direction in which the alignment is
    // given, so only the size is compared.
    EXPECT_EQ(60, qv_alignment_get_dx(a) < 0 ? -qv_alignment_get_dx(a) : qv_alignment_get_dx(a));
    qv_alignment_delete(a);
    qv_multitemplate_manager_delete(m);
    qv_template_t* full = nullptr;
    // The multitemplate already holds its three. The update still succeeds and gives a result, but
    // it may not grow beyond the limit.
    ASSERT_EQ(QV_RC_OK, qv_algorithm_update_multitemplate(s.algorithm, grown, &t[3], 1, &full));
    m = qv_multitemplate_manager_create_with_template(full);
    EXPECT_EQ(3, qv_multitemplate_manager_get_nbr_of_templates(m));  // the capacity holds
    qv_multitemplate_manager_delete(m);
    qv_template_delete(full);
    qv_template_delete(grown);
    qv_template_delete(mt);
    for (auto* x : t) qv_template_delete(x);
}

}  // namespace

namespace {

TEST(SyntheticPicture, RingsAroundABarOnWhite) {
    // The checks below use 250 as the row length and 350 as the row count, so other dimensions
    // must stop the test before any pixel is read.
    ASSERT_EQ(350, qv_synthetic_image_rows);
    ASSERT_EQ(250, qv_synthetic_image_cols);
    EXPECT_EQ(500, qv_synthetic_image_resolution);
    auto at = [](int row, int col) { return qv_synthetic_image[row * 250 + col]; };
    struct Case {
        int row, col;
        uint8_t value;
    } cases[] = {
        {5, 5, 255},     {175, 8, 255},     // outside the outer ring
        {175, 22, 0},    {35 + 7, 125, 0},  // in the outer ring, left and top
        {175, 35, 255},                     // the gap after it
        {175, 47, 0},                       // the second ring
        {175, 125, 0},                      // the bar
        {175, 110, 255},                    // between the innermost ring and the bar
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, at(c.row, c.col)) << c.row << "," << c.col;
    // The outer ring spans columns 15 to 234 and rows 35 to 314.
    int min_col = 250, max_col = -1, min_row = 350, max_row = -1, extremes = 0;
    for (int r = 0; r < 350; ++r)
        for (int c = 0; c < 250; ++c) {
            const uint8_t v = at(r, c);
            // Grey pixels on a smoothed edge count as part of the ring if they are nearer to black
            // than to white.
            if (v < 128) {
                min_col = std::min(min_col, c), max_col = std::max(max_col, c);
                min_row = std::min(min_row, r), max_row = std::max(max_row, r);
            }
            extremes += v == 0 || v == 255;
        }
    // The four limits leave 15 columns free on the left and right and 35 rows at the top and
    // bottom, so the ring is centred.
    EXPECT_EQ(15, min_col);
    EXPECT_EQ(234, max_col);
    EXPECT_EQ(35, min_row);
    EXPECT_EQ(314, max_row);
    // More than 78,750 of the 87,500 pixels must be pure black or white, which leaves grey to the
    // edges.
    EXPECT_GT(extremes, 350 * 250 * 9 / 10);
}

}  // namespace
