// The per-frame sequence: press and frame counting, output forcing, the
// call-back DAC word, the register write-back and the enhancement switches.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FineTune.h"
#include "bal_periodic_interferce.h"
#include "enhance.h"
#include "finetune_rig.h"
#include "fx_alloc.h"

namespace {

// Taken by value: SetFineTuneCoeff gets a writable array, and a test's own settings stay as they
// were.
void configure(std::vector<int> a) { SetFineTuneCoeff(a.data()); }

// A rig at the settled point of a full press (level 8, DC 132).
ftrig::Rig settled_rig(const std::vector<std::uint8_t>& finger) {
    ftrig::Rig r({160, 160, FINETUNE_DC_MODE_LOW_BYTE});
    r.set_level(8);
    r.set_dc(132);
    r.press(finger);
    return r;
}

// Finger 3, impression 1, generated on first use and then shared by the tests that press a finger.
const std::vector<std::uint8_t>& finger160() {
    static const auto f = ftrig::finger_image(3, 1, 160, 160);
    return f;
}

TEST(FineTuneSequence, PressesAreCountedByTheFramesTheyCost) {
    configure(ftrig::builtin_settings());
    auto r = settled_rig(finger160());
    r.lift();
    r.frame(0);
    // The frame without a finger already opens a round: total_count[0] counts it, and
    // total_count[7] holds it as pending until a frame is output.
    EXPECT_EQ(1, total_count[0]);
    EXPECT_EQ(1, total_count[7]);
    r.press(finger160());
    auto s = r.frame(1);  // one small, one large: three frames
    ASSERT_EQ(1, s.check_image_state);
    // A result of 2 means the frame was held back; anything lower counts as output, which is what
    // closes the round.
    ASSERT_LT(s.result, 2);
    // The small frame costs one and the large frame two, 1 + 2 = 3, and that total lands in
    // total_count[1].
    EXPECT_EQ(3, round_frame);
    EXPECT_EQ(1, total_count[1]);
    EXPECT_EQ(0, total_count[7]);
    // A second press that outputs only after many frames lands in the last bucket.
    r.lift();
    r.frame(0);
    for (int i = 0; i < 6; ++i) r.frame(0);  // round_frame 1 + 6 + 2
    r.press(finger160());
    r.frame(1);
    // Both rounds are now accounted for: one in total_count[1], and this one, at nine frames, in
    // total_count[6].
    EXPECT_EQ(2, total_count[0]);
    EXPECT_EQ(1, total_count[6]);
}

TEST(FineTuneSequence, TimeOutForcesTheFifthLargeFrameOut) {
    configure(ftrig::builtin_settings());
    ftrig::Rig r({160, 160, FINETUNE_DC_MODE_LOW_BYTE});
    r.set_level(13);
    r.set_dc(255);  // saturated: the DC walks down in steps of 16
    r.press(finger160());
    r.frame(0);
    std::vector<int> results;
    for (int i = 0; i < 5; ++i) results.push_back(r.frame(1).result);
    EXPECT_EQ((std::vector<int>{2, 2, 2, 2, 0}), results);
    // The forced output also clears the counter, so the limit is counted afresh from here.
    EXPECT_EQ(0, large_count);
}

TEST(FineTuneSequence, FirstLargeFrameOfAPressIsOutputWhenAsked) {
    auto a = ftrig::builtin_settings();
    // The built-in settings hold 0 here. With 1, the first large frame of a press goes out
    // whatever its mean is.
    a[92] = 1;
    configure(a);
    ftrig::Rig r({160, 160, FINETUNE_DC_MODE_LOW_BYTE});
    r.set_level(13);
    r.set_dc(255);
    r.press(finger160());
    r.frame(0);
    EXPECT_EQ(0, r.frame(1).result) << "mean far outside its range, still output";
    // The switch covers a single frame: the second one is judged by its mean again and held back.
    EXPECT_EQ(2, r.frame(1).result);
}

TEST(FineTuneSequence, CallBackWordIsCappedAboveTheReferenceDc) {
    struct Case {
        unsigned level;
        int mode;
        unsigned dc;
        unsigned want_word, want_max;
    } cases[] = {
        {13, FINETUNE_DC_MODE_LOW_BYTE, 0xE0, 0x5A00u | 0xD0, 208},
        {13, FINETUNE_DC_MODE_LOW_BYTE, 0xC0, 0x5A00u | 0xC0, 208},
        {29, FINETUNE_DC_MODE_LOW_BYTE, 0xE0, 0x5A00u | 0xE0, 255},
        // The difference mode caps the DC it carries, not its low byte.
        {13, FINETUNE_DC_MODE_DIFFERENCE, 0xE0, 0xFF00FFFFu - 0xD0 + ((255u - 0xD0) << 16), 208},
    };
    // The tuner's globals are set by hand, so Finalize is tested without any frame before it. The
    // call-back word comes from dc_current, not from the 0x80 in the word passed in: DC 0xE0 (224)
    // is cut to 208 at level 13, 0xC0 (192) passes unchanged, and level 29 allows up to 255. In
    // difference mode DC 224 has the low byte 0x1F, far under 208, so a cap applied to that byte
    // would miss it; the capped word is 0xFF2FFF2F.
    for (const auto& c : cases) {
        gain_level = c.level;
        dc_current = c.dc;
        dc_mode = static_cast<unsigned>(c.mode);
        dc_residual = 0x5A00;
        unsigned word = 0x5A00u | 0x80, ag20 = 0, ag2c = 0;
        int state = 1;
        FineTune_Finalize(&word, &ag20, &ag2c, 1, &state);
        EXPECT_EQ(c.want_word, dac_call_back) << c.level << " " << c.mode;
        EXPECT_EQ(c.want_max, dac_call_back_max);
        // A large frame without a finger goes back to the call-back word.
        int none = -2;
        // DC 0x90 differs from the call-back word in each case, so equality afterwards proves that
        // the word was replaced.
        unsigned next = 0x5A00u | 0x90;
        FineTune_Finalize(&next, &ag20, &ag2c, 1, &none);
        EXPECT_EQ(dac_call_back, next);
        // And the gain registers carry the tuner's level.
        unsigned w20 = 0, w2c = 0;
        // Both registers went in as 0, so a match shows that Finalize filled them from gain_level.
        SetGain(c.level, &w20, &w2c);
        EXPECT_EQ(w20, ag20);
        EXPECT_EQ(w2c, ag2c);
    }
}

TEST(FineTuneSequence, RefusedFrameTakesTheCallBackWord) {
    configure(ftrig::builtin_settings());
    ftrig::Rig r({160, 160, FINETUNE_DC_MODE_LOW_BYTE});
    r.set_level(13);
    r.set_dc(40);  // below the floor: refused
    // Set after the configuration and just before the frame, so the expected word does not depend
    // on earlier tests.
    dac_call_back = 0x5A00u | 0xA0;
    EXPECT_EQ(2, r.frame(1).result);
    EXPECT_EQ(0x5A00u | 0xA0, r.dac);
    // Zero stands for no call-back word. The DC then rises to the floor of level 13, 133, while
    // the 0x5A above it is kept.
    dac_call_back = 0;
    r.set_dc(40);
    EXPECT_EQ(2, r.frame(1).result);
    EXPECT_EQ(0x5A00u | 133, r.dac) << "no call-back: the floor";
}

TEST(FineTuneSequence, EnhancementSwitchesOnALargeFingerFrame) {
    struct Case {
        int a85;
        bool pre, filt;
    } cases[] = {{2, true, false}, {1, false, true}, {3, true, true}};
    // A85 works as two bits: 2 switches on the preprocessing, 1 the periodic filter, and 3 both in
    // that order.
    for (const auto& c : cases) {
        auto a = ftrig::builtin_settings();
        a[85] = c.a85;
        // The line removal and the stretch also change pixels, so both must be off for the
        // byte-for-byte comparison at the end to hold.
        a[82] = 0;  // no line removal
        a[73] = 0;  // no stretch
        configure(a);
        auto r = settled_rig(finger160());
        r.frame(0);
        // Render the next frame, keep a copy, then let the tuner improve it.
        fxsim::ResponseInput in{r.dac, fxsim::response_gain_code(r.ag20, r.ag2c), 0};
        std::vector<unsigned char> img(160 * 160), want(160 * 160), mid(160 * 160);
        fxsim::render_response(r.params, in, nullptr, 160, 160, 1, 2, img.data());
        auto fing = fxsim::finger_from_image(finger160().data(), 160, 160, 160, 160, 0, 0, 100);
        fxsim::render_response(r.params, in, &fing, 160, 160, 1, 2, img.data());
        // FineTune changes img in place, so the expected image has to be built from a copy taken
        // before the call.
        const std::vector<unsigned char> orig = img;
        int fft[10] = {};
        FingerBLKTest(img.data(), 160, 160, fft, gExpSizeAdapter);
        sSizeInfo size = {160, 160, 0, 0, 0, 0};
        int up = 0, state = 0;
        // Called directly rather than through Rig::frame, which would not give the test the pixels
        // as they were before the tuner changed them.
        FineTune(img.data(), size, &r.dac, &r.ag20, &r.ag2c, fft, FINETUNE_DC_MODE_LOW_BYTE, 0, 1, &up, &state,
                 nullptr);
        ASSERT_EQ(1, state);
        std::vector<unsigned char> src = orig;
        // The filter must work on the preprocessed image, not on the raw one, so src moves on to
        // mid first. With the filter off, want is simply src.
        if (c.pre) {
            tx_image_preprocess_bal(mid.data(), src.data(), 160, 160);
            src = mid;
        }
        want = src;
        if (c.filt) bal_periodic_interferce(want.data(), src.data(), 160, 160);
        EXPECT_EQ(want, img) << c.a85;
    }
}

TEST(FineTuneSequence, EveryWorkAreaMayBeMissing) {
    auto a = ftrig::builtin_settings();
    a[85] = 3;  // preprocessing and filter: the enhancement's scratch image too
    configure(a);
    for (int img_Mode : {0, 1})
        for (long nth = 1; nth <= 8; ++nth) {
            auto r = settled_rig(finger160());
            r.frame(0);
            // Armed after the rig is built and its first frame has run, so the failure hits the
            // frame under test and not the setup. If a frame makes fewer than nth allocations it
            // runs normally, which the range check below accepts too.
            fx_alloc_fail_at(nth);
            const auto s = r.frame(img_Mode);
            // Must be switched off before the next round, or its setup could meet the failure.
            fx_alloc_fail_at(0);
            EXPECT_GE(s.result, 0);
            EXPECT_LE(s.result, 2);
        }
}

TEST(FineTuneSequence, ChargeFilterSwitch) {
    struct Case {
        int before, value, after;
    } cases[] = {{1, 0, 0}, {0, 1, 1}, {1, 2, 1}, {0, -1, 0}};
    // Only 0 and 1 are taken as settings: 2 leaves the switch at 1, and -1 leaves it at 0.
    for (const auto& c : cases) {
        agc_enhance.is_enhance_normalize = c.before;
        FineTune_ChargeFilter(c.value);
        EXPECT_EQ(c.after, agc_enhance.is_enhance_normalize);
    }
}

TEST(FineTuneSequence, OneConfiguredLevelFreezesTheGainUntilTheNextConfiguration) {
    auto a = ftrig::builtin_settings();
    // The built-in settings hold 29 and 0 here. Equal ends leave the gain a single level, so it
    // has nowhere to move.
    a[76] = a[77] = 13;
    configure(a);
    gain_level = 13;
    dark_percentage = 100;
    dc_current = 255;
    ftrig::Rig r({64, 100, FINETUNE_DC_MODE_LOW_BYTE});
    r.set_dc(255);
    r.frame(1);
    EXPECT_EQ(13u, gain_level);
    // The freeze is a global flag, so a configuration with two different ends has to clear what
    // the previous one set.
    configure(ftrig::builtin_settings());
    EXPECT_EQ(0, flag_disable_gain);
}

}  // namespace
