// The high-resolution spectral matcher on generated fingers: it climbs back
// to the true alignment from a seed nearby, scores mated pairs above
// unrelated ones, and refuses bad arguments before touching its outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <random>
#include <thread>

#include "alloc_fail.h"
#include "bal_filter_dispatch.h"
#include "hr_fixtures.h"
#include "hr_images.h"
#include "qv_probe_memo.h"
#include "spectral_hr_match.h"

using namespace hr_fixture;

namespace {

Bytes extract(const Image& img, int16_t cell_size = 4) {
    auto p = qv_spectral_hr_get_default_extract_params();
    p.cell_size = cell_size;
    uint8_t* data = nullptr;
    uint16_t length = 0;
    EXPECT_EQ(qv_spectral_hr_extract_template(img.px.data(), int16_t(img.rows), int16_t(img.cols), &data, &length,
                                              nullptr, nullptr, &p),
              0u);
    Bytes b(data, data + length);
    std::free(data);
    return b;
}

struct Result {
    uint32_t rc;
    uint16_t scores[27];
    uint8_t count;
    qv_spectral_state_t alignment;
};

Result match(const Bytes& a, const Bytes& b, qv_spectral_state_t seed, const int16_t* params = nullptr) {
    Result r{};
    r.count = 27;
    r.alignment = seed;
    r.rc = qv_spectral_hr_match(a.data(), uint16_t(a.size()), b.data(), uint16_t(b.size()), r.scores, &r.count,
                                &r.alignment, params);
    return r;
}

constexpr int16_t kDefaults[11] = {4, 16, 32, 7, 96, 256, 1, 21, 21, 21, 64};

TEST(SpectralHrMatch, RefusesBadArguments) {
    const Image img = finger_window(7, 96);
    const Bytes a = extract(img), b = extract(img);
    const Bytes coarse = extract(img, 5);
    uint16_t scores[27];
    uint8_t count = 27;
    qv_spectral_state_t st{};
    EXPECT_EQ(
        qv_spectral_hr_match(a.data(), uint16_t(a.size()), b.data(), uint16_t(b.size()), nullptr, &count, &st, nullptr),
        13u);
    EXPECT_EQ(
        qv_spectral_hr_match(a.data(), uint16_t(a.size()), b.data(), uint16_t(b.size()), scores, nullptr, &st, nullptr),
        13u);
    EXPECT_EQ(qv_spectral_hr_match(a.data(), uint16_t(a.size()), b.data(), uint16_t(b.size()), scores, &count, nullptr,
                                   nullptr),
              13u);
    // A wrong count leaves everything untouched.
    std::fill(scores, scores + 27, 0xABCD);
    count = 26;
    EXPECT_EQ(
        qv_spectral_hr_match(a.data(), uint16_t(a.size()), b.data(), uint16_t(b.size()), scores, &count, &st, nullptr),
        13u);
    EXPECT_EQ(count, 26);
    for (uint16_t s : scores) EXPECT_EQ(s, 0xABCD);

    EXPECT_EQ(match(a, coarse, {}).rc, 13u);
    Bytes bad = a;
    bad[0] = 0;
    EXPECT_EQ(match(bad, b, {}).rc, 3u);
    EXPECT_EQ(match(a, Bytes(a.begin(), a.begin() + 20), {}).rc, 3u);

    // Ranges that would divide by zero or weigh nothing, and grid scale 0.
    for (int i : {1, 2, 5, 7, 8, 9, 10}) {
        int16_t p[11];
        std::copy(kDefaults, kDefaults + 11, p);
        p[i] = 0;
        const Result r = match(a, b, {}, p);
        EXPECT_EQ(r.rc, 13u) << "parameter " << i;
    }
    EXPECT_EQ(match(a, b, {}, kDefaults).rc, 0u);
}

// A template against itself from the zero seed: the seed is the best, every
// qualifying cell pairs with itself in full agreement.
TEST(SpectralHrMatch, SelfMatchStaysAtTheSeed) {
    for (int size : {96, 98}) {  // 98 is padded: non-zero offsets
        const Image img = finger_window(8, size);
        const Bytes a = extract(img);
        uint32_t rc;
        TemplatePtr t = decode(a, &rc);
        ASSERT_EQ(t->rows, t->cols);
        int qualifying = 0;
        for (int i = 0; i < t->rows * t->cols; ++i) {
            const uint8_t* c = t->cells + i * 7;
            qualifying += c[6] && c[1] && c[2] >= 4;
        }
        ASSERT_GE(qualifying, 20);
        const Result r = match(a, a, {0, 0, 0});
        ASSERT_EQ(r.rc, 0u);
        EXPECT_EQ(r.count, 27);
        EXPECT_EQ(r.alignment.rotation, 0);
        EXPECT_EQ(r.alignment.dx, 0);
        EXPECT_EQ(r.alignment.dy, 0);
        EXPECT_EQ(r.scores[1], qualifying);
        EXPECT_EQ(r.scores[2], 441);
        EXPECT_EQ(r.scores[3], 10752);
        EXPECT_EQ(r.scores[4], 0);
        EXPECT_EQ(r.scores[5], 0);
        EXPECT_EQ(r.scores[7], 0);
        // Every difference in bin 0: the median is half a bin in.
        EXPECT_GE(r.scores[12], 7);
        EXPECT_LE(r.scores[12], 8);
        EXPECT_EQ(r.scores[17], 256 * 21);
        EXPECT_EQ(r.scores[22], 256 * 64);
        EXPECT_GT(r.scores[0], 0);
    }
}

struct Pair {
    fxfinger::Master master;
    fxfinger::Impression a, b;
    Bytes ta, tb;
    TrueAlignment truth;
};

// Two presses of one finger, the second moved and turned; sizes that are
// not whole cells give the templates non-zero offsets.
Pair mated_pair(uint64_t finger, double dx, double dy, double rotation, int rows, int cols) {
    Pair p{master(finger), {}, {}, {}, {}, {}};
    fxfinger::ImpressionParams q;
    q.width = cols, q.height = rows;
    q.centre_x = p.master.outline.cx, q.centre_y = p.master.outline.cy;
    q.noise_grey = 5;
    p.a = *fxfinger::make_impression(p.master, 1, q);
    q.centre_x += dx, q.centre_y += dy, q.rotation = rotation, q.distortion_px = 1;
    p.b = *fxfinger::make_impression(p.master, 2, q);
    p.ta = extract(from_grey(p.a.image));
    p.tb = extract(from_grey(p.b.image));
    p.truth = true_alignment(p.a, p.b);
    return p;
}

qv_spectral_state_t seed_near(const TrueAlignment& t, int rot, int dx, int dy) {
    return {uint8_t(int(std::lround(t.rotation_units)) + rot), int32_t(std::lround(t.dx)) + dx,
            int32_t(std::lround(t.dy)) + dy};
}

// Where an alignment puts the centre of a rows x cols image of a.
void map_centre(double rotation_units, double dx, double dy, int rows, int cols, double* x, double* y) {
    const double t = rotation_units / 256 * 2 * kPi, cx = cols / 2.0, cy = rows / 2.0;
    *x = std::cos(t) * cx - std::sin(t) * cy + dx;
    *y = std::sin(t) * cx + std::cos(t) * cy + dy;
}

// From a seed two cells and a few angle units off, the climb returns to the
// true alignment and scores at least what the seed scores. Resampling takes
// the nearest cell, so every shift within half a cell (2 pixels) of the
// truth scores alike; the record's whole pixels add one more. The error is
// taken at the image centre, where rotation and shift do not trade.
TEST(SpectralHrMatch, ClimbsBackToTheTrueAlignment) {
    const int rows = 162, cols = 158;  // padded to whole cells: offsets of -1
    const Pair pair = mated_pair(21, 12, -7, 4 * 2 * kPi / 256, rows, cols);
    struct Case {
        int rot, dx, dy;
        int16_t rotation_radius;  // 1/512 turn
    } cases[] = {{0, 0, 0, 7},  {0, 8, -8, 7},  {0, -8, 8, 7},  {3, 8, 0, 7},
                 {-3, 0, 8, 7}, {5, 8, -8, 12}, {-5, -8, 8, 12}};
    double tx, ty;
    map_centre(pair.truth.rotation_units, pair.truth.dx, pair.truth.dy, rows, cols, &tx, &ty);
    const int truth_rot = int(std::lround(pair.truth.rotation_units));
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "seed off by " << k.rot << " units, " << k.dx << "," << k.dy << " px");
        int16_t p[11];
        std::copy(kDefaults, kDefaults + 11, p);
        p[3] = k.rotation_radius;
        const qv_spectral_state_t seed = seed_near(pair.truth, k.rot, k.dx, k.dy);
        const Result r = match(pair.ta, pair.tb, seed, p);
        ASSERT_EQ(r.rc, 0u);
        EXPECT_LE(std::abs(int8_t(uint8_t(r.alignment.rotation - truth_rot))), 1) << int(r.alignment.rotation);
        double x, y;
        map_centre(int8_t(r.alignment.rotation), r.alignment.dx, r.alignment.dy, rows, cols, &x, &y);
        EXPECT_LE(std::fabs(x - tx), 3.0) << r.alignment.dx;
        EXPECT_LE(std::fabs(y - ty), 3.0) << r.alignment.dy;
        // No search at all: the score of the seed itself.
        p[3] = 0, p[4] = 0;
        const Result at_seed = match(pair.ta, pair.tb, seed, p);
        ASSERT_EQ(at_seed.rc, 0u);
        EXPECT_GE(r.scores[0], at_seed.scores[0]);
        if (k.dx || k.dy || k.rot) {
            EXPECT_GT(r.scores[0], at_seed.scores[0]);
        }
    }
}

