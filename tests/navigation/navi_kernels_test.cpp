// Navigation kernels on small fixtures: settings, block reordering, zone
// maps, finger status, grey statistics, centroids, the gesture record, block
// matching, voting and DC tuning. The module's state is reached through its
// private header so each case can set up exactly the frames it needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FpNavi.h"
#include "alloc_fail.h"
#include "fx_alloc.h"
#include "navi_internal.h"

namespace {

namespace nv = callib::navi;

// The simulated chips' settings: a 40 x 40 image of 5 x 5 blocks of 8, a
// 32 x 32 hg image, 16 x 8 templates inside 8-pixel borders.
constexpr std::array<int, 78> kDefaults = {
    0,  3,   8,  8,   4,  4,  100, 50, 2, 10,  32, 32, 3,  5,  0,  10, 0,  1, 128, 128, 374, 10002, 180, 220, 150, 250,
    60, 190, 40, 210, 10, 20, 40,  40, 8, 8,   5,  5,  24, 24, 8,  8,  0,  0, 50,  30,  2,   2,     200, 16,  8,   5,
    40, 5,   9,  150, 20, 0,  0,   0,  5, 100, 30, 30, 0,  5,  10, 50, 50, 2, 3,   40,  10,  0,     0,   0,   50,  0};

struct Settings {
    std::array<int, 78> n = kDefaults;
    Settings& set(int i, int v) {
        n[static_cast<size_t>(i)] = v;
        return *this;
    }
    void load() { ASSERT_EQ(0, SetNaviParam(n.data())); }
};

using Image = std::vector<uint8_t>;

Image random_image(int w, int h, uint32_t seed) {
    Image img(static_cast<size_t>(w) * h);
    for (auto& p : img) {
        seed = seed * 1664525u + 1013904223u;
        p = static_cast<uint8_t>(seed >> 24);
    }
    return img;
}

// Puts a copy of pixels and classes into a module image.
void put(NaviFrame_t& f, int w, int h, const Image& data, const Image& type, int cvr) {
    ImgClear(&f);
    f.width = w;
    f.height = h;
    f.pData = static_cast<uint8_t*>(fx_malloc(data.size()));
    f.pType = static_cast<uint8_t*>(fx_malloc(type.size()));
    std::memcpy(f.pData, data.data(), data.size());
    std::memcpy(f.pType, type.data(), type.size());
    f.cvr = cvr;
}

class NaviKernels : public ::testing::Test {
protected:
    void SetUp() override { FpNaviClear(); }
    void TearDown() override { FpNaviClear(); }
};

// ---- settings --------------------------------------------------------------

TEST_F(NaviKernels, SettingsDeriveTheGeometry) {
    EXPECT_EQ(-1, SetNaviParam(nullptr));
    Settings s;
    s.set(57, 1).set(33, 7).set(47, -3).set(58, 1).set(42, 2).set(43, 3).load();
    EXPECT_EQ(3, nv::P.s_sensorHeight);
    EXPECT_EQ(-1, nv::P.s_smallMoveTolRow);
    EXPECT_EQ(40, nv::G.s_imageWidth);
    EXPECT_EQ(8, nv::G.s_tpltNum);
    EXPECT_EQ(24 + 2 * (8 + 2), nv::G.s_fullImageWidth);
    EXPECT_EQ(24 + 2 * (8 + 3), nv::G.s_fullImageHeight);
    EXPECT_EQ(8, nv::G.s_tpltHeightUD);
    EXPECT_EQ(16, nv::G.s_tpltHeightLR);
    Settings hg;
    hg.set(14, 1).load();
    EXPECT_EQ(32, nv::G.s_imageWidth);
    // A null array leaves what was loaded.
    EXPECT_EQ(-1, SetNaviParam(nullptr));
    EXPECT_EQ(32, nv::G.s_imageWidth);
}

// A later configuration in another mode drops the double-scan analysis.
TEST_F(NaviKernels, DoubleScanFlagFollowsEachConfiguration) {
    Settings ds;
    ds.set(14, 2).load();
    EXPECT_EQ(1, nv::G.s_doubleScanFlag);
    Image dark(40 * 40, 60);
    EXPECT_EQ(0, qtx_fp_navigation_detect_finger_status(dark.data()));  // empty zone map
    Settings normal;
    normal.load();
    EXPECT_EQ(0, nv::G.s_doubleScanFlag);
    EXPECT_EQ(1, qtx_fp_navigation_detect_finger_status(dark.data()));  // dark blocks: pressed
}

// ---- block image -------------------------------------------------------------

TEST_F(NaviKernels, BlocksReorderIntoTheRaster) {
    struct Case {
        int bw, bh, cols, rows;
    };
    for (Case c : {Case{8, 8, 5, 5}, Case{3, 2, 4, 7}, Case{1, 1, 6, 3}, Case{5, 4, 1, 1}}) {
        Settings s;
        s.set(34, c.bw).set(35, c.bh).set(36, c.cols).set(37, c.rows).load();
        const int w = c.bw * c.cols, h = c.bh * c.rows;
        const Image src = random_image(w, h, static_cast<uint32_t>(w * 31 + h));
        Image out(src.size());
        ASSERT_EQ(0, GetNaviBlock(const_cast<uint8_t*>(src.data()), w, h, out.data()));
        for (int b = 0; b < c.cols * c.rows; ++b)
            for (int k = 0; k < c.bw * c.bh; ++k) {
                const int r = (b / c.cols) * c.bh + k / c.bw, col = (b % c.cols) * c.bw + k % c.bw;
                ASSERT_EQ(src[static_cast<size_t>(b * c.bw * c.bh + k)], out[static_cast<size_t>(r * w + col)])
                    << c.bw << "x" << c.bh << " block " << b << " pixel " << k;
            }
    }
    Image buf(64);
    EXPECT_EQ(-1, GetNaviBlock(nullptr, 8, 8, buf.data()));
    EXPECT_EQ(-1, GetNaviBlock(buf.data(), 8, 8, nullptr));
    Settings empty;
    empty.set(36, 0).load();
    EXPECT_EQ(-1, GetNaviBlock(buf.data(), 8, 8, buf.data()));
}

TEST_F(NaviKernels, DoubleScanUpDownOnlyCopiesRowOneOverRowZero) {
    Settings s;
    s.set(14, 2).set(1, 1).load();
    const Image src = random_image(40, 40, 5);
    Image out(src.size()), plain(src.size());
    ASSERT_EQ(0, GetNaviBlock(const_cast<uint8_t*>(src.data()), 40, 40, out.data()));
    Settings t;
    t.set(14, 2).load();
    ASSERT_EQ(0, GetNaviBlock(const_cast<uint8_t*>(src.data()), 40, 40, plain.data()));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 40, plain.begin() + 40));
    EXPECT_TRUE(std::equal(out.begin() + 40, out.end(), plain.begin() + 40));
}

