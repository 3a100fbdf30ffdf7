// The keypoint matcher on every vector width the processor runs, against a
// digest of its answers taken from the pairwise scan it replaced: random
// keypoint sets, a moved copy with strays and near-ties of descriptors, both
// quantisations, both flags, frames up to the coordinates' full range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "bal_filter_dispatch.h"
#include "pinned.h"
#include "tavro_fixtures.h"

namespace {

using bal::simd::Target;
using namespace tavrotest;

struct Case {
    std::vector<uint8_t> a, b;
    uint32_t flags;
    qv_tavro_alignment_t seed;
};

// A: n random keypoints whose descriptors share a few patterns (equal
// distances are common); B: A turned and moved with a little jitter, some
// keypoints dropped, strays added.
std::vector<Case> cases() {
    std::mt19937 rng(20261228);
    std::vector<Case> out;
    for (int round = 0; round < 48; ++round) {
        const uint16_t span = round % 4 == 3 ? 60000 : uint16_t(80 + rng() % 120);
        const int n = 4 + int(rng() % 120);
        const int q = round % 5 == 4 ? 0 : 7;
        const double turn = double(int(rng() % 41) - 20) * 0.02;
        const int sx = int(rng() % 21) - 10, sy = int(rng() % 21) - 10;
        std::vector<tavro_keypoint_t> ka, kb;
        for (int i = 0; i < n; ++i) {
            tavro_keypoint_t k{};
            k.x = uint16_t(rng() % span);
            k.y = uint16_t(rng() % span);
            k.angle = uint8_t(rng());
            k.strength = uint8_t(rng());
            const uint32_t pattern = rng() % 6;
            for (int v = 0; v < 128; ++v)
                k.descriptor[v] =
                    uint8_t((((pattern + 1) * 2654435761u) >> (v % 29)) & 1 ? 150 + rng() % 100 : rng() % 40);
            ka.push_back(k);
            if (rng() % 8 == 0) continue;
            const double x = k.x * std::cos(turn) - k.y * std::sin(turn) + sx + int(rng() % 3) - 1;
            const double y = k.x * std::sin(turn) + k.y * std::cos(turn) + sy + int(rng() % 3) - 1;
            k.x = uint16_t(std::lround(std::fmin(std::fmax(x, 0.0), 65535.0)));
            k.y = uint16_t(std::lround(std::fmin(std::fmax(y, 0.0), 65535.0)));
            if (rng() % 7 == 0) k.descriptor[rng() % 128] ^= 0x80;
            kb.push_back(k);
        }
        for (int i = int(rng() % 12); i > 0; --i) {
            tavro_keypoint_t k = ka[rng() % ka.size()];
            k.x = uint16_t(rng() % span);
            k.y = uint16_t(rng() % span);
            kb.push_back(k);
        }
        std::shuffle(kb.begin(), kb.end(), rng);
        const auto a = encode(ka, span, span, q), b = encode(kb, span, span, q);
        out.push_back({a, b, 0, {}});
        out.push_back(
            {a, b, 1, qv_tavro_alignment_t{int16_t(sx), int16_t(sy), uint8_t(std::lround(turn * 128 / M_PI))}});
        out.push_back({b, a, 0, {}});
    }
    return out;
}

uint64_t fold(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001B3ULL; }

TEST(Pinned, KeypointMatcherOnEveryTargetGivesTheScanDigest) {
    const std::vector<Case> all = cases();
    uint32_t targets = 0;
    for (uint32_t t = 0; t < bal::simd::kTargets; ++t) {
        if (!bal::simd::force_target(static_cast<Target>(t))) continue;
        uint64_t h = 0xCBF29CE484222325ULL;
        uint32_t scored = 0;
        for (const Case& c : all) {
            const Match m = match(c.a, c.b, c.flags, c.seed);
            ASSERT_EQ(m.rc, 0u);
            h = fold(h, m.score);
            h = fold(h, uint16_t(m.alignment.dx));
            h = fold(h, uint16_t(m.alignment.dy));
            h = fold(h, m.alignment.rotation);
            scored += m.score > 0;
        }
        bal::simd::unpin();
        FX_EXPECT_PINNED_DIGEST(0xf3a388dbc067d6f3ull, h) << "target " << t;
        EXPECT_GT(scored, all.size() / 3) << "target " << t;
        ++targets;
    }
    EXPECT_GT(targets, 0u);
}

}  // namespace
