// DC offset and gain control of the fine tune: the settings array, the gain
// code and its table, K and the DC floor, the per-frame DC step, the gain
// search at finger lift and the gain pinning for signal-to-noise tests.
//
// The law assumes that with no finger the bright-band level (top) at DC d and
// level g is TOP_REF + (d - DC_REF) x K(g) / 100, and that a finger lowers it
// by an amount that scales with the gain code's ratio. Arithmetic is signed
// 32-bit as the law states it; products that a configuration could push past
// 32 bits are formed in 64 bits and narrowed, which changes nothing in range.
#include <cstdint>
#include <cstring>

#include "finetune_internal.h"

extern "C" {

int DC_REF = 128;
int TOP_REF = 128;
// K in hundredths at the GAIN_REF code: 374 means the bright-band level moves 3.74 per DC step.
// K_CALC scales it to the other gain codes.
int INPUT_K = 374;
unsigned GAIN_REF = 0x2712;
int INPUT_DELTA = 100;
int INPUT_RECOMMEND = 180;
int DC_OFF_MODE = 3;
int TOP_TARGET = 230;
// The second entry sets the bright-band target of UpdateDC and UpdateGain: (180 + 220) >> 1 = 200.
struRange range_recommend[2] = {{220, 250}, {180, 220}};
struRange range_effective[2] = {{200, 254}, {150, 250}};
struRange range_mean[2] = {{50, 200}, {50, 200}};
// Contrast from 100 to 180, both ends included, leaves the gain alone. Outside it, UpdateGain
// searches for the level whose predicted contrast is nearest the middle, 140.
struRange range_diff = {100, 180};
int top_mean_r[2] = {10, 10};
int top_mean_l[2] = {15, 20};
int diff_right_r[2] = {1, 10};
int diff_right_l[2] = {3, 20};
int diff_left_r[2] = {97, 80};
int diff_left_l[2] = {99, 90};
unsigned threshold_dark_percentage = 75;
int threshold_mean_ridge = 15;
int G2FRONT = 0;
unsigned threshold_dc_high = 254;
// The dispatcher's block inset before the first configuration.
int gExpSizeAdapter = 8;
unsigned threshold_BLK_detect = 4;
int threshold_fft = 5;
int threshold_fft_high_q = 15;
int gain_num = 30;
// A lower level means more gain: by gain_ratio these defaults fall steadily from 6272 at level 0
// to 16 at level 29. The gain search relies on such an order when it stops early.
unsigned gain_table[30] = {0x7737, 0x7637, 0x6637, 0x6537, 0x5537, 0x5437, 0x4437, 0x4436, 0x4336, 0x3336,
                           0x3335, 0x3236, 0x3235, 0x2236, 0x2235, 0x2226, 0x2225, 0x2224, 0x2223, 0x1226,
                           0x1225, 0x1224, 0x1223, 0x1214, 0x1213, 0x1212, 0x1204, 0x1211, 0x1202, 0x1201};
int flag_histogram_Stretch = 1;
unsigned HistogramStretch_max = 180;
unsigned HistogramStretch_min = 40;
unsigned gain_max = 29;
unsigned gain_min = 0;
unsigned HistogramStretch_th = 120;
int FINGERSTATECOUNT = 3;
int is_pre_smooth = 1;
int is_blk_double_check = 0;
int flag_enhance = 1;
int threshold_time_out_count = 5;
int Threshold_double_check = 20;
int flag_enhance2 = 0;
int blk_selection_mode = 0;
int remove_dead_line_type = 0;
int remove_dead_line_jump_point = 2;
int gXMLV = 0;
int remove_dead_line_control = 0;
int HW_mode = 0;
int first_large_out_put = 0;
struRange range_mean_small_img[2] = {{50, 178}, {50, 178}};
unsigned gain_diff[30] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                          255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
// Both ratio tables are indexed with 7 minus a nibble, so nibble 7 picks the largest factor. A
// nibble above 7 would index before the start, which is why codes are checked first.
const int gain_ratio_21[8] = {140, 112, 80, 70, 56, 40, 20, 10};
const int gain_ratio_43[8] = {8, 7, 6, 5, 4, 3, 2, 1};
const struRange range_mean_recommend = {88, 168};

unsigned dc_current = 3;
unsigned dc_pre = 3;
unsigned dc_residual = 0;
unsigned dc_mode = 0;
unsigned gain_level = 13;
unsigned gain_level_before = 13;
unsigned gain_min_tmp = 0;
unsigned gain_max_tmp = 0;
// Holds the real gain table between change_gain_table and gain_table_recover.
int gain_storage[30] = {};
unsigned top_mean = 3;
unsigned mean = 3;
unsigned diff_val = 0;
unsigned dark_percentage = 0;
unsigned flag_detect = 3;
int flag_recommend_top = 3;
int flag_recommend = 3;
int flag_effective = 3;
int flag_non_linear = 0;
unsigned delta_dc_val_top = 0;
unsigned delta_dc_val_mean = 0;
unsigned delta_dc_val = 0;
int delta_dc_orient = 0;
// Change0C leaves 0 here when the DC stays, 1 when it moved on an effective image and 2 when it
// moved on an ineffective one.
unsigned NoMoreProcess = 0;
// 3 stands for no previous frame. FineTune_Operation treats it like 0, a good frame, and takes a
// plain step.
int flag_recommend_pre = 3;
int flag_effective_pre = 3;
unsigned flag_detect_pre = 3;
unsigned mean_pre = 3;
unsigned top_pre = 3;
unsigned blk_pre = 0;
unsigned count_for_diff = 0;
// The three record arrays run in parallel: one index belongs to one frame, and the median sort
// moves their entries together to keep it so.
unsigned diff_record[10] = {};
unsigned top_record[10] = {};
unsigned dc_record[10] = {};
unsigned diff_from_record = 0;
unsigned top_from_record = 0;
unsigned dc_from_record = 0;
int flag_gain_updown = 0;
int flag_param_reset = 0;
unsigned flag_finger_lift = 0;
int flag_disable_gain = 0;

}  // extern "C"

