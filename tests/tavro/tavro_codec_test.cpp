// The keypoint template: exact layout and size per quantisation, values read
// back as each packing defines them, and a reader that refuses every short,
// foreign or oversized template without reading past it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "alloc_fail.h"
#include "tavro_fixtures.h"

namespace {

using tavrotest::encode;

// Both bytes of each coordinate are non-zero and differ, so a swapped byte order shows: x runs
// 0x0102, 0x1102, 0x2102 and y runs 0x0304, 0x0404, 0x0504. Descriptor values wrap modulo 256,
// which spreads them over both sides of the one-bit threshold.
std::vector<tavro_keypoint_t> three_keypoints() {
    std::vector<tavro_keypoint_t> kps(3);
    for (int i = 0; i < 3; ++i) {
        kps[i] = tavro_keypoint_t{};
        kps[i].x = uint16_t(0x0102 + 0x1000 * i);
        kps[i].y = uint16_t(0x0304 + 0x0100 * i);
        kps[i].angle = uint8_t(10 + i);
        kps[i].strength = uint8_t(200 + i);
        for (int v = 0; v < 128; ++v) kps[i].descriptor[v] = uint8_t(v * 2 + i * 7 + (v % 3) * 61);
    }
    return kps;
}

// The value a decoder must return for a stored v. Quantisation 0 is lossless, 7 keeps only whether
// v is strictly above the threshold, and the shifts in between clear the low q bits: 200 at q = 6
// becomes 3 and reads back as 192.
uint8_t read_back(uint8_t v, int q) {
    switch (q) {
        case 0: return v;
        case 7: return v > QV_TAVRO_DESCRIPTOR_THRESHOLD ? 255 : 0;
        default: return uint8_t((v >> q) << q);
    }
}

TEST(TavroCodec, LayoutSizeAndValuesReadBackPerQuantisation) {
    // Each size is 8 header bytes, three keypoints of 6 + d bytes and a 4-byte trailer, where d is
    // 128, 64, 64, 32 or 16. For q = 7 that is 8 + 3 * 22 + 4 = 78. q = 5 is as large as q = 4
    // because its three-bit values still take a nibble each.
    const struct {
        int q;
        uint32_t size;
    } cases[] = {{0, 414}, {4, 222}, {5, 222}, {6, 126}, {7, 78}};
    const auto kps = three_keypoints();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.q);
        const auto buf = encode(kps, 0xA0B1, 0x0C0D, c.q);
        ASSERT_EQ(buf.size(), c.size);
        // Byte 1 is the version, bytes 2 and 3 the descriptor's rows and columns, byte 4 the
        // quantisation, and bytes 6 and 7 the big-endian keypoint count.
        const uint8_t header[8] = {0, 1, 16, 8, uint8_t(c.q), 0, 0, 3};
        EXPECT_EQ(std::memcmp(buf.data(), header, 8), 0);
        // First keypoint head, big-endian, then the size trailer.
        const uint8_t head[6] = {0x01, 0x02, 0x03, 0x04, 10, 200};
        EXPECT_EQ(std::memcmp(buf.data() + 8, head, 6), 0);
        const uint8_t trailer[4] = {0xA0, 0xB1, 0x0C, 0x0D};
        EXPECT_EQ(std::memcmp(buf.data() + buf.size() - 4, trailer, 4), 0);

        tavro_template_t t{};
        ASSERT_EQ(tavro_decode_data(buf.data(), uint32_t(buf.size()), &t), 0u);
        EXPECT_EQ(t.width, 0xA0B1);
        EXPECT_EQ(t.height, 0x0C0D);
        ASSERT_EQ(t.count, 3);
        for (int i = 0; i < 3; ++i) {
            const tavro_keypoint_t& k = t.keypoints[i];
            EXPECT_EQ(k.x, kps[i].x);
            EXPECT_EQ(k.y, kps[i].y);
            EXPECT_EQ(k.angle, kps[i].angle);
            EXPECT_EQ(k.strength, kps[i].strength);
            EXPECT_EQ(k.quantisation, c.q);
            for (int v = 0; v < 128; ++v) ASSERT_EQ(k.descriptor[v], read_back(kps[i].descriptor[v], c.q)) << v;
            const uint32_t d = tavro::descriptor_bytes(c.q);
            // Skips the header, i whole keypoints and the 6-byte head. At q = 7 the third
            // descriptor starts at 8 + 2 * 22 + 6 = 58.
            const uint8_t* stored = buf.data() + 8 + i * (6 + d) + 6;
            if (c.q == 7) {
                // Only the one-bit form hands its packed bytes on in bits; the other quantisations
                // must leave that array zero.
                EXPECT_EQ(std::memcmp(k.bits, stored, 16), 0);
            } else {
                for (uint8_t b : k.bits) EXPECT_EQ(b, 0);
            }
        }
        // The decoder allocates the array and the caller frees it.
        std::free(t.keypoints);
    }
}

