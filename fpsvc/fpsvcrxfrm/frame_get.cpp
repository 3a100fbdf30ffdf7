// The frame loop: finger detection, partial-frame tuning at the start of a
// press, full frames tuned, processed and judged until one is usable, and
// the pipeline state that lives between frames and presses.
#include <sys/time.h>

#include <cstdint>
#include <cstring>

#include "FineTune.h"
#include "FingerDetectOld.h"
#include "FpNavi.h"
#include "fpsvcrx_frame.h"
#include "frame_judge.h"
#include "navi_state.h"
#include "pipeline_state.h"
#include "tarnexsession.h"
#include "tx_fphwopmode.h"
#include "tx_frame.h"
#include "tx_hardware.h"
#include "txfp_algadapter.h"
#include "txlog.h"
#include "txplat_internal.h"

namespace fpsvcrx {
namespace {

constexpr uint32_t kHwAgcGainReg = 0xFF000024u;
constexpr uint32_t kChargeFilterReg = 0xFF080188u;
// Five partial passes without a settled result still lead on to full frames, while the sixth full
// frame forces a final result.
constexpr int kMaxPartial = 5, kMaxFull = 6;
// Result of a tuning step whose register access failed.
constexpr int kStepFailed = -3;

// 0 makes the next FPSVCRX_FrameGet start with detection and partial tuning; 1 lets it go straight
// to full frames. It stays 1 after a usable frame, so further frames of the same press skip the
// start.
int imgstate = 0;
uint8_t sensorhub = 0;
// One-shot flag: start_press sets it under hardware AGC, and the next full frame read passes it on
// and clears it.
int g_skip_scan_flag = 0;
// Start of the time measurement; a tv_sec of -1 means not running. It keeps running across calls
// that fail, so the logged time covers everything up to the first usable frame.
timeval g_tvs = {-1, 0};
uint32_t gRegValFineTuneDAC_Saved = 0, gRegValFineTuneAG20_Saved = 0, gRegValFineTuneAG2C_Saved = 0;

QualityJudgeFn s_judge = TXALGADPATER_frameImageQualityJudge;
TuneStepFn s_tune = MatchData;

bool hw_agc() { return settings.g_HWAGCFlag != 0; }

int64_t now_ms() {
    timeval t{};
    txplat_gettimeofday(&t);
    return int64_t{t.tv_sec} * 1000 + t.tv_usec / 1000;
}

// Seconds and microseconds are subtracted separately, and the second part may be negative: from
// 1.9 s to 2.1 s gives 1000 - 800 = 200 ms.
int ms_since(const timeval& t0) {
    timeval t{};
    txplat_gettimeofday(&t);
    return static_cast<int>((int64_t{t.tv_sec} - t0.tv_sec) * 1000 + (int64_t{t.tv_usec} - t0.tv_usec) / 1000);
}

// For example, 0x12345678 becomes 0x12347878. Under hardware AGC the DAC word is written in this
// form.
uint32_t copy_byte0_to_byte1(uint32_t v) { return (v & ~0xFF00u) | ((v & 0xFFu) << 8); }

// Gain code of the two gain registers, in bits 31..16 of the AGC gain word.
uint32_t hw_gain_word(uint32_t ag20, uint32_t ag2c) {
    // Packs the low 4 bits of bytes 2 and 1 of ag20 and of bytes 1 and 0 of ag2c, in that order.
    // With ag20 = 0x00030200 and ag2c = 0x0104 the code is 0x3214 and the result 0x32140000.
    const uint32_t code =
        (((ag20 >> 16) & 0xFu) << 12) | (((ag20 >> 8) & 0xFu) << 8) | (((ag2c >> 8) & 0xFu) << 4) | (ag2c & 0xFu);
    return code << 16;
}

int read_block_stats() {
    if (!g_pBlockGrayValue) return -1;
    // Whatever the read does not fill is then 0xFF bytes and not the statistics of the previous
    // frame.
    std::memset(g_pBlockGrayValue, 0xFF, static_cast<std::size_t>(g_GrayReadBytes));
    return TXFP_HGGetBlockGray(static_cast<UInt32>(g_GrayReadBytes), g_pBlockGrayValue, settings.g_HWblock_num,
                               settings.gPartialReadHeight, settings.gPartialReadWidth);
}

// Writes the recorded tuning values back to the sensor, so a press starts from the last tuned
// point. The result is 0 in every case.
int fpsvcrx_RecoverRECParam() {
    TXLOG(TX_LOG_DEBUG, "enter \n");
    Settings& s = settings;
    // A DAC of 0 means that nothing has been recorded, and the registers are then left alone.
    // Tuning keeps to the same rule by never recording a 0.
    if (s.gRegValFineTuneDAC != 0) {
        TXFP_HWRegisterSet(s.gRegAddrFineTuneAG20, s.gRegValFineTuneAG20);
        TXFP_HWRegisterSet(s.gRegAddrFineTuneAG2C, s.gRegValFineTuneAG2C);
        if (hw_agc()) {
            TXFP_HWRegisterSet(s.gRegAddrFineTuneDAC, copy_byte0_to_byte1(s.gRegValFineTuneDAC));
            TXFP_HWRegisterSet(kHwAgcGainReg, hw_gain_word(s.gRegValFineTuneAG20, s.gRegValFineTuneAG2C));
        } else {
            unsigned dac = s.gRegValFineTuneDAC;
            set_rxadc_values(&dac, 1);
        }
    }
    TXLOG(TX_LOG_DEBUG, "leaving \n");
    return 0;
}

// One tuning step: the registers as they are, the tuner's choice written
// back and checked. A register that cannot be read fails the step.
int fpsvcrx_match_tune(unsigned char* img, int width, int height, int* finger, int kind, int* state) {
    Settings& s = settings;
    UInt32 dac = 0, ag20 = 0, ag2c = 0;
    // All three are read before the tuner runs, so a failed read leaves both the registers and the
    // recorded values as they were.
    if (TXFP_HWRegisterGet(s.gRegAddrFineTuneDAC, &dac) != 0 ||
        TXFP_HWRegisterGet(s.gRegAddrFineTuneAG20, &ag20) != 0 ||
        TXFP_HWRegisterGet(s.gRegAddrFineTuneAG2C, &ag2c) != 0) {
        TXLOG(TX_LOG_ERROR, "read tune registers fail\n");
        return kStepFailed;
    }
    // Byte 1 is only a copy of byte 0 in this mode. It is removed so that the tuner and the
    // recorded value see the plain DAC word; it is put back just before writing.
    if (hw_agc()) dac &= 0xFFFF00FFu;
    unsigned udac = dac, u20 = ag20, u2c = ag2c;
    const int64_t t0 = now_ms();
    // Height comes before width here, the reverse of this function's own order. The tuner changes
    // the three register values in place. Its *finger is then inverted: 0 becomes 1 and anything
    // else becomes 0, so callers see 1 where the tuner gave 0.
    const int r = s_tune(img, 1, &udac, &u20, &u2c, height, width, finger, kind, state, g_pBlockGrayValue);
    TXLOG(TX_LOG_DEBUG, "TXFPPerformance::MatchData::time = %d \n", static_cast<int>(now_ms() - t0));
    *finger = *finger == 0 ? 1 : 0;
    // Recorded before the byte copy below, because fpsvcrx_RecoverRECParam adds the copy itself.
    if (udac != 0) {
        TXLOG(TX_LOG_DEBUG, "Record alg parm \n");
        s.gRegValFineTuneDAC = udac;
        s.gRegValFineTuneAG20 = u20;
        s.gRegValFineTuneAG2C = u2c;
    }
    if (hw_agc()) udac = copy_byte0_to_byte1(udac);
    set_rxadc_values(&udac, 1);
    TXFP_HWRegisterSet(s.gRegAddrFineTuneAG20, u20);
    TXFP_HWRegisterSet(s.gRegAddrFineTuneAG2C, u2c);
    if (hw_agc()) TXFP_HWRegisterSet(kHwAgcGainReg, hw_gain_word(u20, u2c));

    UInt32 back = 0;
    if (TXFP_HWRegisterGet(s.gRegAddrFineTuneDAC, &back) != 0) {
        TXLOG(TX_LOG_ERROR, "read tune registers fail\n");
        return kStepFailed;
    }
    // The DAC register may read back with byte 0 repeated in byte 2: for 0x00001234 written, both
    // 0x00001234 and 0x00341234 are accepted.
    const uint32_t mirrored = (udac & 0xFF00FFFFu) | ((udac & 0xFFu) << 16);
    if (back != udac && back != mirrored) {
        TXLOG(TX_LOG_ERROR, "set register fail !!!! reset hw iTempdebug1 = 0x%x iTemp0c = 0x%x iTempdebug2 =0x%x\n",
              back, udac, mirrored);
        // The sensor did not hold the value, so it is reset and the recorded values return to the
        // configured ones; otherwise the next recovery would write the rejected values again. The
        // step still returns the tuner's result.
        TXFP_HWReset();
        s.gRegValFineTuneDAC = s.gRegValFineTuneDAC_bk;
        s.gRegValFineTuneAG20 = s.gRegValFineTuneAG20_bk;
        s.gRegValFineTuneAG2C = s.gRegValFineTuneAG2C_bk;
    }
    TXLOG(TX_LOG_DEBUG, "in MatchData end set agc = 0x%08x, iNoMoreProcess: %d\n", udac, r);
    return r;
}

int full_frame_read() {
    const int r = TXFP_HWFrameGet(static_cast<UInt32>(g_pFrmBuffLen), g_pRxBuff, g_org_w, g_org_h, settings.g_HWAGCFlag,
                                  g_skip_scan_flag);
    // Cleared even when the read fails, so a retry does not inherit the flag.
    g_skip_scan_flag = 0;
    return r;
}

// Detection and partial-frame tuning. 0 to go on, or the call's result.
int start_press(Int32* pfingerstate, int poll, int* finger, int* state) {
    const Settings& s = settings;
    // The caller passes -1 on the first call of a wait. Later calls keep the sensor mode that was
    // set then.
    const bool first = *pfingerstate == -1;
    if (!hw_agc()) {
        if (first) {
            // When polling, the sensor is first put in detection mode and the tuned values come
            // back only once a finger is found, further down. Without polling the finger is taken
            // as present, so they are restored at once.
            if (poll) {
                set_finger_detect_mode();
            } else {
                fpsvcrx_RecoverRECParam();
            }
            set_partial_read_mode();
        }
        if (poll) {
            *pfingerstate = FPSVCRX_SWDetectFinger(g_pRxBuff, s.gPartialReadWidth, s.gPartialReadHeight);
            TXLOG(TX_LOG_DEBUG, "enter IsPollMode pfingerstate=%d \n", *pfingerstate);
            // No finger yet. imgstate is still 0, so the next call detects again.
            if (*pfingerstate == 0) return -4;
            if (*pfingerstate == -3) {
                *pfingerstate = 0;
                return -3;
            }
            fpsvcrx_RecoverRECParam();
        }
    } else {
        if (poll) {
            if (first) set_hg_coverage_mode();
            *pfingerstate = FPSVCRX_HGCoverageDetect();
            TXLOG(TX_LOG_DEBUG, "enter IsPollMode pfingerstate=%d \n", *pfingerstate);
            if (*pfingerstate == 0) return -4;
        }
        // Unlike the other branch, this runs whenever this point is reached, not just on the first
        // call, because coverage detection leaves its own mode in place.
        fpsvcrx_RecoverRECParam();
        set_partial_read_mode();
    }
    for (int pass = 0; pass < kMaxPartial; ++pass) {
        // Under hardware AGC the tuner works from block statistics and gets no image; otherwise
        // the partial frame goes to the start of the shared frame buffer, which check_partial has
        // made sure is large enough.
        const int rd = hw_agc() ? read_block_stats()
                                : TXFP_HWFrameGet(static_cast<UInt32>(s.gPartialReadWidth * s.gPartialReadHeight),
                                                  g_pRxBuff, s.gPartialReadWidth, s.gPartialReadHeight, 0, 0);
        if (rd != 0) {
            *pfingerstate = 0;
            return -3;
        }
        const int r = fpsvcrx_match_tune(hw_agc() ? nullptr : g_pRxBuff, s.gPartialReadWidth, s.gPartialReadHeight,
                                         finger, SMALL_IMG, state);
        if (r == kStepFailed) {
            *pfingerstate = 0;
            return -3;
        }
        // 0 and 1 end partial tuning. Any other result takes another partial frame with the values
        // just written, until the passes run out.
        if (r == 0 || r == 1) break;
    }
    // Set only after tuning has run, so every failure above leaves the next call to start over
    // with detection.
    imgstate = 1;
    if (hw_agc()) {
        g_skip_scan_flag = 1;
    } else {
        set_full_read_mode();
    }
    return 0;
}

// Common end for a usable frame: marks the finger as present, makes the configured cut and stops
// the time measurement. The cut sizes are only logged. imgstate is left as it is.
int success(Int32* pfingerstate) {
    *pfingerstate = 1;
    int h = 0, w = 0, ppi = 0;
    imagecut(g_pRxBuff, g_org_w, g_org_h, &h, &w, &ppi, settings.gImageCutParam);
    TXLOG(TX_LOG_DEBUG, "CheckImage success fingerstate %d alg_frame_h = %d alg_frame_w = %d alg_frame_ppi = %d \n",
          *pfingerstate, h, w, ppi);
    TXLOG(TX_LOG_DEBUG, "TXFPPerformance::FPSVCRX_FrameGet::time = %d \n", ms_since(g_tvs));
    g_tvs.tv_sec = -1;
    return 0;
}

// The finger is reported as present although the call returns -2, so the caller can tell a badly
// placed finger from a lifted one.
int too_little_cover(Int32* pfingerstate) {
    *pfingerstate = 1;
    TXLOG(TX_LOG_ERROR, "please press your finger full \n");
    return -2;
}

}  // namespace

// Passing null restores the default judge; set_tune_step works the same way, so neither pointer is
// ever null when called.
void set_quality_judge(QualityJudgeFn fn) { s_judge = fn ? fn : TXALGADPATER_frameImageQualityJudge; }
void set_tune_step(TuneStepFn fn) { s_tune = fn ? fn : MatchData; }
int image_state() { return imgstate; }

// Clears both outputs first, so a judge that gives up early leaves zeros and not old values.
int quality_judge(int height, int width, int* quality, int* coverage, unsigned char* image, int len) {
    *quality = 0;
    *coverage = 0;
    return s_judge(height, width, quality, coverage, image, len);
}

}  // namespace fpsvcrx

