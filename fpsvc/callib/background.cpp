// Background learner: per pixel, MEAN_COE times the sum of its deviations
// from the frame means (normalised to the reference gain) and the number of
// frames in that sum. Sum per count is the pixel's fixed-pattern offset.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Mean.h"
#include "background_internal.h"
#include "fx_alloc.h"
#include "txlog.h"

namespace {

constexpr int kGainLevels = 30;
constexpr int32_t kInt32Max = 2147483647;

// Settings B0..B11.
int32_t MEAN_COE = 16;
int32_t MEAN_SIZE = 25600;
int32_t DEL_THRES = 5;
int32_t COUNT_MAX = 250;
int32_t COUNT_MIN = 5;
int32_t masklength_gray = 8;
int32_t base_width = 0;
int32_t base_height = 0;
int32_t gain_default = 0;
int32_t threthold = 20;
int32_t base_on = 0;
int32_t base_type = 0;
int32_t MEAN_MINMAX = 16 * 255000;

uint32_t gain_table[kGainLevels] = {
    0x7737, 0x7637, 0x6637, 0x6537, 0x5537, 0x5437, 0x4437, 0x4436, 0x4336, 0x3336,
    0x3335, 0x3236, 0x3235, 0x2236, 0x2235, 0x2226, 0x2225, 0x2224, 0x2223, 0x1226,
    0x1225, 0x1224, 0x1223, 0x1214, 0x1213, 0x1212, 0x1204, 0x1211, 0x1202, 0x1201,
};
constexpr int32_t gain_ratio_21[8] = {140, 112, 80, 70, 56, 40, 20, 10};
constexpr int32_t gain_ratio_43[8] = {8, 7, 6, 5, 4, 3, 2, 1};

int32_t* sum = nullptr;
uint8_t* count = nullptr;
int64_t s_cells = 0;  // pixels the two buffers hold
int32_t count_point_max = 0;
uint32_t s_restarts = 0;

bool code_ok(uint32_t c) {
    return c <= 0xFFFFu && ((c >> 12) & 0xF) <= 7 && ((c >> 8) & 0xF) <= 7 && ((c >> 4) & 0xF) <= 7 && (c & 0xF) <= 7;
}

// Gain factor of a table level: (ratio + 50) / 100; at least 1 for any code
// whose fields are in 0..7.
int64_t factor(int level) {
    const uint32_t g = gain_table[level];
    const int32_t r = gain_ratio_21[7 - ((g >> 8) & 7)] * gain_ratio_21[7 - ((g >> 12) & 7)] *
                      gain_ratio_43[7 - (g & 7)] * gain_ratio_43[7 - ((g >> 4) & 7)];
    return (r + 50) / 100;
}

bool level_ok(int level) { return level >= 0 && level < kGainLevels; }

int64_t pixels() { return int64_t{base_width} * base_height; }

// Buffers that hold a frame of base_width x base_height.
bool buffers_ok() { return base_width >= 1 && base_height >= 1 && sum && count && pixels() == s_cells; }

// The same, within the size the operations accept.
bool state_ok() { return buffers_ok() && pixels() <= MEAN_SIZE; }

// Truncating division by a positive divisor that fits 32 bits; the 32-bit
// instruction when the dividend fits too, as it nearly always does.
inline int64_t qdiv(int64_t a, int64_t b) {
    if (a >= INT32_MIN && a <= INT32_MAX) return static_cast<int32_t>(a) / static_cast<int32_t>(b);
    return a / b;
}

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -kInt32Max - 1, kInt32Max)); }

uint8_t clamp_grey(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

bool in_range(uint8_t v) { return v >= DEL_THRES && v <= 255 - int64_t{DEL_THRES}; }

// 0 when pixel n (column x, row y) or one of its four neighbours is
// unsaturated, else -1.
int check_pixel(const unsigned char* buf, int64_t n, int64_t x, int64_t y) {
    if (in_range(buf[n])) return 0;
    if (x < base_width - 1 && in_range(buf[n + 1])) return 0;
    if (x > 0 && in_range(buf[n - 1])) return 0;
    if (y < base_height - 1 && in_range(buf[n + base_width])) return 0;
    if (y > 0 && in_range(buf[n - base_width])) return 0;
    return -1;
}

}  // namespace

