// DC tuning on navigation frames: a corner block of the image is measured
// and the DC is stepped until its mean lies in the configured band. Only the
// DC moves; the gains only scale the step. The state persists for the
// process, across gestures and configurations.
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "FpNavi.h"
#include "navi_internal.h"
#include "txlog.h"

using namespace callib::navi;

namespace {

constexpr uint32_t kMidGrey = 180;
constexpr uint32_t kEnlargeK = 100;
constexpr uint32_t kNonLinearMinStep = 16;
constexpr uint32_t kDcCeiling = 255;
constexpr uint32_t kLinearLow = 10, kLinearHigh = 250;
constexpr uint32_t kDcAfterReset = 0xFFF;
constexpr int32_t kRecommendAfterReset = 3;
constexpr uint32_t kEmptyTop = 0xFFFFFFFFu;
constexpr int32_t kGainRatio21[8] = {10, 20, 40, 56, 70, 80, 112, 140};
constexpr int32_t kGainRatio43[8] = {1, 2, 3, 4, 5, 6, 7, 8};

struct TuneState {
    int32_t timeout = 0;
    int32_t dc_mode = 0;
    uint32_t dc_current = 0, dc_residual = 0, dc_pre = 0;
    uint32_t mean = 0, top_mean = 0;
    uint32_t histogram[256] = {};
    int32_t flag_recommend = 0, flag_effective = 0, flag_recommend_pre = 0, flag_non_linear = 0;
    int32_t flag_param_reset = 0;
    uint32_t g20c = 0, k_value = 0;
    uint32_t delta_mean = 0, delta = 0;
    int32_t orient = 0;
    uint32_t no_more_process = 0;
};
TuneState T;

// Gain fields index tables of eight; a field above 7 reads as 0 (the
// configuration check refuses such codes).
int32_t ratio(const int32_t* table, uint32_t field) { return field < 8 ? table[field] : 0; }

uint32_t two_byte_form(uint32_t dc) { return 0xFF00FFFFu - dc + ((255u - dc) << 16); }

uint32_t dc_of_word(uint32_t word) { return ((word >> 8) & 0xFF) - (word & 0xFF); }

// The sum of the n brightest pixels of the histogram.
uint64_t bright_sum(uint32_t n) {
    uint64_t sum = 0;
    uint32_t left = n;
    for (int g = 255; g >= 0 && left > 0; --g) {
        const uint32_t take = T.histogram[g] < left ? T.histogram[g] : left;
        sum += uint64_t{take} * static_cast<uint32_t>(g);
        left -= take;
    }
    return sum;
}

}  // namespace

// Sorts ascending with the block numbers: the largest remaining value moves
// last; among equal values the later counts as larger.
extern "C" void _NAVI_SortIndex(unsigned int* value, int* index, int len) {
    if (!value || !index) return;
    for (int end = len - 1; end > 0; --end) {
        int big = 0;
        for (int j = 1; j <= end; ++j)
            if (value[j] >= value[big]) big = j;
        std::swap(value[big], value[end]);
        std::swap(index[big], index[end]);
    }
}

// Corner block means, the selected block's mean and histogram; -1 when the
// image cannot be split into 16ths.
extern "C" int _NAVI_ImgHistogram(unsigned char* img) {
    if (!img) return -1;
    const int32_t W = G.s_imageWidth, H = G.s_imageHeight;
    T.mean = 0;
    if ((int64_t{W} * H) % 16 != 0) {
        TXLOG_FN("_NAVI_ImgHistogram", TX_LOG_DEBUG, "error! size cannot be divided by 16!\n");
        return -1;
    }
    struct Block {
        int32_t c0, r0, c1, r1;
    };
    const Block blocks[4] = {
        {0, 0, W / 4, H / 4}, {3 * W / 4, 0, W, H / 4}, {0, 3 * H / 4, W / 4, H}, {3 * W / 4, 3 * H / 4, W, H}};
    const int64_t area = int64_t{W} * H / 16;
    uint32_t means[4];
    int order[4] = {0, 1, 2, 3};
    for (int b = 0; b < 4; ++b) {
        int64_t sum = 0;
        for (int32_t r = blocks[b].r0; r < blocks[b].r1; ++r)
            for (int32_t c = blocks[b].c0; c < blocks[b].c1; ++c) sum += img[int64_t{r} * W + c];
        means[b] = area ? static_cast<uint32_t>(sum / area) : 0;
    }
    _NAVI_SortIndex(means, order, 4);
    const int pos = P.blk_selection_mode >= 0 && P.blk_selection_mode <= 3 ? P.blk_selection_mode : 0;
    const Block& sel = blocks[order[pos]];
    T.mean = means[pos];
    for (uint32_t& h : T.histogram) h = 0;
    for (int32_t r = sel.r0; r < sel.r1; ++r)
        for (int32_t c = sel.c0; c < sel.c1; ++c) ++T.histogram[img[int64_t{r} * W + c]];
    return 0;
}

