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
    ~NewBuffers() {
        fx_free(frame);
        fx_free(org);
        fx_free(navi);
        fx_free(gray);
    }
};

void* alloc_bytes(int64_t n) { return fx_calloc(static_cast<std::size_t>(std::max<int64_t>(n, 1)), 1); }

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
    if (ipRxBuff && inRxBuffLen < frame) {
        TXLOG(TX_LOG_ERROR, "FPSVCRX_UpdateConfig External Buffer is smaller: inRxBuffLen=%d < g_pFrmBuffLen=%d\n",
              inRxBuffLen, static_cast<int>(frame));
        return -1;
    }
    // A caller's buffer kept from an earlier configuration cannot grow.
    if (!ipRxBuff && g_pRxBuff && g_isRxBuffExt && g_pRxBuffCap < frame) {
        TXLOG(TX_LOG_ERROR, "FPSVCRX_UpdateConfig External Buffer is smaller: inRxBuffLen=%d < g_pFrmBuffLen=%d\n",
              static_cast<int>(g_pRxBuffCap), static_cast<int>(frame));
        return -1;
    }

    // Read and check the whole configuration on a copy.
    Settings cand = settings;
    bool arrays_read = false;
    char parm[] = "PARM";
    const ReadResult rr = read_config(TXFP_GetFPParmFile(parm), cand, &arrays_read);
    struct DropArrays {
        Settings& s;
        bool armed;
        ~DropArrays() {
            if (armed) free_arrays(s);
        }
    } drop{cand, arrays_read};
    if (rr != ReadResult::Ok) return -1;
    if (!check_config(cand, {in_org_w, in_org_h, in_navi_enabled != 0})) return -1;

    // Buffers of the new configuration.
    NewBuffers nb;
    if (!ipRxBuff && (!g_pRxBuff || (!g_isRxBuffExt && g_pRxBuffCap < frame))) {
        nb.frame = static_cast<uint8_t*>(alloc_bytes(frame));
        nb.frame_cap = frame;
    }
    if (in_navi_enabled) nb.org = static_cast<uint8_t*>(alloc_bytes(frame));
    const int64_t gray_bytes = int64_t{cand.g_HWblock_num} * 20;
    nb.gray = static_cast<uint32_t*>(alloc_bytes(gray_bytes));
    const int64_t navi_need = navi_block_bytes(cand);
    if (!g_navi_block || g_navi_blockCap < navi_need) {
        nb.navi = static_cast<uint8_t*>(alloc_bytes(navi_need));
        nb.navi_cap = navi_need;
    }
    if ((nb.frame_cap && !nb.frame) || (in_navi_enabled && !nb.org) || !nb.gray || (nb.navi_cap && !nb.navi)) {
        TXLOG(TX_LOG_ERROR, "FPSVCRX_UpdateConfig buffer allocation failed\n");
        return -1;
    }

    // Put it in force.
    if (arrays_read) {
        free_arrays(settings);
        drop.armed = false;
    }
    settings = cand;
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
    g_GrayReadBytes = static_cast<int32_t>(gray_bytes);
    if (nb.navi) {
        fx_free(g_navi_block);
        g_navi_block = std::exchange(nb.navi, nullptr);
        g_navi_blockCap = nb.navi_cap;
    }
    g_org_w = in_org_w;
    g_org_h = in_org_h;
    g_pFrmBuffLen = static_cast<int32_t>(frame);

    int ah = 0, aw = 0, ppi = 0;
    imagecut(nullptr, in_org_w, in_org_h, &ah, &aw, &ppi, settings.gImageCutParam);
    if (palg_frame_h) *palg_frame_h = ah;
    if (palg_frame_w) *palg_frame_w = aw;
    if (palg_frame_ppi) *palg_frame_ppi = ppi;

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
    TXLOG(TX_LOG_DEBUG, "ProcSetConfig end \n");
    return 0;
}
