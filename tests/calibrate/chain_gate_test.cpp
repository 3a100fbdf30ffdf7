// The chain check's enrolment gate: an image the adapter's quality judgement
// refuses is left out of the enrolment, a finger left with none is not enrolled
// (its genuine probes are rejects, no impostor trial runs against it), and
// images the judgement takes reach the enrolment unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "calibrate.h"

namespace {

using namespace calibrate;

const Target& target(const char* name) {
    static const std::vector<Target> all = targets();
    for (const Target& t : all)
        if (std::strcmp(t.name, name) == 0) return t;
    ADD_FAILURE() << "no target " << name;
    return all.front();
}

// Three generated fingers at 96x96: two enrolment images, then three probes.
std::vector<std::vector<Grey>> fingers() {
    std::vector<std::vector<Grey>> out;
    for (uint64_t f = 0; f < 3; ++f) out.push_back(generated_presses(7000 + f, 0, 5, 96, 96, {}));
    return out;
}

struct Trials {
    std::vector<int> gen, imp;
    EnrolGate gate;
};

Trials run(const std::vector<std::vector<Grey>>& f, bool gated) {
    const Target& tg = target("zyn_square_xs");
    Worker w(tg.algorithm);
    Trials t;
    chain_trials(w, f, 2, t.gen, t.imp, 1, tg.algorithm, gated ? &t.gate : nullptr);
    return t;
}

class ChainGate : public ::testing::Test {
  protected:
    void SetUp() override { use_adapter_frames(true); }
    void TearDown() override { use_adapter_frames(false); }
};

TEST_F(ChainGate, TakenImagesEnrolAsWithoutTheGate) {
    const auto f = fingers();
    const Trials gated = run(f, true), plain = run(f, false);
    EXPECT_EQ(gated.gate.images, 6u);
    EXPECT_EQ(gated.gate.refused, 0u);
    EXPECT_EQ(gated.gate.fingers, 3u);
    EXPECT_EQ(gated.gate.unenrolled, 0u);
    EXPECT_EQ(gated.gen, plain.gen);
    EXPECT_EQ(gated.imp, plain.imp);
    EXPECT_EQ(plain.gate.images, 0u);  // no gate, nothing judged
}

TEST_F(ChainGate, RefusedImagesAreLeftOutAndAnEmptyFingerIsNotEnrolled) {
    auto f = fingers();
    const Trials before = run(f, true);
    // An empty sensor: no ridges, nothing covered.
    Grey empty = f[0][0];
    std::fill(empty.px.begin(), empty.px.end(), uint8_t(255));
    f[1][1] = empty;  // one of finger 1's two enrolment images
    f[2][0] = f[2][1] = empty;  // both of finger 2's
    const Trials t = run(f, true);
    EXPECT_EQ(t.gate.images, 6u);
    EXPECT_EQ(t.gate.refused, 3u);
    EXPECT_EQ(t.gate.fingers, 3u);
    EXPECT_EQ(t.gate.unenrolled, 1u);
    // Every genuine probe is a trial; finger 2's are rejects below every level.
    ASSERT_EQ(t.gen.size(), 9u);
    for (size_t p = 6; p < 9; ++p) EXPECT_LT(t.gen[p], 0) << p;
    // Fingers 0 and 1 against the other fingers' six probes each; none against finger 2.
    EXPECT_EQ(t.imp.size(), 12u);
    EXPECT_EQ(before.imp.size(), 18u);
    // Finger 0's enrolment is untouched.
    for (size_t p = 0; p < 3; ++p) EXPECT_EQ(t.gen[p], before.gen[p]) << p;
    // Finger 1 enrolled from its one taken image: as if it had been offered alone.
    auto alone = fingers();
    alone[1].erase(alone[1].begin() + 1);
    alone[1].insert(alone[1].begin() + 1, Grey{});  // no image in its place
    const Trials one = run(alone, true);
    for (size_t p = 3; p < 6; ++p) EXPECT_EQ(t.gen[p], one.gen[p]) << p;
}

}  // namespace
