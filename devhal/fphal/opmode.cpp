// Operating modes: the register list of each mode from the parameter file,
// read and turned into transfers once, sent as one batch.
#include "fphal_internal.h"
#include "fpparm.h"
#include "fx_alloc.h"
#include "paser_config.h"
#include "tx_fphwopmode.h"
#include "tx_hardware.h"
#include "txlog.h"
#include "txversion.h"

#include <cstdlib>
#include <cstring>
#include <linux/spi/spidev.h>

using namespace fphal;

namespace {

constexpr int kModes = 22;
// A name's position here is the mode index that subscripts every array of ModeCache. The strings
// double as the list names looked up in the parameter file, so a changed spelling also changes
// which list is read. A new mode needs kModes raised with it: a slot without a name would hand
// strcmp a null pointer in mode_index.
constexpr const char* g_config_name[kModes] = {
    "data_interrupt_mode",     "vkey_interrupt_mode",     "normal_mode",          "stop_mode",
    "start_frm_mode",          "partial_read_mode",       "full_read_mode",       "finger_detect_mode",
    "nav_read_mode",           "test_interrupt_mode1",    "test_interrupt_mode2", "hg_nav_read_mode",
    "ds_nav_read_mode",        "leave_interrupt_mode",    "skip_irq_mode",        "test_snr_mode",
    "test_deadpix_mode1",      "test_deadpix_mode2",      "test_deadpix_mode3",   "hg_coverage_mode",
    "low_agc_interrupt_mode1", "low_agc_interrupt_mode2",
};

// Two stages per mode: load_mode_list fills the length and the register list, config_parse then
// fills the transfers and their count. A length of -1 means not read yet, and a null pointer means
// that stage has still to run. Nothing here releases a filled stage, so a list or batch once built
// serves every later switch.
struct ModeCache {
    int g_config_len[kModes];
    TX_SENSOR_CONFIG* g_config[kModes];
    spi_ioc_transfer* g_parsed_config[kModes];
    int g_parsed_config_len[kModes];
    ModeCache() {
        for (int i = 0; i < kModes; ++i) {
            g_config_len[i] = -1;
            g_config[i] = nullptr;
            g_parsed_config[i] = nullptr;
            g_parsed_config_len[i] = -1;
        }
    }
};
// Built on first use, so the -1 and null markers are in place even when a call arrives while other
// static objects are still being constructed.
ModeCache& cache() {
    static ModeCache c;
    return c;
}

// Shared by switch_to and by whoever takes current_mode_name(): the pointer stays valid, but the
// name behind it changes with the next switch.
fphwopmode_t g_mode;

int g_rxadc_regs_len = -1;
TX_SENSOR_CONFIG* g_rxadc_regs = nullptr;
int g_esd_irq_check_on = -1;
std::uint32_t g_esd_irq_check_reg = 0, g_esd_irq_check_val = 0;

const char* parm_file() {
    static char key[] = "PARM";
    return TXFP_GetFPParmFile(key);
}

int mode_index(const char* name) {
    for (int i = 0; i < kModes; ++i)
        if (std::strcmp(g_config_name[i], name) == 0) return i;
    return -1;
}

// Turns a list into transfers; the page register is written when the page
// changes between paged entries, and again after a direct one.
int config_parse(int idx) {
    ModeCache& c = cache();
    if (c.g_parsed_config[idx]) {
        TXLOG(TX_LOG_DEBUG, "config already parsed \n");
        return c.g_parsed_config_len[idx];
    }
    const int len = c.g_config_len[idx];
    // Worst case is a page write before each entry, hence room for two transfers per entry.
    auto* xfers = static_cast<spi_ioc_transfer*>(fx_calloc(2u * static_cast<unsigned>(len), sizeof(spi_ioc_transfer)));
    if (!xfers) return -1;
    TXLOG(TX_LOG_DEBUG, "g_parsed_config[%d] = %p \n", idx, static_cast<void*>(xfers));
    int n = 0;
    // No page equals this value, since an address shifted right by 7 is at most 0x1FFFFFF. The
    // first paged entry therefore writes the page register, and the batch does not depend on the
    // page left by earlier traffic.
    std::uint32_t page = 0xFFFFFFFFu;
    for (int i = 0; i < len; ++i) {
        const std::uint32_t a = c.g_config[idx][i].addr_32, v = c.g_config[idx][i].val_32;
        if (a >= 0x80 && a <= 0xFF) {
            TXFP_ConfigInit(&xfers[n++], v, static_cast<UInt8>(a & 0xFF));
            // The page register, 0xF0, itself lies in this direct range, so after a direct write
            // the selected page is taken as unknown.
            page = 0xFFFFFFFFu;
            continue;
        }
        // The upper 25 bits select the page, the lower 7 the register in it. For 0xFF080128,
        // 0xFF080124, 0x90, 0xFF080128 the page is 0x1FE1002 and the offsets 0x28 and 0x24: the
        // page is written before the first entry, not before the second, and again after the
        // direct 0x90, six transfers in all.
        if ((a >> 7) != page) {
            TXFP_ConfigInit(&xfers[n++], a >> 7, static_cast<UInt8>(kPageReg));
            page = a >> 7;
        }
        TXFP_ConfigInit(&xfers[n++], v, static_cast<UInt8>(a & 0x7F));
    }
    c.g_parsed_config[idx] = xfers;
    c.g_parsed_config_len[idx] = n;
    TXLOG(TX_LOG_DEBUG, "len = %d config_len = %d \n", n, len);
    return n;
}

// Gives 0 without sending anything when check_mode() is nonzero, so a 0 does not prove that the
// sensor changed mode.
int switch_to(const char* name) {
    if (check_mode()) return 0;
    std::memset(&g_mode, 0, sizeof g_mode);
    std::strncpy(g_mode.hwmode, name, sizeof g_mode.hwmode - 1);
    return fphw_set_mode(&g_mode);
}

}  // namespace