using namespace fpsvcrx;

// Gets one usable frame. The results are 0 for a frame, -1 for no sensor, no finger left or no
// usable frame, -2 for too little cover, -3 for a failed hardware access and -4 for no finger
// while polling. poBuffer is not used: the frame stays in the shared buffer, where
// FPSVCRX_GetRxBuff copies it from.
extern "C" Int32 FPSVCRX_FrameGet(UInt32 inFrameLen, UInt8* poBuffer, Int32* pfingerstate, int IsPollMode) {
    (void)poBuffer;
    TXLOG(TX_LOG_DEBUG, "FPSVCRX_FrameGet inFrameLen=%d,IsPollMode=%d \n", static_cast<int>(inFrameLen), IsPollMode);
    if (!pfingerstate) return -1;
    if (g_org_w == 0 || g_org_h == 0 || !g_pRxBuff) {
        TXLOG(TX_LOG_ERROR, "no sensor matched \n");
        *pfingerstate = 0;
        return -1;
    }
    if (g_tvs.tv_sec == -1) txplat_gettimeofday(&g_tvs);
    FPSVCRX_ChargeFilter(0);
    int finger = -1, state = -1;
    // A sensor hub state set by the caller skips detection and partial tuning altogether, as does
    // a press that is already tuned.
    if (imgstate == 0 && sensorhub == 0) {
        const int r = start_press(pfingerstate, IsPollMode, &finger, &state);
        if (r != 0) return r;
    }

    // Each path either returns or continues with count below 6, so at most six full frames are
    // read per call.
    for (int count = 1;; ++count) {
        if (full_frame_read() != 0) {
            *pfingerstate = 0;
            imgstate = 0;
            return -3;
        }
        const int r = fpsvcrx_match_tune(g_pRxBuff, g_org_w, g_org_h, &finger, LARGE_IMG, &state);
        if (r == kStepFailed) {
            *pfingerstate = 0;
            imgstate = 0;
            return -3;
        }
        // Done before the retry test below, so the next call starts with detection even if this
        // one goes on and takes another frame.
        if (state == 0 || state == -2) imgstate = 0;
        TXLOG(TX_LOG_DEBUG, "MatchData end, iNoMoreProcess: %d \n", r);
        // The tuner asks for another frame and has not lost the finger; the new register values
        // take effect with the next read.
        if (r == 2 && finger != 0) {
            if (count == kMaxFull) {
                TXLOG(TX_LOG_ERROR, "large img tune time out \n");
                *pfingerstate = 0;
                imgstate = 0;
                return -1;
            }
            continue;
        }
        if (state == 1) {
            const int64_t t0 = now_ms();
            const int p = FPSVCRX_ProcessAfterCaptureImage(g_pRxBuff, g_org_w, g_org_h, g_pFrmBuffLen);
            TXLOG(TX_LOG_DEBUG, "FPSVCRX_ProcessAfterCaptureImage::time = %d \n", static_cast<int>(now_ms() - t0));
            TXLOG(TX_LOG_DEBUG, "FPSVCRX_ProcessAfterCaptureImage ret=%d,count=%d\n", p, count);
            if (p == 0) return success(pfingerstate);
            // Before the last frame anything but 0 is worth another try. On the last one, 1 is
            // accepted as good enough and 2 or 3 is reported as too little cover.
            if (count == kMaxFull) {
                if (p == 1) return success(pfingerstate);
                if (p == 2 || p == 3) return too_little_cover(pfingerstate);
                // A frame that could not be processed or judged is never handed out.
                TXLOG(TX_LOG_ERROR, "no usable frame, judge ret=%d \n", p);
                *pfingerstate = 0;
                imgstate = 0;
                return -1;
            }
            continue;
        }
        if (state == 0 || state == -2) {
            *pfingerstate = 0;
            TXLOG(TX_LOG_DEBUG, "CheckImage fail fingerstate %d \n", *pfingerstate);
            return -1;
        }
        // The tuner could not settle the state, so the quality judge decides: 0 ends the call at
        // once with the cover result, and any other value takes another frame while some are left.
        if (state == -1) {
            int quality = 0, coverage = 0;
            const int q = quality_judge(g_org_h, g_org_w, &quality, &coverage, g_pRxBuff, g_pFrmBuffLen);
            TXLOG(TX_LOG_DEBUG, "Tarnex_FrameImageQualityJudge ret = %d\n", q);
            if (q == 0 || count == kMaxFull) return too_little_cover(pfingerstate);
            continue;
        }
        TXLOG(TX_LOG_ERROR, "error return value \n");
        *pfingerstate = 0;
        return -1;
    }
}

