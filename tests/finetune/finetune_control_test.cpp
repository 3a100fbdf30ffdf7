// DC and gain control: the gain code, K and the DC floor, the DC step, the
// gain search and the settings checks, on the worked numbers of the law.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "FineTune.h"
#include "finetune_rig.h"

namespace {

void configure(const std::vector<int>& a) { SetFineTuneCoeff(const_cast<int*>(a.data())); }

TEST(FineTuneGain, KAndDcFloorOnTheBuiltInTable) {
    struct Case {
        unsigned level;
        int k;
        unsigned floor;
    } cases[] = {{13, 1745, 133}, {22, 374, 155}, {29, 62, 255}, {8, 3054, 132}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.k, K_CALC(static_cast<int>(c.level))) << c.level;
        EXPECT_EQ(c.floor, DC_RECOMMEND_OFF(c.level)) << c.level;
    }
    // The reference code itself gives INPUT_K back.
    EXPECT_EQ(gain_table[22], 0x1223u);
    EXPECT_EQ(INPUT_K, K_CALC(22));
}

TEST(FineTuneGain, SetGainWritesOnlyTheFourFieldsAndClearsTheTopNibble) {
    unsigned ag20 = 0xFFFFFFFFu, ag2c = 0xFFFFFFFFu;
    SetGain(13, &ag20, &ag2c);  // 0x2236
    EXPECT_EQ(0x0FF2F2FFu, ag20);
    EXPECT_EQ(0x0FFFF3F6u, ag2c);
}

TEST(FineTuneGain, SetGainThenGetGainLevelIsTheIdentityWhateverTheOtherBits) {
    std::mt19937 rng(5);
    for (unsigned level = 0; level < 30; ++level)
        for (int k = 0; k < 20; ++k) {
            unsigned ag20 = rng(), ag2c = rng();
            SetGain(level, &ag20, &ag2c);
            gain_level = 99;
            ASSERT_EQ(1, GetGainLevel(&ag20, &ag2c)) << level;
            // The first matching level is found; the built-in table has no repeats.
            ASSERT_EQ(level, gain_level);
        }
}

TEST(FineTuneGain, GainOutsideTheActiveLevelsIsRewrittenToTheMiddle) {
    auto a = ftrig::builtin_settings();
    a[77] = 4;   // gain_min
    a[76] = 20;  // gain_max
    configure(a);
    unsigned ag20 = 0, ag2c = 0, want20 = 0, want2c = 0;
    SetGain(2, &ag20, &ag2c);
    SetGain(12, &want20, &want2c);
    gain_level = 7;
    EXPECT_EQ(0, GetGainLevel(&ag20, &ag2c));
    EXPECT_EQ(7u, gain_level);
    EXPECT_EQ(want20, ag20);
    EXPECT_EQ(want2c, ag2c);
}

TEST(FineTuneGain, DcModesRoundTripEveryDc) {
    for (int mode : {FINETUNE_DC_MODE_LOW_BYTE, FINETUNE_DC_MODE_DIFFERENCE})
        for (unsigned dc = 0; dc < 256; ++dc) {
            // The low-byte mode keeps the word's upper bits.
            unsigned word = mode == FINETUNE_DC_MODE_LOW_BYTE ? 0xA5C3E700u | (255 - dc) : 0x12345678u;
            ftrig::Rig rig({64, 100, mode});
            unsigned ag20 = rig.ag20, ag2c = rig.ag2c;
            dc_current = dc;
            dc_mode = static_cast<unsigned>(mode);
            dc_residual = word & ~0xFFu;
            int state = 0;
            FineTune_Finalize(&word, &ag20, &ag2c, 0, &state);
            if (mode == FINETUNE_DC_MODE_LOW_BYTE) ASSERT_EQ(0xA5C3E700u | dc, word);
            else ASSERT_EQ(0xFF00FFFFu - dc + ((255u - dc) << 16), word);
            // And read back by the measurement.
            dc_current = 1000;
            sSizeInfo size = {64, 100, 0, 0, 0, 0};
            std::vector<unsigned char> img(64 * 100, 128);
            int fft[10] = {};
            FineTune_Init(img.data(), size, &word, &ag20, &ag2c, fft, mode, 1, &state, nullptr);
            ASSERT_EQ(dc < DC_RECOMMEND_OFF(13) ? DC_RECOMMEND_OFF(13) : dc, dc_current) << mode << " " << dc;
        }
}

TEST(FineTuneGain, GainSearchTowardsMoreGainStopsPastTheMiddle) {
    // Median contrast 60 at level 13 against range_diff 100..180 (middle 140):
    // predictions 72, 83, 100, 117 at 12..9 and 147 at 8; 8 is closer.
    gain_level = 13;
    diff_from_record = 60;
    top_from_record = 150;
    dc_from_record = 150;
    flag_gain_updown = -1;
    UpdateGain();
    EXPECT_EQ(8u, gain_level);
    // New DC: the finger's share scaled to level 8, aimed at the top target 200.
    const int input = (150 - 128) * 1745 / 100 + 128 - 150;
    const int input_next = 1098 * input / 448;
    const int dc_next = (200 + input_next - 128) * 100 / 3054 + 128;
    EXPECT_EQ(static_cast<unsigned>(dc_next), dc_current);
}

