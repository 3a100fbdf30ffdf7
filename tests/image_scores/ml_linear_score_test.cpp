// The score model on small hand-worked models: clamps, the signed linear
// term, the unsigned quadratic term, the weight sum per mode and the output
// clamp, including models whose products leave 64 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qv_ml.h"

namespace {

constexpr uint32_t q16(uint32_t v) { return v << 16; }

// mean 50, scale 10, clamped to 0..100.
qv_ml_feature_model_t rec(int16_t w1, int16_t w2) { return {0, 100, q16(50), q16(10), w1, w2}; }

TEST(ModelScore, HandWorkedScores) {
    struct Case {
        std::string name;
        std::vector<qv_ml_feature_model_t> model;
        std::vector<uint16_t> f;
        bool quadratic;
        uint32_t mode;
        uint16_t want;
    };
    const std::vector<Case> cases = {
        {"one sd above", {rec(1000, 0)}, {60}, false, 2, 8192},
        {"one sd below is negated", {rec(1000, 0)}, {40}, false, 2, 0},
        {"half sd above", {rec(1000, 0)}, {55}, false, 2, 6144},
        {"raised to min then lowered to max", {rec(1000, 0)}, {200}, false, 2, 24576},
        {"mode 1 widens eightfold", {rec(1000, 0)}, {55}, false, 1, 4096 + 8 * 2048},
        {"mode 0 keeps the weight's sign", {rec(-1000, 0)}, {55}, false, 0, 6144},
        {"mode 2 sums magnitudes", {rec(-1000, 0)}, {55}, false, 2, 2048},
        {"linear model ignores w2", {rec(1000, 30000)}, {55}, false, 2, 6144},
        {"quadratic term is never negated", {rec(0, 1000)}, {40}, true, 2, 8192},
        {"quadratic half sd", {rec(0, 1000)}, {45}, true, 2, 5120},
        {"both terms", {rec(1000, 1000)}, {40}, true, 2, 4096},
        // A feature on its mean adds nothing to the sum but its weight counts, and
        // so does the weight of a feature whose scale is 0.
        {"weights of silent features count",
         {rec(1000, 0), rec(3000, 0), {0, 100, q16(50), 0, 4000, 0}},
         {55, 50, 99},
         false,
         2,
         4352},
        {"empty vector", {}, {}, false, 1, 4096},
        // w2 x d^2 / scale^2 leaves 64 bits: the score saturates instead of wrapping.
        {"tiny scale above", {{0, 65535, 0, 1, 32767, 32767}}, {65535}, true, 1, 65535},
        {"tiny scale below", {{0, 65535, q16(65535), 1, 32767, -32768}}, {0}, true, 1, 0},
        {"zero weight sum", {{0, 100, q16(50), q16(10), 0, 0}}, {90}, true, 1, 4096},
    };
    for (const auto& c : cases) {
        const auto* m = c.model.empty() ? nullptr : c.model.data();
        static const qv_ml_feature_model_t none{};
        if (m == nullptr) m = &none;
        const uint16_t got = c.quadratic
                                 ? qv_ml_predict_linear_score(c.f.data(), nullptr, m, uint8_t(c.model.size()), c.mode)
                                 : qv_ml_predict_linear_score(c.f.data(), m, nullptr, uint8_t(c.model.size()), c.mode);
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(ModelScore, ExactlyOneModelMustBeGiven) {
    const qv_ml_feature_model_t m = rec(1000, 0);
    const uint16_t f = 60;
    EXPECT_EQ(qv_ml_predict_linear_score(&f, nullptr, nullptr, 1, 2), 0);
    EXPECT_EQ(qv_ml_predict_linear_score(&f, &m, &m, 1, 2), 0);
    EXPECT_EQ(qv_ml_predict_linear_score(&f, &m, nullptr, 1, 2), 8192);
}

}  // namespace
