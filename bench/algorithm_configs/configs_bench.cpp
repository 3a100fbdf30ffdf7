// The adapter's default configurations on a genuine pair of generated
// 160 x 160 presses: one probe template verified through the whole chain
// (every link compares at a level never reached), and the zyn preprocessor
// that each zyn-link extraction runs first.
#include <benchmark/benchmark.h>

#include "qv_algorithm_descriptors.h"
#include "qv_match.h"
#include "qv_mtm_int.h"
#include "qv_multitemplate_manager.h"
#include "verifier_fixtures.h"

namespace {

// Turns one template into an encoded multitemplate holding just that template. The manager is
// scaffolding: it is deleted once the encoded copy exists, so the caller has only the returned
// template to free and still holds t itself.
qv_template_t* wrap(qv_template_t* t) {
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(60);
    uint32_t tag = 0;
    // The add call fills in tag, and the metadata below is filed under that tag, so the two calls
    // cannot change places.
    qv_multitemplate_add_instance_no_tag(m->multitemplate, t, &tag);
    qv::mtm::add_metadata(m->multitemplate, tag, 0, nullptr, 0);
    qv_template_t* out = qv_multitemplate_manager_encode(m, 0);
    qv_multitemplate_manager_delete(m);
    return out;
}

// Creates the algorithm from its descriptor, extracts two impressions of the same finger and times
// the comparison alone; extraction and wrapping happen before the loop.
void verify_chain(benchmark::State& state, const qv_algorithmI& d) {
    qv_algorithm_t* a = d.create(nullptr);
    vtest::Image enrol = vtest::press(31, 0, 160), probe = vtest::press(31, 1, 160);
    vtest::Tmpl e, p;
    if (!a || qv_algorithm_extract_template(a, enrol.p, nullptr, &e.p) != QV_RC_OK ||
        qv_algorithm_extract_template(a, probe.p, nullptr, &p.p) != QV_RC_OK) {
        state.SkipWithError("no templates");
        qv_algorithm_delete(a);
        return;
    }
    vtest::Tmpl mt(wrap(e.p));
    for (auto _ : state) {
        // The result starts as null and is freed within the same pass, so its allocation and
        // release are part of the measured time and nothing piles up over the iterations.
        qv_match_result_t* r = nullptr;
        benchmark::DoNotOptimize(qv_algorithm_verify_templates_ex(a, &mt.p, 1, p.p, QV_FAR_Inf, &r));
        qv_match_result_delete(r);
    }
    qv_algorithm_delete(a);
}

void BM_VerifyZynTarnexReMSpeed(benchmark::State& s) { verify_chain(s, zyn_tarnex_re_m_speed_algorithm); }
void BM_VerifyHybridSquareMNonHrSpeed(benchmark::State& s) { verify_chain(s, hybrid_square_m_non_hr_speed_algorithm); }
void BM_VerifyTavroTarnexReS(benchmark::State& s) { verify_chain(s, tavro_tarnex_re_s_algorithm); }

// Enhances the same input image on each pass and frees the output inside the loop, so the cost of
// the output image is included in the figure.
void BM_ZynPreprocessor(benchmark::State& state) {
    vtest::Session s;
    vtest::Image in = vtest::press(31, 0, 160);
    for (auto _ : state) {
        qv_image_t* out = nullptr;
        benchmark::DoNotOptimize(zyn_preprocessor.enhance_image(s.s, in.p, &out));
        qv_image_delete(out);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_VerifyZynTarnexReMSpeed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyHybridSquareMNonHrSpeed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyTavroTarnexReS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZynPreprocessor)->Unit(benchmark::kMicrosecond);