// Mated pairs seeded with their true alignment against unrelated fingers
// from the zero seed: the two score distributions do not overlap.
TEST(SpectralHrMatch, MatedPairsScoreAboveUnrelatedOnes) {
    constexpr int kFingers = 6;
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<Pair> pairs;
    for (int f = 0; f < kFingers; ++f)
        pairs.push_back(mated_pair(60 + f, 16 * u(rng), 16 * u(rng), 0.25 * u(rng), 160, 160));
    std::vector<int> genuine, impostor;
    for (const Pair& p : pairs) {
        const Result r = match(p.ta, p.tb, seed_near(p.truth, 0, 0, 0));
        ASSERT_EQ(r.rc, 0u);
        genuine.push_back(r.scores[0]);
    }
    for (int f = 0; f < kFingers; ++f)
        for (int g = 0; g < kFingers; ++g) {
            if (f == g) continue;
            const Result r = match(pairs[f].ta, pairs[g].tb, {0, 0, 0});
            ASSERT_EQ(r.rc, 0u);
            impostor.push_back(r.scores[0]);
        }
    std::sort(genuine.begin(), genuine.end());
    std::sort(impostor.begin(), impostor.end());
    std::string g, i;
    for (int v : genuine) g += " " + std::to_string(v);
    for (int v : impostor) i += " " + std::to_string(v);
    std::printf("genuine:%s\nimpostor:%s\n", g.c_str(), i.c_str());
    EXPECT_GT(genuine.front(), impostor.back());
}

