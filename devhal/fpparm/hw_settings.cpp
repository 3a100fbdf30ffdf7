// The hardware settings record and the smaller setting groups read from the
// selected chip's parameter ("PARM") and config ("CFG") files.
#include "fpparm.h"
#include "fpparm_internal.h"
#include "paser_config.h"
#include "txlog.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static_assert(sizeof(tarnex_config) == 47 * 4, "the settings record is 47 words");
static_assert(sizeof(deadpixel_t) == 10 * 4, "the dead-pixel record is 10 words");

namespace {

enum class Form { Dec, UDec, Hex };

const char* file_of(bool cfg) {
    static char parm[] = "PARM", conf[] = "CFG";
    return TXFP_GetFPParmFile(cfg ? conf : parm);
}

// Looks a key up into a buffer of len bytes; true when found.
bool lookup(bool cfg, const char* key, char* text, std::size_t len) {
    std::memset(text, 0, len);
    return get_node_value(file_of(cfg), key, text, len) == 0;
}

std::uint32_t convert(const char* text, Form f) {
    switch (f) {
        case Form::Dec: return static_cast<std::uint32_t>(std::strtol(text, nullptr, 10));
        case Form::UDec: return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
        case Form::Hex: return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 16));
    }
    return 0;
}

// Reads key into *field when present; the lookup result (0 or -1).
template <typename T>
int read_field(bool cfg, const char* key, Form f, T* field) {
    char text[20];
    if (!lookup(cfg, key, text, sizeof text)) return -1;
    *field = static_cast<T>(convert(text, f));
    return 0;
}

}  // namespace

namespace fpparm {

bool hw_settings_valid(const tarnex_config& c) {
    const int h = c.api_frame_h, w = c.api_frame_w;
    if (h < 0 || w < 0 || h > kMaxFrameSide || w > kMaxFrameSide || static_cast<long>(h) * w > kMaxFramePixels) {
        TXLOG(TX_LOG_ERROR, "frame size %d x %d refused\n", w, h);
        return false;
    }
    if (c.spi_config.iotrllength < 0 || c.spi_config.iotrllength > kMaxLeadBytes) {
        TXLOG(TX_LOG_ERROR, "iotrllength %d refused\n", c.spi_config.iotrllength);
        return false;
    }
    const struct {
        const char* name;
        int ms;
    } delays[] = {{"readbf_delay_large", c.readbf_delay_large}, {"readbf_delay_small", c.readbf_delay_small},
                  {"readbf_delay_nav", c.readbf_delay_nav}, {"normal_mode_delay", c.normal_mode_delay}};
    for (const auto& d : delays) {
        if (d.ms < 0 || d.ms > kMaxDelayMs) {
            TXLOG(TX_LOG_ERROR, "%s %d ms refused\n", d.name, d.ms);
            return false;
        }
    }
    return true;
}

}  // namespace fpparm

