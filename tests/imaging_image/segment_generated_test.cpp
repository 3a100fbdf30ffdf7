// Segmentation of whole fingertips from the synthetic finger generator:
// blocks well inside the outline are finger, blocks well outside are not.
#include <gtest/gtest.h>

#include <vector>

#include "bal_segment.h"
#include "master.h"

namespace {

TEST(SegmentGenerated, FingertipsWithinOneBlockOfTheOutline) {
    const uint32_t bs = 8;
    for (uint64_t id : {3u, 11u, 27u, 40u}) {
        fxfinger::MasterParams p;
        p.finger_id = id;
        p.width = 256;
        p.height = 320;
        const auto m = fxfinger::make_master(p);
        ASSERT_TRUE(m.has_value());
        const uint32_t rows = uint32_t(m->image.height) / bs * bs, cols = uint32_t(m->image.width) / bs * bs;
        std::vector<uint8_t> px(std::size_t(rows) * cols);
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < cols; ++c) px[r * cols + c] = m->image.at(int(c), int(r));
        const uint32_t br = rows / bs, bc = cols / bs;
        std::vector<uint8_t> mask(std::size_t(br) * bc);
        ASSERT_EQ(bal_segment_image(px.data(), rows, cols, br, bc, bs, mask.data()), 0u);
        int wrong = 0, inside = 0, outside = 0;
        for (uint32_t i = 0; i < br; ++i)
            for (uint32_t j = 0; j < bc; ++j) {
                // depth of the block's centre against the outline, in blocks
                const double d = m->outline.depth((j + 0.5) * bs, (i + 0.5) * bs) / bs;
                const uint8_t v = mask[i * bc + j];
                inside += d > 1.0, outside += d < -1.0;
                if ((d > 1.0 && v == 0) || (d < -1.0 && v != 0)) ++wrong;
            }
        EXPECT_EQ(wrong, 0) << "finger " << id;
        EXPECT_GT(inside, int(br * bc) / 4) << "finger " << id;
        EXPECT_GT(outside, 10) << "finger " << id;
    }
}

}  // namespace
