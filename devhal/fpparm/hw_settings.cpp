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
#include <initializer_list>

// Turns text values from the chip's parameter and config files into the fields of settings
// records. The path is the same throughout: lookup fetches a key's text from one of the two files,
// and the text is converted to a number. TXFP_HW_SysParam fills the large record from tables of
// Setting entries and leaves a field alone when its key is missing, so the caller's presets
// survive. The smaller readers convert without that test. hw_settings_valid is a separate range
// check on a filled record.
static_assert(sizeof(tarnex_config) == 47 * 4, "the settings record is 47 words");
static_assert(sizeof(deadpixel_t) == 10 * 4, "the dead-pixel record is 10 words");

namespace {

// Hex text may come with or without the 0x prefix: "0xFF04" and "FF04" read the same.
enum class Form { Dec, UDec, Hex };

const char* file_of(bool cfg) {
    static char parm[] = "PARM", conf[] = "CFG";
    return TXFP_GetFPParmFile(cfg ? conf : parm);
}

// Looks a key up into a buffer of len bytes; true when found.
bool lookup(bool cfg, const char* key, char* text, std::size_t len) {
    // Clearing the buffer gives callers that ignore the result an initialised text to convert; an
    // empty one yields 0.
    std::memset(text, 0, len);
    return get_node_value(file_of(cfg), key, text, len) == 0;
}

// Passes both signed and unsigned numbers through 32 bits. Decimal "-1" becomes 0xFFFFFFFF and is
// -1 again in an int field. Hex uses strtoul because an address such as FF040008 is above the
// signed 32-bit range, where strtol would clamp it if long has 32 bits.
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
    // Room for 19 characters and the NUL, enough for any 32-bit number in decimal or hex.
    char text[20];
    // Returns before *field is touched, which is what lets a preset value stand when the key is
    // missing.
    if (!lookup(cfg, key, text, sizeof text)) return -1;
    *field = static_cast<T>(convert(text, f));
    return 0;
}

}  // namespace

namespace fpparm {

// Logs and refuses the first value out of range and changes nothing in the record. Limits are
// inclusive and 0 passes, so a 0 x 0 frame is accepted. TXFP_HW_SysParam does not apply these
// limits itself.
bool hw_settings_valid(const tarnex_config& c) {
    const int h = c.api_frame_h, w = c.api_frame_w;
    // Each side is bounded before the product is formed, and the product is computed as long, so
    // two large sides cannot wrap round to a small pixel count.
    if (h < 0 || w < 0 || h > kMaxFrameSide || w > kMaxFrameSide || static_cast<long>(h) * w > kMaxFramePixels) {
        TXLOG(TX_LOG_ERROR, "frame size %d x %d refused\n", w, h);
        return false;
    }
    if (c.spi_config.iotrllength < 0 || c.spi_config.iotrllength > kMaxLeadBytes) {
        TXLOG(TX_LOG_ERROR, "iotrllength %d refused\n", c.spi_config.iotrllength);
        return false;
    }
    // Pairs each delay with its key name so that the log can say which one was refused. A new
    // delay setting needs a row here to be checked.
    const struct {
        const char* name;
        int ms;
    } delays[] = {{"readbf_delay_large", c.readbf_delay_large},
                  {"readbf_delay_small", c.readbf_delay_small},
                  {"readbf_delay_nav", c.readbf_delay_nav},
                  {"normal_mode_delay", c.normal_mode_delay}};
    for (const auto& d : delays) {
        if (d.ms < 0 || d.ms > kMaxDelayMs) {
            TXLOG(TX_LOG_ERROR, "%s %d ms refused\n", d.name, d.ms);
            return false;
        }
    }
    return true;
}

}  // namespace fpparm