// Copies the latest frame out and returns the number of bytes, or 0 if there is nothing to copy.
// The length is the smallest of the request, the frame and the buffer: asking for 100000 bytes of
// a 25600-byte frame gives 25600.
extern "C" int FPSVCRX_GetRxBuff(int inFrmBuffLen, UInt8* iopRxBuff) {
    if (!iopRxBuff || !g_pRxBuff || inFrmBuffLen <= 0) return 0;
    int64_t n = inFrmBuffLen;
    if (n > g_pFrmBuffLen) n = g_pFrmBuffLen;
    if (n > g_pRxBuffCap) n = g_pRxBuffCap;
    std::memcpy(iopRxBuff, g_pRxBuff, static_cast<std::size_t>(n));
    return static_cast<int>(n);
}

// Gives the live buffer, not a copy. The next frame read overwrites it, and the caller must not
// free it.
extern "C" void* getImageBufferPtr(void) { return g_pRxBuff; }

// Ends the current press: the next FPSVCRX_FrameGet starts with detection again, and navigation
// loses its tuned state as well.
extern "C" int resetImageState(void) {
    TXLOG(TX_LOG_DEBUG, "resetImageState && FPSVCRX_FpNaviClear Kovash check enter\n");
    imgstate = 0;
    g_IsNaviTuned = 0;
    FpNaviClear();
    return 0;
}

