/*
 * Feeds hand-built byte arrays to the spectral converter and checks the template it returns, its
 * refusal codes and the image size read back from a template header. Inputs come in two layouts: a
 * short one built by plain_fields, and one with a four-byte length prefix, coarse pairs and packed
 * fine data. Each returned template lands in a fresh Out, which frees it at the end of its scope.
 * The delta decoder is tested alone, and its example stream is reused inside whole parts, so the
 * expected fine values follow from the same eight deltas.
 */
#include "alloc_fail.h"
#include "fx_alloc.h"
#include "fxtest.h"
#include "qv_spectral_template.h"
#include "qv_unpack5v.h"

#include <cstdlib>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {
// Five header bytes, then one entry per block. Both counters are cut to a byte, so values repeat
// on grids above 256 blocks. With entry 3 each block gets a filler 0xEE that must not reach the
// output.
Bytes plain_fields(uint8_t rows, uint8_t cols, unsigned entry = 2) {
    Bytes b = {12, 0xFD, rows, 4, cols};
    for (unsigned i = 0; i < unsigned(rows) * cols; ++i) {
        b.push_back(uint8_t(i));
        b.push_back(uint8_t(100 + i));
        if (entry == 3) b.push_back(0xEE);
    }
    return b;
}
// Owns the buffer the converter hands back. A second call needs its own Out, because overwriting p
// would lose the first buffer; p may stay null after a refusal, since free accepts null.
struct Out {
    uint8_t* p = nullptr;
    ~Out() { std::free(p); }
};
}  // namespace

TEST(Spectral, PlainFieldsPartBecomesTheTemplate) {
    const Bytes part = plain_fields(4, 5);
    ASSERT_EQ(45u, part.size());
    Out out;
    uint16_t size = 0;
    int32_t ro = 0;
    ASSERT_EQ(0u, qv_fusion_spectral_to_matcher(part.data(), part.size(), &out.p, &size, &ro, nullptr, nullptr, nullptr,
                                                0, nullptr, nullptr));
    ASSERT_EQ(50, size);
    // In the header 0x01F4 is 500, high byte first, and the column count 5 comes before the row
    // count 4, the reverse of the input order.
    EXPECT_EQ((Bytes{0x5B, 0xDA, 0x02, 12, 0x01, 0xF4, 5, 4, 0, 0}), Bytes(out.p, out.p + 10));
    // The second input byte, 0xFD, read as a signed value.
    EXPECT_EQ(-3, ro);
    EXPECT_EQ(Bytes(part.begin() + 5, part.end()), Bytes(out.p + 10, out.p + 50));

    const uint8_t q = 0x42, block[4] = {1, 2, 3, 4};
    Out withx;
    ASSERT_EQ(0u, qv_fusion_spectral_to_matcher(part.data(), part.size(), &withx.p, &size, nullptr, nullptr, nullptr,
                                                nullptr, 0, &q, block));
    ASSERT_EQ(55, size);
    // The optional tail follows the fields: the four block bytes first, then q, though q comes
    // first in the arguments.
    EXPECT_EQ((Bytes{1, 2, 3, 4, 0x42}), Bytes(withx.p + 50, withx.p + 55));

    // Three-byte entries keep their first two bytes.
    const Bytes wide = plain_fields(2, 2, 3);
    Out w;
    ASSERT_EQ(0u, qv_fusion_spectral_to_matcher(wide.data(), wide.size(), &w.p, &size, nullptr, nullptr, nullptr,
                                                nullptr, 0, nullptr, nullptr));
    EXPECT_EQ((Bytes{0, 100, 1, 101, 2, 102, 3, 103}), Bytes(w.p + 10, w.p + 18));
}