TEST_F(NaviKernels, ZoneMapAndDoubleScanFingerTest) {
    Settings s;
    s.set(14, 2).set(76, 50).load();
    ASSERT_EQ(0, GetDoubleScanNaviBlock(0, 0x80000001u));
    for (int z = 0; z < 64; ++z) EXPECT_EQ(z == 0 || z == 31 ? 1 : 0, nv::DoubleScanZoneCurr[z]) << z;
    ASSERT_EQ(0, GetDoubleScanNaviBlock(0x0000000Fu, 0));
    EXPECT_EQ(1, nv::DoubleScanZonePrev[0]);  // the previous map moved over
    EXPECT_EQ(1, nv::DoubleScanZoneCurr[60]);
    EXPECT_EQ(1, nv::DoubleScanZoneCurr[63]);
    Image img(1600, 200);
    struct Case {
        uint32_t reg24, reg28;
        int finger;
    };
    // 32 zones give 50 percent, not above 50; 33 give 51.
    for (Case c : {Case{0, 0, 0}, Case{0, 0xFFFFFFFFu, 0}, Case{0x80000000u, 0xFFFFFFFFu, 1}}) {
        GetDoubleScanNaviBlock(c.reg24, c.reg28);
        EXPECT_EQ(c.finger, qtx_fp_navigation_detect_finger_status(img.data())) << std::hex << c.reg24;
        EXPECT_EQ(c.finger ? 0 : 1, nv::s_lastFrameFlag);
    }
}

// ---- finger status and grey statistics -------------------------------------

TEST_F(NaviKernels, HgFingerTestOnTheMeanAndTheDarkestQuadrant) {
    Settings s;
    s.set(14, 1).set(6, 100).load();
    Image img(32 * 32, 100);
    EXPECT_EQ(1, qtx_fp_navigation_detect_finger_status(img.data()));
    std::fill(img.begin(), img.end(), 101);
    EXPECT_EQ(0, qtx_fp_navigation_detect_finger_status(img.data()));
    for (int r = 16; r < 32; ++r)
        for (int c = 0; c < 16; ++c) img[static_cast<size_t>(r * 32 + c)] = 100;  // bottom-left quadrant at N6
    std::fill(img.begin(), img.begin() + 16 * 32, 140);                           // keeps the mean above N6
    EXPECT_EQ(0, qtx_fp_navigation_detect_finger_status(img.data()));
    Settings hs;
    hs.set(14, 1).set(6, 100).set(73, 1).load();
    EXPECT_EQ(1, qtx_fp_navigation_detect_finger_status(img.data()));
    Settings none;
    none.set(14, 1).set(10, 0).load();
    EXPECT_EQ(-1, qtx_fp_navigation_detect_finger_status(img.data()));
    EXPECT_EQ(-1, qtx_fp_navigation_detect_finger_status(nullptr));
}

TEST_F(NaviKernels, NormalFingerTestFallsBackOnTheGreyRange) {
    Image flat(1600, 200);
    int range = -5;
    Settings s;
    s.load();
    ASSERT_EQ(0, GetGreyRange(flat.data(), &range));
    EXPECT_EQ(1, range);  // one grey level: iLow = v - 1, iHigh = v
    EXPECT_EQ(-1, GetGreyRange(nullptr, &range));
    EXPECT_EQ(-1, GetGreyRange(flat.data(), nullptr));
    for (int n71 : {1, 2}) {
        Settings t;
        t.set(71, n71).load();
        EXPECT_EQ(n71 <= 1 ? 1 : 0, qtx_fp_navigation_detect_finger_status(flat.data())) << n71;
    }
    // A 0..255 ramp in every block: the 5 % and 95 % points of 100 pixels.
    Image ramp(1600);
    for (int i = 0; i < 1600; ++i) ramp[static_cast<size_t>(i)] = static_cast<uint8_t>((i % 10) * 25 + (i / 40 % 10));
    ASSERT_EQ(0, GetGreyRange(ramp.data(), &range));
    EXPECT_GT(range, 200);
}

// Otsu's threshold written out plainly: counts and variances wide.
void reference_otsu(const Image& img, int* thr, int* scale) {
    std::vector<int64_t> hist(256);
    int64_t sum = 0;
    for (uint8_t p : img) ++hist[p], sum += p;
    const int64_t mean = sum / static_cast<int64_t>(img.size());
    int64_t best = 0;
    *thr = *scale = 0;
    for (int t = 1; t <= 254; ++t) {
        int64_t nl = 0, sl = 0, nu = 0, su = 0;
        for (int g = 0; g <= 254; ++g) (g < t ? nl : nu) += hist[g], (g < t ? sl : su) += g * hist[g];
        const int64_t ml = nl ? sl / nl : 0, mu = nu ? su / nu : 0;
        const int64_t v = nl * (ml - mean) * (ml - mean) + nu * (mu - mean) * (mu - mean);
        if (v > best) best = v, *thr = t, *scale = static_cast<int>(std::llabs(ml - mu));
    }
}