// Every cell the correlation reads at a shift the search may try lies in
// the box of resampled cells, and the box reaches no further than those
// reads: the overlap of the side x side grid with the second grid at each
// whole-cell shift within the radius of the seed's.
TEST(SpectralHrMatch, ResampledBoxHoldsEveryRead) {
    struct Span {
        int32_t lo, hi;
    };
    const auto reads = [](int32_t side, int32_t other, int32_t shift) {
        const int32_t o = (shift >> 5) - (side - other) / 2;
        return Span{o < 0 ? -o : 0, side < other - o ? side : other - o};
    };
    const auto check = [&](int32_t side, int32_t other, int32_t seed, int32_t radius, int32_t lo, int32_t hi) {
        int32_t seen_lo = side, seen_hi = 0;
        const int32_t r = radius > 0 ? radius : 0;
        for (int32_t v = seed - r; v <= seed + r; ++v) {
            const Span s = reads(side, other, v);
            if (s.lo >= s.hi) continue;
            EXPECT_LE(lo, s.lo) << side << " " << other << " " << seed << " " << radius;
            EXPECT_GE(hi, s.hi) << side << " " << other << " " << seed << " " << radius;
            seen_lo = std::min(seen_lo, s.lo), seen_hi = std::max(seen_hi, s.hi);
        }
        if (seen_lo < seen_hi) {
            EXPECT_EQ(lo, seen_lo);
            EXPECT_EQ(hi, seen_hi);
        }
        EXPECT_LE(0, lo);
        EXPECT_LE(lo, hi);
        EXPECT_LE(hi, side);
    };
    std::mt19937 rng(11);
    for (int i = 0; i < 400; ++i) {
        const int32_t side = int32_t(rng() % 70) + 1, rows = int32_t(rng() % 70) + 1, cols = int32_t(rng() % 70) + 1;
        const int32_t x = int32_t(rng() % 4001) - 2000, y = int32_t(rng() % 4001) - 2000;
        const int32_t radius = int32_t(rng() % 200) - 20;
        const qv::spectral_hr::Box b = qv::spectral_hr::readable_box(side, rows, cols, x, y, radius);
        check(side, rows, y, radius, b.row0, b.row1);
        check(side, cols, x, radius, b.col0, b.col1);
    }
    // Edges: a seed on a whole cell and just off it, no radius, and a seed
    // whose every shift misses the second grid.
    for (const int32_t x : {-33, -32, -1, 0, 31, 32, 95, 96}) {
        const qv::spectral_hr::Box b = qv::spectral_hr::readable_box(54, 54, 40, x, -x, 0);
        check(54, 54, -x, 0, b.row0, b.row1);
        check(54, 40, x, 0, b.col0, b.col1);
    }
    const qv::spectral_hr::Box far = qv::spectral_hr::readable_box(40, 40, 40, 100 * 32, -100 * 32, 96);
    EXPECT_EQ(far.row0, far.row1);
    EXPECT_EQ(far.col0, far.col1);
}