// The other register table of qtx_gain_level: the default but for entry 0.
extern "C" const uint32_t gain_table_75[30] = {
    0x2111, 0x7637, 0x6637, 0x6537, 0x5537, 0x5437, 0x4437, 0x4436, 0x4336, 0x3336,
    0x3335, 0x3236, 0x3235, 0x2236, 0x2235, 0x2226, 0x2225, 0x2224, 0x2223, 0x1226,
    0x1225, 0x1224, 0x1223, 0x1214, 0x1213, 0x1212, 0x1204, 0x1211, 0x1202, 0x1201,
};

namespace callib {
uint32_t mean_restarts() { return s_restarts; }
}  // namespace callib

extern "C" void MeanDeinit(void) {
    fx_free(sum);
    fx_free(count);
    sum = nullptr;
    count = nullptr;
    s_cells = 0;
}

extern "C" int SetMeanParam(int* param, int* Coeff) {
    if (!param || !Coeff) {
        TXLOG(TX_LOG_DEBUG, "SetMeanParam input error!");
        return -1;
    }
    // Values that would divide by zero, overflow the 8-bit counts or the
    // 32-bit bound, or index past the gain table: refused before anything changes.
    const char* bad = nullptr;
    if (param[0] < 1 || param[0] > (kInt32Max - 255) / 255000) bad = "MEAN_COE";
    else if (param[4] < 1) bad = "COUNT_MIN";
    else if (param[3] > 254) bad = "COUNT_MAX";
    else if (!level_ok(param[8])) bad = "gain_default";
    if (bad) {
        TXLOG(TX_LOG_DEBUG, "SetMeanParam refused %s\n", bad);
        return -1;
    }
    MEAN_COE = param[0];
    MEAN_SIZE = param[1];
    DEL_THRES = param[2];
    COUNT_MAX = param[3];
    COUNT_MIN = param[4];
    masklength_gray = param[5];
    base_width = param[6];
    base_height = param[7];
    gain_default = param[8];
    threthold = param[9];
    base_on = param[10];
    base_type = param[11];
    for (int i = 0; i < kGainLevels; ++i) {
        const uint32_t c = static_cast<uint32_t>(Coeff[43 + i]);
        if (code_ok(c)) gain_table[i] = c;
        else TXLOG(TX_LOG_DEBUG, "SetMeanParam gain code %d = 0x%x refused, kept 0x%x\n", i, c, gain_table[i]);
    }
    MEAN_MINMAX = MEAN_COE * 255000;
    if (base_width < 1 || base_height < 1) {
        TXLOG(TX_LOG_DEBUG, "SetMeanParam has invalid param!");
        return -1;
    }
    if (base_on == 0) return 0;
    MeanDeinit();
    const auto n = static_cast<std::size_t>(pixels());
    sum = static_cast<int32_t*>(fx_calloc(n, sizeof(int32_t)));
    count = static_cast<uint8_t*>(fx_calloc(n, 1));
    if (!sum || !count) {
        MeanDeinit();
        TXLOG(TX_LOG_DEBUG, "SetMeanParam malloc failed");
        return -1;
    }
    s_cells = pixels();
    // count_point_max keeps its value until the next DataAdd: the cleared
    // counts already keep DataDeal from touching any pixel.
    ++s_restarts;
    return 0;
}

extern "C" int qtx_gain_level(unsigned int iGain20, unsigned int iGain2C, int type) {
    const uint32_t* table = type == 0 ? gain_table : gain_table_75;
    const uint32_t want = (((iGain20 >> 16) & 0xF) << 12) | (((iGain20 >> 8) & 0xF) << 8) |
                          (((iGain2C >> 8) & 0xF) << 4) | (iGain2C & 0xF);
    for (int i = 0; i < kGainLevels; ++i)
        if ((table[i] & 0xFFFFu) == want) return i;
    return -1;
}

