// One chain verification of a probe against 5 multitemplates of 8 templates.
// BM_ChainVerify: templates of 1 KiB each over a chain of three links shaped
// like the default one (every subtemplate, then the best 24, then the best
// 14), with scripted comparisons, so the figure is the cost of the
// verification itself: rebuilding the multitemplates, the round-robin walk,
// the top lists, level scores, decisions and pruning, without any matcher.
// BM_ChainVerifyKeypoints: one link whose comparisons run the keypoint
// matcher on generated presses of 160 x 160, at a level nothing reaches, so
// all 40 comparisons are made.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "doubles.h"
#include "qv_multitemplate_manager.h"
#include "qv_multitemplate_verify.h"
#include "tavro_fixtures.h"

namespace {

// Shared by both benchmarks through the vermodels below, which keep its address. It starts as
// zeros, so each benchmark fills it before verifying.
qv_verifier_thresholds_t g_table;
const qv_ml_feature_model_t g_model[1] = {};
const qv_vermodel_t g_primary = {&fxtest::scripted_chain_verifier, 0, 1, g_model, nullptr, 1, &g_table};
// The list is closed by a null pointer, as is the keypoint list further down; a model added here
// goes before it.
const qv_vermodel_t* g_vermodels[] = {&g_primary, nullptr};

// Builds a repeatable 1 KiB payload from the seed. The i >> 8 term matters because 256 * 11 is a
// multiple of 256: without it the bytes would repeat exactly in each 256-byte block. Since 37 is
// odd, seeds 0 to 39 all give different first bytes, for example 0, 37 and 74 for seeds 0, 1 and
// 2.
qv_template_t* make_template(uint32_t seed) {
    std::vector<uint8_t> data(1024);
    for (uint32_t i = 0; i < data.size(); ++i) data[i] = uint8_t(seed * 37 + i * 11 + (i >> 8));
    return qv_template_create(QV_TEMPLATE_ISO, data.data(), uint32_t(data.size()));
}

// Holds all that one run of BM_ChainVerify needs and frees it in the destructor. The constructor
// works in order: thresholds, scripted scores and multitemplates, then the chain.
struct Fixture {
    qv_template_t* probe = make_template(9999);
    std::vector<qv_template_t*> subs, mts;
    qv_algorithm_chain_t* chain = qv_algorithm_chain_create();

