// The frame loop on the simulated sensor with a scripted tuner and judge.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fpsvcrx_frame.h"
#include "frame_judge.h"
#include "sim_fixture.h"
#include "sim_press.h"

namespace looprig {

// One tuning step as the scripted tuner answers it; the last one repeats.
struct Step {
    int r = 0;
    int finger_up = 0;  // what the tuner reports: 1 = lifted
    int state = 1;      // check state
    unsigned dac = 0;   // non-zero: the DAC word the step chooses
};

struct Script {
    std::vector<Step> small{{0, 0, 1}}, large{{0, 0, 1}};
    std::vector<int> verdicts{0};
    int coverage = 0;  // the judge's coverage output
    int small_calls = 0, large_calls = 0, judge_calls = 0;
    bool null_frame_seen = false;
    std::function<void(int mode, int call)> on_step;  // before the step answers
};
Script& script();

int scripted_tune(unsigned char* img, int, unsigned* dac, unsigned*, unsigned*, int, int, int* finger, int mode,
                  int* state, unsigned*);
int scripted_judge(int, int, int* quality, int* coverage, unsigned char*, int);

class LoopTest : public fxsimtest::SimTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Installs the scripted tuner too (the judge is always scripted).
    void script_tuner() { fpsvcrx::set_tune_step(scripted_tune); }
    int frame_get(int poll, int* fingerstate);
    int scans(const std::string& mode) const;
    std::vector<std::uint8_t> finger_;
    int w_ = 0, h_ = 0, alg_h_ = 0, alg_w_ = 0;
};

}  // namespace looprig