namespace callib::finetune {

namespace {

// Keeps the low 32 bits, so a value out of range wraps instead of being clamped.
constexpr int narrow(std::int64_t v) {
    return static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
}

// a / b truncating toward zero, 0 for a zero divisor.
constexpr int div_or_zero(std::int64_t a, std::int64_t b) { return b == 0 ? 0 : narrow(a / b); }

// Looks at bits 0 to 15 only; higher bits of a code pass unchecked, and the register comparisons
// mask them off.
bool nibbles_in_table(unsigned code) {
    for (int s = 0; s < 16; s += 4)
        if (nibble(code, s) > 7) return false;
    return true;
}

// A level outside the table yields code 0, which is a valid code and not an error mark: its ratio
// is (10 x 10 x 1 x 1 + 50) / 100 = 1.
unsigned code_at(unsigned level) { return level < kGainLevels ? gain_table[level] : 0u; }

unsigned clamp_level(unsigned level, const char* name) {
    if (level <= kLastLevel) return level;
    FTLOG("%s = %u is beyond the gain table, set to %u\n", name, level, kLastLevel);
    return kLastLevel;
}

// A gain code whose nibble exceeds 7 has no ratio: such an entry is refused.
void set_code(unsigned& slot, int value, const char* name, int at) {
    const unsigned code = static_cast<unsigned>(value);
    if (!nibbles_in_table(code)) {
        FTLOG("%s[%d] = 0x%x has a gain field above 7, kept 0x%x\n", name, at, code, slot);
        return;
    }
    slot = code;
}

// A negative setting becomes a very large unsigned bound.
void set_range(struRange& r, const int* a) {
    r.RANGE_LOW = static_cast<unsigned>(a[0]);
    r.RANGE_HIGH = static_cast<unsigned>(a[1]);
}

bool diff_below(unsigned d) { return d < range_diff.RANGE_LOW; }
bool diff_above(unsigned d) { return d > range_diff.RANGE_HIGH; }

unsigned low_byte(unsigned v) { return v & 0xFFu; }

// The three-way decision on a press's contrast; true when a search ran.
bool decide_gain_from_record() {
    if (diff_below(diff_from_record)) {
        // The direction must be set before UpdateGain, which reads it to choose the side to
        // search. It is also set when the gain is already at its limit and no search runs.
        flag_gain_updown = -1;
        if (gain_level <= gain_min) {
            FTLOG("gain_level = gain_min = %d, gain_level can not decrease!\n", gain_level);
            return false;
        }
        // More contrast needs more gain, so this search goes to lower level numbers.
        FTLOG("!!!!!Enter UpdateGain with low diff\n");
        UpdateGain();
        return true;
    }
    if (diff_above(diff_from_record)) {
        flag_gain_updown = 1;
        if (gain_level >= gain_max) {
            FTLOG("gain_level = gain_min = %d, gain_level can not increase!\n", gain_level);
            return false;
        }
        FTLOG("!!!!!Enter UpdateGain with high diff\n");
        UpdateGain();
        return true;
    }
    FTLOG("NO GAIN CHANGE!\n");
    return false;
}

void log_from_record() {
    FTLOG("##########diff_from_record = %d top_from_record = %d dc_from_record = %d\n", diff_from_record,
          top_from_record, dc_from_record);
}

// Mean of the recorded frames without the latest, whose slot is set to 0 in the ring itself. With
// c = 4 and 100, 110, 120, 60 the result is 330 / 3 = 110. A single frame is returned as it is. c
// must not be 0, or the slot index would wrap; both callers return early in that case.
unsigned ring_mean(unsigned* ring, unsigned c) {
    std::uint64_t sum = 0;
    if (c == 1) return ring[0];
    if (c <= kRecordSlots) {
        ring[c - 1] = 0;
        for (unsigned i = 0; i + 1 < c; ++i) sum += ring[i];
        return static_cast<unsigned>(sum / (c - 1));
    }
    // Once the ring is full the latest slot wraps: c = 12 clears slot 1, and the other nine values
    // are averaged.
    ring[(c - 1) % kRecordSlots] = 0;
    for (unsigned i = 0; i < kRecordSlots; ++i) sum += ring[i];
    return static_cast<unsigned>(sum / (kRecordSlots - 1));
}

}  // namespace

// Multiplies the factors of the four nibbles and rounds to hundredths. Code 0x2236 gives 40 x 40 x
// 4 x 7 = 44800, then 44850 / 100 = 448. A nibble above 7 gives 0, which callers must not divide
// by.
int gain_ratio(unsigned code) {
    if (!nibbles_in_table(code)) return 0;
    const std::int64_t p = std::int64_t{gain_ratio_21[7 - nibble(code, 12)]} * gain_ratio_21[7 - nibble(code, 8)] *
                           gain_ratio_43[7 - nibble(code, 4)] * gain_ratio_43[7 - nibble(code, 0)];
    return narrow((p + 50) / 100);
}

// An unknown mode returns false and leaves dc as it was. In difference mode the DC is the second
// byte minus the lowest: 0x3C0A gives 0x3C - 0x0A = 50.
bool dc_from_word(int mode, unsigned word, unsigned& dc) {
    if (mode == FINETUNE_DC_MODE_LOW_BYTE) {
        dc = word & 0xFFu;
        return true;
    }
    if (mode == FINETUNE_DC_MODE_DIFFERENCE) {
        dc = ((word >> 8) & 0xFFu) - (word & 0xFFu);
        return true;
    }
    return false;
}

bool word_from_dc(int mode, unsigned dc, unsigned residual, unsigned& word) {
    if (mode == FINETUNE_DC_MODE_LOW_BYTE) {
        // The residual carries the other bits of the word; its low byte must be 0 for dc_from_word
        // to return the same DC.
        word = residual + dc;
        return true;
    }
    if (mode == FINETUNE_DC_MODE_DIFFERENCE) {
        // DC 0x80 gives 0xFF00FF7F + 0x7F0000 = 0xFF7FFF7F, and dc_from_word reads back 0xFF -
        // 0x7F = 0x80. This needs dc at or below 255, since 255 - dc would wrap beyond it.
        word = 0xFF00FFFFu - dc + ((255u - dc) << 16);
        return true;
    }
    return false;
}

}  // namespace callib::finetune

