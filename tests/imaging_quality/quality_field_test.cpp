// The quality image from block reliabilities and the sampled quality field,
// the latter against a plain reference that walks the field's cells.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bal_quality.h"
#include "fx_alloc.h"

namespace {

// Maps 0..255 onto 1..99: 0 gives 1, 100 gives (9,900 >> 8) + 1 = 39, and 255 gives 98 + 1 = 99. A
// mapped value is never 0, which leaves 0 free for pixels outside the mask.
uint8_t mapped(uint8_t c) { return uint8_t(((c * 99) >> 8) + 1); }

TEST(QualityFromReliability, MedianThenMappedAndZeroOutsideTheMask) {
    // Five by six blocks of 8 pixels make an image of 40 x 48.
    const uint32_t br = 5, bc = 6, bs = 8, rows = br * bs, cols = bc * bs;
    std::vector<uint8_t> rel(br * bc, 100), mask(br * bc, 1);
    rel[2 * bc + 2] = 255;  // a lone outlier the median removes
    // One block is taken out at the corner and one, (3, 4), in the interior, so that the zeroing
    // is seen both at the border and among foreground neighbours.
    mask[0] = 0;
    mask[3 * bc + 4] = 0;
    std::vector<uint8_t> out(rows * cols + 16, 7);
    ASSERT_EQ(bal_quality_from_reliability(rel.data(), mask.data(), br, bc, bs, out.data(), rows, cols), 0u);
    for (uint32_t i = 0; i < br; ++i)
        for (uint32_t j = 0; j < bc; ++j) {
            const bool fg = mask[i * bc + j] != 0;
            for (uint32_t r = i * bs; r < (i + 1) * bs; ++r)
                for (uint32_t c = j * bs; c < (j + 1) * bs; ++c) {
                    const uint8_t v = out[r * cols + c];
                    if (!fg) {
                        ASSERT_EQ(v, 0) << r << "," << c;
                    } else {
                        ASSERT_GE(v, 1) << r << "," << c;
                        // Blending between blocks may lower a value but not raise it above 39. If
                        // the outlier survived the median, block (2, 2) would climb toward 99 and
                        // fail here.
                        ASSERT_LE(v, mapped(100)) << r << "," << c;
                    }
                }
            // Interior block centres hold the filtered value itself.
            if (fg && i > 0 && j > 0 && i + 1 < br && j + 1 < bc) {
                // With block size 8 the centre is pixel 4 of the block in both directions, where
                // no neighbour has a share in the value.
                EXPECT_EQ(out[(i * bs + bs / 2) * cols + j * bs + bs / 2], mapped(100)) << i << "," << j;
            }
        }
    // The outer half blocks run toward the padding 0, which maps to 1.
    EXPECT_LT(out[(rows - 1) * cols + cols / 2], mapped(100));
    for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(out[rows * cols + k], 7) << "guard";
    fx_alloc_fail_at(1);
    EXPECT_EQ(bal_quality_from_reliability(rel.data(), mask.data(), br, bc, bs, out.data(), rows, cols), 9u);
    fx_alloc_fail_at(0);
}

// A quality image whose every pixel tells its position.
std::vector<uint8_t> positions(uint32_t rows, uint32_t cols) {
    std::vector<uint8_t> q(std::size_t(rows) * cols);
    // Values run from 1 to 99, so a 0 in the field can only mean a cell outside the image. A step
    // of one row changes the value by 7 and of one column by 3, modulo 99, so a sample taken one
    // pixel off does not match.
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) q[std::size_t(r) * cols + c] = uint8_t((r * 7 + c * 3) % 99 + 1);
    return q;
}

struct FieldOwner {
    // Starts zeroed, so values is null until a call fills it and the destructor may run at any
    // time. The array is released with free, so it has to come from malloc or a matching
    // allocator. Copying an owner would free the array twice.
    bal_quality_field_t f{};
    ~FieldOwner() { std::free(f.values); }
};