namespace fphal {

// Reads a mode's register list into its cache once (its length, then the
// entries read); the index, or -1 for an unknown name or a missing list.
int load_mode_list(const char* name) {
    const int idx = mode_index(name);
    if (idx < 0) return -1;
    TXLOG(TX_LOG_DEBUG, "mode_idx=%d \n", idx);
    ModeCache& c = cache();
    // A missing list leaves the length at -1, so the next call asks the parameter file again.
    if (c.g_config_len[idx] == -1) {
        const int count = get_config_length(name, parm_file());
        if (count <= 0) {
            TXLOG(TX_LOG_ERROR, "no chip g_config exist \n");
            if (std::strcmp(name, "test_snr_mode") == 0) TXLOG(TX_LOG_DEBUG, "test_snr_mode not needed.\n");
            return -1;
        }
        c.g_config_len[idx] = count;
    }
    if (!c.g_config[idx]) {
        auto* list = static_cast<TX_SENSOR_CONFIG*>(
            fx_calloc(static_cast<unsigned>(c.g_config_len[idx]), sizeof(TX_SENSOR_CONFIG)));
        if (!list) return -1;
        // The counted length is the capacity of the buffer; the number of entries actually read
        // then replaces it. Should that be 0, the index is still returned, and callers have to
        // check the length.
        const unsigned got = get_configs(list, parm_file(), static_cast<unsigned>(c.g_config_len[idx]), name);
        // Entries without an address or a value are not filled: only the read ones form the list.
        c.g_config_len[idx] = static_cast<int>(got);
        c.g_config[idx] = list;
    }
    return idx;
}

int mode_count() { return kModes; }

const char* mode_name(int idx) { return idx >= 0 && idx < kModes ? g_config_name[idx] : nullptr; }

// Does not load anything: before load_mode_list the pointer is null and the length -1. An index
// out of range leaves *len untouched. The entries are the cache's own, so writing to them changes
// what config_parse will turn into transfers.
TX_SENSOR_CONFIG* mode_list(int idx, int* len) {
    if (idx < 0 || idx >= kModes) return nullptr;
    if (len) *len = cache().g_config_len[idx];
    return cache().g_config[idx];
}

struct fphwopmode* current_mode_name() {
    return &g_mode;
}

}  // namespace fphal