extern "C" int DataAdd(unsigned char* buf, int gain_level) {
    if (!state_ok() || !buf || !level_ok(gain_level)) return -1;
    if (base_on == 0) return 0;
    if (COUNT_MAX < 11) return -2;
    const int64_t n = pixels();
    // Safe range of a sum by its count.
    int64_t hi[256], lo[256];
    for (int64_t c = 1; c < 256; ++c) {
        hi[c] = (int64_t{kInt32Max} - MEAN_MINMAX - COUNT_MAX) / c;
        lo[c] = (int64_t{MEAN_MINMAX} + COUNT_MAX - kInt32Max) / c;
    }
    // Forgetting.
    for (int64_t i = 0; i < n; ++i) {
        const int64_t c = count[i];
        if (c == 0) continue;
        if (sum[i] > hi[c] || sum[i] < lo[c]) return -2;
        if (c > COUNT_MAX) {
            sum[i] = clamp32(qdiv(int64_t{sum[i]} * (c - 1), c));
            count[i] = static_cast<uint8_t>(c - 1);
        }
    }
    // Re-centring keeps the learned background's mean near zero.
    int64_t offsets = 0, used = 0;
    for (int64_t i = 0; i < n; ++i)
        if (count[i]) {
            offsets += sum[i] / count[i];
            ++used;
        }
    if (used) {
        const int64_t m = offsets / used;
        for (int64_t i = 0; i < n; ++i) sum[i] = clamp32(sum[i] - m * count[i]);
    }
    int64_t grey = 0;
    for (int64_t i = 0; i < n; ++i) grey += buf[i];
    const int64_t mean = (MEAN_COE * grey + n / 2) / n;
    const int64_t fd = factor(gain_default), fc = factor(gain_level);
    // What a grey value adds depends only on the value: one table per frame.
    int32_t add[256];
    for (int64_t p = 0; p < 256; ++p)
        add[p] = static_cast<int32_t>(std::clamp<int64_t>((MEAN_COE * p - mean) * fd / fc, -MEAN_MINMAX, MEAN_MINMAX));
    int32_t top = 0;
    for (int64_t i = 0; i < n; ++i) {
        sum[i] = clamp32(int64_t{sum[i]} + add[buf[i]]);
        count[i] = static_cast<uint8_t>(count[i] + 1);
        top = std::max<int32_t>(top, count[i]);
    }
    count_point_max = top;
    return 0;
}

extern "C" int DataDeal(unsigned char* buf, unsigned char* maskzone, int gain_level) {
    if (!state_ok() || !buf || !level_ok(gain_level)) return -1;
    if (base_on == 0) return 0;
    if (count_point_max < COUNT_MIN) return -1;
    if ((base_type == 1 || base_type == 2) && !maskzone) return -1;
    const int64_t n = pixels();
    const int64_t fd = factor(gain_default), fc = factor(gain_level);
    const int64_t coe = MEAN_COE, half = MEAN_COE / 2;
    const int64_t bright = 255 - 10 * int64_t{DEL_THRES};
    for (int64_t i = 0, x = 0, y = 0; i < n; ++i, x = x + 1 == base_width ? (++y, 0) : x + 1) {
        const int64_t p = buf[i], c = count[i];
        int64_t v;
        switch (base_type) {
            case 0: {
                if (c < COUNT_MIN || check_pixel(buf, i, x, y) != 0) continue;
                const int64_t w = p > bright ? (255 - p) * 10 / DEL_THRES : 100;
                const int64_t m = sum[i] / c;
                const int64_t b = fc == fd ? m : qdiv(m * fc, fd);
                v = qdiv(coe * p - (w == 100 ? b : qdiv(b * w, 100)) + half, coe);
                break;
            }
            case 1: {
                if (c < COUNT_MIN) continue;
                const int64_t w = maskzone[i] == 255 && p > bright ? (255 - p) * 10 / DEL_THRES : 100;
                if (check_pixel(buf, i, x, y) != 0 || p < DEL_THRES) continue;
                // Both ratios are whole quotients: the background goes whole
                // (or a whole multiple) or not at all, so a frame at a gain
                // below the reference, or a bright masked pixel, keeps its value.
                const int64_t m = sum[i] / c;
                v = qdiv(coe * p + half - m * (fc / fd) * (w / 100), coe);
                break;
            }
            case 2: {
                if (maskzone[i] == 255 || c < COUNT_MIN || p > 255 - int64_t{DEL_THRES}) continue;
                const int64_t m = sum[i] / c;
                v = qdiv(coe * p + half - (fc == fd ? m : qdiv(m * fc, fd)), coe);
                break;
            }
            default: return 0;
        }
        buf[i] = clamp_grey(v);
    }
    return 0;
}

