// One chain verification of a probe against 5 multitemplates of 8 templates
// of 1 KiB each, over a chain of three links shaped like the default one
// (every subtemplate, then the best 24, then the best 14). The comparisons
// are scripted, so the figure is the cost of the verification itself:
// rebuilding the multitemplates, the round-robin walk, the top lists, the
// level scores, the decisions and the pruning, without any matcher.
#include <benchmark/benchmark.h>

#include <vector>

#include "doubles.h"
#include "qv_multitemplate_manager.h"
#include "qv_multitemplate_verify.h"

namespace {

qv_verifier_thresholds_t g_table;
const qv_ml_feature_model_t g_model[1] = {};
const qv_vermodel_t g_primary = {&fxtest::scripted_chain_verifier, 0, 1, g_model, nullptr, 1, &g_table};
const qv_vermodel_t* g_vermodels[] = {&g_primary, nullptr};

qv_template_t* make_template(uint32_t seed) {
    std::vector<uint8_t> data(1024);
    for (uint32_t i = 0; i < data.size(); ++i) data[i] = uint8_t(seed * 37 + i * 11 + (i >> 8));
    return qv_template_create(QV_TEMPLATE_ISO, data.data(), uint32_t(data.size()));
}

struct Fixture {
    qv_template_t* probe = make_template(9999);
    std::vector<qv_template_t*> subs, mts;
    qv_algorithm_chain_t* chain = qv_algorithm_chain_create();

    explicit Fixture(bool genuine) {
        for (auto& row : g_table)
            for (uint32_t l = 0; l < 28; ++l) row[l] = uint16_t(l * 100);
        fxtest::script_clear();
        for (uint32_t m = 0; m < 5; ++m) {
            qv_multitemplate_manager_t* mgr = qv_multitemplate_manager_create(20);
            for (uint32_t s = 0; s < 8; ++s) {
                qv_template_t* t = make_template(m * 8 + s);
                // The genuine case accepts at the last template of the last multitemplate.
                const bool hit = genuine && m == 4 && s == 7;
                fxtest::script_score(t, probe, uint16_t(hit ? 2000 : 100 + 13 * ((m * 8 + s) % 7)));
                uint32_t tag = 0;
                qv_multitemplate_add_instance_no_tag(mgr->multitemplate, t, &tag);
                subs.push_back(t);
            }
            mts.push_back(qv_multitemplate_manager_encode(mgr, 0));
            qv_multitemplate_manager_delete(mgr);
        }
        for (uint8_t nbr : {uint8_t(255), uint8_t(24), uint8_t(14)}) {
            qv_algorithm_link_t* l = qv_algorithm_link_create(nullptr, QV_TEMPLATE_ISO, QV_TEMPLATE_ISO, nullptr,
                                                              &fxtest::scripted_chain_verifier,
                                                              &fxtest::scripted_chain_verifier, 0, 0);
            qv_algorithm_link_set_nbr_of_subtemplates(l, nbr);
            qv_algorithm_chain_append_link(chain, l);
        }
    }
    ~Fixture() {
        for (auto* t : subs) qv_template_delete(t);
        for (auto* t : mts) qv_template_delete(t);
        qv_template_delete(probe);
        qv_algorithm_chain_delete(chain);
    }
};

void BM_ChainVerify(benchmark::State& state) {
    Fixture f(state.range(0) != 0);
    uint32_t decision = 0;
    for (auto _ : state) {
        qv_match_result_t* r = qv_match_result_create(5);
        qv_multitemplate_verify_chain(f.mts.data(), 5, f.chain, nullptr, f.probe, nullptr, QV_FAR_50000, r,
                                      g_vermodels);
        decision = r->decision;
        qv_match_result_delete(r);
    }
    state.counters["decision"] = decision;
    state.counters["comparisons"] = fxtest::scripted_calls() / double(state.iterations());
}
BENCHMARK(BM_ChainVerify)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
