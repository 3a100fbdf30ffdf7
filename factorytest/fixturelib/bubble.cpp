// Bubble test: a bubble under the cover shows as one spot of strong local
// variation whose spectrum is dominated by a single frequency. The test
// takes a 16 x 16 window around the spot of largest 5 x 5 standard deviation
// and compares the window's strongest spectral magnitude with the mean of
// its highest frequencies.
//
// Only a frame the pipeline accepted is measured, at the accepted frame's
// own (cut) size; a frame that measures nothing fails rather than passes.
#include "bubble_internal.h"
#include "capture_run.h"
#include "capturetests.h"
#include "factoryfrm.h"
#include "factorytest.h"
#include "fpsvcrx_frame.h"
#include "fx_alloc.h"
#include "txlog.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace factory {

namespace {

constexpr int kBlockSide = 5, kBlockLen = kBlockSide * kBlockSide;
constexpr int kWindowSide = 16, kWindowLen = kWindowSide * kWindowSide;
// The spectrum without its two middle rows and columns.
constexpr int kMagSide = 14, kMagLen = kMagSide * kMagSide;
// The highest-frequency corner of the centred spectrum.
constexpr int kCornerSide = 5;
constexpr int kRatioLimit = 26;
constexpr int kCaptureAttempts = 2;
// A frame that gave no measurement fails as a frame that could not be read.
constexpr int kNotMeasured = FACTORY_NO_SENSOR;

factory::CaptureFrame frame;

void get_block(const float* img, int w, int x, int y, float* block) {
    for (int r = 0; r < kBlockSide; ++r)
        for (int c = 0; c < kBlockSide; ++c)
            block[kBlockSide * r + c] = img[static_cast<std::size_t>(y + r) * static_cast<std::size_t>(w) + x + c];
}

// Left or top edge of the window around centre p on a side of n pixels; the
// window never reaches the last column or row.
int window_edge(int p, int n) {
    if (p <= kWindowSide / 2) return 0;
    if (p >= n - (kWindowSide / 2 + 1)) return n - (kWindowSide + 1);
    return p - kWindowSide / 2;
}

void get_window(const float* img, const float* map, int sw, int sh, float* window) {
    const long n = static_cast<long>(sw) * sh;
    long at = 0;
    for (long i = 1; i < n; ++i)
        if (map[i] > map[at]) at = i;
    const int w = sw + 4, h = sh + 4;
    const int x0 = window_edge(static_cast<int>(at % sw) + 2, w);
    const int y0 = window_edge(static_cast<int>(at / sw) + 2, h);
    for (int r = 0; r < kWindowSide; ++r)
        std::memcpy(window + kWindowSide * r, img + static_cast<std::size_t>(y0 + r) * static_cast<std::size_t>(w) + x0,
                    kWindowSide * sizeof(float));
}

}  // namespace

BubbleStatus bubble_ratio(const float* img, int w, int h, float* ratio) {
    *ratio = -1.0f;
    if (!img || w < kBubbleMinSide || h < kBubbleMinSide) return BubbleStatus::TooSmall;
    const int sw = w - 4, sh = h - 4;
    const std::size_t n = static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh);
    fx::Owned<float> map(static_cast<float*>(fx_malloc(n * sizeof(float))));
    fx::Owned<float> block(static_cast<float*>(fx_malloc(kBlockLen * sizeof(float))));
    fx::Owned<float> window(static_cast<float*>(fx_malloc(kWindowLen * sizeof(float))));
    fx::Owned<compx> spectrum(static_cast<compx*>(fx_calloc(kWindowLen, sizeof(compx))));
    if (!map.p || !block.p || !window.p || !spectrum.p) return BubbleStatus::NoMemory;

    // Entry (x, y) describes the neighbourhood centred on pixel (x + 2, y + 2).
    for (std::size_t i = 0; i < n; ++i) {
        get_block(img, w, static_cast<int>(i % static_cast<std::size_t>(sw)),
                  static_cast<int>(i / static_cast<std::size_t>(sw)), block.p);
        map.p[i] = STDCalc(block.p, kBlockLen);
    }
    get_window(img, map.p, sw, sh, window.p);

    myFFT2DOld(window.p, spectrum.p, kWindowSide);
    FFTShiftOld(spectrum.p, kWindowSide);
    DeleteLowFrequencyOld(spectrum.p, window.p, kWindowSide, kMagSide);
    const float* mag = window.p;
    float max = mag[0];
    for (int i = 1; i < kMagLen; ++i)
        if (mag[i] > max) max = mag[i];
    float corner = 0.0f;
    for (int r = 0; r < kCornerSide; ++r)
        for (int c = 0; c < kCornerSide; ++c) corner += mag[kMagSide * r + c];
    const float mean = corner / 25.0f;
    if (mean != 0.0f) *ratio = max / mean;
    return BubbleStatus::Measured;
}

