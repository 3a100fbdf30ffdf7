// One enrolment run with 1 to 8 captures already taken: ranking against the
// earlier captures over a scripted verifier (so no matcher cost), the match
// matrix and duplicate search, islands with their outlines, the canvas
// painted from a 350 x 250 synthetic picture (second argument 1) or no
// canvas (0), and the coverage hull.
// Captures are placed on a grid 40 pixels apart in frames of 200 x 200.
#include <benchmark/benchmark.h>

#include <vector>

#include "doubles.h"
#include "qv_multitemplate_enroll.h"

namespace {

qv_verifier_thresholds_t g_table;
const qv_ml_feature_model_t g_model[1] = {};
const qv_vermodel_t g_primary = {&fxtest::scripted_chain_verifier, 0, 1, g_model, nullptr, 1, &g_table};
const qv_vermodel_t* g_vermodels[] = {&g_primary, nullptr};

qv_template_t* capture(uint32_t seed) {
    std::vector<uint8_t> data(1024);
    for (uint32_t i = 0; i < data.size(); ++i) data[i] = uint8_t(seed * 41 + i * 13 + (i >> 8));
    return qv_template_create(QV_TEMPLATE_QV_SPECTRAL, data.data(), uint32_t(data.size()));
}

qv_rc_t ignore_event(qv_session_t*, int, qv_finger_t*) { return QV_RC_OK; }
qv_rc_t ignore_islands(qv_session_t*, qv_mte_island_t*, uint8_t) { return QV_RC_NOT_SUPPORTED; }
qv_rc_t ignore_canvas(qv_session_t*, const qv_image_t*) { return QV_RC_OK; }
qv_rc_t ignore_progress(qv_session_t*, uint16_t, uint16_t) { return QV_RC_OK; }
const qv_mte_guiI g_gui = {ignore_event, ignore_islands, ignore_canvas, nullptr, ignore_progress};

void BM_EnrolmentRun(benchmark::State& state) {
    const int before = int(state.range(0));
    const bool with_canvas = state.range(1) != 0;
    for (auto& row : g_table)
        for (uint32_t l = 0; l < 28; ++l) row[l] = uint16_t(l * 100);
    fxtest::script_clear();
    std::vector<qv_template_t*> t;
    for (int i = 0; i <= before; ++i) t.push_back(capture(uint32_t(i + 1)));
    for (int i = 0; i <= before; ++i)
        for (int j = 0; j <= before; ++j)
            if (i != j)
                fxtest::script_score(t[i], t[j], 3000, int16_t(40 * (j % 3 - i % 3)), int16_t(40 * (j / 3 - i / 3)));
    qv_algorithm_chain_t* chain = qv_algorithm_chain_create();
    qv_algorithm_chain_append_link(
        chain, qv_algorithm_link_create(nullptr, QV_TEMPLATE_QV_SPECTRAL, QV_TEMPLATE_QV_SPECTRAL, nullptr,
                                        &fxtest::scripted_chain_verifier, &fxtest::scripted_chain_verifier, 0, 0));
    const qv_algorithm_config_t config = {20, 0, QV_TEMPLATE_QV_SPECTRAL, 0, 0, 0, 20, 0, 0, 0, 0, 0};
    qv_algorithm_t* algorithm =
        qv_algorithm_create(nullptr, chain, QV_TEMPLATE_QV_SPECTRAL, 3, 4, nullptr, 0, nullptr, 0, &config);
    qv_algorithm_set_vermodels(algorithm, g_vermodels);
    std::vector<uint8_t> px(350 * 250, 0);
    qv_image_t* synthetic = qv_image_create(350, 250, 500, 500, px.data(), QV_IMPRESSION_TYPE_UNKNOWN);
    qv_image_t* frame = qv_image_create(200, 200, 500, 500, nullptr, QV_IMPRESSION_TYPE_UNKNOWN);
    for (auto _ : state) {
        state.PauseTiming();
        qv_multitemplate_enroll_t* e =
            qv_multitemplate_enroll_create_algorithm(algorithm, nullptr, &g_gui, with_canvas ? synthetic : nullptr);
        uint8_t coverage = 0;
        for (int i = 0; i < before; ++i) qv_multitemplate_enroll_run(e, nullptr, t[i], &coverage);
        // The frame size comes with the capture being measured.
        state.ResumeTiming();
        qv_multitemplate_enroll_run(e, frame, t[before], &coverage);
        state.PauseTiming();
        qv_multitemplate_enroll_delete(e);
        state.ResumeTiming();
    }
    qv_image_delete(frame);
    qv_image_delete(synthetic);
    qv_algorithm_delete(algorithm);
    for (auto* x : t) qv_template_delete(x);
}
BENCHMARK(BM_EnrolmentRun)->ArgsProduct({{1, 2, 3, 4, 5, 6, 7, 8}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