TEST(Spectral, MalformedPartsAreRefused) {
    Bytes odd = plain_fields(4, 5);
    odd.push_back(0);
    Bytes ext_bad = {0x00, 0x01, 0x00, 0x05, 12, 0, 0, 0, 0};
    Bytes ext_long = {0x00, 0x00, 0x00, 0x30, 12, 0, 1, 0, 1, 1, 1};
    // The coarse part is whole, but the fine data claims 0x0020 = 32 bytes and only one follows.
    Bytes fine_past = {0x00, 0x00, 0x00, 0x07, 12, 0, 1, 0, 1, 1, 1, 0x02, 0x00, 0x20, 0x00};
    struct {
        Bytes in;
        uint32_t rc;
    } cases[] = {
        {odd, 1}, {{12, 0, 1}, 1}, {{12, 0, 0, 0}, 1}, {ext_bad, 4}, {ext_long, 5}, {fine_past, 6},
    };
    for (auto& c : cases) {
        // A heap block of the exact size lets a sanitizer catch a read past the end, which spare
        // capacity in a vector could hide.
        auto* p = static_cast<uint8_t*>(std::malloc(c.in.size()));
        std::copy(c.in.begin(), c.in.end(), p);
        Out out;
        uint16_t size = 0;
        EXPECT_EQ(c.rc, qv_fusion_spectral_to_matcher(p, c.in.size(), &out.p, &size, nullptr, nullptr, nullptr, nullptr,
                                                      0, nullptr, nullptr))
            << ::testing::PrintToString(c.in);
        EXPECT_EQ(nullptr, out.p);
        std::free(p);
    }
    // 255 x 255 blocks would need more than 16 bits of size.
    Bytes huge = plain_fields(255, 255);
    Out out;
    uint16_t size = 0;
    EXPECT_EQ(1u, qv_fusion_spectral_to_matcher(huge.data(), huge.size(), &out.p, &size, nullptr, nullptr, nullptr,
                                                nullptr, 0, nullptr, nullptr));
}

TEST(Spectral, FiveSymbolCode) {
    // From the high bit down, 00 01 11 101 100 00 00 00 stands for 0 1 -1 2 -2 0 0 0. That takes
    // 18 bits, so the third byte is needed and its last six bits are padding.
    const uint8_t example[3] = {0x1E, 0xC0, 0x00};
    int8_t d[8] = {};
    uint32_t n = 0;
    EXPECT_EQ(0, unpack5v(example, 3, 8, d, &n));
    EXPECT_EQ(8u, n);
    EXPECT_EQ((std::vector<int8_t>{0, 1, -1, 2, -2, 0, 0, 0}), std::vector<int8_t>(d, d + 8));
    // One byte holds 00 01 11 and then a 10 cut off before its third bit, so three values are
    // counted before the failure.
    EXPECT_EQ(-1, unpack5v(example, 1, 8, d, &n));  // ends early
    EXPECT_EQ(3u, n);
    EXPECT_EQ(1, unpack5v(example, 3, 2, d, &n));  // bytes left over
    const uint8_t lone[1] = {0x80};                // "10" with no third bit
    EXPECT_EQ(-1, unpack5v(lone, 1, 4, d, &n));
}