// Levels seen hundreds of times: an 8-bit count would wrap and a 32-bit
// variance would overflow on a 40 x 40 image of this contrast.
TEST_F(NaviKernels, ThresholdMatchesAWideReference) {
    Settings s;
    s.load();
    struct Case {
        int a, na, b, nb, c;  // na pixels of a, nb of b, the rest c
    };
    for (Case k : {Case{50, 300, 200, 1300, 200}, Case{10, 256, 120, 600, 250}, Case{0, 800, 254, 800, 254},
                   Case{30, 700, 31, 700, 240}, Case{77, 1600, 0, 0, 0}}) {
        Image img(1600, static_cast<uint8_t>(k.c));
        std::fill_n(img.begin(), k.na, static_cast<uint8_t>(k.a));
        std::fill_n(img.begin() + k.na, k.nb, static_cast<uint8_t>(k.b));
        ASSERT_EQ(0, ImgInit(40, 40, img.data()));
        int thr = -1, scale = -1, rthr = 0, rscale = 0;
        ASSERT_EQ(0, CalcBiThr(&thr, &scale));
        reference_otsu(img, &rthr, &rscale);
        EXPECT_EQ(rthr, thr) << k.a << "/" << k.b;
        EXPECT_EQ(rscale, scale) << k.a << "/" << k.b;
    }
    for (uint32_t seed = 1; seed < 6; ++seed) {
        Image img = random_image(40, 40, seed);
        for (auto& p : img) p = static_cast<uint8_t>(p / 64 * 60 + 10);  // four heavy levels
        ASSERT_EQ(0, ImgInit(40, 40, img.data()));
        int thr = -1, scale = -1, rthr = 0, rscale = 0;
        ASSERT_EQ(0, CalcBiThr(&thr, &scale));
        reference_otsu(img, &rthr, &rscale);
        EXPECT_EQ(rthr, thr);
        EXPECT_EQ(rscale, scale);
    }
    int thr, scale;
    EXPECT_EQ(-1, CalcBiThr(nullptr, &scale));
    ImgClear(&nv::s_imageCurr);
    EXPECT_EQ(-1, CalcBiThr(&thr, &scale));
}

TEST_F(NaviKernels, CentroidAndCoverage) {
    NaviFrame_t f{};
    Image type(100, 0), data(100, 0);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 5; ++c) type[static_cast<size_t>(r * 10 + c)] = 1;
    put(f, 10, 10, data, type, 0);
    ASSERT_EQ(0, GetCenterAndCoverage(&f));
    EXPECT_EQ(-25, f.xc);
    EXPECT_EQ(0, f.yc);
    EXPECT_EQ(50, f.cvr);
    std::fill(type.begin(), type.end(), 0);
    type[99] = 1;  // bottom-right pixel
    put(f, 10, 10, data, type, 0);
    ASSERT_EQ(0, GetCenterAndCoverage(&f));
    EXPECT_EQ(45, f.xc);
    EXPECT_EQ(-45, f.yc);
    EXPECT_EQ(1, f.cvr);
    ImgClear(&f);
    EXPECT_EQ(-1, GetCenterAndCoverage(&f));
    EXPECT_EQ(-1, GetCenterAndCoverage(nullptr));
}

TEST_F(NaviKernels, StretchAndMaskOfADarkSquare) {
    Settings s;
    s.set(60, 0).load();
    // A dark textured square on a bright field: the mask is the square
    // (filled between its outermost dark pixels), stretched to 0..255.
    Image img(1600, 230);
    for (int r = 10; r < 30; ++r)
        for (int c = 10; c < 30; ++c)
            img[static_cast<size_t>(r * 40 + c)] = static_cast<uint8_t>((r + c) % 2 ? 40 : 90);
    ASSERT_EQ(0, ImgInit(40, 40, img.data()));
    ASSERT_EQ(0, ImgPreProcess());
    int finger = 0;
    for (int i = 0; i < 1600; ++i) {
        const bool in = i / 40 >= 10 && i / 40 < 30 && i % 40 >= 10 && i % 40 < 30;
        finger += nv::s_imageCurr.pType[i];
        ASSERT_EQ(in ? 1 : 0, nv::s_imageCurr.pType[i]) << i;
        // Levels 39 (below the 0 % point) to 90: 40 -> 5, 90 -> 255.
        if (in) ASSERT_EQ(img[static_cast<size_t>(i)] == 40 ? 5 : 255, nv::s_imageCurr.pData[i]) << i;
        else ASSERT_EQ(230, nv::s_imageCurr.pData[i]);
    }
    EXPECT_EQ(400, finger);
    EXPECT_EQ(1, GetFingerRidge() + 1);
}

// ---- the gesture record ----------------------------------------------------

TEST_F(NaviKernels, IdenticalFramesAreNoMove) {
    Settings s;
    s.load();
    Image img = random_image(40, 40, 9);
    for (auto& p : img) p = static_cast<uint8_t>(p / 4 + 20);  // all finger
    uint8_t dummy = 0;
    nv::s_lastFrameFlag = 0;
    ASSERT_EQ(0, OrientationCalc(&dummy, img.data(), 0));
    EXPECT_EQ(0, PrintNaviLog()->calc_cnt);  // the first frame only initialises
    ASSERT_EQ(0, OrientationCalc(&dummy, img.data(), 0));
    const NaviVoteInfo_t& v = *PrintNaviLog();
    ASSERT_EQ(1, v.calc_cnt);
    EXPECT_EQ(VKEY_NO_MOVE, v.vkey_fp[0]);
    EXPECT_EQ(VKEY_NO_MOVE, v.vkey_ct[0]);
    EXPECT_EQ(0, v.dx_fp[0] | v.dy_fp[0] | v.dx_ct[0] | v.dy_ct[0]);
    EXPECT_EQ(0, OrientationCalc(&dummy, img.data(), 1));  // forced: the frame is not taken
    EXPECT_EQ(2, nv::s_frameNum);
    EXPECT_EQ(-1, OrientationCalc(nullptr, img.data(), 0));
    // Without a shift to try, nothing is measured.
    Settings t;
    t.set(46, -1).load();
    ASSERT_EQ(0, OrientationCalc(&dummy, img.data(), 0));
    EXPECT_EQ(2, v.calc_cnt);
    EXPECT_EQ(VKEY_NONE, v.vkey_fp[1]);
}

