// Finger presence and the display enhancement on flat, striped and
// generated fingertip images.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bal_quality.h"
#include "fingertip.h"
#include "fx_alloc.h"

namespace {

using qtest::flat;
using qtest::ridges;

// 128 x 96 for scale 2 (8-pixel blocks, no blur): block column j holds
// stripes two pixels wide of 100 and 100 + 2 k_j, which the median keeps, so
// every block of that column has variance k_j^2 and the mean block variance
// is (sum of k_j^2) / 12.
std::vector<uint8_t> striped_blocks(const std::vector<int>& k) {
    const uint32_t rows = 128, cols = 96;
    std::vector<uint8_t> px(rows * cols, 100);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            // Columns 2, 3, 6 and 7 of a block are raised. Half its pixels are then 100 and half
            // 100 + 2k, the mean is 100 + k, and each pixel lies k away from it, which gives the
            // variance k^2. Block columns beyond the list stay flat but still count among the
            // twelve.
            const uint32_t j = c / 8;
            if (j < k.size() && (c % 8) / 2 % 2 == 1) px[r * cols + c] = uint8_t(100 + 2 * k[j]);
        }
    return px;
}

// Ridges only where the mask rectangle says, flat 128 elsewhere.
std::vector<uint8_t> ridges_in(uint32_t rows, uint32_t cols, uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1) {
    // Draws ridges everywhere and then blanks the outside. The ranges are half open: row r0 keeps
    // its ridges, row r1 does not.
    auto px = ridges(rows, cols);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            if (r < r0 || r >= r1 || c < c0 || c >= c1) px[r * cols + c] = 128;
    return px;
}