// The mean of the pixels ranked X% to Y% from the brightest.
extern "C" void _NAVI_CalcTop(int X, int Y) {
    uint64_t total = 0;
    for (uint32_t h : T.histogram) total += h;
    const uint32_t nx = static_cast<uint32_t>(total * static_cast<uint32_t>(X) / 100);
    const uint32_t ny = static_cast<uint32_t>(total * static_cast<uint32_t>(Y) / 100);
    if (nx == ny) {
        T.top_mean = kEmptyTop;
        return;
    }
    const int64_t sx = static_cast<int64_t>(bright_sum(nx)), sy = static_cast<int64_t>(bright_sum(ny));
    T.top_mean = static_cast<uint32_t>((sy - sx) / (int64_t{ny} - nx));
}

namespace {

void flags() {
    const uint32_t m = T.mean;
    auto band = [m](int32_t lo, int32_t hi) {
        return m < static_cast<uint32_t>(lo) ? -1 : m > static_cast<uint32_t>(hi) ? 1 : 0;
    };
    T.flag_recommend = band(P.range_mean_recommend_low, P.range_mean_recommend_high);
    T.flag_effective = band(P.range_mean_low, P.range_mean_high);
    const bool mean_out = m < kLinearLow || m > kLinearHigh,
               top_out = T.top_mean < kLinearLow || T.top_mean > kLinearHigh;
    T.flag_non_linear = mean_out && top_out ? 1 : 0;
}

}  // namespace

// The gain scaling K of the step from the two gain registers.
extern "C" void _NAVI_K_CALC(unsigned int ag20, unsigned int ag2c) {
    const uint32_t g = (ag20 & 0xF00) | ((ag2c & 0xF00) >> 4) | (ag2c & 0xF) | ((ag20 & 0xF0000) >> 4);
    T.g20c = g;
    const uint32_t ref = static_cast<uint32_t>(P.gain_ref);
    const int64_t num = int64_t{ratio(kGainRatio21, g >> 12)} * P.input_k * ratio(kGainRatio43, g & 0xF) *
                        ratio(kGainRatio43, (g >> 4) & 0xF);
    const int64_t den = int64_t{ratio(kGainRatio21, (ref >> 12) & 0xF)} * ratio(kGainRatio43, ref & 0xF) *
                        ratio(kGainRatio43, (ref >> 4) & 0xF);
    T.k_value = den ? static_cast<uint32_t>(static_cast<int32_t>(num / den)) : 0;
}

extern "C" void _NAVI_GetDelta(void) {
    if (T.mean != kMidGrey) {
        const uint32_t dist = T.mean > kMidGrey ? T.mean - kMidGrey : kMidGrey - T.mean;
        T.delta_mean = T.k_value ? static_cast<uint32_t>(uint64_t{dist} * kEnlargeK / T.k_value) : 0;
        if (T.delta_mean == 0) T.delta_mean = 1;
    }
    if (T.flag_recommend == 0) {
        T.orient = 0;
        T.delta = 0;
    } else {
        T.orient = T.flag_recommend == 1 ? -1 : 1;
        T.delta = T.delta_mean;
    }
    if (T.flag_non_linear == 1 && T.delta < kNonLinearMinStep) T.delta = kNonLinearMinStep;
}

extern "C" void _NAVI_Change0C(void) {
    uint32_t& dc = T.dc_current;
    const uint32_t floor = static_cast<uint32_t>(P.dc_ref);
    if (T.orient == 1) {
        if (dc == kDcCeiling) {
            T.no_more_process = 0;
        } else {
            dc = dc + T.delta > kDcCeiling || dc + T.delta < dc ? kDcCeiling : dc + T.delta;
            T.no_more_process = 2;
        }
    } else if (T.orient == -1) {
        if (dc == floor) {
            T.no_more_process = 0;
        } else {
            dc = dc > floor + T.delta ? dc - T.delta : floor;
            T.no_more_process = 2;
        }
    } else {
        T.no_more_process = 0;
    }
}