extern "C" int FPSVCRX_FingerStateReset(void) { return 0; }

extern "C" void FPSVCRX_SetSensorHubState(unsigned char flag) { sensorhub = flag ? 1 : 0; }

extern "C" int FPSVCRX_FrmBackup(void) {
    // Copies only when the backup buffer can hold a whole frame. The caller gets 0 either way and
    // cannot tell whether a copy was made.
    if (g_pRxBuffOrg && g_pRxBuff && g_pRxBuffOrgCap >= g_pFrmBuffLen)
        std::memcpy(g_pRxBuffOrg, g_pRxBuff, static_cast<std::size_t>(g_pFrmBuffLen));
    return 0;
}

extern "C" int FPSVCRX_RecoverRECParam(void) { return fpsvcrx_RecoverRECParam(); }

extern "C" void getFineTuneAddrValue(unsigned* pDac, unsigned* p20, unsigned* p2c) {
    // With any pointer null, none of the three outputs is written.
    if (!pDac || !p20 || !p2c) return;
    *pDac = settings.gRegValFineTuneDAC;
    *p20 = settings.gRegValFineTuneAG20;
    *p2c = settings.gRegValFineTuneAG2C;
}

// Changes only the recorded values. The sensor sees them at the next recovery, and a val_Dac of 0
// makes that recovery do nothing.
extern "C" void FPSVCRX_SetFineTuneAddrValue(unsigned val_Dac, unsigned val_20, unsigned val_2c) {
    settings.gRegValFineTuneDAC = val_Dac;
    settings.gRegValFineTuneAG20 = val_20;
    settings.gRegValFineTuneAG2C = val_2c;
}