TEST(FingerPresence, MeanBlockVarianceOfTheCentreAboveTwenty) {
    struct Case {
        std::string name;
        std::vector<uint8_t> px;
        uint32_t rows, cols, scale;
        int want;
    };
    // The two variance cases lie on either side of the limit. 6 x 36 + 25 + 9 + 1 = 251, and 251 /
    // 12 = 20.9 has to count as 20, which is not above 20. 7 x 36 = 252 gives 21, which is. The
    // size cases do the same for the block: 15 rows hold no 16-pixel block, 16 rows hold one.
    const std::vector<Case> cases = {
        {"flat", flat(256, 192, 90), 256, 192, 1, 0},
        {"flat white", flat(300, 240, 255), 300, 240, 1, 0},
        {"ridges", ridges(256, 192), 256, 192, 1, 1},
        {"ridges larger than the window", ridges(400, 300), 400, 300, 1, 1},
        {"ridges at half resolution", ridges(128, 96), 128, 96, 2, 1},
        {"fewer rows than a block", ridges(15, 200), 15, 200, 1, 0},
        {"one block row", ridges(16, 200), 16, 200, 1, 1},
        {"fewer cols than a block", ridges(200, 15), 200, 15, 1, 0},
        {"half resolution, fewer rows than its block", ridges(7, 100), 7, 100, 2, 0},
        // the window is the centre 256 x 192 of 400 x 300: rows 72..327,
        // cols 54..245
        {"ridges only above the window", ridges_in(400, 300, 0, 72, 0, 300), 400, 300, 1, 0},
        {"ridges only left of the window", ridges_in(400, 300, 0, 400, 0, 54), 400, 300, 1, 0},
        {"ridges only inside the window", ridges_in(400, 300, 72, 328, 54, 246), 400, 300, 1, 1},
        {"mean variance exactly 20", striped_blocks({0, 6, 6, 6, 6, 6, 6, 5, 3, 1}), 128, 96, 2, 0},
        {"mean variance 21", striped_blocks({0, 6, 6, 6, 6, 6, 6, 6}), 128, 96, 2, 1},
        {"scale 0", ridges(256, 192), 256, 192, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bal_finger_is_present_scale(c.px.data(), c.rows, c.cols, c.scale), c.want) << c.name;
    // The call without a scale has to agree with scale 1 on both answers.
    const auto r = ridges(256, 192), f = flat(256, 192, 40);
    EXPECT_EQ(bal_finger_is_present(r.data(), 256, 192), 1);
    EXPECT_EQ(bal_finger_is_present(f.data(), 256, 192), 0);
    // A missing image is answered as no finger; this function has no error code to give.
    EXPECT_EQ(bal_finger_is_present(nullptr, 256, 192), 0);
}

TEST(FingerPresence, GeneratedFingertipsArePresent) {
    for (uint64_t id : {3u, 11u, 27u}) {
        const auto t = qtest::fingertip(id);
        ASSERT_FALSE(t.px.empty());
        EXPECT_EQ(bal_finger_is_present(t.px.data(), t.rows, t.cols), 1) << "finger " << id;
    }
}

// The return value cannot tell lost memory from an empty sensor, so callers see 0 for both.
TEST(FingerPresence, MissingMemoryAnswersNoFingerWithoutLeaks) {
    const auto r = ridges(256, 192);
    fx_alloc_fail_at(1);
    EXPECT_EQ(bal_finger_is_present(r.data(), 256, 192), 0);
    fx_alloc_fail_at(0);
}

// Output with a guard tail that must stay untouched.
struct Out {
    // Members are initialised in this order. The buffer takes its size from the arguments and
    // starts filled with 7, which marks bytes not written yet.
    uint32_t rows, cols;
    std::vector<uint8_t> buf;
    Out(uint32_t r, uint32_t c) : rows(r), cols(c), buf(std::size_t(r) * c + 32, 7) {}
    bool tail_intact() const {
        return std::all_of(buf.end() - 32, buf.end(), [](uint8_t v) { return v == 7; });
    }
    // Looks at the image alone; the 32 guard bytes keep their 7 and would spoil any other answer.
    bool all(uint8_t v) const {
        return std::all_of(buf.begin(), buf.end() - 32, [v](uint8_t p) { return p == v; });
    }
};

TEST(EnhanceQuality, WithoutFingerTheWholeOutputIsWhite) {
    const auto px = flat(130, 100, 60);  // trimmed to 120 x 96 first
    // The output size is chosen by the caller and is independent of the input: smaller, larger and
    // a single pixel all have to be filled to the last byte.
    for (auto [r, c] : {std::pair{130u, 100u}, {50u, 70u}, {200u, 300u}, {1u, 1u}}) {
        Out o(r, c);
        EXPECT_EQ(bal_enhance_quality(px.data(), 130, 100, r, c, o.buf.data()), 0u) << r << "x" << c;
        EXPECT_TRUE(o.all(255)) << r << "x" << c;
        EXPECT_TRUE(o.tail_intact()) << r << "x" << c;
    }
}

TEST(EnhanceQuality, RefusesImagesSmallerThanABlock) {
    // The data is large enough for every call below, so only the stated size or the null pointer
    // can be the reason for the refusal.
    const auto px = ridges(100, 100);
    Out o(100, 100);
    EXPECT_EQ(bal_enhance_quality(px.data(), 11, 100, 100, 100, o.buf.data()), 14u);
    EXPECT_EQ(bal_enhance_quality(px.data(), 100, 11, 100, 100, o.buf.data()), 14u);
    EXPECT_EQ(bal_enhance_quality(nullptr, 100, 100, 100, 100, o.buf.data()), 14u);
    EXPECT_EQ(bal_enhance_quality(px.data(), 100, 100, 100, 100, nullptr), 14u);
    // One check after all the refused calls: none of them may have written before it gave up.
    EXPECT_TRUE(o.all(7));
}

TEST(EnhanceQuality, FingertipFillsExactlyTheOutputSize) {
    const auto t = qtest::fingertip(11);
    ASSERT_FALSE(t.px.empty());
    // The input's own size, a smaller one and a larger one, the last two with other proportions
    // than the first.
    for (auto [r, c] : {std::pair{t.rows, t.cols}, {100u, 80u}, {400u, 333u}}) {
        Out o(r, c);
        ASSERT_EQ(bal_enhance_quality(t.px.data(), t.rows, t.cols, r, c, o.buf.data()), 0u);
        EXPECT_TRUE(o.tail_intact()) << r << "x" << c;
        // All white would mean that no finger was found, and all 7 that nothing was written.
        EXPECT_FALSE(o.all(255)) << r << "x" << c;
        EXPECT_FALSE(o.all(7)) << r << "x" << c;
        // The guard is left out of the range, since its 7 could pass for the darkest pixel and
        // widen the spread.
        const auto [lo, hi] = std::minmax_element(o.buf.begin(), o.buf.end() - 32);
        EXPECT_GT(int(*hi) - int(*lo), 100) << "ridges keep their contrast";
    }
}

TEST(EnhanceQuality, MissingMemoryGivesNineAndLeaksNothing) {
    const auto t = qtest::fingertip(27);
    // The flat image sends the same loop down the path without a finger, whose allocations must be
    // covered too.
    const auto f = flat(120, 120, 90);
    for (const auto* img : {&t.px, &f}) {
        // The image is recognised by its address, because the vectors do not carry their
        // dimensions.
        const uint32_t rows = img == &f ? 120 : t.rows, cols = img == &f ? 120 : t.cols;
        Out o(rows, cols);
        int nines = 0;
        // Each pass loses one allocation later than the pass before. The first pass that makes
        // fewer than n has lost none, so it must return 0 and ends the loop.
        for (long n = 1;; ++n) {
            fx_alloc_fail_at(n);
            const uint32_t rc = bal_enhance_quality(img->data(), rows, cols, rows, cols, o.buf.data());
            const long made = fx_alloc_count();
            fx_alloc_fail_at(0);
            if (made < n) {
                EXPECT_EQ(rc, 0u);
                break;
            }
            // A median without its row buffers leaves its input as it was and
            // has nothing to report; every other failure is reported.
            EXPECT_TRUE(rc == 9u || rc == 0u) << "allocation " << n << " rc " << rc;
            nines += rc == 9u;
            if (n == 1) {
                // The very first allocation cannot be done without, so here 9 is the only right
                // answer.
                EXPECT_EQ(rc, 9u);
            }
            ASSERT_LT(n, 1000);
        }
        EXPECT_GT(nines, 1);
        EXPECT_TRUE(o.tail_intact());
    }
}

}  // namespace
