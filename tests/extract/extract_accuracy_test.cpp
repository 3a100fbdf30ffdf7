// Accuracy of the extraction on generated fingers: recall and precision of
// the minutiae (within 8 pixels and 30 degrees) and of the cores and deltas,
// per image size and noise level. The table is printed; the bands asserted
// are those the extraction must keep.
#include <gtest/gtest.h>

#include <cstdio>

#include "extract_truth.h"

namespace {

struct Level {
    int size;
    double noise;
};

xtest::Score run_level(const Level& lv, int fingers, xtest::Score* singular) {
    xtest::Score total;
    for (int f = 0; f < fingers; ++f) {
        auto p = xtest::press(1000 + uint64_t(f), 1, lv.size, lv.noise);
        if (!p) continue;
        xtest::Container c;
        if (xtest::extract(p->imp.image, c.c) != 0) continue;
        total += xtest::score_minutiae(p->imp, c.c->minutiae, 10);
        if (singular) *singular += xtest::score_singular(p->imp, *c.c, 10);
    }
    return total;
}

TEST(ExtractAccuracy, TableAcrossSizesAndNoise) {
    const Level levels[] = {{160, 0}, {160, 8}, {160, 16}, {160, 24}, {96, 0}, {96, 8}, {96, 16}, {96, 24}};
    std::printf("size noise  truth found recall precision | singular truth found recall precision\n");
    for (const Level& lv : levels) {
        xtest::Score sp;
        const xtest::Score s = run_level(lv, 12, &sp);
        std::printf("%4d %5.0f  %5d %5d %6.2f %9.2f | %14d %5d %6.2f %9.2f\n", lv.size, lv.noise, s.truth, s.found,
                    s.recall(), s.precision(), sp.truth, sp.found, sp.recall(), sp.precision());
        // Bands below today's figures (0.84 and 0.81 on clean 160 x 160
        // frames): a fault in any stage drops far below them.
        EXPECT_GE(s.recall(), lv.size == 160 ? 0.78 : 0.7) << lv.size << " " << lv.noise;
        EXPECT_GE(s.precision(), 0.72) << lv.size << " " << lv.noise;
        EXPECT_GE(sp.recall(), 0.8) << lv.size << " " << lv.noise;
        EXPECT_GE(sp.precision(), 0.9) << lv.size << " " << lv.noise;
    }
}

}  // namespace