namespace {

// How a setting's debug line reports it.
enum class Report { None, Returned, Hex, Ms, Plain };

// One setting: its file (CFG or PARM), its key, how its text reads, the field
// it fills and the name its debug line gives it.
struct Setting {
    // The type of the field pointer selects the constructor, so one of i and u is set and the
    // other stays null. read_settings uses that to decide which field to fill.
    Setting(bool c, const char* k, Form f, int* p, Report r = Report::None, const char* n = nullptr)
        : cfg(c), key(k), form(f), i(p), report(r), name(n) {}
    Setting(bool c, const char* k, Form f, unsigned* p, Report r = Report::None, const char* n = nullptr)
        : cfg(c), key(k), form(f), u(p), report(r), name(n) {}
    bool cfg;
    const char* key;
    Form form;
    int* i = nullptr;
    unsigned* u = nullptr;
    Report report;
    const char* name;
};

// Handed to TXLOG_FN so that lines logged in read_settings carry the name of the public entry
// point.
constexpr char kFn[] = "TXFP_HW_SysParam";

// Works through the list in order and goes on after a missing key. The lookup result is not passed
// back; it shows only in the log line of settings marked Returned.
void read_settings(std::initializer_list<Setting> list) {
    for (const Setting& s : list) {
        // The field is logged after this read, so for a missing key the log shows the value it
        // already had.
        const int r = s.i ? read_field(s.cfg, s.key, s.form, s.i) : read_field(s.cfg, s.key, s.form, s.u);
        switch (s.report) {
            case Report::None: break;
            case Report::Returned:
                if (s.i) TXLOG_FN(kFn, TX_LOG_DEBUG, "%s:%d return = %d\n", s.name, *s.i, r);
                else TXLOG_FN(kFn, TX_LOG_DEBUG, "%s:%u return = %d\n", s.name, *s.u, r);
                break;
            // Reads through u, while Ms and Plain read through i. A table row must therefore pair
            // Hex with an unsigned field and the other two with an int field, or a null pointer is
            // dereferenced.
            case Report::Hex: TXLOG_FN(kFn, TX_LOG_DEBUG, "%s = 0x%x \n", s.name, *s.u); break;
            case Report::Ms: TXLOG_FN(kFn, TX_LOG_DEBUG, "%s = %d ms \n", s.name, *s.i); break;
            case Report::Plain: TXLOG_FN(kFn, TX_LOG_DEBUG, "%s = %d \n", s.name, *s.i); break;
        }
    }
}

}  // namespace