using namespace callib::finetune;

namespace {

// The settings array in its fixed order, taken as given; the checks follow.
void take_settings(const int* A) {
    DC_REF = A[0];
    TOP_REF = A[1];
    INPUT_K = A[2];
    set_code(GAIN_REF, A[3], "GAIN_REF", 0);
    INPUT_DELTA = A[4];
    INPUT_RECOMMEND = A[5];
    DC_OFF_MODE = A[6];
    TOP_TARGET = A[7];
    set_range(range_recommend[0], A + 8);
    set_range(range_recommend[1], A + 10);
    set_range(range_effective[0], A + 12);
    set_range(range_effective[1], A + 14);
    set_range(range_mean[0], A + 16);
    set_range(range_mean[1], A + 18);
    set_range(range_diff, A + 20);
    for (int i = 0; i < 2; ++i) {
        top_mean_r[i] = A[22 + i];
        top_mean_l[i] = A[24 + i];
        diff_right_r[i] = A[26 + i];
        diff_right_l[i] = A[28 + i];
        diff_left_r[i] = A[30 + i];
        diff_left_l[i] = A[32 + i];
    }
    threshold_dark_percentage = static_cast<unsigned>(A[34]);
    threshold_mean_ridge = A[35];
    G2FRONT = A[36];
    threshold_dc_high = static_cast<unsigned>(A[37]);
    gExpSizeAdapter = A[38];
    threshold_BLK_detect = static_cast<unsigned>(A[39]);
    threshold_fft = A[40];
    threshold_fft_high_q = A[41];
    gain_num = A[42];
    // A refused entry keeps the code from before this call, so a table can end up as a mix of old
    // and new codes.
    for (unsigned i = 0; i < kGainLevels; ++i) set_code(gain_table[i], A[43 + i], "gain_table", static_cast<int>(i));
    flag_histogram_Stretch = A[73];
    HistogramStretch_max = static_cast<unsigned>(A[74]);
    HistogramStretch_min = static_cast<unsigned>(A[75]);
    gain_max = static_cast<unsigned>(A[76]);
    gain_min = static_cast<unsigned>(A[77]);
    HistogramStretch_th = static_cast<unsigned>(A[78]);
    FINGERSTATECOUNT = A[79];
    is_pre_smooth = A[80];
    is_blk_double_check = A[81];
    flag_enhance = A[82];
    threshold_time_out_count = A[83];
    Threshold_double_check = A[84];
    flag_enhance2 = A[85];
    blk_selection_mode = A[86];
    remove_dead_line_type = A[87];
    remove_dead_line_jump_point = A[88];
    gXMLV = A[89];
    remove_dead_line_control = A[90];
    HW_mode = A[91];
    first_large_out_put = A[92];
    set_range(range_mean_small_img[0], A + 93);
    set_range(range_mean_small_img[1], A + 95);
    for (unsigned i = 0; i < kGainLevels; ++i) gain_diff[i] = static_cast<unsigned>(A[97 + i]);
    // Bit 0 switches normalizing and the bits above it preprocessing: 2 gives preprocess 1 and
    // normalize 0, 3 gives 1 and 1.
    agc_enhance.is_enhance_preprocess = flag_enhance2 >> 1;
    agc_enhance.is_enhance_normalize = flag_enhance2 & 1;
}

}  // namespace

