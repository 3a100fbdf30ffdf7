// Dead-pixel test: a finger check, then one test-mode frame judged alone
// (hard path) on a clear sensor, or a black and a white frame judged against
// each other (normal path) when something lies on it. A capture, cut or
// judge that fails fails the test instead of passing an unjudged sensor.
// Dead points are counted on the frames as the sensor gave them: the
// 64-column repair smooths busy areas, which drops dead pixels under a finger
// and adds neighbours on a clear sensor. Only the bad-line test looks at a
// repaired copy, since it would take the readout's band levels for lines.
//
// The same sequence marks the dead points the device layer's interrupt-zone
// relocation steers around; it is registered with the device layer below.
#include "FingerDetectOld.h"
#include "dead_point_check.h"
#include "deadpixeltest.h"
#include "factoryfrm.h"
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

// How a caller runs the sequence. The factory test repairs 64-column frames
// for the bad-line test and fails on a judge that refuses; the zone
// relocation has always judged the frames as read and taken a refusing
// judge as nothing found.
struct Profile {
    const char* fn;     // the function name its log lines carry
    int (*hardware)();  // 0 while the sensor answers, checked before each path
    bool repair_for_lines;
    bool strict_judges;
};

// One run's frames: capture into a buffer and cut it in place.
struct Run {
    const Profile& how;
    int w = 0, h = 0;
    int ch = 0, cw = 0, ppi = 508;
    int error = 0;  // first failure: kNoHardware or kFailed

    bool capture(unsigned char* buf) {
        if (TXFP_HWFrameGet(static_cast<UInt32>(w * h), buf, w, h, 0, 0) != 0) {
            TXLOG_FN(how.fn, TX_LOG_ERROR, "deadpixel capture failed\n");
            return fail(kNoHardware);
        }
        ppi = 508;
        if (imagecut(buf, w, h, &ch, &cw, &ppi, 0) != 0) {
            TXLOG_FN(how.fn, TX_LOG_ERROR, "deadpixel cut refused %d x %d\n", w, h);
            return fail(kFailed);
        }
        return true;
    }
    bool judged(int r, const char* what) {
        if (r >= 0 || !how.strict_judges) return true;
        TXLOG_FN(how.fn, TX_LOG_ERROR, "deadpixel %s refused the frame\n", what);
        return fail(kFailed);
    }
    // The frame in buf for the bad-line test: a repaired copy in spare when
    // the caller repairs and the frame has 64 columns (others are not this
    // repair's to take), else buf itself; null when the repair refused.
    unsigned char* for_lines(unsigned char* buf, unsigned char* spare) {
        if (!how.repair_for_lines) return buf;
        std::memcpy(spare, buf, static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch));
        const int r = MMIimageprocess(spare, cw, ch);
        if (r == -1) return judged(-1, "repair") ? buf : nullptr;
        return r == 0 ? spare : buf;
    }
    bool fail(int code) {
        if (error == 0) error = code;
        return false;
    }
};

struct Verdict {
    int error = 0;  // kNoHardware, kFailed or kNoBuffer when the sensor was not judged
    unsigned count = 0;
    bool pass = false;
};

// Five frames, and the judges' map when the caller brings none.
struct Buffers {
    unsigned char* b[6] = {};
    ~Buffers() {
        for (auto* p : b) fx_free(p);
    }
};

bool sensor_answers(Run& run) {
    if (run.how.hardware() == 0) return true;
    TXLOG_FN(run.how.fn, TX_LOG_DEBUG, "DeadPixel fail, no hardware.\n");
    return run.fail(kNoHardware);
}

bool finger_on(Run& run, const deadpixel_t& p, unsigned char* buf, int* f) {
    set_full_read_mode();
    set_finger_detect_mode();
    return run.capture(buf) &&
           run.judged(HighGainFingerDetect(buf, run.ch, run.cw, p.g_fingerdetectThreshold, f), "finger check");
}

Verdict normal_path(Run& run, const deadpixel_t& p, Buffers& bufs, unsigned char* map) {
    TXLOG_FN(run.how.fn, TX_LOG_ERROR, "deadpointtest maybe have a finger on ");
    set_test_deadpix_mode2();
    if (!run.capture(bufs.b[3])) return {run.error};
    txplat_usleep(5 * 1000);
    set_test_deadpix_mode3();
    if (!run.capture(bufs.b[4])) return {run.error};
    unsigned normal = 0;
    if (!run.judged(dead_point_judge_normal(bufs.b[4], bufs.b[3], run.cw, run.ch, p.g_deadpointnormalThreashold, 0,
                                            &normal, map),
                    "normal judge"))
        return {run.error};
    TXLOG_FN(run.how.fn, TX_LOG_ERROR, "dead_point_judge_normal pointcount = %d\n", normal);
    const bool pass = normal <= p.g_deadpointmax;
    if (pass) TXLOG_FN(run.how.fn, TX_LOG_ERROR, "dead_point_judge_normal deadpointtest pass");
    else TXLOG_FN(run.how.fn, TX_LOG_ERROR, "dead_point_judge_normal deadpointtest failed");
    return {0, normal, pass};
}

