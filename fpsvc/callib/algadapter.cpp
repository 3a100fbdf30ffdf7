// The calibration library's front: the per-sensor table, configuration of
// the calibration modules and the per-frame tuning dispatcher.
#include <cstdint>

#include "Coverage.h"
#include "FineTune.h"
#include "FingerDetect.h"
#include "FpNavi.h"
#include "Mean.h"
#include "TarnexfpInsert.h"
#include "algadapter_internal.h"
#include "fingercheck_settings.h"
#include "fx_alloc.h"
#include "legacy_internal.h"
#include "txfp_algadapter.h"
#include "txlog.h"

namespace {

// Configures the calibration modules for a sensor and tunes its frames, choosing the method by
// frame size. TXFP_AlgInit finds the table row for the size, keeps its margins and legacy
// parameters at file level and passes the other parameter sets on. MatchData looks the size up
// again for each call and takes either a legacy matcher or FineTune. It refreshes only width and
// height, so TXFP_AlgInit has to come first for the margins and legacy parameters to be right.
constexpr unsigned kDcModeDiff = 987654, kDcModeLow = 456789;
constexpr int kShapeStrip = 13579, kShapeOther = 24680;

// The two Legacy routes end in their own matchers. Insert7323 and Fine both end in FineTune, the
// former after an extra insertion step on the image.
enum class Route { Legacy7307, Legacy7316, Insert7323, Fine };

struct SensorRow {
    int w, h;
    const char* text;
    // These follow the order in which TXFP_AlgInit fills sSizeInfo after width and height;
    // reordering them means changing that line too.
    int up, down, left, right;
    sParam legacy;
    Route route;
};

constexpr sParam kCommon = {9, 1500, 46, 25, 110, 30};
constexpr sParam kStrip = {10, 1500, 15, 15, 230, 20};

// The exact pair of width and height is the key, so 100 x 104 does not find the 104 x 100 row. The
// first match wins, so a second row of the same size would never be reached.
constexpr SensorRow kSensors[] = {
    {118, 110, "fp7307....\n", 0, 4, 1, 4, {9, 1500, 10, 10, 110, 30}, Route::Legacy7307},
    {128, 109, "fp7309a....\n", 1, 1, 1, 7, kCommon, Route::Fine},
    {123, 107, "fp7309b1....\n", 0, 3, 0, 14, kCommon, Route::Fine},
    {104, 100, "fp7304e.......\n", 0, 0, 0, 0, kCommon, Route::Fine},
    {80, 200, "fp7316....\n", 0, 5, 0, 2, kStrip, Route::Legacy7316},
    {80, 194, "fp7318a/b...\n", 0, 5, 0, 2, kStrip, Route::Fine},
    {160, 160, "fp7323......\n", 0, 0, 0, 0, kCommon, Route::Insert7323},
    {132, 114, "fp7329e.......\n", 0, 0, 0, 0, kCommon, Route::Fine},
    {88, 112, "fp7301b.......\n", 0, 0, 0, 0, kCommon, Route::Fine},
    {64, 176, "fp8611e.......\n", 0, 0, 0, 0, {9, 1500, 15, 15, 230, 20}, Route::Fine},
    {64, 100, "fp7301e.......\n", 0, 0, 0, 0, kCommon, Route::Fine},
};

const SensorRow* find_sensor(int w, int h) {
    for (const auto& r : kSensors)
        if (r.w == w && r.h == h) return &r;
    return nullptr;
}

// All zero until a known sensor has been configured. The callib accessors return references to
// this and s_param, so their callers see later changes.
sSizeInfo s_size_info = {};
sParam s_param = {};
int32_t gIs7323_SMALL_INSERT = 0;
// Finger-check values that are kept and read by nothing.
int32_t s_detect_frame = 0, s_release_frame = 0, s_pre_smooth = 0;

int legacy_match(Route route, unsigned char* img, int iMatchTuneOn, unsigned* iTuneDAC) {
    const sNewMatchTuneInfo unused = {};
    // Whatever is not Legacy7307 goes to the 7316 matcher, so callers must have ruled out the
    // other routes.
    return route == Route::Legacy7307 ? MatchData_7307(img, &s_param, &s_size_info, iMatchTuneOn, unused, iTuneDAC)
                                      : MatchData_7316(img, &s_param, &s_size_info, iMatchTuneOn, unused, iTuneDAC);
}

// Owns the block results of one frame.
struct BlockResults {
    // Ten zeroed results, which stay zero when no block test runs. MatchData has to check for a
    // failed allocation itself.
    int* p = static_cast<int*>(fx_calloc(10, sizeof(int)));
    ~BlockResults() { fx_free(p); }
};

}  // namespace