// The resampling of the first template against the cell-by-cell form it
// replaced, on every vector width the processor runs: random templates and
// shapes, rotations all the way round (where the source runs backwards and
// the lanes past a run's end leave the source), sub-cell shifts, boxes
// partly or wholly outside the grid, and rows longer than the stretch of
// offsets held at once.
TEST(SpectralHrMatch, ResamplingMatchesTheCellLoop) {
    using qv::spectral_hr::AlignMatrix;
    using qv::spectral_hr::Box;
    const auto reference = [](const qv_spectral_hr_template_t* a, int32_t rotation, int32_t x, int32_t y,
                              const Box& box, int32_t side, std::ptrdiff_t stride, uint8_t* grid) {
        AlignMatrix m;
        m.init(a->rows, a->cols, side, side, rotation, x, y);
        for (int32_t i = 0; i < side; ++i)
            for (int32_t j = 0; j < side; ++j) {
                uint8_t* d = grid + i * stride + 2 * j;
                d[0] = d[1] = 0;
                if (i < box.row0 || i >= box.row1 || j < box.col0 || j >= box.col1) continue;
                const int64_t sr = m.source_row(i, j), sc = m.source_col(i, j);
                if (sr < 0 || sc < 0 || sr >= a->rows || sc >= a->cols) continue;
                const uint8_t* c = a->cells + (sr * a->cols + sc) * QV_SPECTRAL_HR_CELL_BYTES;
                d[0] = uint8_t(c[0] + rotation);
                d[1] = c[1];
            }
        for (int32_t i = 0; i < side; ++i) std::fill(grid + i * stride + 2 * side, grid + (i + 1) * stride, uint8_t{0});
    };
    uint32_t checked = 0;
    const auto check = [&](const qv_spectral_hr_template_t* t, int32_t rotation, int32_t x, int32_t y, const Box& box,
                           int32_t side) {
        const std::ptrdiff_t stride = (2 * side + 7) & ~7;
        std::vector<uint8_t> want(std::size_t(stride) * std::size_t(side), 0xA5);
        Box in = box;
        const auto clamp = [side](int32_t v) { return std::clamp(v, 0, side); };
        in.row0 = clamp(in.row0), in.row1 = std::max(in.row0, clamp(in.row1));
        in.col0 = clamp(in.col0), in.col1 = std::max(in.col0, clamp(in.col1));
        reference(t, rotation, x, y, in, side, stride, want.data());
        for (uint32_t k = 0; k < bal::simd::kTargets; ++k) {
            if (!bal::simd::force_target(static_cast<bal::simd::Target>(k))) continue;
            std::vector<uint8_t> got(want.size(), 0x5A);
            qv::spectral_hr::resample_box(t, rotation, x, y, box, side, stride, got.data());
            bal::simd::unpin();
            ASSERT_EQ(want, got) << int(t->rows) << "x" << int(t->cols) << " side " << side << " rotation " << rotation
                                 << " shift " << x << "," << y << " box " << box.row0 << ".." << box.row1 << " x "
                                 << box.col0 << ".." << box.col1 << " target " << k;
            ++checked;
        }
    };
    std::mt19937 rng(23);
    for (int n = 0; n < 300; ++n) {
        const uint32_t rows = 1 + rng() % (n < 20 ? 3 : 90), cols = 1 + rng() % (n < 20 ? 3 : 90);
        TemplatePtr t(qv_spectral_hr_create_template(rows, cols, 0, 0));
        ASSERT_TRUE(t);
        for (uint32_t i = 0; i < rows * cols * QV_SPECTRAL_HR_CELL_BYTES; ++i) t->cells[i] = uint8_t(rng());
        const int32_t side = n % 7 == 0 ? int32_t(1 + rng() % 140) : int32_t(std::max(rows, cols));
        // Quarter turns step along one source axis only.
        const int32_t quarter = 128 * (int32_t(rng() % 5) - 2);
        const int32_t rotation = n % 11 == 0  ? quarter
                                 : n % 5 == 0 ? int32_t(rng() % 1024) - 512
                                              : int32_t(rng() % 31) - 15;
        const int32_t x = int32_t(rng() % 2001) - 1000, y = int32_t(rng() % 2001) - 1000;
        Box box{0, side, 0, side};
        if (n % 3) {
            const auto at = [&] { return int32_t(rng() % uint32_t(side + 11)) - 5; };
            box = Box{at(), at(), at(), at()};
        }
        check(t.get(), rotation, x, y, box, side);
        if (HasFatalFailure()) return;
    }
    EXPECT_GE(checked, 300u);
    // Runs of every length around the blocks of eight cells, forwards and
    // backwards, ending on the source's last cell or short of it.
    TemplatePtr t(qv_spectral_hr_create_template(40, 40, 0, 0));
    ASSERT_TRUE(t);
    for (uint32_t i = 0; i < 40 * 40 * QV_SPECTRAL_HR_CELL_BYTES; ++i) t->cells[i] = uint8_t(rng());
    for (const int32_t rotation : {0, 256, 3, -253})
        for (int32_t length = 1; length <= 26; ++length)
            for (const int32_t col0 : {0, 40 - length, 5}) {
                check(t.get(), rotation, 0, 0, Box{0, 40, col0, col0 + length}, 40);
                if (HasFatalFailure()) return;
            }
}