// A dark bar on a bright field in hg mode: only the centroid counts.
Image bar(int left, int width) {
    Image img(1600, 220);
    for (int r = 0; r < 40; ++r)
        for (int c = left; c < left + width && c < 40; ++c) img[static_cast<size_t>(r * 40 + c)] = 30;
    return img;
}

TEST_F(NaviKernels, CentroidMovesInPixelsAndTheCoverageGate) {
    struct Case {
        int n8, n45, left2, width2;
        int pairs, dx, key;
    };
    // 20 columns at 0 then at 4: xc -25 then -15, 10 % of 40 pixels.
    for (Case c : {Case{4, 30, 4, 20, 1, 4, VKEY_RIGHT}, Case{5, 30, 4, 20, 1, 4, VKEY_NONE},
                   Case{4, 30, 0, 20, 1, 0, VKEY_NONE}, Case{4, 51, 4, 20, 0, 0, 0}}) {
        FpNaviClear();
        Settings s;
        s.set(14, 1)
            .set(2, 8)
            .set(3, 8)
            .set(4, 5)
            .set(5, 5)
            .set(10, 40)
            .set(11, 40)
            .set(8, c.n8)
            .set(45, c.n45)
            .set(56, 20)
            .load();
        uint8_t dummy = 0;
        Image a = bar(0, 20), b = bar(c.left2, c.width2);
        ASSERT_EQ(0, OrientationCalc(&dummy, a.data(), 0));
        ASSERT_EQ(0, OrientationCalc(&dummy, b.data(), 0));
        const NaviVoteInfo_t& v = *PrintNaviLog();
        ASSERT_EQ(c.pairs, v.calc_cnt) << c.n8 << "/" << c.n45;
        if (!c.pairs) continue;
        EXPECT_EQ(c.dx, v.dx_ct[0]);
        EXPECT_EQ(c.key, v.vkey_ct[0]);
        EXPECT_EQ(-25, v.xc[0]);
    }
}

TEST_F(NaviKernels, DeformingBlobIsNoMove) {
    Settings s;
    s.set(14, 1).set(2, 8).set(3, 8).set(4, 5).set(5, 5).set(10, 40).set(11, 40).set(7, 3).set(59, 1).load();
    uint8_t dummy = 0;
    // Coverage 40 -> 80 while the centroid moves 10 % right: deform 4 > 3.
    Image a = bar(12, 16), b = bar(8, 32);
    ASSERT_EQ(0, OrientationCalc(&dummy, a.data(), 0));
    ASSERT_EQ(0, OrientationCalc(&dummy, b.data(), 0));
    const NaviVoteInfo_t& v = *PrintNaviLog();
    ASSERT_EQ(1, v.calc_cnt);
    EXPECT_EQ(VKEY_NO_MOVE, v.vkey_ct[0]);
    EXPECT_EQ(0, v.dx_ct[0]);
    // Growing at half that rate (deform 2) is a move.
    FpNaviClear();
    Image c = bar(0, 16), d = bar(0, 32);
    ASSERT_EQ(0, OrientationCalc(&dummy, c.data(), 0));
    ASSERT_EQ(0, OrientationCalc(&dummy, d.data(), 0));
    EXPECT_EQ(VKEY_RIGHT, v.vkey_ct[0]);
    EXPECT_EQ(20, v.dx_ct[0]);
}

// The record holds 99 pairs; a longer gesture keeps them and takes no more.
TEST_F(NaviKernels, LongGestureStopsAtTheRecordSize) {
    Settings s;
    s.set(14, 1).set(2, 8).set(3, 8).set(4, 5).set(5, 5).set(10, 40).set(11, 40).load();
    uint8_t dummy = 0;
    for (int i = 0; i < 130; ++i) {
        Image img = bar(i % 2 ? 10 : 0, 20);
        ASSERT_EQ(0, OrientationCalc(&dummy, img.data(), 0)) << i;
    }
    EXPECT_EQ(99, PrintNaviLog()->calc_cnt);
    nv::s_lastFrameFlag = 1;
    EXPECT_EQ(VKEY_NO_MOVE, Voting(0));  // back and forth: no clear direction
}

// ---- block matching --------------------------------------------------------

TEST_F(NaviKernels, HeapKeepsTheLargestOnTop) {
    for (int len : {1, 2, 5, 8, 31}) {
        std::vector<unsigned> a(static_cast<size_t>(len));
        uint32_t seed = static_cast<uint32_t>(len);
        for (auto& x : a) x = (seed = seed * 1664525u + 1013904223u) >> 8;
        for (int i = len / 2 - 1; i >= 0; --i) ASSERT_EQ(0, MaxHeapify(a.data(), len, i));
        for (int i = 1; i < len; ++i) EXPECT_LE(a[static_cast<size_t>(i)], a[static_cast<size_t>((i - 1) / 2)]);
    }
    unsigned one = 1;
    EXPECT_EQ(-1, MaxHeapify(nullptr, 3, 0));
    EXPECT_EQ(-1, MaxHeapify(&one, 0, 0));
}

// Frames of random texture: the later shows the earlier moved by (dx, dy)
// pixels (x right, y up), new texture entering at the edge.
void shifted_pair(int dx, int dy, int cvr_prev, int cvr_curr) {
    const Image prev = random_image(40, 40, 77), fresh = random_image(40, 40, 78);
    Image curr(prev.size());
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 40; ++c) {
            const int sr = r + dy, sc = c - dx;
            curr[static_cast<size_t>(r * 40 + c)] = sr >= 0 && sr < 40 && sc >= 0 && sc < 40
                                                        ? prev[static_cast<size_t>(sr * 40 + sc)]
                                                        : fresh[static_cast<size_t>(r * 40 + c)];
        }
    const Image ones(1600, 1);
    put(nv::s_imagePrev, 40, 40, prev, ones, cvr_prev);
    put(nv::s_imageCurr, 40, 40, curr, ones, cvr_curr);
}

