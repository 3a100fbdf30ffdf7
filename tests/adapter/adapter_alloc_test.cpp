// Allocations of the adapter's identification road made to fail: each call
// reports failure or works, and nothing leaks (the asan build checks). The
// first allocations (the adapter's own: slot, image, preprocessing) fail
// one by one, the later ones (inside extraction and matching, which have
// sweeps of their own) every 16th.
#include "adapter_rig.h"
#include "alloc_fail.h"

namespace {

constexpr int kRows = 80, kCols = 64;

// Runs call with allocation n failing, n = 1 .. 64 and then every 16th,
// until a run makes fewer than n allocations; the last n.
template <class Call>
long sparse_alloc_failures(Call&& call) {
    for (long n = 1;; n += n < 64 ? 1 : 16) {
        fxtest::AllocFailure failure(n);
        fxtest::detail::g_current = &failure;
        call();
        failure.disarm();
        fxtest::detail::g_current = nullptr;
        if (!failure.refused()) return n;
    }
}

TEST(AdapterAllocation, IdentifyAndUnpackSurviveEveryFailure) {
    adtest::Settings s;
    s.algi_num = s.algi_fast_num = 7;
    ASSERT_EQ(0, adtest::init(kRows, kCols, s));
    std::vector<uint8_t> packed(adtest::kFeatureBytes);
    const adtest::Verifying v = adtest::enrol_verifying(5, 0, kRows, kCols, 9, packed);
    ASSERT_NE(adtest::kNoPress, v.press) << "finger " << v.finger;
    const adtest::Frame probe = adtest::press(v.finger, v.press, kRows, kCols);
    auto run = [&] {
        const int unpacked = TXALGADPATER_UnPack(1, packed.data());
        adtest::Frame f = probe;
        int similarity = -7, list[1] = {1};
        const int ret = TXALGADPATER_VerifyExpand(list, 1, int(f.size()), f.data(), &similarity, 0);
        if (!fxtest::alloc_failed()) {
            EXPECT_EQ(0, unpacked);
            EXPECT_EQ(0, ret);
            EXPECT_EQ(100, similarity);
        } else {
            EXPECT_TRUE(similarity == 0 || similarity == 100) << similarity;
            // A failed unpacking leaves the slot empty, so it cannot be identified against.
            if (unpacked != 0) {
                EXPECT_EQ(-1, ret);
            }
        }
    };
    EXPECT_GT(sparse_alloc_failures(run), 64);
}

TEST(AdapterAllocation, AnEnrolmentFrameSurvivesEveryFailure) {
    adtest::Settings s;
    s.algi_num = s.algi_fast_num = 7;
    ASSERT_EQ(0, adtest::init(kRows, kCols, s));
    const adtest::Frame frame = adtest::press(5, 100, kRows, kCols);
    auto run = [&] {
        adtest::Frame f = frame;
        int percent = -7, area = 0;
        const int ret = TXALGADPATER_Enroll(f.data(), 0, nullptr, 0, nullptr, nullptr, 0, &percent, &area, nullptr);
        if (!fxtest::alloc_failed()) {
            EXPECT_EQ(0, ret);
            EXPECT_EQ(100 / 8, percent);
        } else {
            EXPECT_TRUE(ret == 0 || ret == -1 || ret == -3 || ret == -4) << ret;
        }
        EXPECT_EQ(0, TXALGADPATER_Reset());
    };
    EXPECT_GT(sparse_alloc_failures(run), 64);
}

}  // namespace
