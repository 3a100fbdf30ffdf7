// Pipeline configuration: the process-wide settings and buffers, and
// FPSVCRX_UpdateConfig, which reads a configuration, checks it whole, makes
// its buffers and only then puts it in force.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "FingerDetectOld.h"
#include "algadapter_internal.h"
#include "background_internal.h"
#include "config_internal.h"
#include "fpparm.h"
#include "fpsvcrxfrm.h"
#include "fx_alloc.h"
#include "txfp_algadapter.h"
#include "txlog.h"

namespace fpsvcrx {

Settings settings;
int32_t g_org_w = 0, g_org_h = 0;
uint8_t* g_pRxBuff = nullptr;
int64_t g_pRxBuffCap = 0;
int32_t g_isRxBuffExt = 0;
int32_t g_pFrmBuffLen = 0;
uint8_t* g_pRxBuffOrg = nullptr;
int64_t g_pRxBuffOrgCap = 0;
uint8_t* g_navi_block = nullptr;
int64_t g_navi_blockCap = 0;
uint32_t* g_pBlockGrayValue = nullptr;
int32_t g_GrayReadBytes = 0;
int32_t imgtotalcount = 0;
int32_t g_flagBaseGrey = -1;

namespace {

// Buffers a configuration makes before it is put in force; whatever is
// still held here when it goes out of scope was not taken over.
struct NewBuffers {
    uint8_t* frame = nullptr;  // own frame buffer (new or grown)
    int64_t frame_cap = 0;
    uint8_t* org = nullptr;
    uint8_t* navi = nullptr;
    int64_t navi_cap = 0;
    uint32_t* gray = nullptr;
    int64_t gray_bytes = 0;
    ~NewBuffers() {
        fx_free(frame);
        fx_free(org);
        fx_free(navi);
        fx_free(gray);
    }
};

void* alloc_bytes(int64_t n) { return fx_calloc(static_cast<std::size_t>(std::max<int64_t>(n, 1)), 1); }

// The entry's log lines keep its name when a stage below writes them.
constexpr char kUpdateConfig[] = "FPSVCRX_UpdateConfig";

// The frame must fit the caller's buffer, or the one kept from before.
bool frame_buffer_fits(const char* ipRxBuff, int inRxBuffLen, int64_t frame) {
    if (ipRxBuff && inRxBuffLen < frame) {
        TXLOG_FN(kUpdateConfig, TX_LOG_ERROR,
                 "FPSVCRX_UpdateConfig External Buffer is smaller: inRxBuffLen=%d < g_pFrmBuffLen=%d\n", inRxBuffLen,
                 static_cast<int>(frame));
        return false;
    }
    // A caller's buffer kept from an earlier configuration cannot grow.
    if (!ipRxBuff && g_pRxBuff && g_isRxBuffExt && g_pRxBuffCap < frame) {
        TXLOG_FN(kUpdateConfig, TX_LOG_ERROR,
                 "FPSVCRX_UpdateConfig External Buffer is smaller: inRxBuffLen=%d < g_pFrmBuffLen=%d\n",
                 static_cast<int>(g_pRxBuffCap), static_cast<int>(frame));
        return false;
    }
    return true;
}

// A configuration read on a copy of the settings; the arrays it read are
// freed with it unless it was put in force.
struct Candidate {
    Settings s;
    bool arrays_read = false;
    ~Candidate() {
        if (arrays_read) free_arrays(s);
    }
};

bool read_candidate(Candidate& cand, int in_org_w, int in_org_h, int in_navi_enabled) {
    char parm[] = "PARM";
    const ReadResult rr = read_config(TXFP_GetFPParmFile(parm), cand.s, &cand.arrays_read);
    if (rr != ReadResult::Ok) return false;
    return check_config(cand.s, {in_org_w, in_org_h, in_navi_enabled != 0});
}

bool make_buffers(const Settings& cand, int64_t frame, bool navi, const char* ipRxBuff, NewBuffers& nb) {
    if (!ipRxBuff && (!g_pRxBuff || (!g_isRxBuffExt && g_pRxBuffCap < frame))) {
        nb.frame = static_cast<uint8_t*>(alloc_bytes(frame));
        nb.frame_cap = frame;
    }
    if (navi) nb.org = static_cast<uint8_t*>(alloc_bytes(frame));
    nb.gray_bytes = int64_t{cand.g_HWblock_num} * 20;
    nb.gray = static_cast<uint32_t*>(alloc_bytes(nb.gray_bytes));
    const int64_t navi_need = navi_block_bytes(cand);
    if (!g_navi_block || g_navi_blockCap < navi_need) {
        nb.navi = static_cast<uint8_t*>(alloc_bytes(navi_need));
        nb.navi_cap = navi_need;
    }
    if ((nb.frame_cap && !nb.frame) || (navi && !nb.org) || !nb.gray || (nb.navi_cap && !nb.navi)) {
        TXLOG_FN(kUpdateConfig, TX_LOG_ERROR, "FPSVCRX_UpdateConfig buffer allocation failed\n");
        return false;
    }
    return true;
}

// Nothing below can fail: the settings and buffers take over from the old.
void put_in_force(Candidate& cand, NewBuffers& nb, char* ipRxBuff, int inRxBuffLen, int64_t frame) {
    if (cand.arrays_read) {
        free_arrays(settings);
        cand.arrays_read = false;
    }
    settings = cand.s;
    if (ipRxBuff) {
        if (!g_isRxBuffExt) fx_free(g_pRxBuff);
        g_pRxBuff = reinterpret_cast<uint8_t*>(ipRxBuff);
        g_pRxBuffCap = inRxBuffLen;
        g_isRxBuffExt = 1;
    } else if (nb.frame) {
        if (!g_isRxBuffExt) fx_free(g_pRxBuff);
        g_pRxBuff = std::exchange(nb.frame, nullptr);
        g_pRxBuffCap = nb.frame_cap;
        g_isRxBuffExt = 0;
    }
    if (nb.org) {
        fx_free(g_pRxBuffOrg);
        g_pRxBuffOrg = std::exchange(nb.org, nullptr);
        g_pRxBuffOrgCap = frame;
    } else if (g_pRxBuffOrg && g_pRxBuffOrgCap < frame) {
        // A copy too small for the new frame would be written past its end.
        fx_free(g_pRxBuffOrg);
        g_pRxBuffOrg = nullptr;
        g_pRxBuffOrgCap = 0;
    }
    fx_free(g_pBlockGrayValue);
    g_pBlockGrayValue = std::exchange(nb.gray, nullptr);
    g_GrayReadBytes = static_cast<int32_t>(nb.gray_bytes);
    if (nb.navi) {
        fx_free(g_navi_block);
        g_navi_block = std::exchange(nb.navi, nullptr);
        g_navi_blockCap = nb.navi_cap;
    }
}

void report_frame_size(int in_org_w, int in_org_h, int* palg_frame_h, int* palg_frame_w, int* palg_frame_ppi) {
    int ah = 0, aw = 0, ppi = 0;
    imagecut(nullptr, in_org_w, in_org_h, &ah, &aw, &ppi, settings.gImageCutParam);
    if (palg_frame_h) *palg_frame_h = ah;
    if (palg_frame_w) *palg_frame_w = aw;
    if (palg_frame_ppi) *palg_frame_ppi = ppi;
}

// The algorithm and the finger detector set up with the settings in force.
void start_algorithm(int in_org_w, int in_org_h) {
    const uint32_t restarts = callib::mean_restarts();
    TXFP_AlgInit(in_org_w, in_org_h, settings.Algparam.p, settings.Navparam.p, settings.Baseparam.p,
                 settings.Coverparam.p, settings.gExpSize, settings.gIs7323Insert, settings.gNaviMode);
    if (callib::mean_restarts() != restarts) {
        // A learner that starts over also starts its frame count over. Kept,
        // the count would skip the flatness judgement and send every frame to
        // DataDeal, which refuses a learner of fewer than COUNT_MIN frames:
        // each frame would then fail before it could be learned, for good.
        imgtotalcount = 0;
        g_flagBaseGrey = -1;
    }
    ProcSetConfig(settings.gFingerDetectThreshold, settings.gFingerDetectFrame, settings.gFingerReleaseFrame,
                  settings.gFFTThreshold, settings.gFingerStateCount, settings.gIsPreSmooth, settings.gExpSize);
    TXLOG_FN(kUpdateConfig, TX_LOG_DEBUG, "ProcSetConfig end \n");
}

}  // namespace
}  // namespace fpsvcrx