TEST_F(NaviKernels, BlockMatchFindsTheShift) {
    struct Case {
        int dx, dy, cvr_prev, cvr_curr, n8, n59, n32;
        int fx, fy, key;
    };
    for (Case c :
         {Case{0, 0, 100, 100, 1, 0, 40, 0, 0, VKEY_NO_MOVE}, Case{2, 0, 90, 100, 2, 0, 40, 2, 0, VKEY_RIGHT},
          Case{2, 0, 90, 100, 3, 0, 40, 2, 0, VKEY_NO_MOVE}, Case{2, 0, 100, 90, 2, 0, 40, 2, 0, VKEY_RIGHT},
          Case{-5, 0, 100, 100, 2, 0, 40, -5, 0, VKEY_LEFT}, Case{0, 6, 100, 100, 2, 0, 40, 0, 6, VKEY_UP},
          Case{4, -4, 100, 100, 3, 0, 40, 4, -4, VKEY_DOWN}, Case{3, 0, 100, 100, 2, 1, 32, 9, 0, VKEY_RIGHT}}) {
        FpNaviClear();
        Settings s;
        s.set(8, c.n8).set(59, c.n59).set(32, c.n32).set(33, 40).set(48, 100).load();
        shifted_pair(c.dx, c.dy, c.cvr_prev, c.cvr_curr);
        ASSERT_EQ(0, CalcImgJoint());
        const NaviVoteInfo_t& v = *PrintNaviLog();
        EXPECT_EQ(c.fx, v.dx_fp[0]) << c.dx << "," << c.dy;
        EXPECT_EQ(c.fy, v.dy_fp[0]) << c.dx << "," << c.dy;
        EXPECT_EQ(0, v.diff[0]);
        EXPECT_EQ(c.key, v.vkey_fp[0]) << c.dx << "," << c.dy;
    }
}

// The matching's scoring step on its own picks the displacement under which
// the two frames agree.
TEST_F(NaviKernels, ScoringPicksTheTrueDisplacement) {
    Settings s;
    s.load();
    shifted_pair(3, 0, 100, 100);
    const int di[] = {0, 0, 0, 1}, dj[] = {0, -3, 3, 3};
    int bi = 99, bj = 99;
    EXPECT_EQ(0, FindMatch(&nv::s_imagePrev, &nv::s_imageCurr, di, dj, 4, &bi, &bj));
    EXPECT_EQ(0, bi);
    EXPECT_EQ(3, bj);
    const Image ones(40 * 39, 1);
    put(nv::s_imageCurr, 40, 39, random_image(40, 39, 1), ones, 100);
    EXPECT_EQ(-1, FindMatch(&nv::s_imagePrev, &nv::s_imageCurr, di, dj, 4, &bi, &bj));  // sizes differ
    unsigned keys[64];
    EXPECT_EQ(-1, FindCandidate(&nv::s_imagePrev, nullptr, keys));
}

TEST_F(NaviKernels, BlockMatchRefusesPoorMatches) {
    // Unrelated frames: the best difference is far above N52, the move is
    // kept but judged nothing.
    Settings s;
    s.set(52, 10).load();
    const Image ones(1600, 1);
    put(nv::s_imagePrev, 40, 40, random_image(40, 40, 1), ones, 100);
    put(nv::s_imageCurr, 40, 40, random_image(40, 40, 2), ones, 100);
    ASSERT_EQ(0, CalcImgJoint());
    EXPECT_GT(PrintNaviLog()->diff[0], 10);
    EXPECT_EQ(VKEY_NONE, PrintNaviLog()->vkey_fp[0]);
    // Too little overlap everywhere: every candidate scores 255.
    Settings t;
    t.set(48, 1600).load();
    ASSERT_EQ(0, CalcImgJoint());
    EXPECT_EQ(255, PrintNaviLog()->diff[0]);
    // A template needs half of its pixels on the finger. The left template
    // (columns 8..15) has 4 of 8 columns on a finger of 12 columns and finds
    // the match; with 10 columns (2 of 8) no template is used, and the
    // never-replaced entries decode as template 0 at row 0, column 0.
    struct Case {
        int finger_cols, diff, dx, dy;
    };
    for (Case c : {Case{12, 0, 0, 0}, Case{10, 255, 12, -8}}) {
        Image mask(1600, 0);
        for (int i = 0; i < 1600; ++i) mask[static_cast<size_t>(i)] = (i % 40) < c.finger_cols ? 1 : 0;
        put(nv::s_imagePrev, 40, 40, random_image(40, 40, 3), mask, 30);
        put(nv::s_imageCurr, 40, 40, random_image(40, 40, 3), mask, 30);
        Settings u;
        u.set(48, 10).load();
        ASSERT_EQ(0, CalcImgJoint());
        EXPECT_EQ(c.diff, PrintNaviLog()->diff[0]) << c.finger_cols;
        EXPECT_EQ(c.dx, PrintNaviLog()->dx_fp[0]) << c.finger_cols;
        EXPECT_EQ(c.dy, PrintNaviLog()->dy_fp[0]) << c.finger_cols;
    }
}

// Settings loaded without the configuration check: no read off the images.
TEST_F(NaviKernels, BlockMatchOutsideItsImages) {
    struct Case {
        int key, value, result;
    };
    for (Case c : {Case{38, 40, -1}, Case{41, -1, -1}, Case{50, 40, 0}, Case{49, 0, -1}, Case{51, 0, -1}}) {
        FpNaviClear();
        Settings s;
        s.set(c.key, c.value).load();
        shifted_pair(2, 0, 90, 100);
        EXPECT_EQ(c.result, CalcImgJoint()) << "N" << c.key << " = " << c.value;
    }
    const Image ones(1600, 1);
    put(nv::s_imagePrev, 40, 40, random_image(40, 40, 1), ones, 100);
    put(nv::s_imageCurr, 40, 39, random_image(40, 39, 1), Image(40 * 39, 1), 100);
    EXPECT_EQ(-1, CalcImgJoint());
}