TEST(TavroCodec, PackedBitsAreMostSignificantFirstAndNibblesHighFirst) {
    std::vector<tavro_keypoint_t> kps(1);
    kps[0] = tavro_keypoint_t{};
    kps[0].descriptor[0] = 33;  // above the threshold
    kps[0].descriptor[1] = 32;  // at it: a 0
    kps[0].descriptor[9] = 255;
    kps[0].descriptor[3] = 0xC0;
    // Byte 14 is the first descriptor byte, after 8 header bytes and the 6-byte head. Value v sits
    // in byte v / 8 under the mask 0x80 >> (v % 8), so v[0] and v[3] give 0x80 + 0x10 = 0x90, and
    // v[9] gives 0x40 in the next byte.
    const auto q7 = encode(kps, 1, 1, 7);
    EXPECT_EQ(q7[14], 0x90);  // v[0] and v[3]
    EXPECT_EQ(q7[15], 0x40);
    const auto q4 = encode(kps, 1, 1, 4);
    EXPECT_EQ(q4[14], 0x22);  // 33 >> 4 high, 32 >> 4 low
    EXPECT_EQ(q4[15], 0x0C);
    const auto q6 = encode(kps, 1, 1, 6);
    EXPECT_EQ(q6[14], 0x03);  // v[3] >> 6 = 3 in the lowest two bits
}

TEST(TavroCodec, DefaultQuantisationIsOneBitPerValue) {
    EXPECT_EQ(QV_TAVRO_DESCRIPTOR_QUANTIZATION, 7);
    EXPECT_EQ(QV_TAVRO_DESCRIPTOR_THRESHOLD, 32);
    auto kps = three_keypoints();
    // No quantisation is passed here, so the size and byte 4 of the result show which one the
    // plain call picks.
    tavro_template_t t{96, 96, kps.data(), 3};
    uint8_t* buf = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(tavro_encode_data(&t, &buf, &size), 0u);
    EXPECT_EQ(size, 78u);
    EXPECT_EQ(buf[4], 7);
    std::free(buf);
}

TEST(TavroCodec, WriterRefusesUnsupportedQuantisationAndCounts) {
    // 351 real keypoints, so the count of 351 below is refused for the number itself and not for
    // lack of data.
    auto kps = tavrotest::lattice(351, 160, 160);
    for (int q : {-1, 1, 2, 3, 8, 255}) {
        tavro_template_t t{10, 10, kps.data(), 3};
        // An arbitrary non-null address that is only compared, never read; together with 77 it
        // shows that a refused call writes neither output.
        uint8_t* buf = reinterpret_cast<uint8_t*>(&t);
        uint32_t size = 77;
        EXPECT_EQ(tavro_encode_data_q(&t, q, 32, &buf, &size), 13u) << q;
        EXPECT_EQ(buf, reinterpret_cast<uint8_t*>(&t));
        EXPECT_EQ(size, 77u);
    }
    // The two counts just outside the accepted range of 0 to 350.
    for (int32_t n : {-1, 351}) {
        tavro_template_t t{10, 10, kps.data(), n};
        uint8_t* buf = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(tavro_encode_data(&t, &buf, &size), 13u) << n;
        EXPECT_EQ(buf, nullptr);
    }
    tavro_template_t full{10, 10, kps.data(), 350};
    uint8_t* buf = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(tavro_encode_data(&full, &buf, &size), 0u);
    EXPECT_EQ(size, 350u * 22 + 12);
    std::free(buf);
}

TEST(TavroCodec, EveryTruncationIsRefused) {
    for (int q : {0, 4, 6, 7}) {
        const auto buf = encode(three_keypoints(), 50, 60, q);
        // Every length from 0 to one byte short. Lengths 74 to 77 at q = 7 hold all three
        // keypoints but only part of the trailer, and must be refused too.
        for (uint32_t len = 0; len < buf.size(); ++len) {
            // An exact-size copy, so a read past it is caught by the sanitizers.
            std::vector<uint8_t> cut(buf.begin(), buf.begin() + len);
            // Count 99 and the null pointer must survive, so a refusal leaves the caller nothing
            // to free.
            tavro_template_t t{7, 7, nullptr, 99};
            ASSERT_EQ(tavro_decode_data(cut.empty() ? nullptr : cut.data(), len, &t), 13u) << q << " " << len;
            EXPECT_EQ(t.count, 99);
            EXPECT_EQ(t.keypoints, nullptr);
        }
    }
}

