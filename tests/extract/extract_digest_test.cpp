// Exact extraction results on generated presses, pinned so that both targets
// must give the same minutiae, cores and deltas bit for bit.
#include <gtest/gtest.h>

#include "extract_truth.h"
#include "pinned.h"

namespace {

// Folds the extraction result of each generated press into one 64-bit number and compares it with
// a pinned value. The hash takes each value as eight bytes, lowest first, by shifting, so the byte
// order of the target does not matter. Its start value and the order in which digest feeds the
// fields are part of the pins: changing either changes every expected number.
struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void add(int64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= uint8_t(uint64_t(v) >> (8 * i));
            h *= 1099511628211ull;
        }
    }
};

uint64_t digest(const qv_template_container_t& c) {
    Fnv f;
    f.add(c.minutiae.count);
    for (int i = 0; i < c.minutiae.count; ++i) {
        const qv_minutia_t& m = c.minutiae.minutiae[i];
        f.add(m.col), f.add(m.row), f.add(m.angle), f.add(m.type), f.add(m.quality), f.add(m.wavelength);
    }
    for (const qv_ref_points_t* r : {&c.cores, &c.deltas}) {
        f.add(r->count);
        // The count is hashed in full, but at most four points are read.
        for (uint32_t i = 0; i < r->count && i < 4; ++i) {
            f.add(r->points[i].row), f.add(r->points[i].col), f.add(r->points[i].angle[0]);
        }
    }
    return f.h;
}

TEST(Pinned, ExtractionOfGeneratedPressesOnEveryTarget) {
    const struct {
        uint64_t finger;
        int size;
        double noise;
        uint64_t want;
    } cases[] = {
        {2001, 160, 0, 0x79ef5a5dc71e322aull},
        {2002, 160, 12, 0x018aab02a37a7d7bull},
        {2003, 96, 0, 0xa9e8b0e4d79b1a44ull},
        {2004, 96, 12, 0x715a7bd680d11c38ull},
    };
    for (const auto& k : cases) {
        auto p = xtest::press(k.finger, 1, k.size, k.noise);
        ASSERT_TRUE(p) << k.finger;
        xtest::Container c;
        ASSERT_EQ(0u, xtest::extract(p->imp.image, c.c)) << k.finger;
        // Keeps a nearly empty result from being pinned as correct.
        EXPECT_GE(int(c.c->minutiae.count), 3) << k.finger;
        FX_EXPECT_PINNED_DIGEST(k.want, digest(*c.c)) << k.finger;
    }
}

}  // namespace
