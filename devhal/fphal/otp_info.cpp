// OTP identification words, read under the configured bank and formatted as
// 24 hexadecimal digits.
#include "fphal_internal.h"
#include "fpparm.h"
#include "tx_hardware.h"
#include "txlog.h"

#include <cstdio>

using namespace fphal;

namespace {

// Builds a 24-digit identifier from six OTP registers. TXFP_OTPInfo takes the bank value and
// register addresses from the parameter file, selects the bank, reads the six words, joins their
// low halves in pairs and sets the bank back to 0. Bank writes and register reads get a second
// try; a failed bank transfer closes the device, so the second try reopens it first.
bool set_bank(UInt32 value) {
    return TXFP_HWRegisterSet(kBankReg, value) == 0 || TXFP_HWRegisterSet(kBankReg, value) == 0;
}

}  // namespace

extern "C" int TXFP_OTPInfo(char* otp_version) {
    if (!otp_version) return -1;
    UInt32 bank = 0;
    // TXFP_OTPRegister overwrites these in order and stops at the first missing key, so the
    // entries from there on keep these addresses.
    UInt32 otp_register[6] = {0xFF040008, 0xFF04000C, 0xFF040000, 0xFF040004, 0xFF040010, 0xFF040014};
    TXFP_OTPRegister(&bank, otp_register, 6);
    if (!set_bank(bank)) {
        TXLOG(TX_LOG_ERROR, "Set 0xa0 Fail!\n");
        return -1;
    }
    UInt32 reg_val[6] = {};
    for (int i = 0; i < 6; ++i) {
        if (txfp_HWRegisterGet(otp_register[i], &reg_val[i]) != 0 &&
            txfp_HWRegisterGet(otp_register[i], &reg_val[i]) != 0) {
            TXLOG(TX_LOG_ERROR, "Get otp_register%d Fail!\n", i);
            // Leave the bank at 0 so later chip-id reads are the main id.
            set_bank(0);
            return -1;
        }
    }
    TXLOG(TX_LOG_ERROR, "Get otp_register1: otp_register[1]=%08x, reg_val[1]=%08x\n", otp_register[1], reg_val[1]);
    // Moves the word down a byte when its low byte is empty but its upper half is not: 0x00123400
    // becomes 0x00001234, so the low half taken below is 1234.
    if ((reg_val[1] & 0xFF) == 0 && (reg_val[1] >> 16) != 0) reg_val[1] >>= 8;
    TXLOG(TX_LOG_ERROR, "Get otp_register1: otp_register[1]=%08x, reg_val[1]=%08x\n", otp_register[1], reg_val[1]);
    const UInt32 otp_reg_val = (reg_val[0] << 16) | (reg_val[1] & 0xFFFF);
    TXLOG(TX_LOG_DEBUG, "TXFP_OTPInfo otp_reg_val = %08x\n", otp_reg_val);
    const UInt32 otp_reg_val1 = (reg_val[2] << 16) | (reg_val[3] & 0xFFFF);
    TXLOG(TX_LOG_DEBUG, "TXFP_OTPInfo otp_reg_val1 = %08x\n", otp_reg_val1);
    const UInt32 otp_reg_val2 = (reg_val[4] << 16) | (reg_val[5] & 0xFFFF);
    TXLOG(TX_LOG_DEBUG, "TXFP_OTPInfo otp_reg_val2 = %08x\n", otp_reg_val2);
    std::snprintf(otp_version, 64, "%08x%08x%08x", otp_reg_val, otp_reg_val1, otp_reg_val2);
    TXLOG(TX_LOG_DEBUG, "TXFP_OTPInfo otp_version = %s\n", otp_version);
    if (!set_bank(0)) {
        TXLOG(TX_LOG_ERROR, "Set 0xa0 Fail!\n");
        return -1;
    }
    return 0;
}
