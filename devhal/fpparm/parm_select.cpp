// Chip identification and the choice of the chip's parameter directory.
#include "devhal_shared.h"
#include "fpparm.h"
#include "fx_alloc.h"
#include "paser_config.h"
#include "tx_hardware.h"
#include "txlog.h"
#include "txplat.h"
#include "txplat_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

extern "C" {
// Reads the chip's identifiers over SPI, joins them into one string and looks for the directory
// whose id list contains that string. Bring-up alternates between two SPI modes and runs the
// directory search after each probe. Every candidate directory supplies its own mask, which is
// applied to a copy of the string before comparison. The first match fixes the parameter and
// config paths in file-wide state, and once the ready flag is up, later searches return at once
// and the file getter starts to answer.
FX_API UInt32 g_Init_ChipID = 0;
}

namespace {

constexpr char kSysparms[] = "/etc/tarnex/sysparms";
constexpr char kCommonHw[] = "/etc/tarnex/sysparms/tx_common_cfg_hw.xml";
// Three groups of eight hex digits, two underscores and the terminator take 27 bytes, so the full
// string fits.
constexpr std::size_t kIdLen = 32;
constexpr std::size_t kDirMax = 255;  // a chip directory path without the root
constexpr std::size_t kPathMax = 1024;

// Selection state: the paths hold the root the fixed paths resolve under.
int g_Parm_Init = 0;
// Both file paths are resolved ones, root included, and count as selected only while g_Parm_Init
// is 1.
char g_Parm_Path[kPathMax] = "";
char g_Cfg_Path[kPathMax] = "";
char g_ChipParmDirName[256] = "";

// Up to three hexadecimal parts joined by "_"; missing parts keep *parts.
int split_hex(const char* text, std::uint32_t parts[3]) {
    int n = 0;
    const char* p = text;
    while (n < 3 && p && *p) {
        char* end = nullptr;
        // strtoul stops at the underscore, and a part without digits is stored as 0.
        // "ffffffff_ffffff00" fills two parts, returns 2 and leaves the third as the caller set
        // it; empty text returns 0.
        parts[n++] = static_cast<std::uint32_t>(std::strtoul(p, &end, 16));
        p = std::strchr(p, '_');
        if (p) ++p;
    }
    return n;
}

int aux_chip_register_read(UInt32* regValue) {
    auto set_bank = [](UInt32 v) {
        // The second write happens only when the first one fails.
        return TXFP_HWRegisterSet(devhal::kBankReg, v) == 0 || TXFP_HWRegisterSet(devhal::kBankReg, v) == 0;
    };
    if (!set_bank(1)) {
        TXLOG_FN("AuxChipRegisterRead", TX_LOG_ERROR, "Set 0xa0 Fail!\n");
        *regValue = 0;
        return -1;
    }
    for (int i = 0; i < 4; ++i) {
        if (TXFP_HWRegisterGet(devhal::kChipIdReg, regValue) == 0) {
            // The main and auxiliary ids share one register address and differ only by bank. A
            // value already read is therefore dropped if bank 0 cannot be restored, and the caller
            // sees a failure.
            if (!set_bank(0)) {
                TXLOG_FN("AuxChipRegisterRead", TX_LOG_ERROR, "Set 0xa0 Fail!\n");
                *regValue = 0;
                return -1;
            }
            return 0;
        }
    }
    TXLOG_FN("AuxChipRegisterRead", TX_LOG_ERROR, "%s[%d]:READ CHIP ID FAIL\n", "AuxChipRegisterRead", __LINE__);
    // Later chip-id reads must see the main id again.
    set_bank(0);
    *regValue = 0;
    return -1;
}

// Reads the main and the auxiliary chip identifier with the SPI settings in
// force, up to three tries.
UInt32 read_chip_id(char* oId, const char* fn, bool named) {
    for (int i = 0; i < 3; ++i) {
        UInt32 main_id = 0;
        // A failed main read uses up one try and leaves oId untouched.
        if (TXFP_HWRegisterGet(devhal::kChipIdReg, &main_id) != 0) continue;
        UInt32 aux = 0;
        // An auxiliary failure does not fail the identification: aux is then 0 and the middle
        // group reads 00000000.
        aux_chip_register_read(&aux);
        g_Init_ChipID = main_id;
        if (named) TXLOG_FN(fn, TX_LOG_DEBUG, "[%s]Main Chip ID = %08x - Aux Chip ID = %08x\n", fn, main_id, aux);
        else TXLOG_FN(fn, TX_LOG_DEBUG, "Main Chip ID = %08x - Aux Chip ID = %08x\n", main_id, aux);
        const UInt32 vir = TXFP_SysParam_VirID(main_id, aux);
        // Ids 0x73010002, 0x12 and 0 give "73010002_00000012_00000000". Lower case and zero
        // padding matter because the directory search compares text exactly.
        std::snprintf(oId, kIdLen, "%08x_%08x_%08x", main_id, aux, vir);
        if (named) TXLOG_FN(fn, TX_LOG_DEBUG, "***[%s]Final Chip ID = %s***\n", fn, oId);
        else TXLOG_FN(fn, TX_LOG_DEBUG, "Final Chip ID = %s\n", oId);
        return 1;
    }
    TXLOG_FN(fn, TX_LOG_ERROR, "%s[%d]:PRE-READ CHIP ID FAIL\n", fn, __LINE__);
    return 0;
}

UInt32 switch_mode_read_id(int fd, int mode, char* oId) {
    auto* spi = static_cast<spi_conf_t*>(fx_calloc(1, sizeof(spi_conf_t)));
    if (!spi) {
        TXLOG_FN("SwitchModeReadID", TX_LOG_DEBUG, "malloc error.\n");
        return 0;
    }
    TXFP_IOReset();
    // The chip gets 10 ms after the reset before SPI is configured and the first register is read.
    txplat_usleep(10 * 1000);
    init_config_spi(spi);
    // These assignments must follow init_config_spi so that they have the last word on the fields
    // they set.
    spi->Speed = 1000000;
    spi->Mode = mode;
    spi->Chip_select = 0;
    spi->Bits_per_word = 8;
    spi->High_time = 50;
    spi->Low_time = 50;
    spi->Com_mod = 1;
    TXFP_SwitchModeConfigSpi(fd, spi);
    fx_free(spi);
    return read_chip_id(oId, "SwitchModeReadID", false);
}

}  // namespace