TEST(Spectral, PackedFineFieldsExpandAroundTheBlockValue) {
    // One block (o, f) = (100, 50); deltas 0 1 -1 2 -2 0 0 0 for both fields.
    const Bytes part = {0x00, 0x00, 0x00, 0x07, 12,   0,    1,    0,    1,    100,  50,   0x02,
                        0x00, 0x0A, 0x00, 0x03, 0x1E, 0xC0, 0x00, 0x00, 0x03, 0x1E, 0xC0, 0x00};
    Out out;
    uint16_t size = 0;
    ASSERT_EQ(0u, qv_fusion_spectral_to_matcher(part.data(), part.size(), &out.p, &size, nullptr, nullptr, nullptr,
                                                nullptr, 0, nullptr, nullptr));
    ASSERT_EQ(2 + 10 + 18, size);
    const Bytes fine(out.p + 12, out.p + 30);
    // Row-major 3 x 3 pairs; the centre holds the block value.
    const Bytes want = {100, 50, 104, 54, 96, 46, 108, 58, 100, 50, 92, 42, 100, 50, 100, 50, 100, 50};
    // A delta of 1 moves a field by 4 here: 1 gives 104 and 54, -2 gives 92 and 42. The centre
    // takes no delta, so the fifth one lands in the sixth cell.
    EXPECT_EQ(want, fine);
    Out skipped;
    ASSERT_EQ(0u, qv_fusion_spectral_to_matcher(part.data(), part.size(), &skipped.p, &size, nullptr, nullptr, nullptr,
                                                nullptr, 1, nullptr, nullptr));
    EXPECT_EQ(12, size);

    // A stream cut short leaves the sub-blocks it did not reach at the block value.
    Bytes cut = part;
    cut[15] = 0x01;  // orientation stream of one byte: deltas 0 1 -1 then nothing
    cut.erase(cut.begin() + 17, cut.begin() + 19);
    // The fine length drops from 10 to 8 with the two erased bytes: 2 + 1 for the orientation
    // stream, 2 + 3 for the frequency stream.
    cut[13] = 0x08;
    Out c;
    ASSERT_EQ(0u, qv_fusion_spectral_to_matcher(cut.data(), cut.size(), &c.p, &size, nullptr, nullptr, nullptr, nullptr,
                                                0, nullptr, nullptr));
    EXPECT_EQ(100 + 4, c.p[12 + 2]);
    EXPECT_EQ(100, c.p[12 + 6]);  // (1, 0) had no delta
}

// The packed grid fails after the template and both delta buffers exist:
// each way out must hand back nothing and free all three (the leak checker
// of the asan build sees a lost one).
TEST(Spectral, PackedFineFieldsFailuresLeaveNothing) {
    const Bytes part = {0x00, 0x00, 0x00, 0x07, 12,   0,    1,    0,    1,    100,  50,   0x02,
                        0x00, 0x0A, 0x00, 0x03, 0x1E, 0xC0, 0x00, 0x00, 0x03, 0x1E, 0xC0, 0x00};
    // The frequency stream claims more bytes than the fine data holds.
    Bytes past = part;
    past[20] = 0x04;
    Out out;
    uint16_t size = 0;
    EXPECT_EQ(6u, qv_fusion_spectral_to_matcher(past.data(), past.size(), &out.p, &size, nullptr, nullptr, nullptr,
                                                nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(nullptr, out.p);

    const long refused = fxtest::for_each_alloc_failure([&] {
        Out o;
        const uint32_t rc = qv_fusion_spectral_to_matcher(part.data(), part.size(), &o.p, &size, nullptr, nullptr,
                                                          nullptr, nullptr, 0, nullptr, nullptr);
        if (fxtest::alloc_failed()) {
            EXPECT_EQ(9u, rc);
            EXPECT_EQ(nullptr, o.p);
        } else {
            EXPECT_EQ(0u, rc);
        }
    });
    EXPECT_EQ(3, refused);  // the template and the two delta buffers
}

TEST(Spectral, ImageSizeCovered) {
    Bytes t = {0x5B, 0xDA, 0x02, 12, 0x01, 0xF4, 10, 12, 0, 0};
    uint16_t a = 0, b = 0;
    ASSERT_EQ(0u, qv_spectral_to_idim(t.data(), t.size(), &a, &b));
    // Block counts times the 12 in byte 3: 10 x 12 and 12 x 12.
    EXPECT_EQ(120, a);
    EXPECT_EQ(144, b);
    t[4] = t[5] = 0;
    ASSERT_EQ(0u, qv_spectral_to_idim(t.data(), t.size(), &a, &b));
    // With bytes 4 and 5 zero the result no longer follows the block counts, which would still
    // give 120 and 144.
    EXPECT_EQ(192, a);
    EXPECT_EQ(192, b);
    EXPECT_EQ(4u, qv_spectral_to_idim(t.data(), 9, &a, &b));
    t[2] = 3;
    EXPECT_EQ(13u, qv_spectral_to_idim(t.data(), t.size(), &a, &b));
}
