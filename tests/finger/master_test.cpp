// A master is fixed by its finger id, refuses sizes it cannot make, and draws the classes at
// their natural frequencies.
#include <gtest/gtest.h>

#include <array>

#include "finger/impression.h"
#include "finger/master.h"
#include "pinned.h"

namespace {

using namespace fxfinger;

// FNV-1a over raw bytes. The running hash is passed in and returned, so calls can be chained over
// several pieces; both the bytes and the order of the calls decide the result.
uint64_t fnv1a(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// Hashes the pixels, then the minutiae in their listed order. The doubles are copied into an array
// and hashed as bytes, so a change in the last bit shows and no struct padding gets in. The ridge
// map and the outline are not covered.
uint64_t digest(const Master& m) {
    uint64_t h = fnv1a(0xcbf29ce484222325ull, m.image.pixels.data(), m.image.pixels.size());
    for (const Minutia& mm : m.minutiae) {
        double v[3] = {mm.x, mm.y, mm.angle};
        h = fnv1a(h, v, sizeof v);
        h = fnv1a(h, &mm.kind, sizeof mm.kind);
    }
    return h;
}

TEST(Master, SameFingerIdGivesTheSameBytesAndOtherIdsDiffer) {
    MasterParams p;
    p.finger_id = 77;
    auto a = make_master(p), b = make_master(p);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->image.pixels, b->image.pixels);
    EXPECT_EQ(a->ridge, b->ridge);
    EXPECT_EQ(digest(*a), digest(*b));
    p.finger_id = 78;
    auto c = make_master(p);
    ASSERT_TRUE(c);
    EXPECT_NE(a->image.pixels, c->image.pixels);
    // The class alone changes the ridges, not the outline.
    p.finger_id = 77;
    // Picks a class that differs from the one id 77 drew by itself, so that the images have a
    // reason to differ.
    p.cls = a->cls == FingerClass::whorl ? FingerClass::arch : FingerClass::whorl;
    auto d = make_master(p);
    ASSERT_TRUE(d);
    EXPECT_NE(a->image.pixels, d->image.pixels);
    EXPECT_EQ(a->outline.half_w, d->outline.half_w);
}

// Pinned output, recorded once x86_64 (two compilers, optimised and not) and aarch64 under
// emulation gave the same: a target, compiler or change that moves a single byte shows here.
TEST(Pinned, MasterFingerAndImpressionBitForBit) {
    MasterParams p;
    p.finger_id = 4242;
    p.width = 128;
    p.height = 160;
    p.cls = FingerClass::right_loop;
    auto m = make_master(p);
    ASSERT_TRUE(m);
    // The settings are drawn from the master and the id, so the second digest also pins
    // random_impression_params.
    ImpressionParams ip = random_impression_params(*m, 3, 64, 100);
    auto im = make_impression(*m, 3, ip);
    ASSERT_TRUE(im);
    uint64_t hm = digest(*m);
    uint64_t hi = fnv1a(0xcbf29ce484222325ull, im->image.pixels.data(), im->image.pixels.size());
    for (const Minutia& mm : im->minutiae) {
        double v[3] = {mm.x, mm.y, mm.angle};
        hi = fnv1a(hi, v, sizeof v);
    }
    // The press is built on the master. If only the second digest moves, the master's pixels and
    // minutiae are unchanged and the cause lies in the press or its settings.
    FX_EXPECT_PINNED_DIGEST(0xbf2c087b01af16b5ull, hm);
    FX_EXPECT_PINNED_DIGEST(0xabf34115f0981a67ull, hi);
}

TEST(Master, SizesOutsideTheRangeAreRefusedAndTheEdgesWork) {
    // Both sides must lie from 64 to 1024 inclusive; 63 and 1025 are refused even when the other
    // side is fine.
    struct Case {
        int w, h;
        bool ok;
    } cases[] = {{64, 64, true},     {64, 1024, true}, {63, 100, false},   {100, 63, false},
                 {1025, 100, false}, {0, 0, false},    {-256, 320, false}, {256, 320, true}};
    for (const Case& c : cases) {
        MasterParams p;
        p.width = c.w;
        p.height = c.h;
        p.cls = FingerClass::whorl;
        auto m = make_master(p);
        ASSERT_EQ(m.has_value(), c.ok) << c.w << "x" << c.h;
        // A refused size has nothing further to check, and reading `m` would be invalid.
        if (!m) continue;
        EXPECT_EQ(m->image.pixels.size(), static_cast<size_t>(c.w) * c.h);
        EXPECT_EQ(m->image.width, c.w);
        EXPECT_EQ(m->image.height, c.h);
        // Corners are off the finger, the centre is on it.
        EXPECT_EQ(m->image.at(0, 0), 255);
        EXPECT_EQ(m->image.at(c.w - 1, c.h - 1), 255);
        EXPECT_TRUE(m->outline.contains(c.w / 2.0, c.h / 2.0));
        for (const Minutia& mm : m->minutiae) {
            EXPECT_GE(mm.x, 0);
            EXPECT_LT(mm.x, c.w);
            EXPECT_GE(mm.y, 0);
            EXPECT_LT(mm.y, c.h);
        }
    }
}

TEST(Master, FingerIdsDrawEveryClassLoopsMostOften) {
    std::array<int, kFingerClassCount> n{};
    for (uint64_t id = 0; id < 2000; ++id) n[static_cast<int>(class_for_finger(id))]++;
    for (int c = 0; c < kFingerClassCount; ++c) EXPECT_GT(n[c], 30) << finger_class_name(static_cast<FingerClass>(c));
    // Relies on the order of FingerClass: the two arches first, then the two loops, then the
    // whorl. Reordering the enum would mix up these sums.
    int arches = n[0] + n[1], loops = n[2] + n[3], whorls = n[4];
    EXPECT_GT(loops, whorls);
    EXPECT_GT(whorls, arches);
    // Allows 1180 to 1380 loops among the 2000 ids. The ids are fixed, so the outcome does not
    // vary between runs.
    EXPECT_NEAR(loops / 2000.0, 0.64, 0.05);
}

}  // namespace
