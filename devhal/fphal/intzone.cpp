// Interrupt-zone relocation at the first bring-up: a dead-pixel check on the
// spot, and when the zone of "data_interrupt_mode" holds a dead pixel, the
// zone moves one row or one column group in the cached register list before
// that list is first sent.
#include "dead_point_check.h"
#include "fphal_internal.h"
#include "fpparm.h"
#include "fx_alloc.h"
#include "tx_fphwopmode.h"
#include "txlog.h"

#include <bit>
#include <cstring>

namespace {

constexpr unsigned kColReg = 0xFF080124;
constexpr int kZoneCols = 8;
constexpr int kLastRow = 159;
constexpr struct {
    unsigned reg;
    int base;
    const char* name;  // as the log line spells it
} kRowRegs[] = {
    {0xFF080128, 0, "0xff080128"},  {0xFF08012C, 32, "0xff08012C"},  {0xFF080164, 64, "0xff080164"},
    {0xFF080168, 96, "0xff080168"}, {0xFF08016C, 128, "0xff08016C"},
};

int IntZoneCol[kZoneCols];
int check_flag = 0;

fphal::DeadPointCheck g_dead_point_check = nullptr;

// Row of the zone, or -1 (logged) when the register or its value names none.
int zone_row(unsigned reg, unsigned val) {
    for (const auto& r : kRowRegs) {
        if (r.reg != reg) continue;
        const int bit = getIntRowCol(val);
        if (bit < 0) {
            TXLOG(TX_LOG_ERROR, "IntZone not in %s ret = %d\n", r.name, bit);
            return -1;
        }
        TXLOG(TX_LOG_DEBUG, "ret = %d,row = %d\n", bit, r.base + bit);
        return r.base + bit;
    }
    TXLOG(TX_LOG_ERROR, "Error Line register!!!!!!!!\n");
    return -1;
}

int chip_answers() {
    UInt32 id = 0;
    return txfp_HWRegisterGet(fphal::kChipIdReg, &id);
}

// The dead-point count of the sensor as it is, the judges' marks in map
// (fw x fh); < 0 when it could not be judged.
int dead_points(UInt32 fw, UInt32 fh, unsigned char* map) {
    if (!g_dead_point_check) {
        TXLOG(TX_LOG_ERROR, "no dead-pixel check to run\n");
        return -1;
    }
    return g_dead_point_check({fw, fh, map, chip_answers});
}

bool zone_usable(unsigned char* map, int fw, int fh, unsigned col_val, int row) {
    getIntZoneCol(kColReg, col_val, IntZoneCol);
    return checkIntZone(map, fw, fh, row) == 0;
}

// The tries in order: as configured, one row down, one row up, the column
// group below, the one above. A row moves inside its register only: a value
// whose bit would leave the register names no zone, so that try is skipped.
void relocate(TX_SENSOR_CONFIG& row_e, TX_SENSOR_CONFIG& col_e, unsigned char* map, int fw, int fh, int row) {
    const unsigned rv = row_e.val_32, cv = col_e.val_32;
    if (zone_usable(map, fw, fh, cv, row)) {
        TXLOG(TX_LOG_DEBUG, "IntZone not has deadpixel,need not to change IntCheckArae\n");
        return;
    }
    TXLOG(TX_LOG_DEBUG, "IntZone has deadpixel,need to change IntCheckArae\n");
    auto moved = [] { TXLOG(TX_LOG_DEBUG, "IntChangeZone not has deadpixel,need not to change IntCheckArae\n"); };
    auto again = [] { TXLOG(TX_LOG_DEBUG, "IntChangeZone has deadpixel,need to change IntCheckArae again\n"); };
    if (std::bit_width(rv) < 32 && zone_usable(map, fw, fh, cv, row + 1)) {
        row_e.val_32 = rv << 1;
        moved();
        return;
    }
    again();
    if ((rv >> 1) != 0 && zone_usable(map, fw, fh, cv, row - 1)) {
        row_e.val_32 = rv >> 1;
        moved();
        return;
    }
    again();
    if (zone_usable(map, fw, fh, cv >> 1, row)) {
        col_e.val_32 = cv >> 1;
        moved();
        return;
    }
    again();
    if (zone_usable(map, fw, fh, cv << 1, row)) {
        col_e.val_32 = cv << 1;
        moved();
        return;
    }
    TXLOG(TX_LOG_DEBUG, "IntChangeZone also has deadpixel,remain the oringe config\n");
}

}  // namespace

void fphal::set_dead_point_check(DeadPointCheck check) { g_dead_point_check = check; }

extern "C" int getIntRowCol(unsigned RowRegVal) { return RowRegVal == 0 ? -1 : std::bit_width(RowRegVal) - 1; }

extern "C" int getIntZoneCol(unsigned ColReg, unsigned ColRegVal, int* Col) {
    if (ColReg != kColReg) {
        TXLOG(TX_LOG_ERROR, "Error Column register!!!!!!!!\n");
        return -1;
    }
    const int bit = getIntRowCol(ColRegVal);
    if (bit < 0 || bit > 7) {
        TXLOG(TX_LOG_ERROR, "not available 0x%08x value 0x%08x\n", kColReg, ColRegVal);
        return -1;
    }
    // Bit 0 is the odd half of the first band, bit 1 its even half; from bit 2
    // on the even and the odd halves of each band alternate.
    int first;
    if (bit == 0) first = 1;
    else if (bit == 1) first = 0;
    else first = 16 * (bit / 2) + (bit % 2);
    int* out = Col ? Col : IntZoneCol;
    for (int k = 0; k < kZoneCols; ++k) out[k] = first + 2 * k;
    if (out != IntZoneCol) std::memcpy(IntZoneCol, out, sizeof IntZoneCol);
    return 0;
}