TEST(TavroCodec, ReaderRefusesForeignHeaders) {
    const auto good = encode(three_keypoints(), 50, 60, 7);
    struct Case {
        const char* what;
        std::size_t at;
        uint8_t value;
    } cases[] = {
        {"descriptor rows", 2, 8}, {"descriptor columns", 3, 16}, {"no rows", 2, 0},
        {"quantisation 1", 4, 1},  {"quantisation 8", 4, 8},      {"quantisation 3", 4, 3},
    };
    // Each case changes a single byte of a valid template, so nothing else can be the cause of the
    // refusal.
    for (const auto& c : cases) {
        auto bad = good;
        bad[c.at] = c.value;
        tavro_template_t t{};
        EXPECT_EQ(tavro_decode_data(bad.data(), uint32_t(bad.size()), &t), 13u) << c.what;
        EXPECT_EQ(t.keypoints, nullptr);
    }
    // More keypoints than a detection yields, even with every byte present.
    auto kps = tavrotest::lattice(350, 160, 160);
    auto many = encode(kps, 160, 160, 7);
    // One more all-zero keypoint of 6 + 16 bytes goes in ahead of the trailer, which makes the
    // data long enough for 351.
    many.insert(many.end() - 4, 22, 0);
    many[6] = 351 >> 8;
    many[7] = 351 & 255;
    tavro_template_t t{};
    EXPECT_EQ(tavro_decode_data(many.data(), uint32_t(many.size()), &t), 13u);
    // 351 is 0x015F and 350 is 0x015E, so only the low byte changes. The same buffer is now
    // accepted although 22 bytes are left over, which proves that the count alone caused the
    // refusal.
    many[7] = 350 & 255;
    ASSERT_EQ(tavro_decode_data(many.data(), uint32_t(many.size()), &t), 0u);
    EXPECT_EQ(t.count, 350);
    std::free(t.keypoints);
}

TEST(TavroCodec, VersionZeroHasNoSizeAndEmptyTemplatesReadAsEmpty) {
    auto buf = encode(three_keypoints(), 50, 60, 7);
    buf[1] = 0;
    // Version 0 ends after the last keypoint, so the trailer goes, and width and height read as 0.
    buf.resize(buf.size() - 4);
    tavro_template_t t{};
    ASSERT_EQ(tavro_decode_data(buf.data(), uint32_t(buf.size()), &t), 0u);
    EXPECT_EQ(t.count, 3);
    EXPECT_EQ(t.width, 0);
    EXPECT_EQ(t.height, 0);
    std::free(t.keypoints);

    const auto empty = encode({}, 9, 9, 7);
    EXPECT_EQ(empty.size(), 12u);
    // Count 5 is there to be overwritten: an empty template is a success that sets the count to 0
    // and allocates no array.
    tavro_template_t e{1, 1, nullptr, 5};
    ASSERT_EQ(tavro_decode_data(empty.data(), uint32_t(empty.size()), &e), 0u);
    EXPECT_EQ(e.count, 0);
    EXPECT_EQ(e.keypoints, nullptr);
    EXPECT_EQ(e.width, 9);
}

TEST(TavroCodec, AllocationFailuresAreReportedAndLeaveNothing) {
    auto kps = three_keypoints();
    // Encoded outside the counted runs, so the second loop meets only the decoder's own
    // allocations.
    const auto buf = encode(kps, 5, 5, 7);
    const long write_runs = fxtest::for_each_alloc_failure([&] {
        tavro_template_t t{5, 5, kps.data(), 3};
        uint8_t* out = nullptr;
        uint32_t size = 0;
        const uint32_t rc = tavro_encode_data(&t, &out, &size);
        // Code 9 reports a failed allocation, as distinct from 13 for refused input. The output
        // pointer must stay null then, which also makes the free below a no-op.
        EXPECT_EQ(rc, fxtest::alloc_failed() ? 9u : 0u);
        if (rc != 0) {
            EXPECT_EQ(out, nullptr);
        }
        std::free(out);
    });
    const long read_runs = fxtest::for_each_alloc_failure([&] {
        tavro_template_t d{};
        const uint32_t rc = tavro_decode_data(buf.data(), uint32_t(buf.size()), &d);
        EXPECT_EQ(rc, fxtest::alloc_failed() ? 9u : 0u);
        if (rc != 0) {
            EXPECT_EQ(d.keypoints, nullptr);
        }
        std::free(d.keypoints);
    });
    // An exact total, so a further allocation in the writer or the reader shows up here.
    EXPECT_EQ(write_runs + read_runs, 2);
}

}  // namespace
