// The score model's evaluation: a weighted sum of each feature's standardised
// deviation (and, in quadratic models, its square) over the sum of weights.
//
// The intermediate products are held in 128 bits and the sums saturate at
// the 64-bit range, so a model with a tiny scale gives an extreme but defined
// score instead of a wrapped one.
#include <algorithm>
#include <cstdint>

#include "qv_ml.h"
#include "qv_ml_int.h"

static_assert(sizeof(qv_ml_feature_model_t) == 16, "25 records make the 400-byte model arrays");

namespace {

using i128 = __int128;

constexpr int64_t kNeutral = 4096;

int64_t saturate64(i128 v) {
    if (v > i128(INT64_MAX)) return INT64_MAX;
    if (v < i128(INT64_MIN)) return INT64_MIN;
    return int64_t(v);
}

int32_t weight(int16_t w, uint32_t mode) { return mode == 0 ? int32_t(w) : (w < 0 ? -int32_t(w) : int32_t(w)); }

}  // namespace

namespace qv {

int64_t unclamped_model_score(const uint16_t* features, const qv_ml_feature_model_t* model, bool quadratic, uint8_t n,
                              uint32_t mode) {
    int64_t sum = 0;
    int32_t weights = 0;
    for (uint8_t i = 0; i < n; ++i) {
        const qv_ml_feature_model_t& m = model[i];
        uint16_t v = features[i];
        if (v < m.min) v = m.min;
        if (v > m.max) v = m.max;
        const uint32_t x = uint32_t(v) << 16;
        const bool below = x < m.mean;
        const uint32_t d = below ? m.mean - x : x - m.mean;
        if (m.scale != 0) {
            const i128 t = i128(m.w1) * d / m.scale;
            sum = saturate64(i128(sum) + (below ? -t : t));
        }
        weights += weight(m.w1, mode);
        if (!quadratic) continue;
        if (m.scale != 0) {
            const uint64_t q = uint64_t(d) * d / m.scale;
            sum = saturate64(i128(sum) + i128(m.w2) * q / m.scale);
        }
        weights += weight(m.w2, mode);
    }
    const int32_t divisor = (mode == 0 || mode == 2) ? weights : weights / 8;
    const int64_t deviation = divisor == 0 ? 0 : saturate64(i128(sum) * kNeutral / divisor);
    return saturate64(i128(deviation) + kNeutral);
}

uint16_t predict_score(const uint16_t* features, const qv_ml_feature_model_t* model, bool quadratic, uint8_t n,
                       uint32_t mode) {
    return uint16_t(std::clamp<int64_t>(unclamped_model_score(features, model, quadratic, n, mode), 0, 65535));
}

}  // namespace qv

extern "C" uint16_t qv_ml_predict_linear_score(const uint16_t* features, const qv_ml_feature_model_t* linear,
                                               const qv_ml_feature_model_t* quadratic, uint8_t n, uint32_t mode) {
    if ((linear == nullptr) == (quadratic == nullptr)) return 0;
    if (features == nullptr && n > 0) return 0;
    return qv::predict_score(features, linear != nullptr ? linear : quadratic, quadratic != nullptr, n, mode);
}
