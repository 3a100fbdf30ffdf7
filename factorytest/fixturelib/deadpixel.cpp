// Dead-pixel test: a finger check, then one test-mode frame judged alone
// (hard path) on a clear sensor, or a black and a white frame judged against
// each other (normal path) when something lies on it. A capture, cut or
// judge that fails fails the test instead of passing an unjudged sensor.
#include "FingerDetectOld.h"
#include "factoryfrm.h"
#include "deadpixeltest.h"
#include "factorytest.h"
#include "fpparm.h"
#include "fx_alloc.h"
#include "tx_fphwopmode.h"
#include "tx_frame.h"
#include "txlog.h"
#include "txplat_internal.h"

#include <cstring>

deadpixel_t deadpixel;

namespace {

int g_pixel_num = -1;

constexpr int kNoHardware = -1;
constexpr int kFailed = -4;
constexpr int kNoBuffer = -10;

struct Buffers {
    unsigned char* b[6] = {};
    ~Buffers() {
        for (auto* p : b) fx_free(p);
    }
};

// One run's frames: capture into a buffer and cut it in place.
struct Run {
    int w = 0, h = 0;
    int ch = 0, cw = 0, ppi = 508;
    int error = 0;  // first failure: kNoHardware or kFailed

    bool capture(unsigned char* buf) {
        if (TXFP_HWFrameGet(static_cast<UInt32>(w * h), buf, w, h, 0, 0) != 0) {
            TXLOG_FN("checkPixel", TX_LOG_ERROR, "deadpixel capture failed\n");
            return fail(kNoHardware);
        }
        ppi = 508;
        if (imagecut(buf, w, h, &ch, &cw, &ppi, 0) != 0) {
            TXLOG_FN("checkPixel", TX_LOG_ERROR, "deadpixel cut refused %d x %d\n", w, h);
            return fail(kFailed);
        }
        return true;
    }
    bool judged(int r, const char* what) {
        if (r >= 0) return true;
        TXLOG_FN("checkPixel", TX_LOG_ERROR, "deadpixel %s refused the frame\n", what);
        return fail(kFailed);
    }
    // 64-column frames are repaired; others are not this repair's to take.
    bool repaired(unsigned char* buf) { return MMIimageprocess(buf, cw, ch) != -1 || judged(-1, "repair"); }
    bool fail(int code) {
        if (error == 0) error = code;
        return false;
    }
};

bool finger_on(Run& run, unsigned char* buf, int* f) {
    set_full_read_mode();
    set_finger_detect_mode();
    return run.capture(buf) &&
           run.judged(HighGainFingerDetect(buf, run.ch, run.cw, deadpixel.g_fingerdetectThreshold, f), "finger check");
}

int normal_path(Run& run, Buffers& bufs) {
    TXLOG(TX_LOG_ERROR, "deadpointtest maybe have a finger on ");
    set_test_deadpix_mode2();
    if (!run.capture(bufs.b[3]) || !run.repaired(bufs.b[3])) return run.error;
    txplat_usleep(5 * 1000);
    set_test_deadpix_mode3();
    if (!run.capture(bufs.b[4]) || !run.repaired(bufs.b[4])) return run.error;
    unsigned normal = 0;
    if (!run.judged(dead_point_judge_normal(bufs.b[4], bufs.b[3], run.cw, run.ch, deadpixel.g_deadpointnormalThreashold,
                                            0, &normal, bufs.b[5]),
                    "normal judge"))
        return run.error;
    TXLOG(TX_LOG_ERROR, "dead_point_judge_normal pointcount = %d\n", normal);
    int r = 0;
    if (normal > deadpixel.g_deadpointmax) {
        TXLOG(TX_LOG_ERROR, "dead_point_judge_normal deadpointtest failed");
        r = kFailed;
    } else {
        TXLOG(TX_LOG_ERROR, "dead_point_judge_normal deadpointtest pass");
    }
    g_pixel_num = static_cast<int>(normal);
    return r;
}

}  // namespace

extern "C" int checkPixel(void) {
    TXLOG(TX_LOG_DEBUG, "deadpixel - enter...\n");
    if (FACTORY_HWInits() != 0) {
        TXLOG(TX_LOG_DEBUG, "DeadPixel fail, no hardware.\n");
        return kNoHardware;
    }
    Run run;
    FACTORY_GetFrameParam(&run.w, &run.h);
    TXFP_DeadPix_InitParam(&deadpixel);
    if (run.w < 1 || run.h < 1 || static_cast<long long>(run.w) * run.h > (1LL << 30)) {
        TXLOG(TX_LOG_ERROR, "deadpixel frame size %d x %d refused\n", run.w, run.h);
        return kFailed;
    }
    Buffers bufs;
    const std::size_t n = static_cast<std::size_t>(run.w) * static_cast<std::size_t>(run.h) + 8;
    for (auto*& b : bufs.b)
        if (!(b = static_cast<unsigned char*>(fx_calloc(n, 1)))) return kNoBuffer;

    int f1 = 0;
    if (!finger_on(run, bufs.b[0], &f1)) return run.error;
    if (f1 != 0) return normal_path(run, bufs);

    set_test_deadpix_mode1();
    if (!run.capture(bufs.b[1]) || !run.repaired(bufs.b[1])) return run.error;
    const auto ch = static_cast<unsigned>(run.ch), cw = static_cast<unsigned>(run.cw);
    unsigned hard = 0, lines = 0;
    if (!run.judged(dead_point_judge_hard(ch, cw, bufs.b[1], static_cast<unsigned>(deadpixel.g_deadpointhardThershold),
                                          &hard, bufs.b[5]),
                    "hard judge") ||
        !run.judged(HardwareDetectLineTest(ch, cw, bufs.b[1], &lines, static_cast<unsigned>(deadpixel.g_scut),
                                           deadpixel.g_detev_ww, deadpixel.g_detev_hh, deadpixel.g_deteline_h,
                                           deadpixel.g_deteline_w, bufs.b[5]),
                    "bad-line test"))
        return run.error;
    if (FACTORY_HWInits() != 0) {
        TXLOG(TX_LOG_DEBUG, "DeadPixel fail, no hardware.\n");
        return kNoHardware;
    }
    int f2 = 0;
    if (!finger_on(run, bufs.b[2], &f2)) return run.error;
    if (f2 != 0) return normal_path(run, bufs);
    TXLOG(TX_LOG_ERROR, "dead_point_judge_hard deadpointtest pointnum = %d\n", hard);
    TXLOG(TX_LOG_ERROR, "HardwareDetectLineTest badlinenum = %d\n", lines);
    int r = 0;
    if (hard > deadpixel.g_deadpointmax || lines >= deadpixel.g_badlinemax) {
        TXLOG(TX_LOG_ERROR, "dead_point_judge_hard deadpointtest failed");
        r = kFailed;
    } else {
        TXLOG(TX_LOG_ERROR, "dead_point_judge_hard deadpointtest pass");
    }
    g_pixel_num = static_cast<int>(hard);
    return r;
}

extern "C" int get_deadpixel_count(void) {
    TXLOG(TX_LOG_DEBUG, "deadpixel count = %d\n", g_pixel_num);
    return g_pixel_num;
}

extern "C" int deadpixel_test(void) {
    return factory::run_test(__func__, nullptr, "deadpixel", TX_LOG_ERROR, checkPixel);
}
