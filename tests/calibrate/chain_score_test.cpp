// The calibration builds its tables on its own reading of the chain's scores:
// on the same feature vectors and per-template scores it must land where the
// library's chain does, or the tables bound a different score.
#include "chain_score.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qv_ml.h"
#include "qv_multitemplate_verify.h"
#include "qv_verifier_tables.h"

using calibrate::kLevels;
using calibrate::kRows;
using calibrate::Table;

namespace {

Table table_of(const qv_verifier_thresholds_t& t) {
    Table out{};
    for (int r = 0; r < kRows; ++r)
        for (int l = 0; l < kLevels; ++l) out[size_t(r)][size_t(l)] = t[r][l];
    return out;
}

std::vector<uint16_t> random_features(std::mt19937& rng, int n) {
    std::vector<uint16_t> v(static_cast<size_t>(n));
    std::uniform_int_distribution<int> wide(0, 65535), narrow(0, 600);
    for (auto& x : v) x = uint16_t(rng() % 4 == 0 ? wide(rng) : narrow(rng));
    return v;
}

}  // namespace

// The model score the fit reads, clamped, is the verifier's score, for the
// built-in models and for the fit's extreme shapes: a spread down to scale 1,
// the offset record clamped to one value far from its mean.
TEST(CalibrateChainScore, ModelScoreBeforeItsClampIsTheLibrarysScore) {
    std::mt19937 rng(11);
    struct Model {
        std::vector<qv_ml_feature_model_t> recs;
        bool quadratic;
    };
    std::vector<Model> models = {
        {{ehm_square_m_feature_models_square, ehm_square_m_feature_models_square + 30}, true},
        {{ehm_square_m_feature_models_square, ehm_square_m_feature_models_square + 30}, false},
        {{zyn_feature_model_square_m, zyn_feature_model_square_m + 57}, false},
    };
    for (int quadratic = 0; quadratic < 2; ++quadratic) {
        Model spread{std::vector<qv_ml_feature_model_t>(30), quadratic == 1};
        for (size_t i = 0; i < spread.recs.size(); ++i)
            spread.recs[i] = {0, 65535, uint32_t(rng() % 600) << 16, i % 3 == 0 ? 1u : uint32_t(1 + rng() % 4096),
                              int16_t(int(rng() % 65535) - 32767), int16_t(int(rng() % 65535) - 32767)};
        spread.recs[7] = {65535, 65535, 1u, 65536, 8192, 0};  // the offset record
        models.push_back(spread);
    }
    for (const Model& m : models) {
        const int n = int(m.recs.size());
        for (int k = 0; k < 400; ++k) {
            const std::vector<uint16_t> f = random_features(rng, n);
            const int64_t raw = calibrate::raw_score(f.data(), m.recs.data(), n, m.quadratic);
            const uint16_t lib = qv_ml_predict_linear_score(f.data(), m.quadratic ? nullptr : m.recs.data(),
                                                            m.quadratic ? m.recs.data() : nullptr, uint8_t(n), 1);
            ASSERT_EQ(std::clamp<int64_t>(raw, 0, 65535), lib) << "model of " << n << (m.quadratic ? " quadratic" : "");
        }
    }
    // Far past the clamp the score saturates rather than wraps: a feature
    // record of scale 1 at the far end of its range pulls it to one side.
    std::vector<qv_ml_feature_model_t> one(30, qv_ml_feature_model_t{0, 65535, 0, 0, 0, 0});
    one[0] = {0, 65535, 0, 1, 32767, 32767};
    one[1] = {0, 65535, 0, 0, 1, 1};
    std::vector<uint16_t> far(30, 0);
    far[0] = 65535;
    EXPECT_GT(calibrate::raw_score(far.data(), one.data(), 30, true), int64_t(1) << 60);
    one[0].w1 = one[0].w2 = -32767;
    EXPECT_LT(calibrate::raw_score(far.data(), one.data(), 30, true), -(int64_t(1) << 60));
}

// A multitemplate's per-template scores through the calibration's best two and
// level score, and through the chain's top list and level score, on the
// built-in tables, across the sizes where the weighing and the rows change.
TEST(CalibrateChainScore, CombinedAndLevelScoresAreTheChains) {
    std::mt19937 rng(5);
    const qv_verifier_thresholds_t* tables[] = {&ehm_thresholds_square_m, &ehm_thresholds_rectangular_s,
                                                &ehm_thresholds_square_xxs};
    for (const qv_verifier_thresholds_t* lib_table : tables) {
        const Table table = table_of(*lib_table);
        for (int n : {1, 2, 3, 4, 7, 8, 12, 16, 31, 32, 35, 36, 50, 63, 64, 80}) {
            for (int k = 0; k < 200; ++k) {
                const int top = (*lib_table)[6][27] + 2000;
                std::uniform_int_distribution<int> score(0, std::min(65535, top));
                int best = 0, second = 0;
                uint16_t list[QV_MTM_TOP_LIST] = {};
                for (int i = 0; i < n; ++i) {
                    const int v = k % 10 == 0 && i > 0 ? best : score(rng);  // ties too
                    calibrate::top_two(v, best, second);
                    qv::mtmv::top_list_insert(list, uint16_t(v));
                }
                const int c = calibrate::combined(best, second, n);
                ASSERT_EQ(c, qv::mtmv::combined_score(list, uint32_t(n))) << "n " << n;
                ASSERT_EQ(calibrate::level_score(table, n, c), qv::mtmv::level_score(uint16_t(c), uint32_t(n), lib_table))
                    << "n " << n << ", combined " << c;
            }
        }
    }
}

// The fit reads the best two's weighing on unclamped signed scores too: there
// it lies between the two, nearer the best, as on the chain's scores.
TEST(CalibrateChainScore, CombinedKeepsSignedScores) {
    EXPECT_EQ(calibrate::combined(-1000000, -1000000, 8), -1000000);
    EXPECT_EQ(calibrate::combined(-300, 900, 1), -300);
    EXPECT_EQ(calibrate::combined(5, 7, 0), 0);
    for (int n : {2, 8, 35, 64}) {
        const int c = calibrate::combined(-2000, -4000, n);
        EXPECT_LT(c, -2000) << "n " << n;
        EXPECT_GT(c, -3000) << "n " << n;
    }
}
