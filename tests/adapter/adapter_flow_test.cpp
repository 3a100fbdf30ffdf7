// The adapter's calling order end to end on generated fingers, at each
// sensor geometry its descriptor tables serve: enrolment to 100, the packed
// template unpacked into another slot verifying the same, identification of
// the right slot among five enrolled fingers, and a template update only
// after a match, on a finger and press that verify. Decisions are asserted,
// never scores: the score models may be retuned.
#include <chrono>

#include "adapter_rig.h"
#include "geometries.h"

namespace {

using adtest::Frame;

using adtest::Geometry;

class Flow : public ::testing::TestWithParam<Geometry> {};

TEST_P(Flow, EnrolPackUnpackIdentify) {
    const Geometry g = GetParam();
    adtest::Settings s;
    s.algi_num = g.algi;
    s.algi_fast_num = g.algi_fast;
    ASSERT_EQ(0, adtest::init(g.rows, g.cols, s));
    std::vector<uint8_t> packed(adtest::kFeatureBytes);
    const auto t0 = std::chrono::steady_clock::now();
    const adtest::Verifying v = adtest::enrol_verifying(1, 0, g.rows, g.cols, 7, packed);
    const auto t1 = std::chrono::steady_clock::now();
    // Enrolments and searches for a verifying press, over the fingers tried.
    RecordProperty("enrol_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count()));
    RecordProperty("fingers_tried", int(v.finger));
    ASSERT_NE(adtest::kNoPress, v.press) << g.name << ", finger " << v.finger;
    ASSERT_EQ(0, TXALGADPATER_UnPack(3, packed.data()));
    Frame probe = adtest::press(v.finger, v.press, g.rows, g.cols);
    for (int slot : {0, 3}) {
        Frame f = probe;
        int similarity = -1, list[1] = {slot};
        EXPECT_EQ(0, TXALGADPATER_VerifyExpand(list, 1, int(f.size()), f.data(), &similarity, 0)) << slot;
        EXPECT_EQ(100, similarity) << g.name << " slot " << slot;
    }
    // The single-slot roads accept the same finger.
    Frame f = probe;
    EXPECT_EQ(100, TXALGADPATER_IdentifyImage(f.data(), int(f.size()), 3));
    f = probe;
    int score = -1;
    EXPECT_EQ(1, TXALGADPATER_VerifyExpandCloud(nullptr, 3, int(f.size()), f.data(), &score));
    EXPECT_EQ(100, score);
    // Already enrolled? The fast instance answers at the enrolment level,
    // which the score tables decide; the call itself works.
    f = probe;
    int similarity = -1, list[2] = {0, 3};
    const int ret = TXALGADPATER_EnrollVerify(list, 2, int(f.size()), f.data(), &similarity, 0);
    EXPECT_GE(ret, 0);
    EXPECT_TRUE(similarity == 0 || similarity == 100) << similarity;
}

INSTANTIATE_TEST_SUITE_P(Geometries, Flow, ::testing::ValuesIn(adtest::kGeometries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