TEST_F(NaviKernels, GapExpandedImage) {
    Settings s;
    s.set(58, 1).set(38, 2).set(39, 1).set(40, 1).set(41, 1).set(42, 2).set(43, 1).load();
    // 4 x 3 image: border, centre 2 x 1, border; gaps of 2 columns and 1 row.
    const Image data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, type(12, 1);
    NaviFrame_t img{}, full{};
    put(img, 4, 3, data, type, 0);
    ASSERT_EQ(0, GetFullImg(&img, &full));
    ASSERT_EQ(8, full.width);
    ASSERT_EQ(5, full.height);
    const int G = -1;
    const int expect[5][8] = {{1, G, G, 2, 3, G, G, 4},
                              {G, G, G, G, G, G, G, G},
                              {5, G, G, 6, 7, G, G, 8},
                              {G, G, G, G, G, G, G, G},
                              {9, G, G, 10, 11, G, G, 12}};
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 8; ++c) {
            const int e = expect[r][c];
            EXPECT_EQ(e == G ? 0 : e, full.pData[r * 8 + c]) << r << "," << c;
            EXPECT_EQ(e == G ? 0xFF : 1, full.pType[r * 8 + c]) << r << "," << c;
        }
    NaviFrame_t wrong{};
    put(wrong, 5, 3, Image(15), Image(15), 0);
    EXPECT_EQ(-1, GetFullImg(&wrong, &full));
    EXPECT_EQ(-1, GetFullImg(nullptr, &full));
    ImgClear(&img);
    ImgClear(&full);
    ImgClear(&wrong);
}

// ---- voting ----------------------------------------------------------------

struct Pair {
    int cx, cy, fx, fy, diff, vkey_fp;
};

void record(const std::vector<Pair>& pairs, int last_frame = 1) {
    NaviVoteInfo_t& v = *PrintNaviLog();
    v = NaviVoteInfo_t{};
    for (size_t i = 0; i < pairs.size(); ++i) {
        v.dx_ct[i] = pairs[i].cx, v.dy_ct[i] = pairs[i].cy;
        v.dx_fp[i] = pairs[i].fx, v.dy_fp[i] = pairs[i].fy;
        v.diff[i] = pairs[i].diff, v.vkey_fp[i] = pairs[i].vkey_fp;
    }
    v.calc_cnt = static_cast<int32_t>(pairs.size());
    nv::s_frameNum = static_cast<int32_t>(pairs.size()) + 1;
    nv::s_lastFrameFlag = last_frame;
}

TEST_F(NaviKernels, VoteOfTheNormalMode) {
    const std::vector<Pair> up = {{0, 5, 0, 6, 3, 1}, {0, 4, 0, 5, 3, 1}, {1, 5, 0, 6, 3, 1}};
    const std::vector<Pair> right = {{5, 0, 6, 0, 3, 3}, {4, 0, 5, 0, 3, 3}, {5, 1, 6, 0, 3, 3}};
    struct Case {
        const char* name;
        std::vector<Pair> pairs;
        std::vector<std::pair<int, int>> set;
        int last_frame, key;
    };
    const Case cases[] = {
        {"up", up, {}, 1, VKEY_UP},
        {"right", right, {}, 1, VKEY_RIGHT},
        {"right, back-mounted", right, {{0, 1}}, 1, VKEY_LEFT},
        {"filter 0", up, {{1, 0}}, 1, VKEY_NO_MOVE},
        {"filter 2 drops up", up, {{1, 2}}, 1, VKEY_NO_MOVE},
        {"filter 1 drops right", right, {{1, 1}}, 1, VKEY_NO_MOVE},
        {"empty record", {}, {}, 1, VKEY_NO_MOVE},
        {"up = down beats right", {{1, 4, 0, 0, 99, 0}, {1, -4, 0, 0, 99, 0}}, {{9, 1}, {65, 0}}, 1, VKEY_DOWN},
        {"all zero: left", {{0, 0, 0, 0, 99, 0}}, {{9, -1}, {65, 0}, {69, 2}}, 1, VKEY_LEFT},
        {"all zero: right when back-mounted",
         {{0, 0, 0, 0, 99, 0}},
         {{9, -1}, {65, 0}, {0, 1}, {69, 2}},
         1,
         VKEY_RIGHT},
        {"all equal with none enabled", {{0, 0, 0, 0, 99, 0}}, {{9, -1}, {65, 0}, {64, 1}, {69, 2}}, 1, VKEY_NONE},
        {"short wobble with none enabled", {{2, 1, 0, 0, 99, 0}}, {{64, 1}}, 1, VKEY_NONE},
        {"short wobble: too little travel", {{2, 1, 0, 0, 99, 0}}, {}, 1, VKEY_NO_MOVE},
        {"long press", up, {{62, 100}, {63, 100}}, 0, VKEY_NO_MOVE},
        {"forced, travelled", up, {{62, 5}, {63, 5}}, 0, VKEY_UP},
        {"no-move pairs, little travel", {{0, 0, 0, 0, 0, 5}, {1, 2, 1, 1, 3, 1}}, {}, 1, VKEY_NO_MOVE},
        {"zero vector passes a zero length test", {{0, 0, 0, 0, 99, 0}}, {{69, 0}, {9, -1}, {65, 0}}, 1, -1},
    };
    for (const Case& c : cases) {
        Settings s;
        for (auto [i, v] : c.set) s.set(i, v);
        s.load();
        record(c.pairs, c.last_frame);
        EXPECT_EQ(c.key, Voting(c.last_frame ? 0 : 1)) << c.name;
        if (c.last_frame == 0) continue;
        EXPECT_EQ(c.key, Voting(1)) << c.name << ", asked again";
    }
    record(up, 0);
    EXPECT_EQ(-1, Voting(0));  // the gesture runs
}