extern "C" int Refejudge(int, int* enable_flag) {
    const int32_t blk_col = masklength_gray > 0 ? base_width / masklength_gray : 0;
    const int32_t blk_row = masklength_gray > 0 ? base_height / masklength_gray : 0;
    if (!state_ok() || blk_row < 1 || blk_col < 1 || !enable_flag) {
        // Only whether the buffers exist: their addresses stay out of the log.
        TXLOG(TX_LOG_DEBUG,
              "Refejudge has invalid input base_width : %d base_height : %d sum : %d count : %d blk_row : %d "
              "blk_col : %d",
              base_width, base_height, sum ? 1 : 0, count ? 1 : 0, blk_row, blk_col);
        return -1;
    }
    if (count_point_max < COUNT_MIN) {
        *enable_flag = -1;
        return 0;
    }
    if (base_on == 0) return 0;
    const int64_t blocks = int64_t{blk_row} * blk_col;
    auto* means = static_cast<int64_t*>(fx_malloc(static_cast<std::size_t>(blocks) * sizeof(int64_t)));
    if (!means) return -1;
    const int64_t side = masklength_gray, area = side * side;
    int64_t all = 0;
    for (int64_t k = 0; k < blocks; ++k) {
        const int64_t r0 = k / blk_col * side, c0 = k % blk_col * side;
        int64_t s = 0;
        for (int64_t y = r0; y < r0 + side; ++y)
            for (int64_t x = c0; x < c0 + side; ++x) {
                const int64_t i = y * base_width + x;
                const int64_t c = count[i];
                s += c > 0 ? clamp_grey(((sum[i] + c / 2) / c + MEAN_COE / 2) / MEAN_COE + 128) : 255;
            }
        means[k] = s / area;
        all += means[k];
    }
    const int64_t a = all / blocks;
    int32_t out = 0;
    for (int64_t k = 0; k < blocks; ++k) out += (means[k] - a > threthold || a - means[k] > threthold) ? 1 : 0;
    fx_free(means);
    *enable_flag = out;
    return 0;
}

extern "C" int DataOut(int* buf_sum, unsigned char* countbuf, int gain_level) {
    if (!buffers_ok() || !buf_sum || !countbuf) return -1;
    if (base_on == 0) return 0;
    if (gain_level != gain_default) return -1;
    const int64_t n = pixels(), half = MEAN_COE / 2;
    std::memcpy(countbuf, count, static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        buf_sum[i] = static_cast<int32_t>(sum[i] >= 0 ? (sum[i] + half) / MEAN_COE : (sum[i] - half) / MEAN_COE);
    return 0;
}

extern "C" int DataRefe(unsigned char* buf, unsigned char* countbuf, int gain_level) {
    if (!state_ok() || !buf || !countbuf || !level_ok(gain_level)) return -1;
    if (count_point_max < COUNT_MIN) return -1;
    if (base_on == 0) return 0;
    const int64_t n = pixels();
    int64_t total = 0, used = 0;
    for (int64_t i = 0; i < n; ++i)
        if (const int64_t c = count[i]) {
            total += (sum[i] + c / 2) / c;
            ++used;
        }
    const int64_t M = used ? (total + used / 2) / used : 0;
    const int64_t fd = factor(gain_default), fc = factor(gain_level);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t c = count[i];
        if (c == 0) {
            buf[i] = 255;
            continue;
        }
        const int64_t m = (sum[i] + c / 2) / c;
        buf[i] = clamp_grey(((m - M) * fc / fd + M + MEAN_COE / 2) / MEAN_COE + 128);
    }
    std::memcpy(countbuf, count, static_cast<std::size_t>(n));
    return 0;
}

extern "C" int DataInit(unsigned char* buf, unsigned char* countbuf, int gain_level) {
    if (!buf || !countbuf || !level_ok(gain_level)) return -1;
    gain_default = gain_level;
    count_point_max = 0;
    if (!sum || !count) {
        MeanDeinit();
        return -1;
    }
    // The buffers must be those of the current size.
    if (base_width < 1 || base_height < 1 || pixels() != s_cells) return -1;
    const int64_t n = pixels();
    std::memcpy(count, countbuf, static_cast<std::size_t>(n));
    int32_t top = 0;
    for (int64_t i = 0; i < n; ++i) {
        sum[i] = clamp32(int64_t{count[i]} * buf[i] * MEAN_COE);
        top = std::max<int32_t>(top, count[i]);
    }
    count_point_max = top;
    return 0;
}