extern "C" UInt32 SwitchModeReadID(int fd, int g_mode, char* oId) {
    if (!oId) return 0;
    return switch_mode_read_id(fd, g_mode, oId);
}

extern "C" int AuxChipRegisterRead(UInt32* regValue) {
    if (!regValue) return -1;
    return aux_chip_register_read(regValue);
}

extern "C" UInt32 TXFP_HWGetChipID(char* g_ChipID) {
    if (!g_ChipID) return 0;
    return read_chip_id(g_ChipID, "TXFP_HWGetChipID", true);
}

extern "C" UInt32 TXFP_SysParam_VirID(UInt32 mainReg, UInt32) {
    char path[kPathMax];
    char text[16] = {};
    UInt32 vir = 0;
    // The virtual id stays 0 when the path does not resolve or the node cannot be read.
    if (txplat_path(kCommonHw, path, sizeof path) &&
        get_node_value(path, "device/SysParam/TXVirTualID/VirTualID", text, sizeof text) == 0)
        vir = static_cast<UInt32>(std::strtoul(text, nullptr, 16));
    UInt32 reg = 0;
    // The extra register is read only when the upper half of the main id is 0x7301. With bit 8 set
    // there, a configured "2" becomes 0x01000002; a failed read leaves the configured value alone.
    if ((mainReg >> 16) == 0x7301 && TXFP_HWRegisterGet(0xFF100010u, &reg) == 0 && (reg & 0x100u)) vir |= 0x01000000u;
    TXLOG(TX_LOG_DEBUG, "TXFP_SysParam_VirID VirTualID = %08x\n", vir);
    return vir;
}

