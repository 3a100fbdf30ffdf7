// Five generated fingers enrolled into five slots at each geometry: for a
// new press of each finger that its own slot accepts (at the smallest
// windows some fingers verify on none and are left out), identification
// among the five agrees with the slots one by one (so with score tables
// that refuse impostors it finds the finger's own slot), and a template
// update follows only a match, on the matched slot.
#include <algorithm>

#include "adapter_rig.h"
#include "geometries.h"

namespace {

using adtest::Frame;

class FiveFingers : public ::testing::TestWithParam<adtest::Geometry> {
protected:
    void SetUp() override {
        const adtest::Geometry g = GetParam();
        adtest::Settings s;
        s.algi_num = g.algi;
        s.algi_fast_num = g.algi_fast;
        ASSERT_EQ(0, adtest::init(g.rows, g.cols, s));
        std::vector<uint8_t> packed(adtest::kFeatureBytes);
        for (int slot = 0; slot < 5; ++slot) {
            ASSERT_EQ(100, adtest::enrol(finger(slot), g.rows, g.cols)) << slot;
            ASSERT_EQ(0, TXALGADPATER_FinishEnroll(packed.data(), int(packed.size()), slot));
        }
    }
    static uint64_t finger(int slot) { return 11 + uint64_t(slot) * 7; }
    static Frame probe(uint64_t who, uint64_t k) {
        const adtest::Geometry g = GetParam();
        return adtest::press(who, k, g.rows, g.cols);
    }
    // The call's result and the similarity, against the listed slots.
    static std::pair<int, int> identify(const Frame& frame, std::vector<int> slots) {
        Frame f = frame;
        int similarity = -1;
        const int ret =
            TXALGADPATER_VerifyExpand(slots.data(), int(slots.size()), int(f.size()), f.data(), &similarity, 0);
        return {ret, similarity};
    }
};

TEST_P(FiveFingers, IdentificationAgreesWithTheSlotsOneByOne) {
    int verifying = 0;
    for (int own = 0; own < 5; ++own) {
        const adtest::Geometry g = GetParam();
        const uint64_t k = adtest::accepted_press(finger(own), own, g.rows, g.cols, 3);
        if (k == adtest::kNoPress) continue;  // a finger the smallest windows never verify
        ++verifying;
        const Frame f = probe(finger(own), k);
        std::vector<int> accepting;
        for (int slot = 0; slot < 5; ++slot) {
            const auto [ret, similarity] = identify(f, {slot});
            ASSERT_EQ(0, ret);
            if (similarity == 100) accepting.push_back(slot);
        }
        EXPECT_NE(accepting.end(), std::find(accepting.begin(), accepting.end(), own)) << "finger of slot " << own;
        const auto [position, similarity] = identify(f, {0, 1, 2, 3, 4});
        EXPECT_EQ(100, similarity);
        EXPECT_NE(accepting.end(), std::find(accepting.begin(), accepting.end(), position)) << position;
        if (accepting.size() == 1) {
            EXPECT_EQ(own, position);
        }
        // Listed in another order, the position follows the list.
        const auto [turned, similarity2] = identify(f, {4, 3, 2, 1, 0});
        EXPECT_EQ(100, similarity2);
        if (accepting.size() == 1) {
            EXPECT_EQ(4 - own, turned);
        }
    }
    EXPECT_GE(verifying, 1);
    RecordProperty("verifying_fingers", verifying);
}

TEST_P(FiveFingers, UpdateFollowsOnlyAMatchOnTheMatchedSlot) {
    EXPECT_EQ(-1, TXALGADPATER_IdentifyUpdateTemp(2));  // nothing identified yet
    // Slot 2, or the next whose finger verifies.
    const adtest::Geometry g = GetParam();
    int slot = -1;
    uint64_t k = adtest::kNoPress;
    for (int s : {2, 3, 4, 0, 1}) {
        k = adtest::accepted_press(finger(s), s, g.rows, g.cols, 4);
        if (k != adtest::kNoPress) {
            slot = s;
            break;
        }
    }
    ASSERT_NE(-1, slot);
    const Frame f = probe(finger(slot), k);
    ASSERT_EQ(std::make_pair(0, 100), identify(f, {slot}));
    EXPECT_EQ(-1, TXALGADPATER_IdentifyUpdateTemp(slot == 1 ? 0 : 1));  // not the matched slot
    EXPECT_EQ(0, TXALGADPATER_IdentifyUpdateTemp(slot));
    EXPECT_EQ(-1, TXALGADPATER_IdentifyUpdateTemp(slot));  // the match is used up

    // A failed identification (a frame shorter than the format) after a
    // match leaves nothing to update from.
    ASSERT_EQ(std::make_pair(0, 100), identify(f, {slot}));
    Frame shorter = f;
    int similarity = -1, list[1] = {slot};
    EXPECT_EQ(-1, TXALGADPATER_VerifyExpand(list, 1, int(shorter.size()) - 1, shorter.data(), &similarity, 0));
    EXPECT_EQ(0, similarity);
    EXPECT_EQ(-1, TXALGADPATER_IdentifyUpdateTemp(slot));

    // The updated template still knows its finger.
    EXPECT_EQ(std::make_pair(0, 100), identify(f, {slot}));
}

INSTANTIATE_TEST_SUITE_P(Geometries, FiveFingers, ::testing::ValuesIn(adtest::kGeometries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