TEST(FineTuneGain, GainSearchTowardsLessGainAndTheDecisionBounds) {
    struct Case {
        unsigned level, diff;
        int result;
        unsigned level_after;
    } cases[] = {
        {8, 300, 1, 12},   // too much contrast: 239, 205, 171, 147 at 9..12, then 122 at 13 is farther
        {29, 300, 0, 29},  // already at the lowest gain
        {0, 20, 0, 0},     // already at the highest gain
        {8, 140, 0, 8},    // inside range_diff
    };
    for (const auto& c : cases) {
        gain_level = c.level;
        diff_record[0] = c.diff;
        top_record[0] = 180;
        dc_record[0] = 140;
        count_for_diff = 1;
        flag_finger_lift = 1;
        dark_percentage = 0;
        EXPECT_EQ(c.result, FineTune_GainChange(1)) << c.level << " " << c.diff;
        EXPECT_EQ(c.level_after, gain_level);
        EXPECT_EQ(0u, count_for_diff) << "records consumed";
    }
    // 200 at level 8 predicts 159 at 9 and 137 at 10, where the search stops: 10 is closer.
    gain_level = 8;
    diff_from_record = 200;
    top_from_record = 180;
    dc_from_record = 140;
    flag_gain_updown = 1;
    UpdateGain();
    EXPECT_EQ(10u, gain_level);
}

TEST(FineTuneGain, PressMedianComesFromSlotHalfOfTheSortedRing) {
    unsigned d[10] = {50, 90}, t[10] = {1, 2}, c[10] = {3, 4}, md = 0, mt = 0, mc = 0;
    Sort_select_medianw(d, t, c, 2, &md, &mt, &mc);
    EXPECT_EQ(90u, md);
    EXPECT_EQ(2u, mt);
    EXPECT_EQ(4u, mc);
    unsigned d5[10] = {9, 3, 7, 3, 1}, t5[10] = {0, 1, 2, 3, 4}, c5[10] = {0, 1, 2, 3, 4};
    Sort_select_medianw(d5, t5, c5, 5, &md, &mt, &mc);
    EXPECT_EQ(3u, md);
    EXPECT_EQ((std::vector<unsigned>{1, 3, 3, 7, 9}), std::vector<unsigned>(d5, d5 + 5));
    EXPECT_EQ(mt, mc) << "top and DC move with their contrast";
}

TEST(FineTuneGain, DarkOverrideNearTheLowestGain) {
    struct Case {
        unsigned level;
        unsigned level_after;
        unsigned dc_after;
    } cases[] = {
        {20, 22, (155 + 255) >> 1},
        {28, 29, (255 + 255) >> 1},  // gain_max - 1: to gain_max, DC halfway from its floor
        {29, 29, 255},               // gain_max: neither moves
    };
    for (const auto& c : cases) {
        gain_level = c.level;
        dc_current = 255;
        dark_percentage = 90;
        NoMoreProcess = 0;
        EXPECT_EQ(1, FineTune_GainChange(0));
        EXPECT_EQ(c.level_after, gain_level);
        EXPECT_EQ(c.dc_after, dc_current);
        EXPECT_EQ(2u, NoMoreProcess);
    }
}

TEST(FineTuneDc, StepsAtTheEndsOfTheDcRange) {
    struct Case {
        unsigned dc;
        int orient;
        unsigned step;
        unsigned dc_after;
        unsigned result;
    } cases[] = {
        {255, 1, 5, 255, 0},    // already at the top
        {133, -1, 5, 133, 0},   // already at the floor of level 13
        {140, -1, 30, 133, 1},  // a step past the floor lands on it
        {120, -1, 4, 133, 1},   // below the floor and asked down: raised to it
        {250, 1, 30, 255, 1},  {160, 0, 3, 160, 0},
    };
    for (const auto& c : cases) {
        gain_level = 13;
        dc_current = c.dc;
        delta_dc_orient = c.orient;
        delta_dc_val = c.step;
        flag_effective = 0;
        flag_recommend_pre = 1;
        Change0C();
        EXPECT_EQ(c.dc_after, dc_current) << c.dc;
        EXPECT_EQ(c.result, NoMoreProcess) << c.dc;
        if (c.result == 0 && c.orient != 0) {
            EXPECT_EQ(3, flag_recommend_pre);
        }
    }
}