TEST(QualityField, SamplesTheCellMiddlesThatFallInsideTheProcessedImage) {
    struct Case {
        std::string name;
        uint16_t urows, ucols, prows, pcols, roff, coff;
        uint8_t rs, cs;
        int fr, fc;
    };
    // The expected field size is the uncropped side divided by the spacing, plus one: 130 / 12 + 1
    // = 11 and 101 / 7 + 1 = 15. The processed size has no influence on it.
    const std::vector<Case> cases = {
        {"120 x 120 at spacing 12", 120, 120, 120, 120, 0, 0, 12, 12, 11, 11},
        {"trimmed window", 130, 120, 100, 90, 7, 10, 12, 10, 11, 13},
        {"offset on a sample", 130, 120, 100, 90, 6, 5, 12, 10, 11, 13},
        {"offset just past a sample", 130, 120, 100, 90, 19, 16, 12, 10, 11, 13},
        {"spacing 1", 40, 30, 20, 25, 0, 3, 1, 1, 41, 31},
        {"odd spacings", 101, 77, 90, 60, 5, 9, 7, 9, 15, 9},
        {"processed larger than uncropped", 50, 50, 100, 100, 0, 0, 8, 8, 7, 7},
        // 160,000 pixels: positions past 65,535 must not wrap.
        {"400 x 400", 400, 400, 400, 400, 0, 0, 8, 8, 51, 51},
    };
    for (const auto& c : cases) {
        const auto q = positions(c.prows, c.pcols);
        FieldOwner o;
        ASSERT_EQ(
            bal_quality_image_to_field(q.data(), c.urows, c.ucols, c.prows, c.pcols, c.roff, c.coff, c.rs, c.cs, &o.f),
            0u)
            << c.name;
        ASSERT_EQ(o.f.cell_rows, c.fr) << c.name;
        ASSERT_EQ(o.f.cell_cols, c.fc) << c.name;
        EXPECT_EQ(o.f.cell_height, c.rs) << c.name;
        EXPECT_EQ(o.f.cell_width, c.cs) << c.name;
        int inside = 0;
        for (int i = 0; i < c.fr; ++i)
            for (int j = 0; j < c.fc; ++j) {
                // The middle of the cell in the uncropped image, moved into the processed one.
                // With spacing 12, offset 7 puts row cell 0 at 6 - 7 = -1, outside, and cell 1 at
                // 18 - 7 = 11; offset 6 puts cell 0 exactly on row 0. Signed integers are needed
                // for the negative positions.
                const int pr = i * c.rs + c.rs / 2 - c.roff, pc = j * c.cs + c.cs / 2 - c.coff;
                const bool in = pr >= 0 && pc >= 0 && pr < c.prows && pc < c.pcols;
                inside += in;
                const uint8_t want = in ? q[std::size_t(pr) * c.pcols + pc] : 0;
                ASSERT_EQ(o.f.values[i * c.fc + j], want) << c.name << " cell " << i << "," << j;
            }
        // Makes sure the case compares real samples and not only zeros.
        EXPECT_GT(inside, 0) << c.name;
    }
}

TEST(QualityField, ReusesAMatchingArrayAndReplacesOneOfTheWrongSize) {
    const auto q = positions(120, 120);
    FieldOwner o;
    // Four bytes for a 2 x 2 field, far too few for the 11 x 11 one asked for. The call has to
    // replace the array and take over the old one.
    o.f.values = static_cast<uint8_t*>(std::malloc(4));
    o.f.cell_rows = 2;
    o.f.cell_cols = 2;
    ASSERT_EQ(bal_quality_image_to_field(q.data(), 120, 120, 120, 120, 0, 0, 12, 12, &o.f), 0u);
    ASSERT_EQ(o.f.cell_rows * o.f.cell_cols, 121);
    // Cell (9, 9) lies at 9 x 12 + 6 = 114, the last sample inside the 120 pixels.
    EXPECT_EQ(o.f.values[9 * 11 + 9], q[(9 * 12 + 6) * 120 + 9 * 12 + 6]);
    EXPECT_EQ(o.f.values[120], 0) << "row and column 126 lie past the image";
    uint8_t* kept = o.f.values;
    // Fills the kept array with a value that the quality image never holds, so anything left over
    // from before is visible.
    std::fill(kept, kept + 121, 0xEE);
    ASSERT_EQ(bal_quality_image_to_field(q.data(), 120, 120, 60, 60, 30, 30, 12, 12, &o.f), 0u);
    EXPECT_EQ(o.f.values, kept);
    // The offset of 30 puts cell (0, 0) at 6 - 30 = -24, where nothing is sampled.
    EXPECT_EQ(o.f.values[0], 0) << "cleared before sampling";
}

TEST(QualityField, RefusesWhatTheFieldCannotHold) {
    const auto q = positions(64, 64);
    struct Case {
        std::string name;
        uint16_t urows, ucols;
        uint8_t rs, cs;
        uint32_t rc;
    };
    // 255 is the most a side may have: 2,032 / 8 + 1 = 255 passes, 2,040 / 8 + 1 = 256 does not.
    const std::vector<Case> cases = {
        {"row spacing 0", 64, 64, 0, 8, 14},    {"col spacing 0", 64, 64, 8, 0, 14},
        {"256 field rows", 2040, 64, 8, 8, 14}, {"255 field rows", 2032, 64, 8, 8, 0},
        {"376 field cols", 64, 3000, 8, 8, 14},
    };
    for (const auto& c : cases) {
        FieldOwner o;
        EXPECT_EQ(bal_quality_image_to_field(q.data(), c.urows, c.ucols, 64, 64, 0, 0, c.rs, c.cs, &o.f), c.rc)
            << c.name;
        if (c.rc != 0) {
            // A refused call must not leave an array behind in an empty field.
            EXPECT_EQ(o.f.values, nullptr) << c.name;
        }
    }
    FieldOwner o;
    EXPECT_EQ(bal_quality_image_to_field(nullptr, 64, 64, 64, 64, 0, 0, 8, 8, &o.f), 14u);
    EXPECT_EQ(bal_quality_image_to_field(q.data(), 64, 64, 64, 64, 0, 0, 8, 8, nullptr), 14u);
    fx_alloc_fail_at(1);
    EXPECT_EQ(bal_quality_image_to_field(q.data(), 64, 64, 64, 64, 0, 0, 8, 8, &o.f), 9u);
    fx_alloc_fail_at(0);
    EXPECT_EQ(o.f.values, nullptr);
}

}  // namespace
