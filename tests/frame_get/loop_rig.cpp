/*
 * Answers the frame loop's tuner and judge calls from a script while the chip itself is simulated.
 * Both callbacks take their answers from one shared Script and count their calls in it, so a test
 * fills the script first, runs the loop, then reads the counters. SetUp resets that script, brings
 * the hardware layer up, installs the judge and presses a finger; TearDown takes both callbacks
 * out again.
 */
#include "loop_rig.h"

#include <algorithm>

#include "fpsvcrxfrm.h"
#include "tx_hardware.h"
#include "txfp_algadapter.h"

namespace looprig {

Script& script() {
    static Script s;
    return s;
}

int scripted_tune(unsigned char* img, int, unsigned* dac, unsigned*, unsigned*, int, int, int* finger, int mode,
                  int* state, unsigned*) {
    Script& s = script();
    const bool small = mode == SMALL_IMG;
    const int call = small ? s.small_calls++ : s.large_calls++;
    if (!img) s.null_frame_seen = true;
    // The hook runs after the call is numbered but before a step is picked, so it may still edit
    // the step list.
    if (s.on_step) s.on_step(mode, call);
    const std::vector<Step>& v = small ? s.small : s.large;
    const Step st = v[std::min<std::size_t>(static_cast<std::size_t>(call), v.size() - 1)];
    *finger = st.finger_up;
    *state = st.state;
    if (st.dac) *dac = st.dac;
    return st.r;
}

int scripted_judge(int, int, int*, int* coverage, unsigned char*, int) {
    Script& s = script();
    const int call = s.judge_calls++;
    *coverage = s.coverage;
    return s.verdicts[std::min<std::size_t>(static_cast<std::size_t>(call), s.verdicts.size() - 1)];
}

void LoopTest::SetUp() {
    SimTest::SetUp();
    set_log_level(4);
    script() = Script{};
    ASSERT_EQ(0, TXFP_HWInit());
    w_ = sim().chip().frame_w;
    h_ = sim().chip().frame_h;
    int ppi = 0;
    ASSERT_EQ(0, FPSVCRX_UpdateConfig(h_, w_, &alg_h_, &alg_w_, &ppi, 0, nullptr, 0));
    fpsvcrx::set_quality_judge(scripted_judge);
    finger_ = fxsim::finger_impression(3, 1, w_, h_);
    ASSERT_FALSE(finger_.empty());
    fxsim::press(sim(), finger_);
    // Drops the scans counted during bring-up, so scans() starts from zero for the test.
    sim().scene().scans_by_mode.clear();
}

void LoopTest::TearDown() {
    fpsvcrx::set_quality_judge(nullptr);
    fpsvcrx::set_tune_step(nullptr);
    SimTest::TearDown();
}

int LoopTest::frame_get(int poll, int* fingerstate) {
    return FPSVCRX_FrameGet(static_cast<UInt32>(w_ * h_), nullptr, fingerstate, poll);
}

int LoopTest::scans(const std::string& mode) const {
    const auto& m = const_cast<LoopTest*>(this)->sim().scene().scans_by_mode;
    const auto it = m.find(mode);
    return it == m.end() ? 0 : it->second;
}

}  // namespace looprig
