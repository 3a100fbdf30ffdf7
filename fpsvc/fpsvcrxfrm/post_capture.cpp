// Processing of a full frame the tuner accepted: the sensor's fixed pattern
// removed (learned background, or a column-stripe correction while none can
// be trusted), optional repair, stretch and charger filter, the quality
// judge, and the learning of well covered frames as they were captured.
#include <sys/time.h>

#include <cstdint>
#include <cstring>

#include "Coverage.h"
#include "FingerDetectOld.h"
#include "Mean.h"
#include "bal_remove_noise.h"
#include "enhance.h"
#include "fpsvcrx_frame.h"
#include "frame_judge.h"
#include "fx_alloc.h"
#include "pipeline_state.h"
#include "tx_hardware.h"
#include "txlog.h"
#include "txplat_internal.h"

namespace fpsvcrx {
namespace {

// Takes one accepted frame through fixed-pattern removal, optional stretch and charge enhancement,
// and the quality judge, rewriting the caller's image in place. A copy taken before the first
// change is what the background learner gets, so it learns the sensor's pattern and not an already
// corrected picture. The gain level read from the sensor goes with the frame to the reference
// check, the subtraction and the learner. Until imgtotalcount reaches its threshold the learned
// background has to pass a check on each frame; after that it is subtracted directly. A step that
// fails ends the call with -1 and may leave the image partly processed.
struct Buffer {
    explicit Buffer(std::size_t n) : p(static_cast<unsigned char*>(fx_calloc(n, 1))) {}
    ~Buffer() { fx_free(p); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    unsigned char* p;
};

// Returns -1 so that a caller can log and leave in one statement; a null what leaves just the
// common line.
int fail(const char* what) {
    if (what) TXLOG(TX_LOG_DEBUG, "%s", what);
    TXLOG(TX_LOG_DEBUG, "BaseProcess Error!\n");
    return -1;
}

void amend(unsigned char* img, int w, int h) {
    TXLOG(TX_LOG_ERROR, "FPSVCRX_ProcessAfterCaptureImage Amend64 imageWidth = %d, imageHeight = %d\n", w, h);
    Amend64(img, w, h);
}

// Repair: the saturated-area repair when asked for, else the stripe correction.
int repair(unsigned char* img, int w, int h) {
    // Amend64 works in place and replaces the stripe correction here, while in subtract it comes
    // on top of the background removal.
    if (settings.g_Amend != 0) {
        amend(img, w, h);
        return 0;
    }
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // The correction writes to its own buffer and is copied back after it succeeds, so a failure
    // here leaves the frame as it came in.
    Buffer out(n);
    if (!out.p) return fail(nullptr);
    // Both sizes are narrowed to one byte. The entry point refuses anything above 255, since 256
    // would arrive here as 0.
    if (bal_image_stride(out.p, img, static_cast<unsigned char>(h), static_cast<unsigned char>(w)) == -1)
        return fail("bal_image_stride1 return Error!");
    TXLOG(TX_LOG_DEBUG, "BaseImage Count is not enough and Judge is not OK Count is %d g_imgnumThresholdSmall = %d!\n",
          imgtotalcount, settings.g_imgnumThresholdSmall);
    std::memcpy(img, out.p, n);
    return 0;
}

// CalculateCoverage has to run first, because DataDeal works with the mask it was given. young
// just selects the log text.
int subtract(unsigned char* img, unsigned char* mask, int w, int h, int level, bool young) {
    if (CalculateCoverage(img, mask, w, h) == -1)
        return fail(young ? "CalculateCoverage2 return Error!" : "CalculateCoverage1 return Error!");
    if (DataDeal(img, mask, level) == -1) return fail(young ? "DataDeal2 return Error!" : "DataDeal1 return Error!");
    if (settings.g_Amend != 0) amend(img, w, h);
    return 0;
}

int64_t now_ms() {
    timeval t{};
    txplat_gettimeofday(&t);
    return int64_t{t.tv_sec} * 1000 + t.tv_usec / 1000;
}

}  // namespace
}  // namespace fpsvcrx

using namespace fpsvcrx;

extern "C" int FPSVCRX_ProcessAfterCaptureImage(unsigned char* imagebuffer, int imageWidth, int imageHeight,
                                                int frameCount) {
    const int w = imageWidth, h = imageHeight;
    // The upper limit protects the one-byte sizes of the stripe correction.
    if (!imagebuffer || w <= 0 || h <= 0 || w > 255 || h > 255) return -1;
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    Buffer raw(n), mask(n);
    if (!raw.p || !mask.p) return -1;
    std::memcpy(raw.p, imagebuffer, n);

    const Settings& s = settings;
    UInt32 ag20 = 0, ag2c = 0;
    if (TXFP_HWRegisterGet(s.gRegAddrFineTuneAG20, &ag20) != 0 ||
        TXFP_HWRegisterGet(s.gRegAddrFineTuneAG2C, &ag2c) != 0)
        return fail("read gain registers fail\n");
    const int level = qtx_gain_level(ag20, ag2c, 0);
    if (level == -1) return fail("qtx_gain_level return Error!");

    if (s.g_BaseFlag == 1) {
        // With the default threshold of 40, counts 0 to 39 ask Refejudge first and count 40 is the
        // first to subtract without asking.
        if (imgtotalcount < s.g_imgnumThresholdSmall) {
            if (Refejudge(level, &g_flagBaseGrey) == -1) return fail("Refejudge return Error!");
            // A negative answer counts as unusable, like one above the limit. With a limit of 0
            // only an answer of exactly 0 leads to subtraction.
            if (g_flagBaseGrey < 0 || g_flagBaseGrey > s.g_imgBlockNumThreshold) {
                if (repair(imagebuffer, w, h) != 0) return -1;
            } else {
                if (subtract(imagebuffer, mask.p, w, h, level, true) != 0) return -1;
                TXLOG(TX_LOG_DEBUG, "BaseImage Judge is OK to Deal g_flagBaseGrey : %d g_imgBlockNumThreshold : %d!\n",
                      g_flagBaseGrey, s.g_imgBlockNumThreshold);
            }
        } else {
            if (subtract(imagebuffer, mask.p, w, h, level, false) != 0) return -1;
            TXLOG(TX_LOG_DEBUG, "BaseImage Count is enough to Deal!\n");
        }
    } else if (s.g_BaseFlag == 2) {
        // Value 2 never uses the learned background; values other than 1 and 2 skip pattern
        // removal altogether.
        if (repair(imagebuffer, w, h) != 0) return -1;
    }

    if (s.g_Grey_stretch != 0) {
        TXLOG(TX_LOG_ERROR, "FPSVCRX_ProcessAfterCaptureImage Grey_stretch enter\n");
        Grey_stretch(imagebuffer, w, h);
    }
    if (s.g_EnhanceCharge != 0) {
        TXLOG(TX_LOG_ERROR, "FPSVCRX_ProcessAfterCaptureImage Charge_enhance enter\n");
        tx_charge_enhance(imagebuffer, h, w);
    }

    int quality = 0, coverage = 0;
    const int64_t t0 = now_ms();
    const int q = quality_judge(h, w, &quality, &coverage, imagebuffer, frameCount);
    TXLOG(TX_LOG_DEBUG, "Tarnex_FrameImageQualityJudge::time = %d \n", static_cast<int>(now_ms() - t0));

    // Coverage is scaled so that 30 counts as 100. With the default threshold of 80, coverage 24
    // gives 80 and is learned, while 23 gives 76 and is not. The 64-bit product cannot overflow.
    if (int64_t{coverage} * 100 / 30 >= s.g_coverageThreshold && s.g_BaseFlag == 1) {
        const int a = DataAdd(raw.p, level);
        // A learner failure replaces the verdict with -1, and the count grows only for frames that
        // were really added.
        if (a == -1) return fail("DataAdd3 return Error!");
        ++imgtotalcount;
    }
    return q;
}
