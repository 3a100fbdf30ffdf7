// Separate algorithm objects on separate threads are independent: enrolment
// of generated fingers and chain verification against the multitemplates,
// run on three threads at once, give what they give one after another.
#include <thread>
#include <vector>

#include "descriptors.h"
#include "qv_match.h"
#include "qv_multitemplate_enroll.h"
#include "verifier_fixtures.h"

namespace {

using cfgtest::Algorithm;

qv_rc_t on_event(qv_session_t*, int, qv_finger_t*) { return QV_RC_OK; }
qv_rc_t on_progress(qv_session_t*, uint16_t, uint16_t) { return QV_RC_OK; }
const qv_mte_guiI kQuiet = {on_event, nullptr, nullptr, nullptr, on_progress};

constexpr int kEnrol = 3;   // presses enrolled
constexpr int kProbes = 1;  // presses verified after them

// What one finger's run gives: the enrolment's code, then per probe the
// verification's code, decision and similarity.
struct Outcome {
    std::vector<int> v;
    bool operator==(const Outcome&) const = default;
};

// Enrols presses 0.. of finger `id` with the enrolment object of a new
// algorithm and verifies the next presses against the multitemplate.
Outcome run_finger(const qv_algorithmI* d, uint64_t id) {
    Outcome o;
    Algorithm a(d->create(nullptr));
    qv_finger_t* finger = qv_finger_create(1, nullptr);
    qv_multitemplate_enroll_t* e =
        a.a && finger ? qv_multitemplate_enroll_create_algorithm(a.a, finger, &kQuiet, nullptr) : nullptr;
    if (!e) {
        qv_finger_delete(finger);
        o.v.push_back(-1000);
        return o;
    }
    for (int k = 0; k < kEnrol; ++k) {
        vtest::Image img = vtest::press(id, uint64_t(k), 160);
        o.v.push_back(int(qv_multitemplate_enroll_run(e, img.p, nullptr, nullptr)));
    }
    vtest::Tmpl mt;
    o.v.push_back(int(qv_multitemplate_enroll_finalize_template_algorithm(a.a, e, &mt.p)));
    qv_multitemplate_enroll_delete(e);
    qv_finger_delete(finger);
    for (int k = kEnrol; k < kEnrol + kProbes && mt.p; ++k) {
        vtest::Image img = vtest::press(id, uint64_t(k), 160);
        vtest::Tmpl probe;
        o.v.push_back(int(qv_algorithm_extract_template(a.a, img.p, nullptr, &probe.p)));
        if (!probe.p) continue;
        qv_match_result_t* r = nullptr;
        o.v.push_back(int(qv_algorithm_verify_templates_ex(a.a, &mt.p, 1, probe.p, QV_FAR_Inf, &r)));
        o.v.push_back(r ? int(r->decision) : -1);
        o.v.push_back(r ? int(r->similarity_score) : -1);
        qv_match_result_delete(r);
    }
    return o;
}

TEST(AlgorithmThreads, SeparateAlgorithmsOnThreeThreadsGiveTheSerialResults) {
    constexpr int kThreads = 3;
    for (const qv_algorithmI* d : {&zyn_tarnex_re_m_speed_algorithm, &hybrid_square_m_non_hr_speed_algorithm}) {
        std::vector<Outcome> serial(kThreads), parallel(kThreads);
        for (int t = 0; t < kThreads; ++t) serial[size_t(t)] = run_finger(d, uint64_t(21 + t));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] { parallel[size_t(t)] = run_finger(d, uint64_t(21 + t)); });
        for (auto& th : threads) th.join();
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_EQ(size_t(kEnrol + 1 + 4 * kProbes), serial[size_t(t)].v.size()) << t;
            EXPECT_EQ(serial[size_t(t)], parallel[size_t(t)]) << "finger " << t;
        }
    }
}

}  // namespace
