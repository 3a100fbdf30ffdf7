// The adapter's default algorithm object on generated fingers, with its
// real extractors and verifiers.
// BM_DefaultChainVerify: one probe template verified against 5 enrolled
// multitemplates of 8 presses each at level 18; argument 0 an impostor
// probe, 1 a genuine one, 2 a level never reached (every link compares every
// subtemplate it is given: the whole walk, the upper bound), 3 the same walk
// over the first two links only (an impostor dropped at the end of the
// second link, as the calibrated reject level is meant to do).
// BM_DefaultEnrolmentRun: one enrolment run of a 160 x 160 image (extraction,
// ranking, duplicates, islands and coverage) with 1 to 8 captures taken.
#include <benchmark/benchmark.h>

#include <vector>

#include "qv_multitemplate_manager.h"
#include "pipeline_fingers.h"

namespace {

using pipeline::Image;
using pipeline::Tmpl;

constexpr int kEnrolled = 5;

struct Gallery {
    pipeline::Algorithm algorithm;
    std::vector<Tmpl> multitemplates;
    std::vector<qv_template_t*> list;
    Tmpl genuine, impostor;
    double subtemplates = 0;

    Gallery() {
        for (uint64_t f = 0; f < kEnrolled; ++f) {
            const auto m = pipeline::master(1000 + f);
            std::vector<Image> presses;
            for (uint32_t k = 0; k < 8; ++k) presses.push_back(pipeline::press(*m, k + 1, pipeline::grid(k, 40, 50)));
            multitemplates.push_back(pipeline::enrol(algorithm.a, presses));
            list.push_back(multitemplates.back().p);
            qv_multitemplate_manager_t* mgr = qv_multitemplate_manager_create_with_template(list.back());
            subtemplates += mgr ? qv_multitemplate_manager_get_nbr_of_templates(mgr) : 0;
            qv_multitemplate_manager_delete(mgr);
            if (f == 2) genuine = pipeline::extract(algorithm.a, pipeline::press(*m, 20, pipeline::near_middle(20)));
        }
        const auto other = pipeline::master(5000);
        impostor = pipeline::extract(algorithm.a, pipeline::press(*other, 20, pipeline::near_middle(20)));
        subtemplates /= kEnrolled;
    }
};

const Gallery& gallery() {
    static const Gallery g;
    return g;
}

void BM_DefaultChainVerify(benchmark::State& state) {
    const Gallery& g = gallery();
    const qv_template_t* probe = state.range(0) == 1 ? g.genuine.p : g.impostor.p;
    const qv_far_t level = state.range(0) >= 2 ? QV_FAR_Inf : QV_FAR_1000000;
    pipeline::Algorithm two_links;
    if (state.range(0) == 3)
        qv_algorithm_link_set_nbr_of_subtemplates(qv_algorithm_get_link_at_index(two_links.a, 2), 0);
    qv_algorithm_t* a = state.range(0) == 3 ? two_links.a : g.algorithm.a;
    if (!probe || g.list.size() != kEnrolled || !g.list.back()) {
        state.SkipWithError("no gallery");
        return;
    }
    uint32_t decision = 0, compared = 0;
    for (auto _ : state) {
        qv_match_result_t* r = nullptr;
        benchmark::DoNotOptimize(qv_algorithm_verify_templates_ex(a, const_cast<qv_template_t**>(g.list.data()),
                                                                  kEnrolled, probe, level, &r));
        if (r) {
            decision = r->decision;
            compared = 0;
            for (uint32_t m = 0; m < kEnrolled; ++m)
                for (uint32_t k = 0; k < 3; ++k) compared += r->records[m].links[k].nbr_of_subtemplates;
        }
        qv_match_result_delete(r);
    }
    state.counters["decision"] = decision;
    state.counters["comparisons"] = compared;
    state.counters["subtemplates"] = g.subtemplates;
}
BENCHMARK(BM_DefaultChainVerify)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_DefaultEnrolmentRun(benchmark::State& state) {
    const uint32_t before = uint32_t(state.range(0));
    pipeline::Algorithm algorithm;
    const auto m = pipeline::master(2000);
    std::vector<Image> presses;
    for (uint32_t k = 0; k <= before; ++k)
        presses.push_back(pipeline::press(*m, k + 1, k < 8 ? pipeline::grid(k, 70, 90) : pipeline::near_middle(k)));
    // The earlier captures as templates, so that setting up a run costs no extraction.
    std::vector<Tmpl> earlier;
    for (uint32_t k = 0; k < before; ++k) earlier.push_back(pipeline::extract(algorithm.a, presses[k]));
    uint16_t taken = 0;
    for (auto _ : state) {
        state.PauseTiming();
        qv_multitemplate_enroll_t* e =
            qv_multitemplate_enroll_create_algorithm(algorithm.a, nullptr, &pipeline::kQuietGui, nullptr);
        uint8_t coverage = 0;
        qv_multitemplate_enroll_run(e, presses[0].p, nullptr, &coverage);  // the frame size
        for (uint32_t k = 1; k < before; ++k) qv_multitemplate_enroll_run(e, nullptr, earlier[k].p, &coverage);
        state.ResumeTiming();
        qv_multitemplate_enroll_run(e, presses[before].p, nullptr, &coverage);
        state.PauseTiming();
        taken = qv_multitemplate_enroll_get_nbr_of_captures(e);
        qv_multitemplate_enroll_delete(e);
        state.ResumeTiming();
    }
    state.counters["captures"] = taken;
}
BENCHMARK(BM_DefaultEnrolmentRun)->DenseRange(1, 8)->Unit(benchmark::kMillisecond);

}  // namespace