extern "C" {

// The array must hold 127 values, as the last read is A[97 + 29]; its length cannot be checked
// here. The settings are stored first and corrected in place afterwards. The present gain level
// and DC are not touched.
void SetFineTuneCoeff(int* Coeff) {
    if (!Coeff) {
        FTLOG("no settings given, kept\n");
        return;
    }
    take_settings(Coeff);

    if (blk_selection_mode < 0) {
        blk_selection_mode = 0;
        FTLOG("Invalid blk_selection_mode %d reset to 0\n", blk_selection_mode);
    } else if (blk_selection_mode > 5) {
        blk_selection_mode = 5;
        FTLOG("Invalid blk_selection_mode %d reset to 5\n", blk_selection_mode);
    }
    if (HistogramStretch_max <= HistogramStretch_min) {
        FTLOG("HistogramStretch_max <= HistogramStretch_min\n");
        flag_histogram_Stretch = 0;
    }
    // Both limits are brought into the table before they are compared, because later loops and
    // lookups use them as levels. A negative setting has become a huge unsigned number and ends at
    // the last level.
    gain_max = clamp_level(gain_max, "gain_max");
    gain_min = clamp_level(gain_min, "gain_min");
    // Crossed limits collapse to level 0. With gain_max 5 and gain_min 9 both become 0, so the
    // equality test below also marks gain changes as disabled.
    if (gain_max < gain_min) {
        FTLOG("gain_max < gain_min\n");
        gain_max = 0;
        gain_min = 0;
    }
    // One level disables gain changes for this configuration only.
    flag_disable_gain = gain_max == gain_min ? 1 : 0;
    if (flag_disable_gain) FTLOG("only one gain_level, set flag_disable_gain = %d!\n", flag_disable_gain);

    FTLOG("DC_REF = %d\n", DC_REF);
    FTLOG("range_diff.RANGE_LOW = %d\n", range_diff.RANGE_LOW);
    FTLOG("TOP_TARGET = %d\n", TOP_TARGET);
    FTLOG("threshold_dark_percentage = %d\n", threshold_dark_percentage);
    FTLOG("gain_num = %d\n", gain_num);
    FTLOG("gain_table[13] = %d\n", gain_table[13]);
    FTLOG("flag_histogram_Stretch = %d\n", flag_histogram_Stretch);
    FTLOG("FINGERSTATECOUNT = %d\n", FINGERSTATECOUNT);
    FTLOG("is_pre_smooth = %d\n", is_pre_smooth);
    FTLOG("is_blk_double_check = %d\n", is_blk_double_check);
    FTLOG("flag_enhance = %d\n", flag_enhance);
    FTLOG("flag_enhance2 = %d\n", flag_enhance2);
    FTLOG("threshold_time_out_count = %d\n", threshold_time_out_count);
    FTLOG("blk_selection_mode = %d\n", blk_selection_mode);
}

void SetGain(unsigned g_level, unsigned* iGain20, unsigned* iGain2C) {
    if (!iGain20 || !iGain2C || g_level >= kGainLevels) return;
    // The code is split over two register words. 0x2236 puts 2 in bits 16 to 19 and 2 in bits 8 to
    // 11 of iGain20, then 3 in bits 8 to 11 and 6 in bits 0 to 3 of iGain2C. The masks clear those
    // fields first, and bits 28 to 31 of both words too; the remaining bits are kept.
    const unsigned code = gain_table[g_level];
    *iGain20 = (*iGain20 & 0x0FF0F0FFu) + (nibble(code, 12) << 16) + (code & 0xF00u);
    *iGain2C = (*iGain2C & 0x0FFFF0F0u) + (nibble(code, 4) << 8) + (code & 0xFu);
}

// Finds the level whose code stands in the registers, looking only between gain_min and gain_max.
// A hit updates gain_level and returns 1. If two levels share a code, the lower one wins.
int GetGainLevel(unsigned* iGain20, unsigned* iGain2C) {
    if (!iGain20 || !iGain2C) return 0;
    const unsigned code = code_from_registers(*iGain20, *iGain2C);
    for (unsigned i = gain_min; i <= gain_max && i < kGainLevels; ++i)
        if ((gain_table[i] & 0xFFFFu) == code) {
            gain_level = i;
            gain_level_before = i;
            return 1;
        }
    // With no match the caller's words are rewritten to the middle level, 14 for the limits 0 and
    // 29. gain_level keeps its earlier value, and the 0 returned tells the caller so.
    SetGain((gain_max + gain_min) >> 1, iGain20, iGain2C);
    return 0;
}

// Scales INPUT_K by the ratio of this level's code to GAIN_REF. By default level 13 gives 40 x 374
// x 7 x 4 / (40 x 3 x 2) = 1745, or 17.45 levels per DC step. The nibble in bits 8 to 11 has no
// part in K.
int K_CALC(int g) {
    const unsigned code = g >= 0 ? code_at(static_cast<unsigned>(g)) : 0u;
    const unsigned a = nibble(code, 12), c = nibble(code, 4), d = nibble(code, 0);
    const unsigned ra = nibble(GAIN_REF, 12), rc = nibble(GAIN_REF, 4), rd = nibble(GAIN_REF, 0);
    std::int64_t num = 0, den = 0;
    if (a <= 7 && c <= 7 && d <= 7 && ra <= 7 && rc <= 7 && rd <= 7) {
        // In this mode the top nibble drops out of both products, so K depends on the two low
        // nibbles alone.
        if (G2FRONT == 1) {
            num = std::int64_t{gain_ratio_43[7 - d]} * INPUT_K * gain_ratio_43[7 - c];
            den = std::int64_t{gain_ratio_43[7 - rd]} * gain_ratio_43[7 - rc];
        } else {
            num = std::int64_t{gain_ratio_21[7 - a]} * INPUT_K * gain_ratio_43[7 - d] * gain_ratio_43[7 - c];
            den = std::int64_t{gain_ratio_21[7 - ra]} * gain_ratio_43[7 - rd] * gain_ratio_43[7 - rc];
        }
    }
    const int k = div_or_zero(num, den);
    if (k == 0 || den == 0) FTLOG("ERROR! gain_level = %d, input_k_g_r = %d, K_CALC_value = %d\n", g, narrow(den), k);
    return k;
}

// Lowest DC advised at a level, from 0 to 255. cand_a leaves room for the finger input expected at
// this gain, and cand_b puts the finger-free level at TOP_TARGET. Levels outside the table get
// 255, which blocks a decrease.
unsigned DC_RECOMMEND_OFF(unsigned g) {
    if (g >= kGainLevels) return 255;
    // INPUT_DELTA is taken at level 8 and scaled by gain ratio: level 13 gives 448 x 100 / 1098 =
    // 40.
    const int input = div_or_zero(std::int64_t{gain_ratio(gain_table[g])} * INPUT_DELTA, gain_ratio(gain_table[8]));
    const int k = K_CALC(static_cast<int>(g));
    // Defaults at level 8: K is 3054, so cand_a = (100 + 180 - 128) x 100 / 3054 + 128 = 132, and
    // cand_b = (230 - 128) x 100 / 3054 + 128 = 131. A zero K reduces both to DC_REF.
    int cand_a = div_or_zero((std::int64_t{input} + INPUT_RECOMMEND - TOP_REF) * 100, k) + DC_REF;
    int cand_b = div_or_zero((std::int64_t{TOP_TARGET} - TOP_REF) * 100, k) + DC_REF;
    if (cand_a > 255) cand_a = 255;
    if (cand_b > 255) cand_b = 255;
    // Mode 1 takes cand_a and mode 2 cand_b; other modes take the larger, which meets both
    // conditions.
    int floor = DC_OFF_MODE == 1 ? cand_a : DC_OFF_MODE == 2 ? cand_b : (cand_a > cand_b ? cand_a : cand_b);
    if (floor < 0) floor = 0;
    if (floor > 255) floor = 255;
    return static_cast<unsigned>(floor);
}

// The DC step that moves value toward target at the present gain: at least 1,
// and left as it was when value is on target.
static void step_toward(int target, int value, unsigned& delta, const char* name) {
    const int k = K_CALC(static_cast<int>(gain_level));  // logs a zero factor even on target
    if (target == value) return;
    // Being 100 levels off at K = 1745 gives 10000 / 1745 = 5. Being 10 off gives 0, raised to 1
    // below so that the DC still moves. The result is a size without a sign; GetDelta sets the
    // direction.
    const int step = div_or_zero((target > value ? std::int64_t{target} - value : std::int64_t{value} - target) * 100, k);
    delta = step < 1 ? 1u : static_cast<unsigned>(step);
    FTLOG("Calculate %s = %s 0x%02x\n", name, target > value ? "++" : "--", delta);
}

void UpdateDC(void) {
    const int target = static_cast<int>((range_recommend[1].RANGE_LOW + range_recommend[1].RANGE_HIGH) >> 1);
    step_toward(target, static_cast<int>(top_mean), delta_dc_val_top, "delta_dc_val_top");
}

void UpdateDC_mean(void) {
    constexpr int kMeanTarget = 128;
    step_toward(kMeanTarget, static_cast<int>(mean), delta_dc_val_mean, "delta_dc_val_mean");
}

// Turns the frame's recommendation into a direction and a step for Change0C. Recommendation 1
// lowers the DC and -1 raises it. The larger of the two steps is used when the bright band asks
// for the same direction, otherwise the step from the mean. Other values leave direction and step
// unchanged.
void GetDelta(void) {
    FTLOG("!GetDelta\n");
    UpdateDC();
    UpdateDC_mean();
    const unsigned larger = delta_dc_val_top > delta_dc_val_mean ? delta_dc_val_top : delta_dc_val_mean;
    if (flag_recommend == 0) {
        delta_dc_orient = 0;
        delta_dc_val = 0;
        FTLOG("Current image OK, NO CHANGE\n");
    } else if (flag_recommend == 1) {
        delta_dc_orient = -1;
        if (flag_recommend_top == 1) {
            delta_dc_val = larger;
            FTLOG("Current DC down, flag_recommend == flag_recommend_top, delta_dc_val = 0x%x\n", delta_dc_val);
        } else {
            delta_dc_val = delta_dc_val_mean;
            FTLOG("Current DC down, flag_recommend != flag_recommend_top, delta_dc_val = 0x%x\n", delta_dc_val);
        }
    } else if (flag_recommend == -1) {
        delta_dc_orient = 1;
        if (flag_recommend_top == -1) {
            delta_dc_val = larger;
            FTLOG("Current DC up, flag_recommend == flag_recommend_top, delta_dc_val = 0x%x\n", delta_dc_val);
        } else {
            delta_dc_val = delta_dc_val_mean;
            FTLOG("Current DC up, flag_recommend != flag_recommend_top, delta_dc_val = 0x%x\n", delta_dc_val);
        }
    }
    // On a non-linear image K underrates the distance, so the step is at least 16. After
    // recommendation 0 this has no effect on the DC, because the direction is 0.
    if (flag_non_linear == 1 && delta_dc_val < 16) {
        delta_dc_val = 16;
        FTLOG("Current image not linear, delta_dc_val = 0x%x\n", delta_dc_val);
    }
}

// Applies the step from GetDelta, which must run first, and keeps the DC between the advised floor
// and 255.
void Change0C(void) {
    FTLOG("!Change0C\n");
    const unsigned changed = flag_effective != 0 ? 2u : 1u;
    if (delta_dc_orient == 1) {
        if (dc_current == 255) {
            NoMoreProcess = 0;
            // At the limit the history is marked as absent, so the next frame starts with a plain
            // step and not a bisection.
            flag_recommend_pre = 3;
            FTLOG("DC IS ALREADY FF, CAN NOT INCREASE ANY MORE\n");
            return;
        }
        // The 64-bit sum cannot wrap, so the comparison with 255 holds for large steps too.
        const std::uint64_t up = std::uint64_t{dc_current} + delta_dc_val;
        dc_current = up > 255 ? 255u : static_cast<unsigned>(up);
        NoMoreProcess = changed;
        FTLOG("DC increase to 0x%02x\n", dc_current);
    } else if (delta_dc_orient == -1) {
        const unsigned f = DC_RECOMMEND_OFF(gain_level);
        if (dc_current == f) {
            flag_recommend_pre = 3;
            NoMoreProcess = 0;
            FTLOG("DC IS DC_RECOMMEND_OFF = %d, CAN NOT DECREASE ANY MORE\n", f);
            return;
        }
        // Adding the step to the floor avoids an unsigned subtraction that could wrap. With floor
        // 133 and step 5, DC 140 goes to 135 while 137 stops at 133. A DC already below the floor
        // is lifted to it.
        dc_current = std::uint64_t{f} + delta_dc_val < dc_current ? dc_current - delta_dc_val : f;
        NoMoreProcess = changed;
        FTLOG("DC reduce to 0x%02x\n", dc_current);
    } else {
        NoMoreProcess = 0;
        FTLOG("DC strange no change 0x%02x\n", dc_current);
    }
}

void FineTune_Operation(void) {
    FTLOG("!!!FineTune_Operation\n");
    if (flag_recommend_pre == 0 || flag_recommend_pre == 3) {
        FTLOG("Previous image does not exist or a good one\n");
        GetDelta();
        Change0C();
        return;
    }
    FTLOG("previous image need to be tuned\n");
    FTLOG("dc_current is 0x%02x, dc_pre is 0x%02x\n", low_byte(dc_current), low_byte(dc_pre));
    // A saturated image whose recommendation flipped: the last move
    // overshot, so go back towards the previous DC instead of stepping.
    if (flag_non_linear == 1 && low_byte(dc_current) != low_byte(dc_pre) && flag_recommend_pre != flag_recommend) {
        FTLOG("The first BRIDGE\n");
        const unsigned a = low_byte(dc_current), b = low_byte(dc_pre);
        // The subtraction is unsigned, so both orders are tested. Between neighbours there is no
        // DC left to try, and the previous one is taken back.
        if (a - b == 1u || b - a == 1u) {
            dc_current = dc_pre;
            FTLOG("&&&&&MAYBE A BAD MOVE, dc_current = 0x%x\n", dc_current);
        } else {
            // A previous DC of 200 and a present one of 160 give 180.
            dc_current = static_cast<unsigned>((std::uint64_t{dc_pre} + dc_current) >> 1);
            FTLOG("Bridge!! Use Bisection!!! dc_current = 0x%x\n", dc_current);
        }
        return;
    }
    GetDelta();
    Change0C();
}

void FineTune_Process(void) {
    FTLOG("!!!!!FineTune_Process\n");
    // An effective image keeps its DC even if the recommendation is not 0. Calls that go on from
    // here therefore have a nonzero flag_effective, and a DC move in Change0C reports 2.
    if (flag_effective == 0) {
        NoMoreProcess = 0;
        delta_dc_orient = 0;
        delta_dc_val = 0;
        FTLOG("PROCESSING for effective cases!\n");
        return;
    }
    FTLOG("PROCESSING for all in-effective cases!\n");
    FineTune_Operation();
}

// Sorts record1 upward in place and applies the same swaps to the other two, so the results belong
// to one frame: the one with the median contrast, not three separate medians. For an even length
// the upper middle is taken: 100, 180, 140, 120 sorts to 100, 120, 140, 180 and gives 140. Null
// result pointers are skipped.
void Sort_select_medianw(unsigned* record1, unsigned* record2, unsigned* record3, unsigned len,
                         unsigned* record1_medianw, unsigned* record2_medianw, unsigned* record3_medianw) {
    if (!record1 || !record2 || !record3 || len == 0) return;
    for (unsigned m = len; m >= 1; --m) {
        unsigned at = 0;
        for (unsigned j = 1; j < m; ++j)
            if (record1[j] >= record1[at]) at = j;
        const unsigned last = m - 1;
        unsigned t = record1[at];
        record1[at] = record1[last];
        record1[last] = t;
        t = record2[at];
        record2[at] = record2[last];
        record2[last] = t;
        t = record3[at];
        record3[at] = record3[last];
        record3[last] = t;
    }
    if (record1_medianw) *record1_medianw = record1[len / 2];
    if (record2_medianw) *record2_medianw = record2[len / 2];
    if (record3_medianw) *record3_medianw = record3[len / 2];
}

// Forgets the frame history so that the next frame is handled as the first one. The records and
// their counter are cleared together, since the counter tells how many slots count. The present
// gain level and DC stay.
void FineTune_Param_Reset(void) {
    FTLOG("!!!FineTune_Param_Reset!!!\n");
    std::memset(diff_record, 0, sizeof diff_record);
    std::memset(top_record, 0, sizeof top_record);
    std::memset(dc_record, 0, sizeof dc_record);
    count_for_diff = 0;
    flag_effective_pre = 3;
    flag_recommend_pre = 3;
    flag_detect_pre = 3;
    mean_pre = kResetPrevious;
    top_pre = kResetPrevious;
    dc_pre = kResetPrevious;
    blk_pre = 0;
    delta_dc_val = 0;
    delta_dc_orient = 0;
}

int FineTune_GainChange(int img_Mode) {
    FTLOG("!!!!!FineTune_GainChange\n");
    // A dark frame at a high DC: the gain is too high for any DC to help.
    if (dark_percentage >= threshold_dark_percentage && dc_current > threshold_dc_high) {
        const unsigned old = gain_level;
        // Two levels down in gain, then a DC halfway between the new floor and 255. From level 13
        // to 15 the default floor is 135, so the DC becomes (135 + 255) >> 1 = 195.
        if (gain_level + 2 <= gain_max) {
            gain_level += 2;
            dc_current = (DC_RECOMMEND_OFF(gain_level) + 255) >> 1;
        } else {
            gain_level = gain_max;
            // The DC is recomputed when the level was one short of the limit. If it already was
            // the limit, gain and DC stay, yet the function still returns 1.
            if (old + 1 == gain_max) dc_current = (DC_RECOMMEND_OFF(gain_max) + 255) >> 1;
            else FTLOG("gain_level: %d, Can not down", gain_level);
        }
        NoMoreProcess = 2;
        FTLOG("dark_percentage too high, and dc is higher than 0x%02x\n", threshold_dc_high);
        FTLOG("gain_level SPECIAL DOWN to %d, dc = 0x%02x\n", gain_level, dc_current);
        return 1;
    }
    if (img_Mode == 0) {
        FTLOG("SMALL IMG, NO GAIN CHANGE\n");
        return 0;
    }
    if (count_for_diff == 0) {
        FTLOG("NO EFFECTIVE FINGER IMG, NO GAIN CHANGE\n");
        return 0;
    }
    // The records cover a whole press, so the gain is judged after the finger has left.
    if (flag_finger_lift == 0) {
        FTLOG("LARGE IMAGE, FINGER ON, NO GAIN CHANGE\n");
        return 0;
    }
    FTLOG("diff_record: %d, %d, %d, %d, %d, %d, %d, %d, %d, %d\n", diff_record[0], diff_record[1], diff_record[2],
          diff_record[3], diff_record[4], diff_record[5], diff_record[6], diff_record[7], diff_record[8],
          diff_record[9]);
    FTLOG("top_record: %d, %d, %d, %d, %d, %d, %d, %d, %d, %d\n", top_record[0], top_record[1], top_record[2],
          top_record[3], top_record[4], top_record[5], top_record[6], top_record[7], top_record[8], top_record[9]);
    FTLOG("dc_record\t: %d, %d, %d, %d, %d, %d, %d, %d, %d, %d\n", dc_record[0], dc_record[1], dc_record[2],
          dc_record[3], dc_record[4], dc_record[5], dc_record[6], dc_record[7], dc_record[8], dc_record[9]);
    // The counter can run past the ring size, but no more than the ring's slots hold data.
    const unsigned n = count_for_diff < kRecordSlots ? count_for_diff : kRecordSlots;
    Sort_select_medianw(diff_record, top_record, dc_record, n, &diff_from_record, &top_from_record, &dc_from_record);
    log_from_record();
    // The medians are already taken, so the records are emptied here for the next press, whether
    // or not the gain changes.
    count_for_diff = 0;
    std::memset(diff_record, 0, sizeof diff_record);
    std::memset(top_record, 0, sizeof top_record);
    std::memset(dc_record, 0, sizeof dc_record);
    NoMoreProcess = flag_recommend == 0 ? 0u : (flag_effective != 0 ? 2u : 1u);
    return decide_gain_from_record() ? 1 : 0;
}

// Judges the present frame alone instead of the median of a press. After a search the history is
// dropped, because it was measured at the old gain and DC.
void FineTune_GainChange_HWV(void) {
    FTLOG("!!!!!FineTune_GainChange_HW_Velmar\n");
    diff_from_record = diff_val;
    top_from_record = top_mean;
    dc_from_record = dc_current;
    log_from_record();
    if (decide_gain_from_record()) FineTune_Param_Reset();
}

// Picks a new gain level and a matching DC from the record values and flag_gain_updown, which must
// be set first. Example: level 13, contrast 80, DC 133, bright band 180. Levels 12 to 9 predict
// 96, 111, 134 and 156; level 10 lies nearest to 140 and wins.
void UpdateGain(void) {
    const int middle = static_cast<int>((range_diff.RANGE_LOW + range_diff.RANGE_HIGH) >> 1);
    const int target = static_cast<int>((range_recommend[1].RANGE_LOW + range_recommend[1].RANGE_HIGH) >> 1);
    const int ratio_cur = gain_ratio(code_at(gain_level));
    const int k_cur = K_CALC(static_cast<int>(gain_level));
    const int dc_offset = static_cast<int>(dc_from_record) - DC_REF;
    // The finger-free level at the recorded DC by the linear law: 5 x 1745 / 100 + 128 = 215. The
    // recorded bright band of 180 below it means a finger input of 35.
    const int top_mean_noise = narrow(std::int64_t{dc_offset} * k_cur / 100 + TOP_REF);
    const int input_current = narrow(std::int64_t{top_mean_noise} - top_from_record);
    FTLOG("k_current = %d/100, gain_ratio_current = %d, top_mean_noise = %d, input_current = %d\n", k_cur, ratio_cur,
          top_mean_noise, input_current);
    auto diff_next = [&](unsigned level) -> int {
        if (ratio_cur == 0) return 0;
        // Contrast is taken to scale with the gain ratio: level 10 has 753 against 448 now, so 80
        // becomes 753 x 80 / 448 = 134.
        const std::uint32_t prod = static_cast<std::uint32_t>(gain_ratio(code_at(level))) * diff_from_record;
        return static_cast<int>(prod / static_cast<std::uint32_t>(ratio_cur));
    };
    bool have_best = false;
    unsigned best = gain_level;
    std::int64_t best_residual = 0;
    auto consider = [&](unsigned level, std::int64_t residual) {
        // The strict comparison keeps the earlier candidate on a tie, which is the level closer to
        // the present one.
        if (!have_best || residual < best_residual) {
            have_best = true;
            best = level;
            best_residual = residual;
        }
    };
    if (flag_gain_updown == -1) {
        // Towards more gain until the prediction reaches the middle.
        for (int i = static_cast<int>(gain_level) - 1; i >= static_cast<int>(gain_min); --i) {
            const int d = diff_next(static_cast<unsigned>(i));
            const std::int64_t residual = d > middle ? std::int64_t{d} - middle : std::int64_t{middle} - d;
            consider(static_cast<unsigned>(i), residual);
            // The level that crosses the middle has been considered before the stop, so the best
            // may lie on either side of it. In the example level 9 misses by 16 and level 10 by 6.
            const bool stop = d >= middle;
            FTLOG("searching: gain_index = %d, diff_next_calc = %d, diff_residual = %d, gain_index_best = %d\n", i, d,
                  narrow(residual), best);
            if (stop) {
                if (d > middle) FTLOG("On gain_index = %d, diff_next_calc = %d >= diff_middle, STOP SEARCH!!!\n", i, d);
                break;
            }
        }
        gain_level = best;
        FTLOG("Find best gain_level! gain_level up, to %d\n", gain_level);
    } else if (flag_gain_updown == 1) {
        for (unsigned i = gain_level + 1; i <= gain_max && i < kGainLevels; ++i) {
            const int d = diff_next(i);
            const bool stop = d <= middle;
            const std::int64_t residual = stop ? std::int64_t{middle} - d : std::int64_t{d} - middle;
            consider(i, residual);
            FTLOG("searching: gain_index = %d, diff_next_calc = %d, diff_residual = %d, gain_index_best = %d\n", i, d,
                  narrow(residual), best);
            if (stop) {
                FTLOG("On gain_index = %d, diff_next_calc = %d <= diff_middle, STOP SEARCH!!!\n", i, d);
                break;
            }
        }
        gain_level = best;
        FTLOG("Find best gain_level! gain_level down, to %d\n", gain_level);
    }
    const int ratio_next = gain_ratio(code_at(gain_level));
    const int k_next = K_CALC(static_cast<int>(gain_level));
    // The finger input scales with the gain too: 753 x 35 / 448 = 58 at level 10.
    const int input_next = ratio_cur == 0 ? 0 : narrow(std::int64_t{ratio_next} * input_current / ratio_cur);
    const int noise_next = narrow(std::int64_t{dc_offset} * k_next / 100 + TOP_REF);
    FTLOG("k_next = %d/100, gain_ratio_next = %d, top_mean_noise_next = %d, input_next = %d\n", k_next, ratio_next,
          noise_next, input_next);
    // Solves the law for the DC that puts the bright band at the target with the finger on: (200 +
    // 58 - 128) x 100 / 2094 + 128 = 134.
    const int dc_next = div_or_zero((std::int64_t{target} + input_next - TOP_REF) * 100, k_next) + DC_REF;
    FTLOG("dc_next (calculated) is = 0x%x\n", dc_next);
    // A result outside 0 to 255 leaves 255; one inside is raised to the new level's floor if it
    // lies below.
    unsigned dc = 255;
    if (dc_next >= 0 && dc_next <= 255) {
        dc = static_cast<unsigned>(dc_next);
        const unsigned f = DC_RECOMMEND_OFF(gain_level);
        if (dc < f) {
            dc = f;
            FTLOG("set dc_next = DC_RECOMMEND_OFF(gain_level): 0x%x\n", dc);
        }
    }
    dc_current = dc;
    FTLOG("gain_level_next = %d, real dc_next will be = 0x%02x\n", gain_level, dc_current);
}

// Pins both gain limits to the level that matches the registers, searching the whole table and not
// just the permitted range. Returns -1 with the limits unchanged if no code matches. Call
// SNR_AlgoFinish before pinning again, because a second call would save the pinned limits over the
// real ones.
int SNR_AlgoInit(unsigned iGain20, unsigned iGain2C) {
    const unsigned code = code_from_registers(iGain20, iGain2C);
    for (unsigned i = 0; i < kGainLevels; ++i)
        if ((gain_table[i] & 0xFFFFu) == code) {
            gain_min_tmp = gain_min;
            gain_max_tmp = gain_max;
            gain_min = i;
            gain_max = i;
            return 0;
        }
    return -1;
}

// Puts back the limits saved by SNR_AlgoInit, so it must follow a successful call of that
// function; before one, the saved values are both 0.
int SNR_AlgoFinish(void) {
    gain_min = gain_min_tmp;
    gain_max = gain_max_tmp;
    return 0;
}

// Gives every level the same code, so a level change no longer alters the gain: the ratio is 40 x
// 20 x 2 x 2 / 100 = 32 throughout. Call gain_table_recover before calling this again, or the flat
// codes replace the saved table.
int change_gain_table(void) {
    constexpr unsigned kFlatCode = 0x2111;
    for (unsigned i = 0; i < kGainLevels; ++i) {
        gain_storage[i] = static_cast<int>(gain_table[i]);
        gain_table[i] = kFlatCode;
    }
    FTLOG("gain table replaced, gain_table[0] = 0x%x\n", gain_table[0]);
    return 0;
}

// Needs an earlier change_gain_table; until then the storage holds zeros, and these would be
// copied into the table.
int gain_table_recover(void) {
    for (unsigned i = 0; i < kGainLevels; ++i) gain_table[i] = static_cast<unsigned>(gain_storage[i]);
    FTLOG("gain table restored, gain_table[0] = 0x%x\n", gain_table[0]);
    return 0;
}

// Mean contrast of the press so far, not below 5, also when nothing is recorded. It clears the
// latest slot of diff_record through ring_mean.
unsigned GetDiffFromRecord(void) {
    constexpr unsigned kLeastDiff = 5;
    if (count_for_diff == 0) return kLeastDiff;
    const unsigned d = ring_mean(diff_record, count_for_diff);
    return d < kLeastDiff ? kLeastDiff : d;
}

// Works like GetDiffFromRecord on top_record but has no lower limit: without records the result is
// 0.
unsigned GetTopFromRecord(void) {
    if (count_for_diff == 0) return 0;
    return ring_mean(top_record, count_for_diff);
}

// Reports the mean and contrast of the latest measurement. Either pointer may be null, and the
// last two arguments are ignored.
void GetCalcValue(int* mean_out, int* diff_out, int, int) {
    if (mean_out) *mean_out = static_cast<int>(mean);
    if (diff_out) *diff_out = static_cast<int>(diff_val);
}

}  // extern "C"