TEST(SpectralHrMatch, MedianOfHistogram) {
    struct Case {
        std::vector<std::pair<int, uint32_t>> bins;
        uint16_t median;
    } cases[] = {{{}, 0},
                 {{{3, 10}}, 16 * 3 + 8},
                 {{{0, 1}, {5, 3}}, 16 * 5 + 16 * 1 / 3},
                 {{{0, 2}, {1, 2}}, 16 * 0 + 16 * 2 / 2},
                 {{{2, 1}}, 16 * 2},
                 {{{21, 7}, {0, 6}}, 16 * 21 + 0}};
    for (const Case& k : cases) {
        uint32_t hist[22] = {};
        for (auto [b, n] : k.bins) hist[b] = n;
        EXPECT_EQ(qv::spectral_hr::calculate_median_score(hist), k.median);
    }
}

bool same(const Result& x, const Result& y) {
    return x.rc == y.rc && x.count == y.count && std::equal(x.scores, x.scores + 27, y.scores) &&
           x.alignment.rotation == y.alignment.rotation && x.alignment.dx == y.alignment.dx &&
           x.alignment.dy == y.alignment.dy;
}

// Inside a verification the probe is decoded once and kept: every pair, in
// any order, with the probe changing between calls, in either place, and
// altered in its own buffer, gives what a match on its own gives.
TEST(SpectralHrMatch, KeptProbeMatchesAsAlone) {
    std::vector<Pair> pairs;
    for (int f = 0; f < 3; ++f) pairs.push_back(mated_pair(70 + f, 5.0 * f, -3.0 * f, 0.08 * f, 160, 160));
    pairs.push_back(mated_pair(73, 3, 2, -0.05, 98, 98));
    std::vector<const Bytes*> templates;
    for (const Pair& p : pairs) templates.push_back(&p.ta), templates.push_back(&p.tb);
    struct Call {
        const Bytes *a, *b;
        qv_spectral_state_t seed;
    };
    std::vector<Call> calls;
    for (const Bytes* b : templates)  // one probe against every template, probe after probe
        for (size_t i = 0; i < templates.size(); ++i) calls.push_back({templates[i], b, {uint8_t(i), int32_t(i), 0}});
    for (size_t i = 0; i < templates.size(); ++i)  // the probe changing at every call
        calls.push_back({templates[i], templates[(i * 3 + 1) % templates.size()], {0, 0, 0}});
    std::vector<Result> alone;
    for (const Call& c : calls) alone.push_back(match(*c.a, *c.b, c.seed));
    {
        qv::probe_memo::Scope scope;
        for (size_t k = 0; k < calls.size(); ++k)
            EXPECT_TRUE(same(match(*calls[k].a, *calls[k].b, calls[k].seed), alone[k])) << "call " << k;
        // The kept probe's own buffer altered: same place, same length.
        Bytes probe = pairs[0].tb;
        const Result before = match(pairs[0].ta, probe, {0, 0, 0});
        for (size_t at : {size_t(20), probe.size() / 2, probe.size() - 1}) {
            probe[at] ^= 0x5A;
            const Result kept = match(pairs[0].ta, probe, {0, 0, 0});
            qv::probe_memo::Scope inner;  // starts empty: a match as on its own
            EXPECT_TRUE(same(kept, match(pairs[0].ta, probe, {0, 0, 0}))) << "byte " << at;
        }
        EXPECT_TRUE(same(before, match(pairs[0].ta, pairs[0].tb, {0, 0, 0})));
    }
}