namespace callib {
bool sensor_known(int width, int height) { return find_sensor(width, height) != nullptr; }
const sSizeInfo& size_info() { return s_size_info; }
const sParam& legacy_param() { return s_param; }
}  // namespace callib

extern "C" void TXFP_AlgInit(int iWidth, int iHeight, int* Algparam, int* Navparam, int* Baseparam, int* Coverparam,
                             int ExpSize, int iIs7323_SMALL_INSERT, int) {
    const SensorRow* row = find_sensor(iWidth, iHeight);
    if (!row) {
        TXLOG_FN("match_tune_init", TX_LOG_ERROR, "no sensor of %d x %d\n", iWidth, iHeight);
        // An unknown size leaves the previous configuration fully in place, and the caller learns
        // of it only through the log.
        return;
    }
    TXLOG_FN("match_tune_init", TX_LOG_DEBUG, "%s", row->text);
    // For 118 x 110 this stores margins of 0 up, 4 down, 1 left and 4 right.
    s_size_info = {iWidth, iHeight, row->up, row->down, row->left, row->right};
    s_param = row->legacy;
    if (Algparam) SetFineTuneCoeff(Algparam);
    SetNaviParam(Navparam);
    SetMeanParam(Baseparam, Algparam);
    SetCoverageParam(Coverparam);
    // Kept for the block test that MatchData runs on later frames.
    gExpSizeAdapter = ExpSize;
    gIs7323_SMALL_INSERT = iIs7323_SMALL_INSERT;
}

extern "C" void ProcSetConfig(int FingerDetectThreshold, int FingerDetectFrame, int FingerReleaseFrame,
                              int FFTThreshold, int FingerStateCount, int IsPreSmooth, int ExpSize) {
    callib::set_finger_check_settings(FingerDetectThreshold, FFTThreshold, FingerStateCount, ExpSize);
    s_detect_frame = FingerDetectFrame;
    s_release_frame = FingerReleaseFrame;
    s_pre_smooth = IsPreSmooth;
    TXLOG(TX_LOG_DEBUG, "gFingerDetectThreshold = %d \n", FingerDetectThreshold);
}

extern "C" int MatchData(unsigned char* img, int iMatchTuneOn, unsigned* iTuneDAC, unsigned* iTuneAG20,
                         unsigned* iTuneAG2C, int iHeight, int iWidth, int* pmatch_tune_finger_detect_ret, int img_Mode,
                         int* check_image_state, unsigned* BlockGrayValue) {
    BlockResults blk;
    if (!blk.p) return -1;
    s_size_info.iWidth = iWidth;
    s_size_info.iHeight = iHeight;
    const SensorRow* row = find_sensor(iWidth, iHeight);
    // Without a frame (hardware statistics only) nothing is read from img.
    if (row && (row->route == Route::Legacy7307 || row->route == Route::Legacy7316)) {
        // The insertion changes the image in place and so must precede the matcher, which works on
        // the same buffer.
        if (img && row->route == Route::Legacy7307) TarnexfpInsert_7307(img, 118, 110, 1);
        const int r = legacy_match(row->route, img, iMatchTuneOn, iTuneDAC);
        // The legacy tuners classify nothing; the frame loop needs a check state.
        if (img && check_image_state)
            *check_image_state = callib::legacy::check_state(img, iWidth, iHeight, s_param.ifftMin);
        return r;
    }
    int mode = img_Mode;
    if (row) {
        // Also done before the block test below, so that the test and FineTune both see the image
        // after insertion.
        if (img && row->route == Route::Insert7323) TarnexfpInsert_732385(img, 160, 160, 0);
        if (img) FingerBLKTest(img, iWidth, iHeight, blk.p, gExpSizeAdapter);
    } else {
        // A size outside the table is accepted only as a small image. It gets no block test, so
        // FineTune receives zeroed block results.
        if (img_Mode != SMALL_IMG) return -1;
        if (img && gIs7323_SMALL_INSERT == 1) TarnexfpInsert_732385_navi(img, iWidth, iHeight, 0);
        mode = SMALL_IMG;
    }
    // Two sizes have values of their own: 128 x 109 gets 987654 here, and 80 x 194 gets 13579 for
    // the shape. The other sizes get 456789 and 24680.
    const unsigned dc_mode = (iWidth == 128 && iHeight == 109) ? kDcModeDiff : kDcModeLow;
    const int shape = (iWidth == 80 && iHeight == 194) ? kShapeStrip : kShapeOther;
    return FineTune(img, s_size_info, iTuneDAC, iTuneAG20, iTuneAG2C, blk.p, static_cast<int>(dc_mode), shape, mode,
                    pmatch_tune_finger_detect_ret, check_image_state, BlockGrayValue);
}