using namespace fpsvcrx;

extern "C" int FPSVCRX_UpdateConfig(int in_org_h, int in_org_w, int* palg_frame_h, int* palg_frame_w,
                                    int* palg_frame_ppi, int in_navi_enabled, char* ipRxBuff, int inRxBuffLen) {
    TXLOG(TX_LOG_DEBUG, "FPSVCRX_UpdateConfig in_org_h=%d,in_org_w=%d \n", in_org_h, in_org_w);
    if (!callib::sensor_known(in_org_w, in_org_h)) {
        TXLOG(TX_LOG_ERROR, "FPSVCRX_UpdateConfig no sensor of %d x %d\n", in_org_w, in_org_h);
        return -1;
    }
    const int64_t frame = int64_t{in_org_w} * in_org_h;
    if (!frame_buffer_fits(ipRxBuff, inRxBuffLen, frame)) return -1;
    Candidate cand{settings};
    if (!read_candidate(cand, in_org_w, in_org_h, in_navi_enabled)) return -1;
    NewBuffers nb;
    if (!make_buffers(cand.s, frame, in_navi_enabled != 0, ipRxBuff, nb)) return -1;
    put_in_force(cand, nb, ipRxBuff, inRxBuffLen, frame);
    g_org_w = in_org_w;
    g_org_h = in_org_h;
    g_pFrmBuffLen = static_cast<int32_t>(frame);
    report_frame_size(in_org_w, in_org_h, palg_frame_h, palg_frame_w, palg_frame_ppi);
    start_algorithm(in_org_w, in_org_h);
    return 0;
}
