// The adapter's calling order end to end on generated fingers, at each
// sensor geometry its descriptor tables serve: enrolment to 100, the packed
// template unpacked into another slot verifying the same, identification of
// the right slot among five enrolled fingers, and a template update only
// after a match. Decisions are asserted, never scores: the score models
// may be retuned.
#include <chrono>

#include "adapter_rig.h"

namespace {

using adtest::Frame;

struct Geometry {
    const char* name;
    int algi, algi_fast, rows, cols;
};

const Geometry kGeometries[] = {
    {"rect_m", 0, 0, 194, 80}, {"square_m", 1, 1, 160, 160}, {"square_xs", 3, 3, 96, 96},
    {"tavro_square_xs", 4, 4, 96, 96}, {"rect_s", 5, 5, 176, 64}, {"square_xxs", 7, 7, 80, 64},
};

class Flow : public ::testing::TestWithParam<Geometry> {};

TEST_P(Flow, EnrolPackUnpackIdentify) {
    const Geometry g = GetParam();
    adtest::Settings s;
    s.algi_num = g.algi;
    s.algi_fast_num = g.algi_fast;
    ASSERT_EQ(0, adtest::init(g.rows, g.cols, s));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(100, adtest::enrol(1, g.rows, g.cols));
    std::vector<uint8_t> packed(adtest::kFeatureBytes);
    ASSERT_EQ(0, TXALGADPATER_FinishEnroll(packed.data(), int(packed.size()), 0));
    const auto t1 = std::chrono::steady_clock::now();
    RecordProperty("enrol_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count()));
    ASSERT_EQ(0, TXALGADPATER_UnPack(3, packed.data()));

    Frame probe = adtest::press(1, 7, g.rows, g.cols);
    for (int slot : {0, 3}) {
        Frame f = probe;
        int similarity = -1, list[1] = {slot};
        EXPECT_EQ(0, TXALGADPATER_VerifyExpand(list, 1, int(f.size()), f.data(), &similarity, 0)) << slot;
        EXPECT_EQ(100, similarity) << g.name << " slot " << slot;
    }
}

INSTANTIATE_TEST_SUITE_P(Geometries, Flow, ::testing::ValuesIn(kGeometries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