// Puts the recorded values aside for the SNR measurement, to be brought back by
// ReleaseFineTuneAddrValue. There is one set of saved values, so a second call before the release
// replaces the first.
extern "C" int ObtainFineTuneAddrValue(unsigned iSNR_AG20_Value, unsigned iSNR_AG2c_Value) {
    gRegValFineTuneDAC_Saved = settings.gRegValFineTuneDAC;
    gRegValFineTuneAG20_Saved = settings.gRegValFineTuneAG20;
    gRegValFineTuneAG2C_Saved = settings.gRegValFineTuneAG2C;
    if (SNR_AlgoInit(iSNR_AG20_Value, iSNR_AG2c_Value) != 0) {
        TXLOG(TX_LOG_ERROR, "%s[%d]:SNR_AlgoInit failed.\n", __func__, __LINE__);
        return -1;
    }
    return 0;
}

// Call it only after ObtainFineTuneAddrValue, since it restores whatever was saved last. The
// registers are not written here; the next recovery does that.
extern "C" int ReleaseFineTuneAddrValue(void) {
    settings.gRegValFineTuneDAC = gRegValFineTuneDAC_Saved;
    settings.gRegValFineTuneAG20 = gRegValFineTuneAG20_Saved;
    settings.gRegValFineTuneAG2C = gRegValFineTuneAG2C_Saved;
    SNR_AlgoFinish();
    return 0;
}

