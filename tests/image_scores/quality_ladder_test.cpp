// The quality figure on generated presses made steadily worse: more sensor
// noise, drier skin, the finger placed further off the sensor. The measure
// is bal_image_quality's quality (1..100): it never rises along a ladder and
// ends clearly lower; off-centre placement also shrinks the area at every step.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bal_quality.h"
#include "score_images.h"

namespace {

struct Figures {
    uint8_t quality;
    uint32_t area;
};

Figures figures(uint64_t finger, const std::function<void(fxfinger::ImpressionParams&)>& tweak) {
    const stest::Frame f = stest::press(finger, 2, 160, 160, tweak);
    Figures out{0, 0};
    uint8_t condition = 0;
    EXPECT_EQ(bal_image_quality(f.px.data(), 160, 160, &out.quality, &out.area, &condition), 0u);
    return out;
}

TEST(QualityLadder, QualityFallsAsPressesGetWorse) {
    struct Ladder {
        std::string name;
        std::vector<double> steps;
        std::function<void(fxfinger::ImpressionParams&, double)> apply;
        bool area_falls;
    };
    const std::vector<Ladder> ladders = {
        {"noise", {0, 16, 32, 48, 64}, [](fxfinger::ImpressionParams& p, double v) { p.noise_grey = v; }, false},
        {"dryness",
         {0, -0.25, -0.5, -0.75, -1},
         [](fxfinger::ImpressionParams& p, double v) {
             p.moisture = v;
             p.noise_grey = 4;
         },
         false},
        {"placement off the sensor",
         {0, 30, 60, 90, 120},
         [](fxfinger::ImpressionParams& p, double v) { p.centre_x += v; },
         true},
    };
    for (uint64_t finger : {23u, 29u, 41u})
        for (const auto& l : ladders) {
            std::vector<Figures> seen;
            for (double v : l.steps)
                seen.push_back(figures(finger, [&](fxfinger::ImpressionParams& p) { l.apply(p, v); }));
            const std::string what = l.name + ", finger " + std::to_string(finger);
            for (std::size_t k = 1; k < seen.size(); ++k) {
                EXPECT_LE(seen[k].quality, seen[k - 1].quality) << what << " step " << k;
                if (l.area_falls) {
                    EXPECT_LT(seen[k].area, seen[k - 1].area) << what << " step " << k;
                }
            }
            EXPECT_LE(seen.back().quality + 5, seen.front().quality) << what;
        }
}

}  // namespace