// The sequence from the parameters on, once the sensor answered and the
// frame size is known. The judges mark dead points in map, w x h + 1 bytes
// at least; the run brings its own when map is null.
Verdict judge_sensor(Run& run, deadpixel_t& p, unsigned char* map) {
    const int w = run.w, h = run.h;
    TXFP_DeadPix_InitParam(&p);
    if (w < 1 || h < 1 || static_cast<long long>(w) * h > (1LL << 30)) {
        TXLOG_FN(run.how.fn, TX_LOG_ERROR, "deadpixel frame size %d x %d refused\n", w, h);
        return {kFailed};
    }
    Buffers bufs;
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) + 8;
    for (int i = 0; i < (map ? 5 : 6); ++i)
        if (!(bufs.b[i] = static_cast<unsigned char*>(fx_calloc(n, 1)))) return {kNoBuffer};
    if (!map) map = bufs.b[5];

    int f1 = 0;
    if (!finger_on(run, p, bufs.b[0], &f1)) return {run.error};
    if (f1 != 0) return normal_path(run, p, bufs, map);

    set_test_deadpix_mode1();
    if (!run.capture(bufs.b[1])) return {run.error};
    // Buffer 4 is free until the normal path, which drops this path's counts.
    unsigned char* line_frame = run.for_lines(bufs.b[1], bufs.b[3]);
    if (!line_frame) return {run.error};
    const auto ch = static_cast<unsigned>(run.ch), cw = static_cast<unsigned>(run.cw);
    unsigned hard = 0, lines = 0;
    if (!run.judged(
            dead_point_judge_hard(ch, cw, bufs.b[1], static_cast<unsigned>(p.g_deadpointhardThershold), &hard, map),
            "hard judge") ||
        !run.judged(HardwareDetectLineTest(ch, cw, line_frame, &lines, static_cast<unsigned>(p.g_scut), p.g_detev_ww,
                                           p.g_detev_hh, p.g_deteline_h, p.g_deteline_w, map),
                    "bad-line test"))
        return {run.error};
    if (!sensor_answers(run)) return {run.error};
    int f2 = 0;
    if (!finger_on(run, p, bufs.b[2], &f2)) return {run.error};
    if (f2 != 0) return normal_path(run, p, bufs, map);
    const char* fn = run.how.fn;
    TXLOG_FN(fn, TX_LOG_ERROR, "dead_point_judge_hard deadpointtest pointnum = %d\n", hard);
    TXLOG_FN(fn, TX_LOG_ERROR, "HardwareDetectLineTest badlinenum = %d\n", lines);
    const bool pass = hard <= p.g_deadpointmax && lines < p.g_badlinemax;
    if (pass) TXLOG_FN(fn, TX_LOG_ERROR, "dead_point_judge_hard deadpointtest pass");
    else TXLOG_FN(fn, TX_LOG_ERROR, "dead_point_judge_hard deadpointtest failed");
    return {0, hard, pass};
}

// The relocation's run: the device layer's hardware check and frame size,
// frames judged as read, parameters of its own. The count, or < 0 when the
// sensor could not be judged.
int relocation_check(const fphal::DeadPointRequest& r) {
    if (!r.hardware || !r.map || r.width > 0x7FFFFFFFu || r.height > 0x7FFFFFFFu) return kFailed;
    const Profile how{"fphw_pre_get_config", r.hardware, false, false};
    TXLOG_FN(how.fn, TX_LOG_DEBUG, "deadpixel - enter...\n");
    Run run{how, static_cast<int>(r.width), static_cast<int>(r.height)};
    if (!sensor_answers(run)) return run.error;
    deadpixel_t p{};
    const Verdict v = judge_sensor(run, p, r.map);
    return v.error != 0 ? v.error : static_cast<int>(v.count);
}

int factory_hardware() { return FACTORY_HWInits(); }

}  // namespace

// Registered when the library loads. Programs linked against the static
// archive keep this object by asking for this name.
extern "C" const bool fx_dead_point_check_registered = (fphal::set_dead_point_check(relocation_check), true);

extern "C" int checkPixel(void) {
    static constexpr Profile kFactory{"checkPixel", factory_hardware, true, true};
    TXLOG(TX_LOG_DEBUG, "deadpixel - enter...\n");
    Run run{kFactory};
    if (!sensor_answers(run)) return run.error;
    FACTORY_GetFrameParam(&run.w, &run.h);
    const Verdict v = judge_sensor(run, deadpixel, nullptr);
    if (v.error != 0) return v.error;
    g_pixel_num = static_cast<int>(v.count);
    return v.pass ? 0 : kFailed;
}

extern "C" int get_deadpixel_count(void) {
    TXLOG(TX_LOG_DEBUG, "deadpixel count = %d\n", g_pixel_num);
    return g_pixel_num;
}

extern "C" int deadpixel_test(void) {
    return factory::run_test(__func__, nullptr, "deadpixel", TX_LOG_ERROR, checkPixel);
}