extern "C" int TXFP_TXMaskChipId(char* FileName, mxml_node_t* tree, char* g_ChipID) {
    if (!g_ChipID) return -1;
    std::uint32_t id[3] = {0, 0, 0};
    split_hex(g_ChipID, id);
    TXLOG(TX_LOG_DEBUG, "mainRegValue = %08x- auxRegValue = %08x- VirID  = %08x\n", id[0], id[1], id[2]);
    // All-ones defaults let an id part through unchanged when the mask text has no part for it.
    // Mask "ffffffff_ffffff00" turns "73010002_00000012_00000000" into
    // "73010002_00000000_00000000".
    std::uint32_t mask[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    int result = 0;
    auto* text = static_cast<char*>(fx_calloc(1, 32));
    if (text) {
        if (FileName) get_node_value(FileName, "device/SysParam/TXMaskChipID/TXMaskID", text, 32);
        else get_node_value_by_tree(tree, "device/SysParam/TXMaskChipID/TXMaskID", text, 32);
        TXLOG(TX_LOG_DEBUG, "Kovash check txfp_TXMaskId TXMaskID = %s\n", text);
        split_hex(text, mask);
        fx_free(text);
    } else {
        if (!FileName && tree) mymxmlDelete(tree);  // the caller gave the tree up
        // Without a buffer for the mask text, the low byte of the auxiliary id is still cleared
        // and the string rewritten, although -1 is returned.
        mask[1] = 0xFFFFFF00u;
        result = -1;
    }
    TXLOG(TX_LOG_DEBUG, "MaskmainReg = %08x- MaskauxReg = %08x- MaskvirID  = %08x\n", mask[0], mask[1], mask[2]);
    std::snprintf(g_ChipID, kIdLen, "%08x_%08x_%08x", id[0] & mask[0], id[1] & mask[1], id[2] & mask[2]);
    TXLOG(TX_LOG_DEBUG, "***[%s]TXFP_TXMask ChipId = %s***\n", __func__, g_ChipID);
    return result;
}

extern "C" const char* TXFP_GetFPParmChipDirName(void) {
    // The component before the file name, in the path without the root.
    const char* root = txplat_get_root();
    const char* p = g_Parm_Path;
    const std::size_t rl = std::strlen(root);
    if (rl && std::strncmp(p, root, rl) == 0) p += rl;
    g_ChipParmDirName[0] = '\0';
    int slashes = 0;
    for (const char* q = *p ? p + 1 : p; *q; ++q) slashes += *q == '/';
    // Two slashes beyond the first character guarantee that the backward walk below meets a slash
    // inside the path. "/etc/tarnex/sysparms/abc/tarnex_param.xml" yields "abc"; an empty path
    // yields "".
    if (slashes < 2) return g_ChipParmDirName;
    const char* last = std::strrchr(p, '/');
    const char* start = last;
    while (start[-1] != '/') --start;
    std::size_t n = static_cast<std::size_t>(last - start);
    if (n > sizeof g_ChipParmDirName - 1) n = sizeof g_ChipParmDirName - 1;
    std::memcpy(g_ChipParmDirName, start, n);
    g_ChipParmDirName[n] = '\0';
    return g_ChipParmDirName;
}

extern "C" const char* TXFP_GetFPParmFile(char* option) {
    if (!g_Parm_Init || !option) return nullptr;
    if (std::strcmp(option, "PARM") == 0) return g_Parm_Path;
    if (std::strcmp(option, "CFG") == 0) return g_Cfg_Path;
    return nullptr;
}

extern "C" int TXFP_LoadSysParam(char* chip_id) {
    if (g_Parm_Init) return 0;
    char dir[kPathMax];
    DIR* listing = txplat_path(kSysparms, dir, sizeof dir) ? opendir(dir) : nullptr;
    if (!listing) {
        TXLOG(TX_LOG_ERROR, "%s[%d]:OPEN DIR FAIL \n", __func__, __LINE__);
        return -1;
    }
    bool matched = false;
    char name[256] = "";
    while (dirent* e = readdir(listing)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        char fixed[kPathMax];
        // Names too long for the path limit are passed over.
        if (std::strlen(kSysparms) + std::strlen(e->d_name) + sizeof "//tarnex_param.xml" > kDirMax + 1) continue;
        std::snprintf(fixed, sizeof fixed, "%s/%s/tarnex_param.xml", kSysparms, e->d_name);
        char file[kPathMax];
        if (!txplat_path(fixed, file, sizeof file)) continue;
        TXLOG(TX_LOG_ERROR, "%s[%d]:CURRENT OPEN DIR is : %s\n", __func__, __LINE__, file);
        // An empty or oversized id can match nothing, and the length limit also protects the copy
        // into masked.
        if (!chip_id || chip_id[0] == '\0' || std::strlen(chip_id) >= kIdLen) continue;
        char masked[kIdLen];
        // Each directory masks a fresh copy, otherwise bits cleared by one file's mask would be
        // missing for the next.
        std::memcpy(masked, chip_id, std::strlen(chip_id) + 1);
        TXLOG(TX_LOG_DEBUG, "ChipID_tmp =%s\n", masked);
        TXFP_TXMaskChipId(file, nullptr, masked);
        char set[255] = "";
        if (get_chipid_string(file, set, sizeof set) != 0) {
            TXLOG(TX_LOG_ERROR, "%s[%d]:GET ID STRING FAIL!!!\n", __func__, __LINE__);
            continue;
        }
        TXLOG(TX_LOG_ERROR, "%s[%d]:GET ID STRING SUCCESS!!! : \"%s\"\n", __func__, __LINE__, set);
        // The file may list several masked ids separated by spaces, and one equal word is enough.
        for (char *save = nullptr, *w = strtok_r(set, " ", &save); w; w = strtok_r(nullptr, " ", &save))
            if (std::strcmp(w, masked) == 0) matched = true;
        if (matched) {
            // The name is copied because the directory entry is not valid after closedir.
            std::snprintf(name, sizeof name, "%s", e->d_name);
            break;
        }
        TXLOG(TX_LOG_ERROR, "%s[%d]:MATCH CHIP ID FAIL!!!\n", __func__, __LINE__);
    }
    closedir(listing);
    if (!matched) return -1;
    TXLOG(TX_LOG_DEBUG, "%s[%d]:MATCH CHIP ID SUCCESS!!! RETURN : 0\n", __func__, __LINE__);
    char fixed[kPathMax];
    std::snprintf(fixed, sizeof fixed, "%s/%s", kSysparms, name);
    char target[kPathMax];
    if (!txplat_path(fixed, target, sizeof target)) return -1;
    TXLOG(TX_LOG_DEBUG, "%s[%d]:OUTPUT TARGET DIR is : %s\n", __func__, __LINE__, target);
    // A path that would be cut short ends the search with -1; the flag goes up only after both
    // paths fit whole.
    if (std::snprintf(g_Parm_Path, sizeof g_Parm_Path, "%s/tarnex_param.xml", target) >=
            static_cast<int>(sizeof g_Parm_Path) ||
        std::snprintf(g_Cfg_Path, sizeof g_Cfg_Path, "%s/tarnex_config.xml", target) >=
            static_cast<int>(sizeof g_Cfg_Path))
        return -1;
    g_Parm_Init = 1;
    TXLOG(TX_LOG_ERROR, "%s[%d]:g_Parm_Path = %s\n", __func__, __LINE__, g_Parm_Path);
    TXLOG(TX_LOG_ERROR, "%s[%d]:g_Cfg_Path = %s\n", __func__, __LINE__, g_Cfg_Path);
    // The directory name is cut out of g_Parm_Path, so this has to come after that path is filled.
    SYSPARM_SetFPParmUpperDirName(TXFP_GetFPParmChipDirName());
    return 0;
}

extern "C" int TXFP_HWSysParamLoad(void) {
    const int fd = TXFP_HWHandleOpen();
    TXLOG(TX_LOG_DEBUG, "enter TXFP_HWSysParamLoad TXFP_HWHandleOpen hDevice =%d", fd);
    if (fd < 1) return -1;
    TXLOG(TX_LOG_ERROR, "%s[%d]:ENTER SYSPARAM -PARAM- LOADING! \n", __func__, __LINE__);
    char id[kIdLen] = "";
    // Makes up to six probes, in mode order 0, 1, 0, 1, 0, 1, each with its own chip reset. With a
    // directory already selected, the first probe still runs before the search returns 0.
    for (int pass = 0; pass < 3; ++pass) {
        for (int mode = 0; mode <= 1; ++mode) {
            switch_mode_read_id(devhal::device_fd(), mode, id);
            if (TXFP_LoadSysParam(id) == 0) return 0;
        }
    }
    TXLOG(TX_LOG_ERROR, "%s[%d]:GET SYSPARAM PARAM PARH FAIL\n", __func__, __LINE__);
    return -1;
}
