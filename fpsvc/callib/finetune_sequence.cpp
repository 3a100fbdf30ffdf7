// The fine tune's per-frame sequence: count the frame into its press,
// measure, decide gain or move the DC, write the register words for the next
// frame, keep the call-back DAC word for the time between presses, and
// improve a large finger frame in place.
#include <cstdint>
#include <cstring>

#include "bal_periodic_interferce.h"
#include "enhance.h"
#include "finetune_internal.h"

extern "C" {
// These counters and the saved call-back word live across calls, so the result for a frame depends
// on the frames before it. A frame of one kind zeroes the run count of the other kind.
int small_count = 0;
int large_count = 0;
int small_frame = 0;
int large_frame = 0;
int round_frame = 0;
int flag_first_out_put = 0;
// Slot 0 counts the presses started, slots 1 to 6 those whose first output cost 3, 4, 5, 6, 7 and
// 8 or more frames, and slot 7 those with no output yet.
int total_count[8] = {};
unsigned dac_call_back = 0;
unsigned dac_call_back_max = 255;
IsEnhance agc_enhance = {0, 0};
}

namespace callib::finetune {

int frame_index = 0;

namespace {

constexpr int kLastBucket = 6;
constexpr int kNoOutputBucket = 7;

bool no_finger(int state) { return state == 0 || state == -2; }

// A small frame with no small frame just before it opens a new press. Until the first output a
// large frame adds 2 to round_frame and a small one adds 1, so small, small, large gives 1, 2, 4.
void count_frame(int img_Mode) {
    if (img_Mode == 1) {
        small_count = 0;
        large_frame = ++large_count;
        if (flag_first_out_put == 0) round_frame += 2;
        return;
    }
    if (small_count == 0) {
        FTLOG("FIRST PRESS INITIAL!!!\n");
        round_frame = 1;
        ++total_count[0];
        ++total_count[kNoOutputBucket];
        flag_first_out_put = 0;
        // Emptied so that nothing of the last press passes for the previous frame of this one.
        flag_effective_pre = kNoValue;
        flag_recommend_pre = kNoValue;
        flag_detect_pre = kNoValue;
        mean_pre = kNoValue;
        top_pre = kNoValue;
        dc_pre = kNoValue;
    } else {
        ++round_frame;
    }
    small_frame = ++small_count;
    large_count = 0;
}

void log_frame_count() { FTLOG("Frame count: small_frame %d large_frame = %d\n", small_frame, large_frame); }

// Cap of the call-back DC: a few DC steps' worth of top above DC_REF.
void cap_call_back() {
    // The step is five times 12800 / k, but 80 when that quotient is 16 or less. With k = 400 the
    // quotient is 32 and the step 160; with k = 1000 it is 12 and the step 80.
    const int k = K_CALC(static_cast<int>(gain_level));
    const int q = k == 0 ? 0 : 12800 / k;
    const int step = q > 16 ? 5 * q : 80;
    if (std::int64_t{DC_REF} + step > 255) {
        dac_call_back_max = 255;
        return;
    }
    dac_call_back_max = static_cast<unsigned>(DC_REF + step);
    unsigned dc = 0;
    if (!dc_from_word(static_cast<int>(dc_mode), dac_call_back, dc) || dac_call_back_max >= dc) return;
    // In this mode the DC sits in the low byte alone, so the other bits of the saved word are
    // kept.
    if (dc_mode == FINETUNE_DC_MODE_LOW_BYTE) dac_call_back = (dac_call_back & ~0xFFu) | dac_call_back_max;
    else word_from_dc(static_cast<int>(dc_mode), dac_call_back_max, 0, dac_call_back);
    FTLOG("!!!!!dac_call_back > dac_call_back_max, dac_call_back_max = %x\n", dac_call_back_max);
}

// Line removal, preprocessing and the interference filter on a large
// finger frame. With both switches on, the filter works on the
// preprocessed image.
void enhance_frame(unsigned char* img, int w, int h) {
    // The sides are passed as unsigned char, where 256 would wrap to 0, so larger frames skip this
    // step and the filter below.
    if (flag_enhance == 2 && w <= 255 && h <= 255) {
        tx_remove_line_new(img, static_cast<unsigned char>(h), static_cast<unsigned char>(w));
        FTLOG("Post remove line done!\n");
    }
    const bool pre = agc_enhance.is_enhance_preprocess == 1;
    const bool filt = agc_enhance.is_enhance_normalize == 1 && w <= 255 && h <= 255;
    if (!pre && !filt) return;
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    WorkArea area(n);
    if (!area) {
        FTLOG("no memory for the enhancement, frame left as it is\n");
        return;
    }
    unsigned char* scratch = area.as<unsigned char>();
    std::memset(scratch, 0, n);
    // Each pass writes into scratch and is copied back, so one buffer of w * h bytes serves both.
    if (pre) {
        tx_image_preprocess_bal(scratch, img, h, w);
        FTLOG("tx_image_preprocess_bal done!\n");
        std::memcpy(img, scratch, n);
    }
    if (filt) {
        std::memset(scratch, 0, n);
        bal_periodic_interferce(scratch, img, static_cast<unsigned char>(h), static_cast<unsigned char>(w));
        FTLOG("bal_periodic_interferce done!\n");
        std::memcpy(img, scratch, n);
    }
}

}  // namespace
}  // namespace callib::finetune