// The shares of a vector: (3, 4) gives 42 to right and 57 to up, (4, 3) 57
// and 42, (4, 2) 66 and 33: centroid up 114, right 84; block match up 75,
// right 123.
TEST_F(NaviKernels, VoteWeighsTheTwoMethods) {
    struct Case {
        int fp_imp, ct_imp, key;
    };
    for (Case c : {Case{50, 50, VKEY_RIGHT}, Case{100, 0, VKEY_RIGHT}, Case{20, 80, VKEY_UP}, Case{0, 100, VKEY_UP}}) {
        Settings s;
        s.set(67, c.fp_imp).set(68, c.ct_imp).set(9, 1).load();
        record({{3, 4, 4, 3, 0, 3}, {3, 4, 4, 2, 0, 3}});
        EXPECT_EQ(c.key, Voting(1)) << c.fp_imp;
    }
    // Long moves far past 32-bit squares still vote.
    Settings s;
    s.set(69, 0).load();
    std::vector<Pair> big(99, Pair{-60000, 1000, -70000, 0, 0, 4});
    record(big);
    EXPECT_EQ(VKEY_LEFT, Voting(1));
}

TEST_F(NaviKernels, VoteOfTheHgMode) {
    struct Case {
        int xc0, xc1, yc0, yc1;
        std::vector<int> keys;
        int key;
    };
    const Case cases[] = {
        {-20, 25, 0, 3, {5, 5, 3}, VKEY_RIGHT},            // across the centre: no counting
        {5, 17, 0, 10, {3, 3, 3, 3, 3, 3}, VKEY_RIGHT},    // 12 against 10 passes the ratio
        {5, 17, 0, 11, {3, 3, 3, 3, 3, 3}, VKEY_NO_MOVE},  // 12 against 11 does not
        {5, 25, 0, 0, {3, 3, 3, 5, 5, 5}, VKEY_NO_MOVE},   // same side, too few moves
        {5, 25, 0, 0, {3, 3, 3, 3, 5, 5}, VKEY_RIGHT},     // moves outnumber no-moves, above N12
        {5, 25, 0, 0, {3, 3, 3, 3, 3, 4}, VKEY_NO_MOVE},   // a move the other way
        {0, 0, 30, 5, {2, 2, 2, 2, 2}, VKEY_DOWN},
        {0, 0, 5, 8, {1, 1, 1, 1, 1}, VKEY_NO_MOVE},  // under N9
        {0, 0, 0, 0, {}, VKEY_NO_MOVE},
    };
    for (const Case& c : cases) {
        Settings s;
        s.set(14, 1).load();
        NaviVoteInfo_t& v = *PrintNaviLog();
        v = NaviVoteInfo_t{};
        v.calc_cnt = static_cast<int32_t>(c.keys.size());
        for (size_t i = 0; i < c.keys.size(); ++i) v.vkey_ct[i] = c.keys[i];
        v.xc[0] = c.xc0, v.xc[v.calc_cnt] = c.xc1, v.yc[0] = c.yc0, v.yc[v.calc_cnt] = c.yc1;
        nv::s_frameNum = v.calc_cnt + 1;
        nv::s_lastFrameFlag = 1;
        EXPECT_EQ(c.key, Voting(0)) << c.xc0 << "," << c.xc1 << "," << c.yc0 << "," << c.yc1;
        EXPECT_EQ(c.xc1 - c.xc0, v.dx_sum);
    }
}

// Right after FpNaviClear no frame has been taken: a forced vote decides on
// the empty record like any other (calc_cnt 0 gives no move), an unforced
// one waits for the gesture.
TEST_F(NaviKernels, VoteBeforeAnyFrame) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> set;
        int time_out, key;
    };
    const Case cases[] = {
        {"normal mode, forced", {}, 1, VKEY_NO_MOVE},
        {"normal mode, none enabled", {{64, 1}}, 1, VKEY_NO_MOVE},
        {"double scan, forced", {{14, 2}}, 1, VKEY_NO_MOVE},
        {"mode 1, forced", {{14, 1}}, 1, VKEY_NO_MOVE},
        {"normal mode, not forced", {}, 0, -1},
    };
    for (const Case& c : cases) {
        Settings s;
        for (auto [i, v] : c.set) s.set(i, v);
        s.load();
        FpNaviClear();
        ASSERT_EQ(0, nv::s_frameNum);
        EXPECT_EQ(c.key, Voting(c.time_out)) << c.name;
    }
}

TEST_F(NaviKernels, IntegerSquareRoot) {
    struct Case {
        int x, r;
    };
    for (Case c : {Case{0, 0}, Case{-7, 0}, Case{1, 1}, Case{3, 1}, Case{4, 2}, Case{99, 9}, Case{100, 10},
                   Case{2147395600, 46340}, Case{2147483647, 46340}})
        EXPECT_EQ(c.r, IntSqrt(c.x)) << c.x;
}

// ---- DC tuning ---------------------------------------------------------------

struct Tune {
    unsigned dac, ag20 = 0x20200, ag2c = 0x306;
    int run(const Image& img) { return _NAVI_Tune(const_cast<uint8_t*>(img.data()), 40, 40, &dac, &ag20, &ag2c); }
};

TEST_F(NaviKernels, TuningRefusesNullsAndSkipsHgMode) {
    Settings s;
    s.load();
    Image img(1600, 120);
    Tune t{0x55};
    EXPECT_EQ(-1, _NAVI_Tune(nullptr, 40, 40, &t.dac, &t.ag20, &t.ag2c));
    EXPECT_EQ(-1, _NAVI_Tune(img.data(), 40, 40, &t.dac, nullptr, &t.ag2c));
    Settings hg;
    hg.set(14, 1).load();
    EXPECT_EQ(1, t.run(img));
    EXPECT_EQ(0x55u, t.dac);
}

// The steps of a pass, called on their own.
TEST_F(NaviKernels, TuningStepsOnTheirOwn) {
    struct Sort {
        std::vector<unsigned> in, out;
        std::vector<int> order;
    };
    // Ascending with the block numbers; equal means keep ascending block order.
    for (Sort c : {Sort{{5, 3, 5, 1}, {1, 3, 5, 5}, {3, 1, 0, 2}}, Sort{{9, 9, 9, 9}, {9, 9, 9, 9}, {0, 1, 2, 3}},
                   Sort{{4, 3, 2, 1}, {1, 2, 3, 4}, {3, 2, 1, 0}}}) {
        std::vector<int> idx = {0, 1, 2, 3};
        _NAVI_SortIndex(c.in.data(), idx.data(), 4);
        EXPECT_EQ(c.out, c.in);
        EXPECT_EQ(c.order, idx);
    }
    unsigned word = 0x55, g = 0;
    EXPECT_EQ(-1, _NAVI_ImgHistogram(nullptr));
    EXPECT_EQ(-1, _NAVI_Tune_Init(nullptr, &word, &g, &g));
    EXPECT_EQ(-1, _NAVI_Tune_Finalize(nullptr));
    EXPECT_EQ(0x55u, word);
}