// Does nothing while the setting is 0. Status 0 writes a fixed value, status 1 writes one derived
// from the setting, and any other status writes nothing.
extern "C" void FPSVCRX_ChargeFilter(int charge_status) {
    const Settings& s = settings;
    TXLOG(TX_LOG_DEBUG,
          "charge_status=%d,g_FineTune_Charge_Filter_OnOff=%d,g_ForceCharge=%d,g_Charge_Filter_OnOff=%d\n",
          charge_status, s.g_FineTune_Charge_Filter_OnOff, s.g_ForceCharge, s.g_Charge_Filter_OnOff);
    const uint32_t v = static_cast<uint32_t>(s.g_Charge_Filter_OnOff);
    if (v == 0) return;
    if (charge_status == 0) {
        TXFP_HWRegisterSet(kChargeFilterReg, 0xC001u);
    } else if (charge_status == 1) {
        // The setting is added to 0xC000, so 5 writes 0xC005. As it is unsigned here, a negative
        // setting is also above 9 and is refused.
        if (v > 9) {
            TXLOG(TX_LOG_ERROR, "Error! g_Charge_Filter_OnOff = 0x%x \n", v);
            return;
        }
        TXFP_HWRegisterSet(kChargeFilterReg, 0xC000u + v);
        TXLOG(TX_LOG_DEBUG, "g_Charge_Filter_OnOff---HWFrameReg = 0x%x \n", 0xC000u + v);
    }
}