using namespace callib::finetune;

extern "C" {

// Must follow the gain or DC decision: it carries this frame's results over to the next one and
// turns gain_level, dc_current and dc_residual into register words. It is exported too, so it
// checks its pointers itself.
void FineTune_Finalize(unsigned* iTuneDAC, unsigned* iGain20, unsigned* iGain2C, int img_Mode, int* check_image_state) {
    FTLOG("FineTune_Finalize\n");
    FTLOG("##########diff_from_record = %d top_from_record = %d dc_from_record = %d\n", diff_val, top_mean, dc_current);
    if (!iTuneDAC || !iGain20 || !iGain2C || !check_image_state) return;
    // FineTune raises this flag on a gain change; the state is then reset instead of this frame's
    // results becoming the previous-frame values.
    if (flag_param_reset) {
        FTLOG("PARAM RESET\n");
        FineTune_Param_Reset();
        flag_param_reset = 0;
    } else {
        flag_effective_pre = flag_effective;
        flag_recommend_pre = flag_recommend;
        flag_detect_pre = flag_detect;
        mean_pre = mean;
        top_pre = top_mean;
        blk_pre = blk_current;
    }
    const bool large = img_Mode == 1;
    if (large && flag_detect == 1 && NoMoreProcess < 2) {
        FTLOG("##########diff_from_record = %d top_from_record = %d dc_from_record = %d\n", diff_val, top_mean,
              dc_current);
        if (HW_mode == 1) {
            FineTune_GainChange_HWV();
            flag_gain_updown = 0;
        } else {
            // The records form a ring: count_for_diff keeps growing and its remainder picks the
            // slot, so the oldest entry is overwritten once kRecordSlots are filled.
            const unsigned slot = count_for_diff % kRecordSlots;
            diff_record[slot] = diff_val;
            top_record[slot] = top_mean;
            dc_record[slot] = dc_current;
            ++count_for_diff;
        }
    }
    FTLOG("##########count_for_diff = %d\n", count_for_diff);

    unsigned dc_in = 0;
    // dc_pre takes the DC of the incoming word before that word is overwritten. If the word cannot
    // be decoded, both stay as they were.
    if (dc_from_word(static_cast<int>(dc_mode), *iTuneDAC, dc_in)) {
        dc_pre = dc_in;
        word_from_dc(static_cast<int>(dc_mode), dc_current, dc_residual, *iTuneDAC);
    }
    // Only the saved copy is capped; the register word of this frame goes out uncapped.
    if (large && *check_image_state == 1) {
        dac_call_back = *iTuneDAC;
        cap_call_back();
        FTLOG("!!!!!check_image_state != 0||-2 ---  dac_call_back = %x\n", dac_call_back);
    }
    // Without a finger the saved word replaces the one just computed, so the next press starts
    // from the DC of the last finger frame.
    if (large && no_finger(*check_image_state) && dac_call_back != 0) {
        *iTuneDAC = dac_call_back;
        FTLOG("!!!!!check_image_state = 0||-2 --- call back iTuneDAC = %x\n", *iTuneDAC);
    }
    SetGain(gain_level, iGain20, iGain2C);
    FTLOG("OUTPUT: DC is 0x%08x, GAIN20C is 0x%04x, ratio = %d\n", *iTuneDAC, code_from_registers(*iGain20, *iGain2C),
          gain_ratio(gain_level < kGainLevels ? gain_table[gain_level] : 0u));
}

int FineTune(unsigned char* img, sSizeInfo sImgSizeInfo, unsigned* iTuneDAC, unsigned* iGain20, unsigned* iGain2C,
             int* iFFTMeasureBLK, int iDCMode, int iShapeMode, int img_Mode, int* finger_up, int* check_image_state,
             unsigned* BlockGrayValue) {
    (void)iShapeMode;
    ++frame_index;
    FTLOG("~~~~~~~~~~Current Image %04d, img_Mode = %d\n", frame_index, img_Mode);
    FTLOG("~~~~~~~~~~Alg.ver = %x, Xml.ver = %x\n", kAlgVersion, gXMLV);
    // Checked before count_frame, so a refused call does not disturb the press counts.
    if (!iTuneDAC || !iGain20 || !iGain2C || !finger_up || !check_image_state) {
        FTLOG("register or result pointer missing, frame refused\n");
        NoMoreProcess = 2;
        return 2;
    }
    const bool large = img_Mode == 1;
    count_frame(large ? 1 : 0);

    if (!FineTune_Init(img, sImgSizeInfo, iTuneDAC, iGain20, iGain2C, iFFTMeasureBLK, iDCMode, img_Mode,
                       check_image_state, BlockGrayValue)) {
        // FineTune_Finalize is not reached on this path, so the saved word is written here.
        NoMoreProcess = 2;
        if (dac_call_back != 0) {
            *iTuneDAC = dac_call_back;
            FTLOG("!!!!!FineTune_Init = 0 --- call back iTuneDAC = %x\n", *iTuneDAC);
        } else {
            FTLOG("!!!!!FineTune_Init = 0,dac_call_back = 0, no call back");
        }
        return 2;
    }
    FTLOG("flag_detect_pre = %d, blk_pre = %d\n", flag_detect_pre, blk_pre);
    FTLOG("dc_pre = %d, top_pre = %d, mean_pre = %d, flag_effective_pre = %d\n", dc_pre, top_pre, mean_pre,
          flag_effective_pre);

    if (no_finger(*check_image_state)) {
        *finger_up = 1;
        if (flag_first_out_put == 0) FTLOG("Frame count: Round %d no effective img to output\n", total_count[0]);
    } else {
        *finger_up = 0;
    }
    flag_finger_lift = static_cast<unsigned>(*finger_up);

    // When the gain changes, FineTune_Process is skipped and the saved word, which belongs to the
    // old gain, is dropped before FineTune_Finalize could hand it back.
    if (!flag_disable_gain && FineTune_GainChange(img_Mode) == 1) {
        flag_param_reset = 1;
        dac_call_back = 0;
    } else {
        FineTune_Process();
    }
    FineTune_Finalize(iTuneDAC, iGain20, iGain2C, img_Mode, check_image_state);

    const int w = sImgSizeInfo.iWidth, h = sImgSizeInfo.iHeight;
    if (img && large && diff_val < HistogramStretch_th && NoMoreProcess < 2 && blk_current > 3 &&
        flag_histogram_Stretch == 1)
        HistogramStretch(img, w, h);
    if (img && large && *check_image_state == 1) enhance_frame(img, w, h);

    // Runs before the output count below, so a finger frame forced out here is counted too. With a
    // limit of 5 the fifth large frame in a row returns 0 and the run starts again.
    if (threshold_time_out_count > 0 && large_count >= threshold_time_out_count) {
        large_count = 0;
        NoMoreProcess = 0;
        FTLOG("large_count >= threshold_time_out_count, enforce to output\n");
    }
    if (flag_first_out_put == 0 && large && NoMoreProcess < 2 && *check_image_state == 1) {
        flag_first_out_put = 1;
        // Small then large costs 1 + 2 = 3 and lands in slot 1; a cost of 10 would give 8 and is
        // held at slot 6.
        int bucket = round_frame - 2;
        if (bucket > kLastBucket) bucket = kLastBucket;
        if (bucket < 1) bucket = 1;  // a press output within two frames counts with three
        ++total_count[bucket];
        --total_count[kNoOutputBucket];
        log_frame_count();
        FTLOG("Frame count: Round %d costs %d frames to output\n", total_count[0], round_frame);
        FTLOG("Frame count: Total round = %d, All Count with frame 3~8+: %d, %d, %d, %d, %d, %d, Non-eff round: %d\n",
              total_count[0], total_count[1], total_count[2], total_count[3], total_count[4], total_count[5],
              total_count[6], total_count[7]);
    }
    // Comes after the count above, so a frame let out by this rule alone leaves its press in the
    // no-output slot.
    if (first_large_out_put && large && large_count == 1) {
        NoMoreProcess = 0;
        if (flag_effective == 0) FTLOG("First large image, img_mean OK!! \n");
        else FTLOG("First large image, img_mean BAD!! \n");
        log_frame_count();
    }
    FTLOG("NoMoreProcess = %d\n", NoMoreProcess);
    FTLOG("finger_up = %d\n", *finger_up);
    return static_cast<int>(NoMoreProcess);
}

// Switches the interference filter of enhance_frame; values other than 0 and 1 change nothing.
void FineTune_ChargeFilter(int flag_value) {
    if (flag_value == 0) agc_enhance.is_enhance_normalize = 0;
    else if (flag_value == 1) agc_enhance.is_enhance_normalize = 1;
}

}  // extern "C"