// The steps of OrientationCalc on their own: zone centres, and the image
// steps without images.
TEST_F(NaviKernels, GestureStepsOnTheirOwn) {
    struct Zones {
        std::vector<int> on;
        int xc, yc, cvr;
    };
    std::vector<int> all(64);
    for (int z = 0; z < 64; ++z) all[static_cast<size_t>(z)] = z;
    for (const Zones& c : {Zones{{}, 0, 0, 0}, Zones{all, 0, 0, 100}, Zones{{0}, -44, 44, 1}, Zones{{63}, 43, -43, 1},
                           Zones{{0, 7}, 0, 44, 3}}) {
        uint8_t zones[64] = {};
        for (int z : c.on) zones[z] = 1;
        int xc = 9, yc = 9, cvr = 9;
        DoubleScanGetCenterAndCoverage(zones, &xc, &yc, &cvr);
        EXPECT_EQ(c.xc, xc) << c.on.size();
        EXPECT_EQ(c.yc, yc) << c.on.size();
        EXPECT_EQ(c.cvr, cvr) << c.on.size();
    }
    EXPECT_EQ(-1, ImgCopy());
    EXPECT_EQ(-1, FingerNoMove());
}

// The simulated chips' gains: K = 40 x 374 x 7 x 4 / (40 x 3 x 2) = 1745 grey
// levels per 100 DC steps.
TEST_F(NaviKernels, TuningStepsTheDcTowardsTheBand) {
    struct Case {
        unsigned dac;
        int grey, dc_mode;
        unsigned after;
        int done;
    };
    const Case cases[] = {
        {0xAB00 | 150, 120, 1, 0xAB00 | 150, 1},                      // in 60..190: settled
        {0xAB00 | 150, 20, 1, 0xAB00 | (150 + 160 * 100 / 1745), 0},  // too dark: up by 9
        {0xAB00 | 150, 230, 1, 0xAB00 | (150 - 50 * 100 / 1745), 0},  // too bright: down by 2
        {0xAB00 | 128, 230, 1, 0xAB00 | 128, 1},                      // at the floor N18
        {0xAB00 | 255, 20, 1, 0xAB00 | 255, 1},                       // at the ceiling
        {0xAB00 | 100, 120, 1, 0xAB00 | 191, 0},                      // below the floor: to (128 + 255) / 2
        {0xFF00FFFFu - 150 + ((255u - 150) << 16), 20, 0, 0xFF00FFFFu - 159 + ((255u - 159) << 16),
         0},                         // two-byte form
        {0x1234, 20, 2, 0x1234, 0},  // no register form: the word stays
    };
    for (const Case& c : cases) {
        Settings s;
        s.set(17, c.dc_mode).load();
        Tune t{c.dac};
        EXPECT_EQ(c.done, t.run(Image(1600, static_cast<uint8_t>(c.grey)))) << std::hex << c.dac << " " << c.grey;
        EXPECT_EQ(c.after, t.dac) << std::hex << c.dac << " " << c.grey;
    }
}

TEST_F(NaviKernels, TuningEndsAtThePassLimit) {
    for (int limit : {1, 3, 10}) {
        Settings s;
        s.set(15, limit).load();
        Tune t{0xAB00 | 200};
        const Image bright(1600, 240);  // never in band: the floor is far away
        int passes = 0, done = 0;
        while (!done && passes < 100) done = t.run(bright), ++passes;
        EXPECT_EQ(limit, passes);
        EXPECT_GT(0xAB00u | 200u, t.dac);
    }
    // The darkest corner drives the tuning when N16 is 0, the brightest at 3.
    for (int rank : {0, 3}) {
        Settings s;
        s.set(16, rank).load();
        Image img(1600, 120);
        for (int r = 0; r < 10; ++r)
            for (int c = 30; c < 40; ++c) img[static_cast<size_t>(r * 40 + c)] = 250;  // top-right corner bright
        Tune t{0xAB00 | 150};
        EXPECT_EQ(rank == 0 ? 1 : 0, t.run(img)) << rank;
    }
}

TEST_F(NaviKernels, TuningLogsAnImageNotInSixteenths) {
    Settings s;
    s.set(34, 5).set(35, 5).set(36, 5).set(37, 5).load();  // 25 x 25
    Tune t{0xAB00 | 150};
    EXPECT_EQ(1, t.run(Image(625, 120)));  // the flags of a fresh process: settled
    EXPECT_EQ(0xAB00u | 150u, t.dac);
}

// Every allocation of a three-frame multi-block gesture may fail: the frame
// that met it answers -1, and nothing leaks.
TEST_F(NaviKernels, AllocationFailuresFailTheFrame) {
    const long runs = fxtest::for_each_alloc_failure([] {
        FpNaviClear();
        Settings s;
        s.set(58, 1).set(42, 2).set(43, 2).set(53, 0).load();
        Image a = random_image(40, 40, 4);
        for (auto& p : a) p = static_cast<uint8_t>(p / 4 + 20);
        Image b(a.size());
        for (size_t i = 0; i < a.size(); ++i) b[i] = a[(i + 3) % a.size()];
        uint8_t dummy = 0;
        int failed = 0;
        for (const Image* f : {&a, &b, &a}) failed += OrientationCalc(&dummy, const_cast<uint8_t*>(f->data()), 0) == -1;
        EXPECT_EQ(fxtest::alloc_failed(), failed > 0);
        FpNaviClear();
    });
    EXPECT_GT(runs, 6);
}

}  // namespace