extern "C" int fphw_set_mode(fphwopmode_t* mode) {
    if (!mode) return -1;
    // A private, always terminated copy: the caller's 33 bytes may lack a terminator, and mode may
    // point at g_mode, which a nested switch_to would overwrite.
    char name[sizeof mode->hwmode];
    std::memcpy(name, mode->hwmode, sizeof name);
    name[sizeof name - 1] = '\0';
    TXLOG(TX_LOG_DEBUG, "enter  fphw_set_mode \n");
    TXLOG(TX_LOG_DEBUG, "fphw_set_mode mode=%s \n", name);
    TXLOG(TX_LOG_DEBUG, "fphw_set_mode in normal world \n");
    UInt32 probe = 0;
    // A chip-id read tests the link before the batch goes out; a failed one resets the sensor
    // first. This happens before the name is looked up, so even an unknown mode touches the
    // sensor.
    if (TXFP_HWRegisterGet(kChipIdReg, &probe) == -1) TXFP_HWReset();
    TXLOG(TX_LOG_DEBUG, "data_int_flag = %d\n", std::strcmp(name, "data_interrupt_mode") == 0 ? 1 : 0);
    const int idx = load_mode_list(name);
    if (idx < 0) return -1;
    const int n = config_parse(idx);
    if (n <= 0) return -1;
    const int sent = TXFP_HWConfigSet(n, cache().g_parsed_config[idx]);
    // The reset only recovers the sensor. The batch is not sent again and the call still ends in
    // -1, leaving the retry to the caller.
    if (sent != 0) {
        TXLOG(TX_LOG_ERROR, "TXFP_HWConfigSet: error. \n");
        TXFP_HWReset();
    }
    if (TXFP_HWHandleOpen() < 0) return -1;
    return sent == 0 ? 0 : -1;
}

// For modes whose callers get 0 whatever happened; a failed switch shows up only in the log.
#define FX_MODE_SWITCH(fn, name) \
    extern "C" int fn(void) {    \
        switch_to(name);         \
        return 0;                \
    }
// Passes on the result of the switch, as set_data_int_mode does by hand because it logs the
// version first.
#define FX_MODE_SWITCH_RESULT(fn, name) \
    extern "C" int fn(void) { return switch_to(name); }

extern "C" int set_data_int_mode(void) {
    TXLOG(TX_LOG_DEBUG, "\nTXFP Version Info::SVN=%s:LinkSignature=%s:PlatformRev=%s:ProjName=%s\n", GetSVN(),
          GetLinkSignature(), GetPlatformRev(), GetProjName());
    return switch_to("data_interrupt_mode");
}
FX_MODE_SWITCH_RESULT(set_vkey_int_mode, "vkey_interrupt_mode")
FX_MODE_SWITCH_RESULT(set_leave_int_mode, "leave_interrupt_mode")
FX_MODE_SWITCH(set_poll_mode, "normal_mode")
FX_MODE_SWITCH(set_stop_mode, "stop_mode")
FX_MODE_SWITCH(set_start_frm_mode, "start_frm_mode")
FX_MODE_SWITCH(set_partial_read_mode, "partial_read_mode")
FX_MODE_SWITCH(set_full_read_mode, "full_read_mode")
FX_MODE_SWITCH(set_finger_detect_mode, "finger_detect_mode")
FX_MODE_SWITCH(set_nav_read_mode, "nav_read_mode")
FX_MODE_SWITCH(set_test_int_mode1, "test_interrupt_mode1")
FX_MODE_SWITCH(set_test_int_mode2, "test_interrupt_mode2")
FX_MODE_SWITCH(set_hg_nav_read_mode, "hg_nav_read_mode")
FX_MODE_SWITCH(set_ds_nav_read_mode, "ds_nav_read_mode")
FX_MODE_SWITCH(set_test_snr_mode, "test_snr_mode")
FX_MODE_SWITCH(set_test_deadpix_mode1, "test_deadpix_mode1")
FX_MODE_SWITCH(set_test_deadpix_mode2, "test_deadpix_mode2")
FX_MODE_SWITCH(set_test_deadpix_mode3, "test_deadpix_mode3")
FX_MODE_SWITCH(set_hg_coverage_mode, "hg_coverage_mode")
FX_MODE_SWITCH(set_low_agc_int_mode1, "low_agc_interrupt_mode1")
FX_MODE_SWITCH(set_low_agc_int_mode2, "low_agc_interrupt_mode2")

