/*
 * Runs the impostor window generator over nine prints of three fingers and checks, for each case,
 * the number of trials and the make-up of every multitemplate handed to the callback with its
 * probe.
 */
#include "impostor_windows.h"

#include <gtest/gtest.h>

#include <set>

namespace {

struct Case {
    const char* what;
    int n;
    int unusable;  // print without a template, -1 for none
    size_t stride;
    size_t trials;
    bool one_finger;
};

// Three fingers of three prints each.
TEST(ImpostorWindows, HoldOneOtherFingerWhereAFingerHasTheImpressions) {
    const std::vector<uint64_t> finger = {7, 7, 7, 8, 8, 8, 9, 9, 9};
    // Trial counts are probes times windows per probe. With two templates, nine probes each meet
    // two other fingers at three starts, the last start wrapping round to the finger's first
    // print, which gives 54. In the short-finger case print 4 has no template but still counts as
    // a probe, hence the 3 * 2 for its finger.
    const Case cases[] = {
        {"single templates", 1, -1, 1, 9 * 6, true},
        {"two of a finger's three, every start", 2, -1, 1, 9 * 2 * 3, true},
        {"a finger's all three, once", 3, -1, 1, 9 * 2, true},
        {"more than a finger has: across the others", 4, -1, 1, 9 * 6, false},
        {"a finger left short by a missing template", 3, 4, 1, 3 * 1 + 3 * 2 + 3 * 1, true},
        {"every second window", 2, -1, 2, 9 * 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<bool> usable(finger.size(), true);
        if (c.unusable >= 0) usable[size_t(c.unusable)] = false;
        size_t trials = 0;
        calibrate::impostor_windows(
            finger, usable, c.n,
            [&](const std::vector<size_t>& mt, size_t p) {
                ++trials;
                ASSERT_EQ(mt.size(), size_t(c.n));
                std::set<uint64_t> fingers;
                for (size_t i : mt) {
                    EXPECT_NE(finger[i], finger[p]) << "a genuine print in an impostor multitemplate";
                    EXPECT_TRUE(usable[i]);
                    fingers.insert(finger[i]);
                }
                EXPECT_EQ(std::set<size_t>(mt.begin(), mt.end()).size(), mt.size());
                if (c.one_finger) {
                    EXPECT_EQ(fingers.size(), 1u);
                }
            },
            c.stride);
        EXPECT_EQ(trials, c.trials);
    }
}

}  // namespace