extern "C" int checkIntZone(unsigned char* frame_point, int frame_width, int frame_height, int row) {
    TXLOG(TX_LOG_DEBUG, "enter\n");
    if (row < 0) {
        TXLOG(TX_LOG_ERROR, "Oringe IntZone in the first Line,could not to change upward\n");
        return -1;
    }
    if (row > kLastRow) {
        TXLOG(TX_LOG_ERROR, "Oringe IntZone in the last Line,could not to change downward\n");
        return -1;
    }
    if (static_cast<long long>(frame_width) * frame_height < 1) return 0;
    // A zone beyond a small sensor's frame cannot be watched.
    if (!frame_point || row >= frame_height) return -1;
    for (int k = 0; k < kZoneCols; ++k) {
        const int c = IntZoneCol[k];
        if (c < 0 || c >= frame_width) return -1;
        if (frame_point[static_cast<std::size_t>(row) * static_cast<std::size_t>(frame_width) +
                        static_cast<std::size_t>(c)] == 0)
            return -1;
    }
    return 0;
}

extern "C" int fphw_pre_get_config(fphwopmode_t* mode) {
    UInt32 flag = 0;
    TXFP_GetIntDeadpixelCheckFlag(&flag);
    TXLOG(TX_LOG_DEBUG, "int_deadpixel_check_flag = %d\n", flag);
    if (flag == 0) {
        TXLOG(TX_LOG_ERROR, "this chip need not to check IntDeadpixelArea\n");
        return 0;
    }
    TXLOG(TX_LOG_DEBUG, "check_flag = %d\n", check_flag);
    if (check_flag != 0) {
        TXLOG(TX_LOG_ERROR, "fphw_pre_get_config has been done,no need to do again\n");
        return 0;
    }
    if (!mode) return -1;
    const int idx = fphal::load_mode_list(mode->hwmode);
    if (idx < 0) return -1;
    int len = 0;
    TX_SENSOR_CONFIG* list = fphal::mode_list(idx, &len);
    if (!list || len < 3) {
        TXLOG(TX_LOG_ERROR, "%s has fewer than three entries\n", mode->hwmode);
        return -1;
    }
    // Counted as run from here on: a capture that fails below resets the
    // sensor, and that bring-up must not start this check again.
    ++check_flag;
    TX_SENSOR_CONFIG& row_e = list[1];
    TX_SENSOR_CONFIG& col_e = list[2];
    TXLOG(TX_LOG_DEBUG, "before checkdeadpixel\n");
    TXLOG(TX_LOG_DEBUG, "RowReg 0x%08x,RowRegVal 0x%08x\n", row_e.addr_32, row_e.val_32);
    TXLOG(TX_LOG_DEBUG, "ColReg 0x%08x,ColRegVal 0x%08x\n", col_e.addr_32, col_e.val_32);
    UInt32 fw = 0, fh = 0;
    TXFP_GetFrameParam(&fw, &fh);
    TXLOG(TX_LOG_DEBUG, "frame_w=%d,frame_h=%d\n", fw, fh);
    auto* map = static_cast<unsigned char*>(fx_calloc(static_cast<std::size_t>(fw) * fh + 1, 1));
    const int row = map ? zone_row(row_e.addr_32, row_e.val_32) : -1;
    int rc = 0;
    if (row < 0) {
        TXLOG(TX_LOG_ERROR, "getIntZoneLine error,no need to check deadpixel\n");
    } else {
        const int count = dead_points(fw, fh, map);
        // The check leaves the sensor in a test mode.
        set_poll_mode();
        if (count < 0) {
            // Marks of a check that stopped half way say nothing about the zone.
            TXLOG(TX_LOG_ERROR, "deadpixel check failed (%d), IntZone stays as configured\n", count);
            rc = -1;
        } else {
            TXLOG(TX_LOG_DEBUG, "deadpixel_num = %d\n", count);
            if (count == 0) TXLOG(TX_LOG_DEBUG, "The chip not has deadpixel,need not to check IntArae\n");
            else relocate(row_e, col_e, map, static_cast<int>(fw), static_cast<int>(fh), row);
        }
    }
    fx_free(map);
    TXLOG(TX_LOG_DEBUG, "after checkdeadpixel\n");
    TXLOG(TX_LOG_DEBUG, "RowReg 0x%08x,RowRegVal 0x%08x\n", row_e.addr_32, row_e.val_32);
    TXLOG(TX_LOG_DEBUG, "ColReg 0x%08x,ColRegVal 0x%08x\n", col_e.addr_32, col_e.val_32);
    return rc;
}

extern "C" int check_pre_data_int_mode(void) {
    if (check_mode()) return 0;
    fphwopmode_t* mode = fphal::current_mode_name();
    std::memset(mode, 0, sizeof *mode);
    std::strncpy(mode->hwmode, "data_interrupt_mode", sizeof mode->hwmode - 1);
    return fphw_pre_get_config(mode);
}
