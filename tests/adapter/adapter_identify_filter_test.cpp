// Identification's quality filter and its success and failure runs, on
// decisions scripted into the main instance's chain match.
#include <vector>

#include "adapter_rig.h"
#include "adapter_state.h"

namespace {

// Scripted answers for successive chain matches: 0 rejects, 1 matches and a negative value makes
// the call itself fail. Past the end of the list the answer is a reject.
std::vector<int> g_decisions;
size_t g_next = 0;

qv_rc_t scripted_match(qv_algorithm_t*, qv_template_t**, uint8_t, const qv_template_t*, const qv_image_t*, qv_far_t,
                       qv_match_result_t* result) {
    const int d = g_next < g_decisions.size() ? g_decisions[g_next++] : 0;
    if (d < 0) return QV_RC_FATAL;
    result->decision = uint32_t(d);
    // Position 1 is named even on a reject, so the candidate list must hold at least two
    // templates.
    result->matching_template_index = 1;
    const uint8_t probe[4] = {1, 2, 3, 4};
    result->tmpl = qv_template_create(QV_TEMPLATE_QV_EHM, probe, sizeof probe);
    return QV_RC_OK;
}

struct IdentifyFilter : ::testing::Test {
    std::vector<morvak_template_t*> candidates;
    void SetUp() override {
        adtest::Settings s;
        s.algi_num = s.algi_fast_num = 7;
        s.filter_len = 2;
        ASSERT_EQ(0, adtest::init(80, 64, s));
        const qv_algorithm_override_t pair = {scripted_match, nullptr};
        qv_algorithm_override(txadapter::g_algorithm, &pair);
        const uint8_t data[4] = {9, 9, 9, 9};
        for (int i = 0; i < 2; ++i)
            candidates.push_back(
                reinterpret_cast<morvak_template_t*>(qv_template_create(QV_TEMPLATE_QV_MULTIPLE, data, sizeof data)));
    }
    void TearDown() override {
        for (morvak_template_t* t : candidates) templateDelete(t);
    }
    // The reported quality, or -1 for a failed call.
    int identify(int* result) {
        adtest::Frame f = adtest::press(5, 3, 80, 64);
        // The column count comes first here, while init and press take rows first.
        morvak_image_t img = {{64, 80, 508, 8, 1, 0}, 0, f.data(), 0};
        morvak_image_quality_t q = {};
        int32_t r = -7, score = -7, *update = nullptr;
        // Set again before each call, so a reported 44 means the quality passed through and 0
        // means the filter replaced it.
        txadapter::g_quality_output = 44;  // as the frame judge left it
        const int ret = identifyImage(&img, candidates.data(), uint32_t(candidates.size()), &r, &score, &q, &update);
        *result = r;
        if (ret < 0) return -1;
        EXPECT_EQ(0, score);
        EXPECT_EQ(r == 1 ? 1 : 0, ret);
        return q.quality;
    }
};

TEST_F(IdentifyFilter, FailuresAfterAMatchReportQualityZeroForFilterLenFrames) {
    // From process start the filter is armed, as after a match.
    g_decisions = {0, 0, 0, 1, 0, 1, 0, 0, 0, -1};
    // With a filter length of 2, the first two rejects report 0 and the third passes 44 through.
    // The match at 3 arms the filter again, so the reject at 4 gives 0; after the match at 5,
    // rejects 6 and 7 give 0 and 8 gives 44.
    const int expected_quality[] = {0, 0, 44, 44, 0, 44, 0, 0, 44, -1};
    // -7 marks the failed call, whose result is not compared.
    const int expected_result[] = {0, 0, 0, 1, 0, 1, 0, 0, 0, -7};
    for (size_t k = 0; k < g_decisions.size(); ++k) {
        int result = -7;
        EXPECT_EQ(expected_quality[k], identify(&result)) << k;
        if (expected_result[k] != -7) {
            EXPECT_EQ(expected_result[k], result) << k;
        }
    }
}

TEST_F(IdentifyFilter, AnUpdateNeedsEnoughMatchesInARow) {
    adtest::Settings s;
    s.algi_num = s.algi_fast_num = 7;
    s.update_success_count_threshold = 3;
    ASSERT_EQ(0, adtest::init(80, 64, s));
    // A skipped update returns 0 before it looks at its arguments; an
    // attempted one refuses the missing ones.
    g_decisions = {1, 1, 1, 0, 1};
    // Matches one and two stay below the threshold of 3; the third reaches it, so the update is
    // attempted and the null arguments give -1. The reject ends the run, and the last match counts
    // as one again.
    const int expected[] = {0, 0, -1, 0, 0};
    for (size_t k = 0; k < g_decisions.size(); ++k) {
        int result = -7;
        identify(&result);
        EXPECT_EQ(expected[k], identifyUpdateTemplate(nullptr, nullptr)) << k;
    }
    uint8_t replaced = 7;
    morvak_template_t* before = candidates[1];
    // The run stands at one match, so even valid arguments bring no update: the flag is cleared
    // from 7 and the candidate pointer stays.
    EXPECT_EQ(0, identifyUpdateTemplate(&replaced, &candidates[1]));
    EXPECT_EQ(0, replaced);
    EXPECT_EQ(before, candidates[1]);
}

}  // namespace
