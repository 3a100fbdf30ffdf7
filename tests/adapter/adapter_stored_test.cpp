// Stored templates that the matcher cannot read, and size budgets that
// cannot hold one subtemplate: refused where they enter, so that they never
// stand in for a finger or lock out the slots beside them.
#include <string>

#include "adapter_rig.h"
#include "fx_reader.h"
#include "fxtest.h"

namespace {

using adtest::Frame;

constexpr int kRows = 80, kCols = 64;

struct Stored : ::testing::Test {
    std::vector<uint8_t> packed = std::vector<uint8_t>(adtest::kFeatureBytes);
    adtest::Verifying enrolled;
    void SetUp() override {
        adtest::Settings s;
        s.algi_num = 7;
        s.algi_fast_num = 7;
        ASSERT_EQ(0, adtest::init(kRows, kCols, s));
        enrolled = adtest::enrol_verifying(5, 0, kRows, kCols, 9, packed);
        ASSERT_NE(adtest::kNoPress, enrolled.press) << "finger " << enrolled.finger;
    }
    uint32_t body_size() const {
        fx::Reader r(packed.data(), 4);
        return r.be32();
    }
    // The first `body` bytes of the good template behind a header that says so.
    std::vector<uint8_t> cut(uint32_t body) const {
        std::vector<uint8_t> b(packed.begin(), packed.begin() + 8 + body);
        fx::put_be32(b.data(), body);
        return b;
    }
};

TEST_F(Stored, DamagedTemplateIsRefusedAndTheOtherSlotsStillIdentify) {
    const uint32_t n = body_size();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"first 16 bytes", cut(16)},
        {"first byte", cut(1)},
        {"first half", cut(n / 2)},
        {"all but the last byte", cut(n - 1)},
    };
    Frame f = adtest::press(enrolled.finger, enrolled.press, kRows, kCols);
    for (Case& c : cases) {
        fxtest::LogCapture log;
        ASSERT_EQ(0, TXALGADPATER_UnPack(1, packed.data()));
        EXPECT_EQ(-1, TXALGADPATER_UnPack(1, c.bytes.data())) << c.name;
        EXPECT_TRUE(log.contains("cannot be read")) << c.name;
        // Both listed, in either order: the finger is found at its place in
        // the list, and the left-out slot is named in the log.
        for (auto [list, at] : {std::pair{std::vector<int>{1, 0}, 1}, std::pair{std::vector<int>{0, 1}, 0}}) {
            log.clear();
            int similarity = -7;
            EXPECT_EQ(at, TXALGADPATER_VerifyExpand(list.data(), 2, int(f.size()), f.data(), &similarity, 0)) << c.name;
            EXPECT_EQ(100, similarity) << c.name;
            EXPECT_TRUE(log.contains("slot 1 at position " + std::to_string(1 - at) + " is empty")) << c.name;
        }
        int list[1] = {1}, similarity = -7;
        EXPECT_EQ(-1, TXALGADPATER_VerifyExpand(list, 1, int(f.size()), f.data(), &similarity, 0)) << c.name;
        EXPECT_EQ(0, similarity);
    }
    // The good bytes go back in and match.
    ASSERT_EQ(0, TXALGADPATER_UnPack(1, packed.data()));
    EXPECT_EQ(100, TXALGADPATER_IdentifyImage(f.data(), int(f.size()), 1));
}

// The slot an identification matched through a list with a gap is the one a
// template update may touch.
TEST_F(Stored, MatchThroughAGapRemembersTheMatchedSlot) {
    Frame f = adtest::press(enrolled.finger, enrolled.press, kRows, kCols);
    int list[3] = {4, 2, 0}, similarity = 0;
    ASSERT_EQ(2, TXALGADPATER_VerifyExpand(list, 3, int(f.size()), f.data(), &similarity, 0));
    ASSERT_EQ(100, similarity);
    EXPECT_EQ(-1, TXALGADPATER_IdentifyUpdateTemp(4));
    EXPECT_EQ(0, TXALGADPATER_IdentifyUpdateTemp(0));
}

}  // namespace

namespace {

// max_template_size 100 or 1000 leaves no room for a subtemplate of this
// finger: the enrolment still reaches 100, and FinishEnroll refuses it with a
// log line, leaving the slot and the buffer as they were.
TEST(TemplateBudget, BudgetWithoutRoomForASubtemplateIsRefused) {
    for (int budget : {100, 1000}) {
        adtest::Settings s;
        s.algi_num = 7;
        s.algi_fast_num = 7;
        s.max_template_size = budget;
        ASSERT_EQ(0, adtest::init(kRows, kCols, s));
        ASSERT_EQ(100, adtest::enrol(5, kRows, kCols)) << budget;
        fxtest::LogCapture log;
        std::vector<uint8_t> out(adtest::kFeatureBytes, 0xEE);
        EXPECT_EQ(-1, TXALGADPATER_FinishEnroll(out.data(), int(out.size()), 0)) << budget;
        EXPECT_TRUE(log.contains("holds no subtemplate within max_template_size " + std::to_string(budget)));
        EXPECT_EQ(std::vector<uint8_t>(adtest::kFeatureBytes, 0xEE), out);
        Frame f = adtest::press(5, 100, kRows, kCols);
        EXPECT_EQ(-1, TXALGADPATER_IdentifyImage(f.data(), int(f.size()), 0)) << "slot 0 stays empty";
    }
}

}  // namespace