// Expects a record that already holds usable values, since missing keys leave fields unchanged. It
// works in three steps: the bus and frame group behind the sysparm_on switch, the uevent time-out
// behind its own switch, then a group that is read in any case.
extern "C" void TXFP_HW_SysParam(tarnex_config* cfg) {
    if (!cfg) return;
    // file_of can give null, and printing null through %s is undefined, hence the fallback text.
    TXLOG(TX_LOG_DEBUG, "enter %s[%d]:tarnex config path :%s\n", __func__, __LINE__,
          file_of(false) ? file_of(false) : "");
    spi_config_t& spi = cfg->spi_config;
    tarnex_config& c = *cfg;
    constexpr bool P = false, C = true;  // the parameter file, the config file
    constexpr Report R = Report::Returned;
    const int r = read_field(P, "device/SysParam/HardWare/sysparm_on", Form::Dec, &c.hw_sysparm_on);
    TXLOG(TX_LOG_DEBUG, "hw_sysparm_on:%d return = %d\n", c.hw_sysparm_on, r);
    // The lookup result is tested as well as the value, because after a failed lookup
    // hw_sysparm_on still holds what the caller put there, possibly above 0. In this branch just
    // two fields are set; the rest of the group keeps its presets.
    if (r != 0 || c.hw_sysparm_on <= 0) {
        TXLOG(TX_LOG_DEBUG, "no config xml exist or sysparam off using default param");
        spi.iotrllength = 8;
        // In Hz, as spi_transfer passes spiSpeed on as speed_hz, so this is 4 MHz.
        spi.spiSpeed = 4000000;
    } else {
        read_settings({
            {P, "device/SysParam/HardWare/spi/spiMode", Form::Dec, &spi.spiMode, R, "spiMode"},
            {P, "device/SysParam/HardWare/spi/spiPages", Form::Dec, &spi.spiPages, R, "spiPages"},
            {P, "device/SysParam/HardWare/spi/spiOffset", Form::Dec, &spi.spiOffset, R, "spiOffset"},
            {P, "device/SysParam/HardWare/spi/spiSpeed", Form::UDec, &spi.spiSpeed, R, "spiSpeed"},
            {P, "device/SysParam/HardWare/spi/spiResetGpio", Form::Dec, &spi.spiReset_gpio, R, "spiReset_gpio"},
            {P, "device/SysParam/HardWare/spi/spiSingleWrite_TZ_Enbale", Form::Dec, &spi.spiSingleWrite_TZ_Enbale, R,
             "spiSingleWrite_TZ_Enbale"},
            {P, "device/SysParam/HardWare/spi/spiSingleWrite_Enbale", Form::Dec, &spi.spiSingleWrite_Enbale, R,
             "spiSingleWrite_Enbale"},
            {P, "device/SysParam/HardWare/spi/spiiotrllength", Form::Dec, &spi.iotrllength, R, "iotrllength"},
            {P, "device/SysParam/TXFpApi/frame_h", Form::Dec, &c.api_frame_h, R, "api_frame_h"},
            {P, "device/SysParam/TXFpApi/frame_w", Form::Dec, &c.api_frame_w, R, "api_frame_w"},
            {P, "device/SysParam/HardWare/frame_average", Form::Dec, &c.frameaverage_on, R, "frameaverage_on"},
            {P, "device/SysParam/HardWare/grayrevert", Form::Dec, &c.grayrevert_on, R, "grayrevert_on"},
            {P, "device/SysParam/TXAlg/N14", Form::Dec, &c.navi_ds_on, R, "navi_ds_on"},
        });
    }

    // The time-out becomes -1 when the switch key is missing, or when it is above 0 but
    // UEvtTimeOut is missing. With the switch at 1 and UEvtTimeOut at 500 it is 500. A switch
    // present at 0 or below leaves the field as it was.
    if (read_field(P, "device/SysParam/TXUEvt/sysparm_on", Form::Dec, &c.uevt_sysparm_on) == 0) {
        if (c.uevt_sysparm_on > 0 &&
            read_field(P, "device/SysParam/TXUEvt/UEvtTimeOut", Form::Dec, &c.uevt_timeout) != 0)
            c.uevt_timeout = -1;
    } else {
        c.uevt_timeout = -1;
    }

    // Read whatever the two switches say. Nearly all rows come from the parameter file;
    // finger_check and iMaxEnrollNum come from the config file. Register addresses and values are
    // hex, the consumption switch unsigned decimal.
    read_settings({
        {P, "device/SysParam/HardWare/int_mode", Form::Dec, &c.int_mode_on},
        {P, "device/op_registers/check_int_mode_regs", Form::Hex, &c.RegAddrCheckIntMode, Report::Hex,
         "RegAddrCheckIntMode"},
        {P, "device/op_registers/start_frm_reg", Form::Hex, &c.StartFrmReg, Report::Hex, "StartFrmReg"},
        {P, "device/op_registers/start_frm_value", Form::Hex, &c.StartFrmValue, Report::Hex, "StartFrmValue"},
        {P, "device/op_registers/chiptest_mode_regs_r", Form::Hex, &c.RegAddrClearTest_R, Report::Hex,
         "RegAddrClearTest_R"},
        {P, "device/op_registers/chiptest_mode_regs_w", Form::Hex, &c.RegAddrClearTest_W, Report::Hex,
         "gRegAddrClearTest_W"},
        {P, "device/SysParam/HardWare/readbf_delay_large", Form::Dec, &c.readbf_delay_large, Report::Ms,
         "readbf_delay_large"},
        {P, "device/SysParam/HardWare/readbf_delay_small", Form::Dec, &c.readbf_delay_small, Report::Ms,
         "readbf_delay_small"},
        {P, "device/SysParam/HardWare/readbf_delay_nav", Form::Dec, &c.readbf_delay_nav, Report::Ms,
         "readbf_delay_nav"},
        {P, "device/SysParam/HardWare/normal_mode_delay", Form::Dec, &c.normal_mode_delay, Report::Ms,
         "normal_mode_delay"},
        {P, "device/SysParam/HardWare/skip_normal_after_int", Form::Dec, &c.skip_normal_after_int, Report::Plain,
         "skip_normal_after_int"},
        {C, "device/SysParam/TXAlg/finger_check", Form::Dec, &c.check_finger},
        {P, "device/SysParam/MorvakAlg/capture_max", Form::Dec, &c.capture_max},
        {C, "device/SysParam/TXAlg/iMaxEnrollNum", Form::Dec, &c.enroll_max},
        {P, "device/SysParam/MorvakAlg/enroll_min_coverage_score", Form::Dec, &c.enroll_min_coverage_score},
        {P, "device/SysParam/MorvakAlg/update_max", Form::Dec, &c.update_max},
        {P, "device/SysParam/MorvakAlg/security", Form::Dec, &c.security},
        {P, "device/SysParam/MorvakAlg/enroll_coverage_threshold", Form::Dec, &c.enroll_coverage_threshold},
        {P, "device/SysParam/MorvakAlg/enroll_quality_threshold", Form::Dec, &c.enroll_quality_threshold},
        {P, "device/SysParam/MorvakAlg/update_exc", Form::Dec, &c.update_exc},
        {P, "device/op_registers/idle_consumption_on", Form::UDec, &c.IdleConsumptionOn},
        {P, "device/op_registers/idle_consumption_reg", Form::Hex, &c.IdleConsumptionReg},
        {P, "device/op_registers/idle_consumption_value1", Form::Hex, &c.IdleConsumptionValue1},
        {P, "device/op_registers/idle_consumption_value2", Form::Hex, &c.IdleConsumptionValue2},
    });
    TXLOG(TX_LOG_DEBUG, "leaving\n");
}