extern "C" int set_rxadc_values(unsigned int* inpvals, int) {
    if (g_rxadc_regs_len == -1) {
        const int count = get_config_length("fine_tune_adc_regs", parm_file());
        if (count <= 0) {
            TXLOG(TX_LOG_ERROR, "no chip config exist \n");
            return -1;
        }
        g_rxadc_regs_len = count;
    }
    if (!g_rxadc_regs) {
        auto* list = static_cast<TX_SENSOR_CONFIG*>(
            fx_calloc(static_cast<unsigned>(g_rxadc_regs_len), sizeof(TX_SENSOR_CONFIG)));
        if (!list) return -1;
        g_rxadc_regs_len = static_cast<int>(
            get_configs(list, parm_file(), static_cast<unsigned>(g_rxadc_regs_len), "fine_tune_adc_regs"));
        g_rxadc_regs = list;
    }
    if (!inpvals || g_rxadc_regs_len <= 0) return -1;
    int r = -1;
    for (int i = 0; i < g_rxadc_regs_len; ++i) {
        r = TXFP_HWRegisterSet(g_rxadc_regs[i].addr_32, inpvals[0]);
        if (r != 0) TXLOG(TX_LOG_ERROR, "TXFP_HWRegisterSet: error. \n");
    }
    return r;
}

extern "C" int check_esd_irq(void) {
    // The switch is read once. The buffer starts zeroed, and an empty text converts to 0, which
    // turns the check off.
    if (g_esd_irq_check_on == -1) {
        char text[20] = {};
        get_node_value(parm_file(), "device/op_registers/esd_irq_check", text, sizeof text);
        g_esd_irq_check_on = static_cast<int>(std::strtol(text, nullptr, 10));
    }
    if (g_esd_irq_check_on == 0) return 0;
    // A zero in either value counts as not read yet, so the file is consulted again on the next
    // call.
    if (g_esd_irq_check_reg == 0 || g_esd_irq_check_val == 0) {
        char text[20] = {};
        get_node_value(parm_file(), "device/op_registers/esd_irq_reg", text, sizeof text);
        g_esd_irq_check_reg = static_cast<std::uint32_t>(std::strtoul(text, nullptr, 16));
        // Cleared so that the register's text cannot be taken for the expected value if the next
        // lookup writes nothing.
        std::memset(text, 0, sizeof text);
        get_node_value(parm_file(), "device/op_registers/esd_irq_val", text, sizeof text);
        g_esd_irq_check_val = static_cast<std::uint32_t>(std::strtoul(text, nullptr, 16));
    }
    UInt32 v = 0;
    TXFP_HWRegisterGet(g_esd_irq_check_reg, &v);
    // Only the low byte is compared: with an expected 0xAB, a reading of 0x12AB passes. The
    // configured value must fit in one byte to match at all.
    if ((v & 0xFF) == g_esd_irq_check_val) return 0;
    TXLOG(TX_LOG_ERROR, "ESD detected!\n");
    return -1;
}