// DC read and measurement: 0 when the pass ends here (a DC below the floor
// brought to mid-range), 1 when the decision follows, -1 for a null pointer.
extern "C" int _NAVI_Tune_Init(unsigned char* img, unsigned int* iTuneDAC, unsigned int* iGain20,
                               unsigned int* iGain2C) {
    if (!img || !iTuneDAC || !iGain20 || !iGain2C) return -1;
    ++T.timeout;
    T.dc_mode = P.dc_mode;
    // The DC as the DAC word holds it.
    if (T.dc_mode == 1) {
        T.dc_current = *iTuneDAC & 0xFF;
        T.dc_residual = *iTuneDAC & 0xFFFFFF00u;
    } else if (T.dc_mode == 0) {
        T.dc_current = dc_of_word(*iTuneDAC);
    }
    // A DC below the floor is first brought to mid-range, without measuring.
    if (static_cast<int32_t>(T.dc_current) < P.dc_ref) {
        T.dc_current = static_cast<uint32_t>((P.dc_ref + 255) / 2);
        if (T.dc_mode == 1) *iTuneDAC = T.dc_residual + T.dc_current;
        else if (T.dc_mode == 0) *iTuneDAC = two_byte_form(T.dc_current);
        T.no_more_process = 2;
        s_tuneOkFlag = 0;
        return 0;
    }
    if (_NAVI_ImgHistogram(img) == 0) {
        _NAVI_CalcTop(P.top_mean_low, P.top_mean_high);
        flags();
        _NAVI_K_CALC(*iGain20, *iGain2C);
    }
    return 1;
}

// The decision: hold, step, or back towards the last DC after an overshoot.
extern "C" void _NAVI_Tune_Operation(void) {
    const uint32_t dc = T.dc_current;
    if (T.flag_effective == 0) {
        T.no_more_process = 0;
        T.orient = 0;
        T.delta = 0;
    } else if (T.flag_recommend_pre == 0 || T.flag_recommend_pre == kRecommendAfterReset || T.flag_non_linear == 0 ||
               (T.dc_pre & 0xFF) == (dc & 0xFF) || T.flag_recommend_pre == T.flag_recommend) {
        _NAVI_GetDelta();
        _NAVI_Change0C();
    } else {
        // Overshot in the non-linear region: go back towards the last DC.
        const int32_t gap = std::abs(static_cast<int32_t>(dc & 0xFF) - static_cast<int32_t>(T.dc_pre & 0xFF));
        T.dc_current = gap == 1 ? T.dc_pre : static_cast<uint32_t>((uint64_t{T.dc_pre} + dc) / 2);
    }
}

extern "C" void _NAVI_Tune_Process(void) { _NAVI_Tune_Operation(); }

// The first measuring pass after a completed tuning starts from no history.
extern "C" void _NAVI_Tune_Param_Reset(void) {
    T.flag_param_reset = 0;
    T.dc_pre = kDcAfterReset;
    T.delta = 0;
    T.orient = 0;
    T.flag_recommend_pre = kRecommendAfterReset;
}

// Write-back of the DC and completion: 1 when the tuning is complete, 0 when
// another pass is needed, -1 for a null word.
extern "C" int _NAVI_Tune_Finalize(unsigned int* iTuneDAC) {
    if (!iTuneDAC) return -1;
    T.flag_recommend_pre = T.flag_recommend;
    if (T.flag_param_reset) _NAVI_Tune_Param_Reset();
    if (T.dc_mode == 1) {
        T.dc_pre = *iTuneDAC & 0xFF;
        *iTuneDAC = T.dc_residual + T.dc_current;
    } else if (T.dc_mode == 0) {
        T.dc_pre = dc_of_word(*iTuneDAC);
        *iTuneDAC = two_byte_form(T.dc_current);
    }
    if (T.no_more_process <= 1 || (P.timeout_threshold >= 1 && T.timeout >= P.timeout_threshold)) {
        T.flag_param_reset = 1;
        T.timeout = 0;
        s_tuneOkFlag = 1;
        return 1;
    }
    s_tuneOkFlag = 0;
    return 0;
}

extern "C" int _NAVI_Tune(unsigned char* img, int, int, unsigned int* iTuneDAC, unsigned int* iGain20,
                          unsigned int* iGain2C) {
    if (!img || !iTuneDAC || !iGain20 || !iGain2C) return -1;
    if (P.s_modeFlag == kModeHg) return 1;
    if (_NAVI_Tune_Init(img, iTuneDAC, iGain20, iGain2C) == 0) return 0;
    _NAVI_Tune_Process();
    return _NAVI_Tune_Finalize(iTuneDAC);
}