// Reads its ten values from the config file. Unlike TXFP_HW_SysParam it writes each field even
// when the key is missing, so presets in the record do not survive.
extern "C" int TXFP_DeadPix_InitParam(deadpixel_t* d) {
    if (!d) return -1;
    struct Field {
        const char* key;
        const char* name;
        int* value;
    };
    // The last two members are not declared as int and are reached through a cast, which relies on
    // them being 4 bytes wide like the others.
    const Field fields[] = {
        {"device/SysParam/TXAlg/fingerdetectThreshold", "g_fingerdetectThreshold", &d->g_fingerdetectThreshold},
        {"device/SysParam/TXAlg/deadpointhardThershold", "g_deadpointhardThershold", &d->g_deadpointhardThershold},
        {"device/SysParam/TXAlg/deadpointnormalThreashold", "g_deadpointnormalThreashold",
         &d->g_deadpointnormalThreashold},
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
        // Goes through lookup and not read_field, so the conversion below runs on whatever text is
        // there.
        r = lookup(true, f.key, text, sizeof text) ? 0 : -1;
        *f.value = static_cast<int>(std::strtol(text, nullptr, 10));
        TXLOG(TX_LOG_DEBUG, "DeadPix_InitParam deadpixel->%s = %d\n", f.name, *f.value);
    }
    return r;
}

// Either pointer may be null and is then skipped. The values come straight from the parameter
// file, without the sysparm_on switch that guards the same keys in TXFP_HW_SysParam and without a
// range check.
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

// Passes on the number found in the file and does not reduce it to 0 or 1.
extern "C" void TXFP_GetIntDeadpixelCheckFlag(UInt32* flag) {
    if (!flag) return;
    char text[20];
    lookup(false, "device/SysParam/HardWare/int_deadpixel", text, sizeof text);
    *flag = static_cast<UInt32>(std::strtol(text, nullptr, 10));
    TXLOG(TX_LOG_DEBUG, "int_deadpixel_check_flag = %d \n", static_cast<int>(*flag));
}

// The unnamed count is not used: six addresses are written whatever it says, so otp_register must
// have room for six. Returning at the first missing key leaves later entries untouched. If
// otp_reg_otp2 is missing, entries 0 and 1 are new and 2 to 5 keep the caller's values.
extern "C" int TXFP_OTPRegister(UInt32* otp_a0_val, UInt32* otp_register, int) {
    if (!otp_a0_val || !otp_register) return -1;
    static const char* const names[7] = {"otp_a0_val",   "otp_reg_otp0", "otp_reg_otp1", "otp_reg_otp2",
                                         "otp_reg_otp3", "otp_reg_otp4", "otp_reg_otp5"};
    for (int i = 0; i < 7; ++i) {
        // The longest key takes 32 characters and a NUL. The text holds 15 characters, enough for
        // 0x and eight digits.
        char key[64], text[16];
        std::snprintf(key, sizeof key, "device/op_registers/%s", names[i]);
        if (!lookup(false, key, text, sizeof text)) {
            TXLOG(TX_LOG_DEBUG, "TXFP_OTPRegister %s is error!!!\n", names[i]);
            return -1;
        }
        // Name 0 is the bank value, so the register names are shifted by one: i = 3 is
        // otp_reg_otp2 and fills otp_register[2].
        UInt32& dst = i == 0 ? *otp_a0_val : otp_register[i - 1];
        dst = static_cast<UInt32>(std::strtoul(text, nullptr, 16));
        if (i == 0) TXLOG(TX_LOG_DEBUG, "TXFP_OTPRegister otp_a0_val = %08x\n", *otp_a0_val);
        // By now entries 0 to 2 are filled and can be logged together; entries 3 to 5 follow at i
        // = 6.
        if (i == 3)
            TXLOG(TX_LOG_DEBUG, "ret = %d otp_register0  = %08x otp_register1 = %08x otp_register2 = %08x\n", 0,
                  otp_register[0], otp_register[1], otp_register[2]);
        if (i == 6)
            TXLOG(TX_LOG_DEBUG, "ret = %d otp_register3  = %08x otp_register4 = %08x otp_register5 = %08x\n", 0,
                  otp_register[3], otp_register[4], otp_register[5]);
    }
    return 0;
}
