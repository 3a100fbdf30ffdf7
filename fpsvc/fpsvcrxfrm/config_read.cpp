// The pipeline's key reader: the settings of the parameter file in their
// order, decimal or hexadecimal, and the four calibration parameter arrays.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config_internal.h"
#include "fx_alloc.h"
#include "paser_config.h"
#include "txlog.h"
#include "txplat_internal.h"

namespace fpsvcrx {
namespace {

// The last byte is for the terminator. Twenty characters are enough for the longest signed 64-bit
// decimal number, sign included.
constexpr std::size_t kValueLen = 21;  // at most 20 characters
constexpr char kCommonHw[] = "/etc/tarnex/sysparms/tx_common_cfg_hw.xml";
constexpr int32_t kMaxArrayCount = 4096;

// A file path paired with a borrowed text buffer. Every lookup overwrites the buffer, so a value
// must be converted before the next key is read. Two readers can share one buffer under the same
// rule.
struct Reader {
    const char* path;
    char* value;  // kValueLen bytes

    // True when the key holds a non-empty value.
    bool get(const char* key) const {
        // A reader without a path behaves like a file in which no key exists.
        if (!path) return false;
        return get_node_value(path, key, value, kValueLen) == 0 && value[0] != '\0';
    }
    // Leaves out untouched when the key is missing or empty, which is how defaults survive. Text
    // without leading digits converts to 0 and does count as present. Large numbers are clamped
    // and do not wrap: 3000000000 becomes 2147483647.
    bool dec(const char* key, int32_t& out) const {
        if (!get(key)) return false;
        const long long v = std::strtoll(value, nullptr, 10);
        out = static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
        return true;
    }
    // The same contract as dec, for base 16 with or without a 0x prefix. A value wider than 32
    // bits saturates, so 0x1FFFFFFFF is stored as 0xFFFFFFFF.
    bool hex(const char* key, uint32_t& out) const {
        if (!get(key)) return false;
        // Register words are unsigned: 0xFFFFFFFF stays that value.
        const unsigned long long v = std::strtoull(value, nullptr, 16);
        out = static_cast<uint32_t>(std::min<unsigned long long>(v, 0xFFFFFFFFull));
        return true;
    }
};

// Ties a key to the Settings member it fills through a pointer to member, so a new setting needs a
// table row and no code. The name is used for the log only.
struct DecKey {
    const char* key;
    int32_t Settings::*field;
    const char* name;
};
struct HexKey {
    const char* key;
    uint32_t Settings::*field;
    const char* name;
};

#define TXALG "device/SysParam/TXAlg/"
#define OPREG "device/op_registers/"

constexpr DecKey kFirst[] = {
    {TXALG "finger_detect_threshold", &Settings::gFingerDetectThreshold, "gFingerDetectThreshold"},
    {TXALG "finger_detect_frame", &Settings::gFingerDetectFrame, "gFingerDetectFrame"},
    {TXALG "finger_release_frame", &Settings::gFingerReleaseFrame, "gFingerReleaseFrame"},
    {TXALG "FFTThreshold", &Settings::gFFTThreshold, "gFFTThreshold"},
    {TXALG "ExpSize", &Settings::gExpSize, "gExpSize"},
    {TXALG "FingerStateCount", &Settings::gFingerStateCount, "gFingerStateCount"},
    {TXALG "IsPreSmooth", &Settings::gIsPreSmooth, "gIsPreSmooth"},
    {TXALG "iIs7323_SMALL_INSERT", &Settings::gIs7323Insert, "gIs7323Insert"},
};
constexpr HexKey kCut = {TXALG "imagecut_control", &Settings::gImageCutParam, "gImageCutParam"};
constexpr DecKey kSwitches[] = {
    {TXALG "amend", &Settings::g_Amend, "g_Amend"},
    {TXALG "grey_stretch", &Settings::g_Grey_stretch, "g_Grey_stretch"},
    {TXALG "iCharge_Filter", &Settings::g_Charge_Filter_OnOff, "g_Charge_Filter_OnOff"},
    {TXALG "iForce_Charge_Filter", &Settings::g_ForceCharge, "g_ForceCharge"},
    {TXALG "iEnhance_Charge_Filter", &Settings::g_EnhanceCharge, "g_EnhanceCharge"},
    {TXALG "iFineTune_Charge_Filter", &Settings::g_FineTune_Charge_Filter_OnOff, "g_FineTune_Charge_Filter_OnOff"},
    {TXALG "iCharge_Noise_Threshold_Start", &Settings::g_Charge_Noise_Threshold_Start,
     "g_Charge_Noise_Threshold_Start"},
    {TXALG "iCharge_Noise_Threshold_Goal", &Settings::g_Charge_Noise_Threshold_Goal, "g_Charge_Noise_Threshold_Goal"},
};
constexpr DecKey kAfterArrays[] = {
    {TXALG "imgBlockNumThreshold", &Settings::g_imgBlockNumThreshold, "g_imgBlockNumThreshold"},
    {TXALG "imgnumThresholdSmall", &Settings::g_imgnumThresholdSmall, "g_imgnumThresholdSmall"},
    {TXALG "coverageThreshold", &Settings::g_coverageThreshold, "g_coverageThreshold"},
    {TXALG "BaseFlag", &Settings::g_BaseFlag, "g_BaseFlag"},
    {TXALG "HWAGCFlag", &Settings::g_HWAGCFlag, "g_HWAGCFlag"},
    {TXALG "HWCoverageWake", &Settings::g_HWCoverageWake, "g_HWCoverageWake"},
    {TXALG "HWCoverageTune", &Settings::g_HWCoverageTune, "g_HWCoverageTune"},
    {TXALG "HWblock_num", &Settings::g_HWblock_num, "g_HWblock_num"},
    {TXALG "partial_read_w", &Settings::gPartialReadWidth, "gPartialReadWidth"},
    {TXALG "partial_read_h", &Settings::gPartialReadHeight, "gPartialReadHeight"},
};
constexpr HexKey kRegisters[] = {
    {OPREG "fine_tune_reg_dac", &Settings::gRegAddrFineTuneDAC, "gRegAddrFineTuneDAC"},
    {OPREG "fine_tune_val_dac", &Settings::gRegValFineTuneDAC, "gRegValFineTuneDAC"},
    {OPREG "fine_tune_reg_ag20", &Settings::gRegAddrFineTuneAG20, "gRegAddrFineTuneAG20"},
    {OPREG "fine_tune_val_ag20", &Settings::gRegValFineTuneAG20, "gRegValFineTuneAG20"},
    {OPREG "fine_tune_reg_ag2c", &Settings::gRegAddrFineTuneAG2C, "gRegAddrFineTuneAG2C"},
    {OPREG "fine_tune_val_ag2c", &Settings::gRegValFineTuneAG2C, "gRegValFineTuneAG2C"},
    {OPREG "navi_tune_val_dac", &Settings::gRegValNavFineTuneDAC, "gRegValNavFineTuneDAC"},
    {OPREG "navi_ds_tune_val_dac", &Settings::gValNaviDsFineTuneDAC, "gValNaviDsFineTuneDAC"},
    {OPREG "navi_tune_val_ag20", &Settings::gRegValNavFineTuneAG20, "gRegValNavFineTuneAG20"},
    {OPREG "navi_tune_val_ag2c", &Settings::gRegValNavFineTuneAG2C, "gRegValNavFineTuneAG2C"},
    {OPREG "sleep_threshold_reg", &Settings::gRegAddrSleepThreshold, "gRegAddrSleepThreshold"},
};

// Logs only keys that were found; silence in the log means that the setting kept the value it had
// on entry.
void read_dec(const Reader& r, Settings& cfg, const DecKey& k) {
    if (r.dec(k.key, cfg.*k.field)) TXLOG(TX_LOG_DEBUG, "%s = %d \n", k.name, cfg.*k.field);
}
void read_hex(const Reader& r, Settings& cfg, const HexKey& k) {
    if (r.hex(k.key, cfg.*k.field)) TXLOG(TX_LOG_DEBUG, "%s = 0x%x \n", k.name, cfg.*k.field);
}

// Describes one parameter array. The minimum is the number of entries for which room is made even
// if the file declares fewer.
struct ArrayKey {
    const char* count_key;
    const char* prefix;  // entry i: prefix + i in decimal
    const char* name;    // logged as name[i] = value
    int32_t minimum;
    ParamArray Settings::*field;
};
// The order is fixed: read_arrays takes the navigation mode from row 1, and its local tables are
// sized for these four rows.
constexpr ArrayKey kArrays[] = {
    {TXALG "A_num", TXALG "A", "Algparam", kAlgMin, &Settings::Algparam},
    {TXALG "N_num", TXALG "N", "Navparam", kNavMin, &Settings::Navparam},
    {TXALG "B_num", TXALG "B", "Baseparam", kBaseMin, &Settings::Baseparam},
    {TXALG "C_num", TXALG "C", "Coverparam", kCoverMin, &Settings::Coverparam},
};

// Reads the arrays into fresh allocations.
ReadResult read_arrays(const Reader& r, Settings& cfg, bool* arrays_read) {
    *arrays_read = false;
    // A count whose key is missing stays 0 and is treated like a count below 1.
    int32_t counts[4] = {};
    bool all = true;
    // The loop goes on after a missing count, so an oversized one is still found: with A_num
    // absent and N_num at 5000 the result is Invalid, not Ok.
    for (int a = 0; a < 4; ++a) {
        if (!r.dec(kArrays[a].count_key, counts[a]) || counts[a] < 1) all = false;
        else if (counts[a] > kMaxArrayCount) {
            // Counts size allocations and key loops: keep them sane.
            TXLOG(TX_LOG_ERROR, "config refused: %s = %d is above %d\n", kArrays[a].count_key, counts[a],
                  kMaxArrayCount);
            return ReadResult::Invalid;
        }
    }
    // Not an error at this level: cfg keeps the arrays it came with, *arrays_read stays false and
    // the rest of the file is still read.
    if (!all) {
        TXLOG(TX_LOG_ERROR, "invalaid algparam_num or navparam_num or baseparam_num or coverparam_num \n");
        return ReadResult::Ok;
    }
    ParamArray fresh[4];
    for (int a = 0; a < 4; ++a) {
        // Room is made for the larger of count and minimum, plus one. With a count of 10 and a
        // minimum of 60 that is 61 entries, so fixed indexes up to the minimum stay inside the
        // allocation, while count still says 10.
        const int32_t n = std::max(counts[a], kArrays[a].minimum) + 1;
        fresh[a].p = static_cast<int32_t*>(fx_calloc(static_cast<std::size_t>(n), sizeof(int32_t)));
        fresh[a].count = counts[a];
        // All four are allocated before any is stored, so a failure here can release the new ones
        // and leave the arrays in cfg as they were.
        if (!fresh[a].p) {
            for (auto& f : fresh) fx_free(f.p);
            TXLOG(TX_LOG_ERROR, "mem allocate fail !!!! \n");
            return ReadResult::NoMemory;
        }
    }
    // Long enough for the longest key: a prefix of 23 characters, an index of at most 4 digits
    // (4095) and the terminator make 28.
    char key[50];
    for (int a = 0; a < 4; ++a) {
        for (int32_t i = 0; i < counts[a]; ++i) {
            std::snprintf(key, sizeof key, "%s%d", kArrays[a].prefix, i);
            // Reset for each entry, so a missing key gives 0 and not the value of the entry before
            // it.
            int32_t v = 0;
            r.dec(key, v);
            fresh[a].p[i] = v;
            TXLOG(TX_LOG_DEBUG, "%s[%d] = %d \n", kArrays[a].name, i, v);
        }
        // Ownership passes to cfg. The pointer that was there is overwritten and not freed, so
        // older arrays must still be held elsewhere by the caller.
        cfg.*kArrays[a].field = fresh[a];
        // The mode is entry 14 of Navparam. It has to be known before read_config picks the
        // navigation size keys, which is why the arrays are read ahead of those.
        if (a == 1) {
            cfg.gNaviMode = fresh[1].p[14];
            TXLOG(TX_LOG_DEBUG, "gNaviMode = %d.\n", cfg.gNaviMode);
        }
    }
    *arrays_read = true;
    return ReadResult::Ok;
}

}  // namespace

// Releases the four arrays and empties the fields, so no freed pointer stays in cfg. A Settings
// copied from this one would still hold the old pointers, so call it only on the one that owns
// them.
void free_arrays(Settings& cfg) {
    for (const auto& k : kArrays) {
        fx_free((cfg.*k.field).p);
        cfg.*k.field = ParamArray{};
    }
}

// Fills cfg in place, key by key, and leaves out nothing on failure: after Invalid or NoMemory
// from the arrays, the earlier settings are already changed. *arrays_read tells whether cfg now
// owns new arrays, which Ok alone does not. Values are only parsed here; their ranges are left to
// check_config.
ReadResult read_config(const char* parm_path, Settings& cfg, bool* arrays_read) {
    *arrays_read = false;
    char* value = static_cast<char*>(fx_malloc(kValueLen));
    if (!value) {
        TXLOG(TX_LOG_ERROR, "error: no memory!\n");
        return ReadResult::NoMemory;
    }
    // Frees the text buffer on every return below, the early ones included.
    struct Free {
        char* p;
        ~Free() { fx_free(p); }
    } own{value};
    TXLOG(TX_LOG_DEBUG, "%s[%d]:tarnex config path :%s\n", __func__, __LINE__, parm_path ? parm_path : "");
    const Reader r{parm_path, value};
    int32_t on = 0;
    // Tested before any setting is touched, so a file without sysparm_on = 1 leaves cfg unchanged.
    if (!r.dec(TXALG "sysparm_on", on) || on != 1) {
        TXLOG(TX_LOG_ERROR, "alg param not exist !!!!! \n");
        return ReadResult::NoSysparm;
    }
    char common[1024];
    // If the path cannot be built, the reader gets none and the two image saving switches keep
    // their values. It borrows the same text buffer, which works because each value is converted
    // at once.
    const Reader hw{txplat_path(kCommonHw, common, sizeof common) ? common : nullptr, value};
    read_dec(hw, cfg, {"device/SysParam/TXFpApi/save_tune_img", &Settings::gSaveTuneImg, "gSaveTuneImg"});
    read_dec(hw, cfg, {"device/SysParam/TXFpApi/save_nav_img", &Settings::gSaveNavImg, "gSaveNavImg"});
    for (const auto& k : kFirst) read_dec(r, cfg, k);
    read_hex(r, cfg, kCut);
    for (const auto& k : kSwitches) read_dec(r, cfg, k);
    // Stops before the remaining keys: without the arrays the mode, and so the choice of size keys
    // below, would not be settled.
    if (const ReadResult a = read_arrays(r, cfg, arrays_read); a != ReadResult::Ok) return a;
    for (const auto& k : kAfterArrays) read_dec(r, cfg, k);
    // Three pairs of keys feed the same two fields. Mode 0 and mode 1 have their own, and every
    // other mode uses the ds_ pair.
    const char* mode_w = cfg.gNaviMode == 0   ? TXALG "nav_read_w"
                         : cfg.gNaviMode == 1 ? TXALG "hg_nav_read_w"
                                              : TXALG "ds_nav_read_w";
    const char* mode_h = cfg.gNaviMode == 0   ? TXALG "nav_read_h"
                         : cfg.gNaviMode == 1 ? TXALG "hg_nav_read_h"
                                              : TXALG "ds_nav_read_h";
    read_dec(r, cfg, {mode_w, &Settings::gNavReadWidth, "gNavReadWidth"});
    read_dec(r, cfg, {mode_h, &Settings::gNavReadHeight, "gNavReadHeight"});
    for (const auto& k : kRegisters) read_hex(r, cfg, k);
    // The recorded values are what the keys set (or what the loop last
    // recorded); they become the configured fallback too.
    cfg.gRegValFineTuneDAC_bk = cfg.gRegValFineTuneDAC;
    cfg.gRegValFineTuneAG20_bk = cfg.gRegValFineTuneAG20;
    cfg.gRegValFineTuneAG2C_bk = cfg.gRegValFineTuneAG2C;
    return ReadResult::Ok;
}

}  // namespace fpsvcrx