extern "C" void TXFP_HW_SysParam(tarnex_config* cfg) {
    if (!cfg) return;
    TXLOG(TX_LOG_DEBUG, "enter %s[%d]:tarnex config path :%s\n", __func__, __LINE__, file_of(false) ? file_of(false) : "");
    spi_config_t& spi = cfg->spi_config;
    int r = read_field(false, "device/SysParam/HardWare/sysparm_on", Form::Dec, &cfg->hw_sysparm_on);
    TXLOG(TX_LOG_DEBUG, "hw_sysparm_on:%d return = %d\n", cfg->hw_sysparm_on, r);
    if (r != 0 || cfg->hw_sysparm_on <= 0) {
        TXLOG(TX_LOG_DEBUG, "no config xml exist or sysparam off using default param");
        spi.iotrllength = 8;
        spi.spiSpeed = 4000000;
    } else {
        r = read_field(false, "device/SysParam/HardWare/spi/spiMode", Form::Dec, &spi.spiMode);
        TXLOG(TX_LOG_DEBUG, "spiMode:%d return = %d\n", spi.spiMode, r);
        r = read_field(false, "device/SysParam/HardWare/spi/spiPages", Form::Dec, &spi.spiPages);
        TXLOG(TX_LOG_DEBUG, "spiPages:%d return = %d\n", spi.spiPages, r);
        r = read_field(false, "device/SysParam/HardWare/spi/spiOffset", Form::Dec, &spi.spiOffset);
        TXLOG(TX_LOG_DEBUG, "spiOffset:%d return = %d\n", spi.spiOffset, r);
        r = read_field(false, "device/SysParam/HardWare/spi/spiSpeed", Form::UDec, &spi.spiSpeed);
        TXLOG(TX_LOG_DEBUG, "spiSpeed:%u return = %d\n", spi.spiSpeed, r);
        r = read_field(false, "device/SysParam/HardWare/spi/spiResetGpio", Form::Dec, &spi.spiReset_gpio);
        TXLOG(TX_LOG_DEBUG, "spiReset_gpio:%d return = %d\n", spi.spiReset_gpio, r);
        r = read_field(false, "device/SysParam/HardWare/spi/spiSingleWrite_TZ_Enbale", Form::Dec,
                       &spi.spiSingleWrite_TZ_Enbale);
        TXLOG(TX_LOG_DEBUG, "spiSingleWrite_TZ_Enbale:%d return = %d\n", spi.spiSingleWrite_TZ_Enbale, r);
        r = read_field(false, "device/SysParam/HardWare/spi/spiSingleWrite_Enbale", Form::Dec, &spi.spiSingleWrite_Enbale);
        TXLOG(TX_LOG_DEBUG, "spiSingleWrite_Enbale:%d return = %d\n", spi.spiSingleWrite_Enbale, r);
        r = read_field(false, "device/SysParam/HardWare/spi/spiiotrllength", Form::Dec, &spi.iotrllength);
        TXLOG(TX_LOG_DEBUG, "iotrllength:%d return = %d\n", spi.iotrllength, r);
        r = read_field(false, "device/SysParam/TXFpApi/frame_h", Form::Dec, &cfg->api_frame_h);
        TXLOG(TX_LOG_DEBUG, "api_frame_h:%d return = %d\n", cfg->api_frame_h, r);
        r = read_field(false, "device/SysParam/TXFpApi/frame_w", Form::Dec, &cfg->api_frame_w);
        TXLOG(TX_LOG_DEBUG, "api_frame_w:%d return = %d\n", cfg->api_frame_w, r);
        r = read_field(false, "device/SysParam/HardWare/frame_average", Form::Dec, &cfg->frameaverage_on);
        TXLOG(TX_LOG_DEBUG, "frameaverage_on:%d return = %d\n", cfg->frameaverage_on, r);
        r = read_field(false, "device/SysParam/HardWare/grayrevert", Form::Dec, &cfg->grayrevert_on);
        TXLOG(TX_LOG_DEBUG, "grayrevert_on:%d return = %d\n", cfg->grayrevert_on, r);
        r = read_field(false, "device/SysParam/TXAlg/N14", Form::Dec, &cfg->navi_ds_on);
        TXLOG(TX_LOG_DEBUG, "navi_ds_on:%d return = %d\n", cfg->navi_ds_on, r);
    }

    if (read_field(false, "device/SysParam/TXUEvt/sysparm_on", Form::Dec, &cfg->uevt_sysparm_on) == 0) {
        if (cfg->uevt_sysparm_on > 0 &&
            read_field(false, "device/SysParam/TXUEvt/UEvtTimeOut", Form::Dec, &cfg->uevt_timeout) != 0)
            cfg->uevt_timeout = -1;
    } else {
        cfg->uevt_timeout = -1;
    }

    read_field(false, "device/SysParam/HardWare/int_mode", Form::Dec, &cfg->int_mode_on);
    read_field(false, "device/op_registers/check_int_mode_regs", Form::Hex, &cfg->RegAddrCheckIntMode);
    TXLOG(TX_LOG_DEBUG, "RegAddrCheckIntMode = 0x%x \n", cfg->RegAddrCheckIntMode);
    read_field(false, "device/op_registers/start_frm_reg", Form::Hex, &cfg->StartFrmReg);
    TXLOG(TX_LOG_DEBUG, "StartFrmReg = 0x%x \n", cfg->StartFrmReg);
    read_field(false, "device/op_registers/start_frm_value", Form::Hex, &cfg->StartFrmValue);
    TXLOG(TX_LOG_DEBUG, "StartFrmValue = 0x%x \n", cfg->StartFrmValue);
    read_field(false, "device/op_registers/chiptest_mode_regs_r", Form::Hex, &cfg->RegAddrClearTest_R);
    TXLOG(TX_LOG_DEBUG, "RegAddrClearTest_R = 0x%x \n", cfg->RegAddrClearTest_R);
    read_field(false, "device/op_registers/chiptest_mode_regs_w", Form::Hex, &cfg->RegAddrClearTest_W);
    TXLOG(TX_LOG_DEBUG, "gRegAddrClearTest_W = 0x%x \n", cfg->RegAddrClearTest_W);
    read_field(false, "device/SysParam/HardWare/readbf_delay_large", Form::Dec, &cfg->readbf_delay_large);
    TXLOG(TX_LOG_DEBUG, "readbf_delay_large = %d ms \n", cfg->readbf_delay_large);
    read_field(false, "device/SysParam/HardWare/readbf_delay_small", Form::Dec, &cfg->readbf_delay_small);
    TXLOG(TX_LOG_DEBUG, "readbf_delay_small = %d ms \n", cfg->readbf_delay_small);
    read_field(false, "device/SysParam/HardWare/readbf_delay_nav", Form::Dec, &cfg->readbf_delay_nav);
    TXLOG(TX_LOG_DEBUG, "readbf_delay_nav = %d ms \n", cfg->readbf_delay_nav);
    read_field(false, "device/SysParam/HardWare/normal_mode_delay", Form::Dec, &cfg->normal_mode_delay);
    TXLOG(TX_LOG_DEBUG, "normal_mode_delay = %d ms \n", cfg->normal_mode_delay);
    read_field(false, "device/SysParam/HardWare/skip_normal_after_int", Form::Dec, &cfg->skip_normal_after_int);
    TXLOG(TX_LOG_DEBUG, "skip_normal_after_int = %d \n", cfg->skip_normal_after_int);

    read_field(true, "device/SysParam/TXAlg/finger_check", Form::Dec, &cfg->check_finger);
    read_field(false, "device/SysParam/MorvakAlg/capture_max", Form::Dec, &cfg->capture_max);
    read_field(true, "device/SysParam/TXAlg/iMaxEnrollNum", Form::Dec, &cfg->enroll_max);
    read_field(false, "device/SysParam/MorvakAlg/enroll_min_coverage_score", Form::Dec, &cfg->enroll_min_coverage_score);
    read_field(false, "device/SysParam/MorvakAlg/update_max", Form::Dec, &cfg->update_max);
    read_field(false, "device/SysParam/MorvakAlg/security", Form::Dec, &cfg->security);
    read_field(false, "device/SysParam/MorvakAlg/enroll_coverage_threshold", Form::Dec, &cfg->enroll_coverage_threshold);
    read_field(false, "device/SysParam/MorvakAlg/enroll_quality_threshold", Form::Dec, &cfg->enroll_quality_threshold);
    read_field(false, "device/SysParam/MorvakAlg/update_exc", Form::Dec, &cfg->update_exc);
    read_field(false, "device/op_registers/idle_consumption_on", Form::UDec, &cfg->IdleConsumptionOn);
    read_field(false, "device/op_registers/idle_consumption_reg", Form::Hex, &cfg->IdleConsumptionReg);
    read_field(false, "device/op_registers/idle_consumption_value1", Form::Hex, &cfg->IdleConsumptionValue1);
    read_field(false, "device/op_registers/idle_consumption_value2", Form::Hex, &cfg->IdleConsumptionValue2);
    TXLOG(TX_LOG_DEBUG, "leaving\n");
}