// Takes its own frame and returns 1 for a finger, 0 for none and -3 if the read fails. Under
// hardware AGC the three arguments are ignored; otherwise pBuffer must hold width * height bytes
// and is overwritten.
extern "C" int FPSVCRX_SWDetectFinger(unsigned char* pBuffer, int width, int height) {
    TXLOG(TX_LOG_DEBUG, "enter FPSVCRX_SWDetectFinger width=%d,height=%d \n", width, height);
    const Settings& s = settings;
    int64_t mean = 0;
    if (hw_agc()) {
        if (read_block_stats() != 0) return -3;
        // Each record's first word sums the block's partial-height x width pixels.
        const int64_t px = int64_t{s.gPartialReadHeight} * s.gPartialReadWidth;
        const int32_t blocks = s.g_HWblock_num;
        // Guards the two divisions; without blocks or pixels the mean stays 0.
        if (blocks > 0 && px > 0) {
            int64_t sum = 0;
            // Records are 5 words long, so block b starts at 5 * b. With 8 blocks of 32 x 32
            // pixels and a sum of 819200, the mean is 819200 / 8 / 1024 = 100.
            for (int32_t b = 0; b < blocks; ++b) sum += g_pBlockGrayValue[static_cast<std::size_t>(b) * 5];
            mean = sum / blocks / px;
        }
    } else {
        if (!pBuffer || width <= 0 || height <= 0) return -3;
        const int64_t n = int64_t{width} * height;
        if (TXFP_HWFrameGet(static_cast<UInt32>(n), pBuffer, width, height, 0, 0) != 0) return -3;
        int64_t sum = 0;
        for (int64_t i = 0; i < n; ++i) sum += pBuffer[i];
        mean = sum / n;
    }
    const int n6 = s.Navparam.p ? s.Navparam.p[6] : 0;
    TXLOG(TX_LOG_DEBUG, "FPSVCRX_SWDetectFinger img_mean=%d,Navparam[6]=%d \n", static_cast<int>(mean), n6);
    // A finger makes the image darker, so a mean below the threshold counts as touch. Without a
    // Navparam array the threshold is 0 and an image mean cannot fall below it.
    return mean < n6 ? 1 : 0;
}

extern "C" int FPSVCRX_HGCoverageDetect(void) {
    Int32 c = 0;
    TXFP_HGGetCovCount(&c);
    const Settings& s = settings;
    // The count must exceed the tuning threshold; being equal is not enough. The wake threshold
    // below only changes what is logged, and both of those cases return 0.
    if (c > s.g_HWCoverageTune) {
        TXLOG(TX_LOG_DEBUG, "FPSVCRX_HGCoverageDetect cov_count = %d,g_HWCoverageTune=%d\n", c, s.g_HWCoverageTune);
        return 1;
    }
    if (c > s.g_HWCoverageWake) {
        TXLOG(TX_LOG_DEBUG, "FPSVCRX_HGCoverageDetect cov_count = %d\n", c);
    } else {
        TXLOG(TX_LOG_DEBUG, "FPSVCRX_HGCoverageDetect cov_count = %d,g_HWCoverageWake=%d\n", c, s.g_HWCoverageWake);
    }
    return 0;
}