TEST(FineTuneDc, BridgeOnASaturatedImageWhoseRecommendationFlipped) {
    struct Case {
        unsigned pre, cur, after;
    } cases[] = {{0x40, 0x41, 0x40}, {0x41, 0x40, 0x41}, {0x40, 0x60, 0x50}};
    for (const auto& c : cases) {
        flag_effective = 1;
        flag_non_linear = 1;
        flag_recommend_pre = -1;
        flag_recommend = 1;
        dc_pre = c.pre;
        dc_current = c.cur;
        NoMoreProcess = 7;
        FineTune_Process();
        EXPECT_EQ(c.after, dc_current);
        EXPECT_EQ(7u, NoMoreProcess) << "the bridge leaves the outcome as it stands";
    }
}

TEST(FineTuneDc, DeltaFollowsMeanAndTopAndTheSaturationMinimum) {
    gain_level = 13;  // K 1745
    struct Case {
        unsigned top, mean;
        int rec, rec_top, nonlin;
        int orient;
        unsigned step;
    } cases[] = {
        {160, 60, -1, -1, 0, 1, 3},   // both low: the larger of 40*100/K=2 and 68*100/K=3
        {160, 60, -1, 0, 0, 1, 3},    // the mean's step alone
        {230, 200, 1, 1, 0, -1, 4},   // top step 1, mean step 4: the larger
        {250, 255, 1, 1, 1, -1, 16},  // saturated: at least 16
        {200, 128, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        top_mean = c.top;
        mean = c.mean;
        flag_recommend = c.rec;
        flag_recommend_top = c.rec_top;
        flag_non_linear = c.nonlin;
        GetDelta();
        EXPECT_EQ(c.orient, delta_dc_orient) << c.top << " " << c.mean;
        EXPECT_EQ(c.step, delta_dc_val) << c.top << " " << c.mean;
    }
}

TEST(FineTuneSettings, ChecksMadeOnEveryConfiguration) {
    auto a = ftrig::builtin_settings();
    a[76] = 40;  // gain_max past the table
    a[77] = 35;
    a[43 + 5] = 0x1289;  // a field above 7: refused, entry kept
    a[86] = 9;
    a[74] = 40;  // stretch max <= min
    configure(a);
    EXPECT_EQ(29u, gain_max);
    EXPECT_EQ(29u, gain_min);
    EXPECT_EQ(1, flag_disable_gain);
    EXPECT_EQ(0x5437u, gain_table[5]);
    EXPECT_EQ(5, blk_selection_mode);
    EXPECT_EQ(0, flag_histogram_Stretch);
    // A later configuration with a range enables gain changes again.
    a = ftrig::builtin_settings();
    a[85] = 3;
    configure(a);
    EXPECT_EQ(0, flag_disable_gain);
    EXPECT_EQ(1, agc_enhance.is_enhance_preprocess);
    EXPECT_EQ(1, agc_enhance.is_enhance_normalize);
    // Reversed range: both to 0, one level.
    a[76] = 3;
    a[77] = 9;
    configure(a);
    EXPECT_EQ(0u, gain_max);
    EXPECT_EQ(0u, gain_min);
    EXPECT_EQ(1, flag_disable_gain);
}

TEST(FineTuneSettings, PinningForSignalToNoiseAndTheTableSwap) {
    unsigned ag20 = 0, ag2c = 0;
    SetGain(17, &ag20, &ag2c);
    EXPECT_EQ(0, SNR_AlgoInit(ag20, ag2c));
    EXPECT_EQ(17u, gain_min);
    EXPECT_EQ(17u, gain_max);
    EXPECT_EQ(0, SNR_AlgoFinish());
    EXPECT_EQ(0u, gain_min);
    EXPECT_EQ(29u, gain_max);
    EXPECT_EQ(-1, SNR_AlgoInit(0x00070000u, 0x00000000u));  // code 0x7000: not in the table
    EXPECT_EQ(0u, gain_min);
    EXPECT_EQ(0, change_gain_table());
    EXPECT_EQ(0x2111u, gain_table[29]);
    EXPECT_EQ(0, gain_table_recover());
    EXPECT_EQ(0x1201u, gain_table[29]);
}

TEST(FineTuneRecords, RingMeans) {
    EXPECT_EQ(5u, GetDiffFromRecord()) << "no record: the floor, nothing changed";
    EXPECT_EQ(0u, GetTopFromRecord());
    EXPECT_EQ(0u, count_for_diff);
    diff_record[0] = 3;
    count_for_diff = 1;
    EXPECT_EQ(5u, GetDiffFromRecord());
    for (unsigned i = 0; i < 10; ++i) diff_record[i] = top_record[i] = 10 * (i + 1);
    count_for_diff = 4;
    EXPECT_EQ(20u, GetDiffFromRecord());  // slots 0..2, the newest (slot 3) dropped
    EXPECT_EQ(0u, diff_record[3]);
    count_for_diff = 13;
    EXPECT_EQ((10u + 20 + 40 + 50 + 60 + 70 + 80 + 90 + 100) / 9, GetTopFromRecord());
}

}  // namespace