extern "C" int TXFP_DeadPix_InitParam(deadpixel_t* d) {
    if (!d) return -1;
    struct Field {
        const char* key;
        const char* name;
        int* value;
    };
    const Field fields[] = {
        {"device/SysParam/TXAlg/fingerdetectThreshold", "g_fingerdetectThreshold", &d->g_fingerdetectThreshold},
        {"device/SysParam/TXAlg/deadpointhardThershold", "g_deadpointhardThershold", &d->g_deadpointhardThershold},
        {"device/SysParam/TXAlg/deadpointnormalThreashold", "g_deadpointnormalThreashold", &d->g_deadpointnormalThreashold},
        {"device/SysParam/TXAlg/scut", "g_scut", &d->g_scut},
        {"device/SysParam/TXAlg/detev_ww", "g_detev_ww", &d->g_detev_ww},
        {"device/SysParam/TXAlg/detev_hh", "g_detev_hh", &d->g_detev_hh},
        {"device/SysParam/TXAlg/deteline_h", "g_deteline_h", &d->g_deteline_h},
        {"device/SysParam/TXAlg/deteline_w", "g_deteline_w", &d->g_deteline_w},
        {"device/SysParam/TXAlg/deadpointmax", "g_deadpointmax", reinterpret_cast<int*>(&d->g_deadpointmax)},
        {"device/SysParam/TXAlg/badlinemax", "g_badlinemax", reinterpret_cast<int*>(&d->g_badlinemax)},
    };
    int r = -1;
    for (const Field& f : fields) {
        char text[20];
        r = lookup(true, f.key, text, sizeof text) ? 0 : -1;
        *f.value = static_cast<int>(std::strtol(text, nullptr, 10));
        TXLOG(TX_LOG_DEBUG, "DeadPix_InitParam deadpixel->%s = %d\n", f.name, *f.value);
    }
    return r;
}