// Verifications on two threads, their scopes opened and closed out of step:
// each thread keeps its own, and none outlives its thread.
TEST(SpectralHrMatch, ThreadsKeepTheirOwnProbes) {
    const Pair p = mated_pair(31, 4, -3, 0.04, 96, 96);
    const Pair q = mated_pair(32, -2, 5, -0.03, 96, 96);
    const Result good_p = match(p.ta, p.tb, {0, 0, 0}), good_q = match(q.ta, q.tb, {0, 0, 0});
    std::promise<void> a_open, b_open, a_closed;
    std::thread a([&] {
        {
            qv::probe_memo::Scope scope;
            EXPECT_TRUE(same(match(p.ta, p.tb, {0, 0, 0}), good_p));
            a_open.set_value();
            b_open.get_future().wait();
            EXPECT_TRUE(same(match(p.ta, p.tb, {0, 0, 0}), good_p));
        }
        a_closed.set_value();
    });
    std::thread b([&] {
        a_open.get_future().wait();
        {
            qv::probe_memo::Scope scope;
            EXPECT_TRUE(same(match(q.ta, q.tb, {0, 0, 0}), good_q));
            b_open.set_value();
            a_closed.get_future().wait();
            EXPECT_TRUE(same(match(q.ta, q.tb, {0, 0, 0}), good_q));
        }
        EXPECT_TRUE(same(match(q.ta, q.tb, {0, 0, 0}), good_q));
    });
    a.join();
    b.join();
    {
        qv::probe_memo::Scope scope;
        EXPECT_TRUE(same(match(q.ta, p.tb, {0, 0, 0}), match(q.ta, p.tb, {0, 0, 0})));
    }
    EXPECT_TRUE(same(match(p.ta, p.tb, {0, 0, 0}), good_p));
}

TEST(SpectralHrMatch, AllocationFailures) {
    const Pair pair = mated_pair(30, 6, 4, 0.05, 96, 96);
    const Result good = match(pair.ta, pair.tb, seed_near(pair.truth, 0, 4, 0));
    ASSERT_EQ(good.rc, 0u);
    fxtest::for_each_alloc_failure([&] {
        const Result r = match(pair.ta, pair.tb, seed_near(pair.truth, 0, 4, 0));
        if (fxtest::alloc_failed()) {
            EXPECT_EQ(r.rc, 9u);
        } else {
            EXPECT_EQ(r.rc, 0u);
            EXPECT_EQ(std::vector<uint16_t>(r.scores, r.scores + 27),
                      std::vector<uint16_t>(good.scores, good.scores + 27));
        }
    });
    // With the probe kept across matches: a failure on the first or the
    // second match of a verification.
    fxtest::for_each_alloc_failure([&] {
        qv::probe_memo::Scope scope;
        for (int k = 0; k < 2; ++k) {
            const Result r = match(pair.ta, pair.tb, seed_near(pair.truth, 0, 4, 0));
            if (r.rc != 0) {
                EXPECT_TRUE(fxtest::alloc_failed());
                EXPECT_EQ(r.rc, 9u);
            } else {
                EXPECT_TRUE(same(r, good));
            }
        }
    });
}

}  // namespace
