// The quality judge on scripted image scores: the strict comparisons, the
// rescaled values it reports, the skin and artificial gate, and where the
// enrolment gate and the same-area rule use it.
#include "adapter_rig.h"

namespace {

struct Scripted {
    uint8_t quality = 0, area = 0;
    uint16_t skin = 0, artificial = 0;
    qv_rc_t rc = QV_RC_OK;
    int calls = 0;
} g_scores;

qv_rc_t scripted_scores(qv_session_t*, qv_image_t*, uint8_t* quality, uint8_t* area, uint8_t* condition, uint16_t* skin,
                        uint16_t* artificial) {
    ++g_scores.calls;
    if (g_scores.rc != QV_RC_OK) return g_scores.rc;
    *quality = g_scores.quality;
    *area = g_scores.area;
    *condition = 0;
    *skin = g_scores.skin;
    *artificial = g_scores.artificial;
    return QV_RC_OK;
}

// Frame thresholds 30 (quality) and 75 (coverage), skin 3220, artificial 2414.
void init_judge(int quality_threshold = 30, int coverage_threshold = 75) {
    adtest::Settings s;
    s.frame_quality_threshold = s.enroll_quality_threshold = quality_threshold;
    s.frame_coverage_threshold = s.enroll_coverage_threshold = coverage_threshold;
    ASSERT_EQ(0, adtest::init(80, 80, s));
    qv_tarnex_compute_image_scores_all = scripted_scores;
}

TEST(FrameJudge, CodesAndReportedValues) {
    // An 80 x 80 frame: coverage = area * 40000 / 6400.
    struct Case {
        const char* name;
        uint8_t quality, area;
        uint16_t skin, artificial;
        int code, reported_quality, reported_coverage;
    } cases[] = {
        {"both_above", 45, 24, 4000, 3000, 0, 30, 60},  // coverage 150
        {"quality_at_threshold", 30, 24, 4000, 3000, 1, 19, 150},
        {"coverage_at_threshold", 45, 12, 4000, 3000, 2, 45, 29},  // coverage 75
        {"both_low", 10, 6, 4000, 3000, 3, 6, 14},                 // coverage 37
        {"skin_at_threshold", 45, 24, 3220, 3000, 5, 0, 0},
        {"artificial_at_threshold", 45, 24, 4000, 2414, 5, 0, 0},
        {"whole_frame", 100, 100, 10000, 10000, 0, 66, 250},  // coverage 625
    };
    init_judge();
    std::vector<uint8_t> frame(80 * 80, 128);
    for (const Case& c : cases) {
        g_scores = {c.quality, c.area, c.skin, c.artificial};
        int q = -7, cov = -7;
        EXPECT_EQ(c.code, TXALGADPATER_frameImageQualityJudge(80, 80, &q, &cov, frame.data(), 0)) << c.name;
        EXPECT_EQ(c.reported_quality, q) << c.name;
        EXPECT_EQ(c.reported_coverage, cov) << c.name;
    }
    g_scores = {};
    g_scores.rc = QV_RC_INVALID_PARAMETER;
    EXPECT_EQ(-1, TXALGADPATER_frameImageQualityJudge(80, 80, nullptr, nullptr, frame.data(), 0));
    EXPECT_EQ(-1, TXALGADPATER_frameImageQualityJudge(80, 80, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(-1, TXALGADPATER_frameImageQualityJudge(0, 80, nullptr, nullptr, frame.data(), 0));
}

TEST(FrameJudge, BothThresholdsZeroAcceptWithoutScoring) {
    init_judge(0, 0);
    std::vector<uint8_t> frame(80 * 80, 128);
    g_scores = {};
    int q = -7, cov = -7;
    EXPECT_EQ(0, TXALGADPATER_frameImageQualityJudge(80, 80, &q, &cov, frame.data(), 0));
    EXPECT_EQ(0, q);
    EXPECT_EQ(0, cov);
    EXPECT_EQ(0, g_scores.calls);
}

TEST(FrameJudge, EnrolmentGatesOnTheSameStrictComparisons) {
    init_judge();
    std::vector<uint8_t> frame(80 * 80, 128);
    // judgeimg wants quality above 30.
    g_scores = {31, 24, 4000, 3000};
    EXPECT_EQ(0, TXALGADPATER_judgeimg(frame.data(), int(frame.size())));
    g_scores = {30, 24, 4000, 3000};
    EXPECT_EQ(-1, TXALGADPATER_judgeimg(frame.data(), int(frame.size())));
    // The enrolment gate refuses a frame at its threshold before anything else.
    int percent = -7, area = -7;
    EXPECT_EQ(-3, TXALGADPATER_Enroll(frame.data(), 0, nullptr, 0, nullptr, nullptr, 0, &percent, &area, nullptr));
    EXPECT_EQ(-7, percent);
    EXPECT_EQ(-7, area);
}

// The same press again and again: a repeat of the previous capture.
TEST(SameArea, TheMaskAndTheErrorCountsSwitchTheCheck) {
    adtest::Settings s;
    s.algi_num = s.algi_fast_num = 7;
    s.enroll_same_area = 0;
    s.same_area_check_mask = 0xFFFFFFFFu;
    s.same_area_errors_num = 2;
    s.same_area_conti_errors_num = 1;
    ASSERT_EQ(0, adtest::init(80, 64, s));
    adtest::Frame f = adtest::press(5, 100, 80, 64);
    int percent = 0, area = 0;
    std::vector<int> codes, progress;
    for (int k = 0; k < 6; ++k) {
        codes.push_back(TXALGADPATER_Enroll(f.data(), 0, nullptr, 0, nullptr, nullptr, 0, &percent, &area, nullptr));
        progress.push_back(percent);
    }
    // Accepted (nothing to repeat yet), repeat, not checked right after a
    // rejection, repeat, then no check after the second rejection.
    EXPECT_EQ((std::vector<int>{0, -4, 0, -4, 0, 0}), codes);
    EXPECT_EQ((std::vector<int>{12, 12, 25, 25, 37, 50}), progress);
    int total = -1, single = -1, verdict = -1;
    getEnrollImageInformation(&total, &single, &verdict);
    EXPECT_EQ(1, verdict);  // the last check made
    EXPECT_EQ(100, total);
}

TEST(SameArea, MaskZeroNeverChecks) {
    adtest::Settings s;
    s.algi_num = s.algi_fast_num = 7;
    s.enroll_same_area = 0;
    s.same_area_errors_num = 5;
    s.same_area_conti_errors_num = 5;
    ASSERT_EQ(0, adtest::init(80, 64, s));
    adtest::Frame f = adtest::press(5, 100, 80, 64);
    int percent = 0, area = 0;
    for (int k = 1; k <= 8; ++k) {
        ASSERT_EQ(0, TXALGADPATER_Enroll(f.data(), 0, nullptr, 0, nullptr, nullptr, 0, &percent, &area, nullptr));
        EXPECT_EQ(100 * k / 8, percent);
        EXPECT_EQ(k == 8 ? 0x3FFF : 0, area);
    }
}

}  // namespace