int bubble_verdict(float ratio) {
    if (std::isnan(ratio) || ratio < 0.0f) return kNotMeasured;
    // Truncation toward zero, saturating at the top of int.
    const int whole = ratio >= 2147483648.0f ? INT_MAX : static_cast<int>(ratio);
    return whole < kRatioLimit ? FACTORY_PASS : FACTORY_BUBBLE_FAIL;
}

namespace {

struct Buffers {
    float* pixels = nullptr;
    unsigned char* bytes = nullptr;
    ~Buffers() {
        fx_free(pixels);
        fx_free(bytes);
    }
};

int no_buffer() {
    TXLOG(TX_LOG_ERROR, "%s:malloc failed\n", "checkBubble");
    return FACTORY_NO_RESOURCE;
}

// Everything between bring-up and bring-down.
int measure() {
    if (!frame.read_size()) return kNotMeasured;
    Buffers buf;
    const std::size_t twice = 2 * static_cast<std::size_t>(frame.frame_length);
    if (!(buf.pixels = static_cast<float*>(fx_malloc(twice * sizeof(float))))) return no_buffer();
    if (!(buf.bytes = static_cast<unsigned char*>(fx_malloc(twice)))) return no_buffer();
    frame.configure_pipeline();

    int r = -1;
    for (int i = 0; i < kCaptureAttempts && r != 0; ++i) r = capture_once(frame, buf.bytes);
    if (r != 0) {
        TXLOG(TX_LOG_ERROR, "Bubble Test: FrameGet Fail!\n");
        return FACTORY_NO_SENSOR;
    }

    // The accepted frame sits cut at the start of the pipeline's buffer.
    const int copied = FPSVCRX_GetRxBuff(frame.frame_length, buf.bytes);
    const std::size_t len = frame.alg_length();
    if (len == 0 || len > static_cast<std::size_t>(copied)) {
        TXLOG(TX_LOG_ERROR, "bubble--test frame %d x %d not measured\n", frame.alg_w, frame.alg_h);
        return kNotMeasured;
    }
    for (std::size_t i = 0; i < len; ++i) buf.pixels[i] = static_cast<float>(buf.bytes[i]);

    float ratio = -1.0f;
    const BubbleStatus st = bubble_ratio(buf.pixels, frame.alg_w, frame.alg_h, &ratio);
    if (st == BubbleStatus::NoMemory) return no_buffer();
    TXLOG(TX_LOG_DEBUG, "bubble--test val = %f !\n", static_cast<double>(ratio));
    const int verdict = bubble_verdict(ratio);
    if (st == BubbleStatus::TooSmall) {
        TXLOG(TX_LOG_ERROR, "bubble--test frame %d x %d below %d x %d\n", frame.alg_w, frame.alg_h, kBubbleMinSide,
              kBubbleMinSide);
    } else if (verdict == kNotMeasured) {
        TXLOG(TX_LOG_ERROR, "bubble--test flat window, not measured\n");
    }
    return verdict;
}

}  // namespace

}  // namespace factory

extern "C" float STDCalc(float* fBLK, int iLen) {
    if (!fBLK || iLen < 1) return 0.0f;
    float sum = 0.0f;
    for (int i = 0; i < iLen; ++i) sum += fBLK[i];
    const float mean = sum / static_cast<float>(iLen);
    float squares = 0.0f;
    for (int i = 0; i < iLen; ++i) {
        const float d = fBLK[i] - mean;
        fBLK[i] = d * d;
        squares += fBLK[i];
    }
    // One value has no spread to estimate.
    if (iLen == 1) return std::numeric_limits<float>::quiet_NaN();
    return std::sqrt(squares / static_cast<float>(iLen - 1));
}

extern "C" void GetBLK(float* fImg, int iWidth, int iHeight, int index_x, int index_y, float* fBLK) {
    // A block that does not lie inside the image is not copied.
    if (!fImg || !fBLK || index_x < 0 || index_y < 0 || index_x > iWidth - factory::kBlockSide ||
        index_y > iHeight - factory::kBlockSide)
        return;
    factory::get_block(fImg, iWidth, index_x, index_y, fBLK);
}

extern "C" void GetBubble(float* fImg, float* fSTDImg, int iSTDWidth, int iSTDHeight, float* fBubble) {
    if (!fImg || !fSTDImg || !fBubble) return;
    if (iSTDWidth < factory::kBubbleMinSide - 4 || iSTDHeight < factory::kBubbleMinSide - 4) return;
    factory::get_window(fImg, fSTDImg, iSTDWidth, iSTDHeight, fBubble);
}

extern "C" float BubbleTest(float* fImg, int iWidth, int iHeight) {
    float ratio = -1.0f;
    (void)factory::bubble_ratio(fImg, iWidth, iHeight, &ratio);
    return ratio;
}

extern "C" int checkBubble(void) {
    if (FACTORY_HWInits() != 0) return FACTORY_NO_SENSOR;
    const int r = factory::measure();
    FACTORY_HwDeinits();
    return r;
}

extern "C" int bubble_test(void) {
    return factory::run_test(__func__, "\n Enter bubble test !!!\n", "bubble", TX_LOG_ERROR, checkBubble);
}
