// Finger presence: the pipeline's own verdict on a capture is the test's.
// FingerDetect runs a whole test; the FingerState_ probe lets the host keep
// the sensor up and try one capture per call. The two keep separate state.
#include "capture_run.h"
#include "capturetests.h"
#include "factoryfrm.h"
#include "factorytest.h"
#include "fx_alloc.h"
#include "txlog.h"

namespace {

constexpr int kAttempts = 10;

// The state of one of the two, from set-up to bring-down.
struct Probe {
    factory::CaptureFrame frame;
    unsigned char* frame_data = nullptr;

    // Bring-up, frame size, buffer, pipeline configuration. The pipeline
    // captures into its own buffer, so a missing frame_data changes nothing.
    int set_up() {
        if (FACTORY_HWInits() != 0) return FACTORY_NO_SENSOR;
        fx_free(frame_data);  // a second set-up without a bring-down
        frame_data = nullptr;
        if (frame.read_size())
            frame_data = static_cast<unsigned char*>(fx_malloc(static_cast<std::size_t>(frame.frame_length)));
        frame.configure_pipeline();
        return 0;
    }
    bool attempt() { return factory::capture_once(frame, frame_data) == 0; }
    void tear_down() {
        fx_free(frame_data);
        frame_data = nullptr;
        FACTORY_HwDeinits();
    }
};

Probe detect;
Probe probe;

}  // namespace

extern "C" int FingerDetect(void) {
    if (detect.set_up() != 0) return FACTORY_NO_SENSOR;
    int r = FACTORY_NO_FINGER;
    for (int i = 0; i < kAttempts && r != 0; ++i)
        if (detect.attempt()) r = 0;
    detect.tear_down();
    return r;
}

extern "C" int FingerState_Init(void) { return probe.set_up(); }

extern "C" int FingerState_Run(void) { return probe.attempt() ? 0 : FACTORY_NO_FINGER; }

extern "C" int FingerState_Deinit(void) {
    probe.tear_down();
    return 0;
}

extern "C" int finger_detect(void) {
    return factory::run_test(__func__, nullptr, "FingerDetect", TX_LOG_DEBUG, FingerDetect);
}