extern "C" void TXFP_GetFrameParam(UInt32* width, UInt32* height) {
    char text[20];
    if (width) {
        lookup(false, "device/SysParam/TXFpApi/frame_w", text, sizeof text);
        *width = static_cast<UInt32>(std::strtol(text, nullptr, 10));
        TXLOG(TX_LOG_DEBUG, "FACTORY_GetTestParam width = %d \n", static_cast<int>(*width));
    }
    if (height) {
        lookup(false, "device/SysParam/TXFpApi/frame_h", text, sizeof text);
        *height = static_cast<UInt32>(std::strtol(text, nullptr, 10));
        TXLOG(TX_LOG_DEBUG, "FACTORY_GetTestParam height = %d \n", static_cast<int>(*height));
    }
}

extern "C" void TXFP_GetIntDeadpixelCheckFlag(UInt32* flag) {
    if (!flag) return;
    char text[20];
    lookup(false, "device/SysParam/HardWare/int_deadpixel", text, sizeof text);
    *flag = static_cast<UInt32>(std::strtol(text, nullptr, 10));
    TXLOG(TX_LOG_DEBUG, "int_deadpixel_check_flag = %d \n", static_cast<int>(*flag));
}

extern "C" int TXFP_OTPRegister(UInt32* otp_a0_val, UInt32* otp_register, int) {
    if (!otp_a0_val || !otp_register) return -1;
    static const char* const names[7] = {"otp_a0_val", "otp_reg_otp0", "otp_reg_otp1", "otp_reg_otp2",
                                         "otp_reg_otp3", "otp_reg_otp4", "otp_reg_otp5"};
    for (int i = 0; i < 7; ++i) {
        char key[64], text[16];
        std::snprintf(key, sizeof key, "device/op_registers/%s", names[i]);
        if (!lookup(false, key, text, sizeof text)) {
            TXLOG(TX_LOG_DEBUG, "TXFP_OTPRegister %s is error!!!\n", names[i]);
            return -1;
        }
        UInt32& dst = i == 0 ? *otp_a0_val : otp_register[i - 1];
        dst = static_cast<UInt32>(std::strtoul(text, nullptr, 16));
        if (i == 0) TXLOG(TX_LOG_DEBUG, "TXFP_OTPRegister otp_a0_val = %08x\n", *otp_a0_val);
        if (i == 3)
            TXLOG(TX_LOG_DEBUG, "ret = %d otp_register0  = %08x otp_register1 = %08x otp_register2 = %08x\n", 0,
                  otp_register[0], otp_register[1], otp_register[2]);
        if (i == 6)
            TXLOG(TX_LOG_DEBUG, "ret = %d otp_register3  = %08x otp_register4 = %08x otp_register5 = %08x\n", 0,
                  otp_register[3], otp_register[4], otp_register[5]);
    }
    return 0;
}