    explicit Fixture(bool genuine) {
        // Each row becomes the same ramp: 0, 100, 200 up to 2700. A scripted score of 2000
        // therefore equals entry 20, while the ordinary scores, 178 at most, stay below entry 2.
        for (auto& row : g_table)
            for (uint32_t l = 0; l < 28; ++l) row[l] = uint16_t(l * 100);
        fxtest::script_clear();
        for (uint32_t m = 0; m < 5; ++m) {
            qv_multitemplate_manager_t* mgr = qv_multitemplate_manager_create(20);
            for (uint32_t s = 0; s < 8; ++s) {
                qv_template_t* t = make_template(m * 8 + s);
                // The genuine case accepts at the last template of the last multitemplate.
                const bool hit = genuine && m == 4 && s == 7;
                // Ordinary scores cycle through seven values from 100 to 178, so the top lists
                // have something to rank. Template m = 1, s = 3 has number 11, and 11 % 7 = 4
                // gives 100 + 52 = 152. The score is scripted for the pair in the order enrolled,
                // probe.
                fxtest::script_score(t, probe, uint16_t(hit ? 2000 : 100 + 13 * ((m * 8 + s) % 7)));
                uint32_t tag = 0;
                qv_multitemplate_add_instance_no_tag(mgr->multitemplate, t, &tag);
                // Adding t to the manager does not hand it over: the fixture keeps the pointer and
                // frees it in its destructor, after the manager is long gone.
                subs.push_back(t);
            }
            mts.push_back(qv_multitemplate_manager_encode(mgr, 0));
            qv_multitemplate_manager_delete(mgr);
        }
        // One link is appended per limit, in the order the chain runs them. 255 is above the 40
        // subtemplates present, so it cuts nothing off. The casts give the list a single element
        // type, which the range-for over a braced list requires.
        for (uint8_t nbr : {uint8_t(255), uint8_t(24), uint8_t(14)}) {
            qv_algorithm_link_t* l =
                qv_algorithm_link_create(nullptr, QV_TEMPLATE_ISO, QV_TEMPLATE_ISO, nullptr,
                                         &fxtest::scripted_chain_verifier, &fxtest::scripted_chain_verifier, 0, 0);
            qv_algorithm_link_set_nbr_of_subtemplates(l, nbr);
            qv_algorithm_chain_append_link(chain, l);
        }
    }
    // The links are not freed one by one here: they were appended to the chain, and deleting the
    // chain is the only release they get.
    ~Fixture() {
        for (auto* t : subs) qv_template_delete(t);
        for (auto* t : mts) qv_template_delete(t);
        qv_template_delete(probe);
        qv_algorithm_chain_delete(chain);
    }
};

// Argument 0 scripts low scores throughout, argument 1 adds the single high one. Creating and
// deleting the result, with room for the 5 multitemplates, is inside the timed loop.
void BM_ChainVerify(benchmark::State& state) {
    Fixture f(state.range(0) != 0);
    uint32_t decision = 0;
    for (auto _ : state) {
        qv_match_result_t* r = qv_match_result_create(5);
        qv_multitemplate_verify_chain(f.mts.data(), 5, f.chain, nullptr, f.probe, nullptr, QV_FAR_50000, r,
                                      g_vermodels);
        // Has to be read before the result is deleted on the next line; the counter then shows the
        // decision of the last iteration.
        decision = r->decision;
        qv_match_result_delete(r);
    }
    state.counters["decision"] = decision;
    // Scripted calls are counted across the loop, so they are divided by the iterations to give
    // comparisons per verification. The conversion to double keeps the fraction.
    state.counters["comparisons"] = fxtest::scripted_calls() / double(state.iterations());
}
BENCHMARK(BM_ChainVerify)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Feature score: the keypoint matcher's score of the two templates' data.
qv_rc_t keypoint_scores(qv_session_t*, const qv_template_t* enrolled, const qv_template_t* probe, uint16_t** scores,
                        uint8_t* count, qv_alignment_t**) {
    // The matcher needs somewhere to write its alignment, but this adapter drops it: the alignment
    // output of the interface is left untouched.
    qv_tavro_alignment_t alignment{};
    const uint32_t rc =
        qv_tavro_matcher(qv_template_get_data(enrolled), qv_template_get_data_size(enrolled),
                         qv_template_get_data(probe), qv_template_get_data_size(probe), scores, count, &alignment, 0);
    // The matcher's own codes are not passed on; each non-zero one becomes the same format error.
    return rc == 0 ? QV_RC_OK : QV_RC_WRONG_DATA_FORMAT;
}
// Reduces the matcher's score list to its last entry, ignoring the templates and the vermodel. An
// empty list scores 0 instead of reading before the array.
qv_rc_t last_score(qv_session_t*, const qv_template_t*, const qv_template_t*, const uint16_t* scores, uint8_t count,
                   const qv_vermodel_t*, uint16_t* score) {
    *score = count ? scores[count - 1] : 0;
    return QV_RC_OK;
}
const qv_verifierI keypoint_verifier = {keypoint_scores, last_score};
const qv_vermodel_t g_keypoint_model = {&keypoint_verifier, 0, 1, g_model, nullptr, 1, &g_table};
const qv_vermodel_t* g_keypoint_models[] = {&g_keypoint_model, nullptr};

// Goes the whole way from a finger number to a template: master, simulated press, image, extracted
// keypoints. The vertical shift is tied to the horizontal one, so dx = -14 also moves the press by
// 7 the other way.
qv_template_t* keypoint_template(uint64_t finger, uint64_t impression, double dx, double turn) {
    const auto m = tavrotest::master(finger);
    const auto img = tavrotest::image_of(
        *fxfinger::make_impression(m, impression, tavrotest::press(m, 160, dx, -dx / 2, turn, 1.5, 5.0)));
    const std::vector<uint8_t> data = tavrotest::extract(img);
    return qv_template_create(QV_TEMPLATE_QV_TAVRO, data.data(), uint32_t(data.size()));
}

// Enrols fingers 900 to 904 and probes with another impression of 904, the last one enrolled. All
// extraction is done before the loop, so the time is that of the verification.
void BM_ChainVerifyKeypoints(benchmark::State& state) {
    // Filled again here because the other benchmark may have been filtered out, which would leave
    // the shared table at zero.
    for (auto& row : g_table)
        for (uint32_t l = 0; l < 28; ++l) row[l] = uint16_t(l * 100);
    std::vector<qv_template_t*> subs, mts;
    for (uint64_t f = 0; f < 5; ++f) {
        qv_multitemplate_manager_t* mgr = qv_multitemplate_manager_create(20);
        for (uint64_t i = 0; i < 8; ++i) {
            // The eight presses step across the finger: dx runs from -14 to 14 in steps of 4, and
            // the turn cycles through 0, 0.05 and 0.1.
            qv_template_t* t = keypoint_template(900 + f, i + 1, double(i) * 4 - 14, double(i % 3) * 0.05);
            uint32_t tag = 0;
            qv_multitemplate_add_instance_no_tag(mgr->multitemplate, t, &tag);
            subs.push_back(t);
        }
        mts.push_back(qv_multitemplate_manager_encode(mgr, 0));
        qv_multitemplate_manager_delete(mgr);
    }
    qv_template_t* probe = keypoint_template(904, 20, 3, 0.1);
    // A single link with no subtemplate limit set, unlike the three links of the fixture.
    qv_algorithm_chain_t* chain = qv_algorithm_chain_create();
    qv_algorithm_chain_append_link(
        chain, qv_algorithm_link_create(nullptr, QV_TEMPLATE_QV_TAVRO, QV_TEMPLATE_QV_TAVRO, nullptr,
                                        &keypoint_verifier, &keypoint_verifier, 0, 0));
    uint32_t compared = 0;
    for (auto _ : state) {
        qv_match_result_t* r = qv_match_result_create(5);
        qv_multitemplate_verify_chain(mts.data(), 5, chain, nullptr, probe, nullptr, QV_FAR_1000M, r,
                                      g_keypoint_models);
        // Restarted in each iteration, so the counter reports one verification and not a running
        // total: 5 multitemplates of 8 make 40. Only links[0] is summed because the chain has one
        // link.
        compared = 0;
        for (uint32_t m = 0; m < 5; ++m) compared += r->records[m].links[0].nbr_of_subtemplates;
        qv_match_result_delete(r);
    }
    state.counters["comparisons"] = compared;
    for (auto* t : subs) qv_template_delete(t);
    for (auto* t : mts) qv_template_delete(t);
    qv_template_delete(probe);
    qv_algorithm_chain_delete(chain);
}
BENCHMARK(BM_ChainVerifyKeypoints)->Unit(benchmark::kMillisecond);

}  // namespace
