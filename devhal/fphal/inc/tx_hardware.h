/* The sensor device layer: register protocol over spidev with the page
 * register, register lists, bring-up and shut-down, reset, power, clock and
 * the driver's commands, and the link checks. */
#ifndef TX_HARDWARE_H
#define TX_HARDWARE_H

#include "fx_export.h"
#include "sysparamtypes.h"
#include "tx_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SPI reconfiguration request; -1 leaves a setting unchanged. Only Speed and
 * Mode have an effect. */
typedef struct spi_conf {
    int Chip_select;
    int Bits_per_word;
    int Pages;
    int Offset;
    int Speed;
    int High_time;
    int Low_time;
    int Reset_gpio;
    int Reset;
    int Mode;
    int Com_mod;
    int DMAWrite_enable;
    int ioctllength;
} spi_conf_t;

/* Register access: 0, or -1. While another process holds the sensor the
 * read gives 0 with the value 0 and the write 0, without I/O. */
FX_API int TXFP_HWRegisterGet(UInt32 addr, UInt32* pValue);
FX_API int TXFP_HWRegisterSet(UInt32 addr, UInt32 value);
/* The same protocol for the device layer's own use: no ownership check and no
 * re-open of a closed node. */
FX_API int txfp_HWRegisterGet(UInt32 addr, UInt32* pValue);
FX_API int txfp_HWRegisterSet(UInt32 addr, UInt32 value);
/* When the node opens: shut-down then bring-up, results ignored. */
FX_API void txfp_HWReset(void);

/* Register lists: ptransfer is one struct spi_ioc_transfer. */
FX_API void TXFP_ConfigInit(void* ptransfer, UInt32 wData, UInt8 sReg);
FX_API Int32 TXFP_HWConfigSet(int configlen, void* config);

FX_API int TXFP_HWInit(void);
FX_API int TXFP_HWDeinit(void);
FX_API int TXFP_HWReset(void);
FX_API int TXFP_SetNormalMode(void);
FX_API int TXFP_PowerOnInit(void);
FX_API int TXFP_PowerOffDeinit(void);

FX_API int TXFP_HWHandleOpen(void);
FX_API int TXFP_HWHandleClose(void);
FX_API int TXFP_IOReset(void);
FX_API int TXFP_IOShutdown(void);
FX_API int TXFP_IOClockOn(void);
FX_API int TXFP_IOClockOff(void);
FX_API int TXFP_PowerOn(void);
FX_API int TXFP_PowerOff(void);
FX_API int TXFP_HWEnableIRQ(int inEnabled);
FX_API int TXFP_InfoKenelFingerState(int fingerstate);
FX_API int TXFP_InfoKernelVKeyResult(int vkeyresult);
FX_API int TXFP_IOTLC(int fd, UInt32 cmd, void* ptr, int type);
FX_API int TXFP_SwitchModeConfigSpi(int handle, spi_conf_t* spi);
FX_API void init_config_spi(spi_conf_t* spi);
FX_API int TXFP_HWClockOn(unsigned source);
FX_API int TXFP_HWClockOff(unsigned source);
FX_API int TXFP_SetXmlPath(char* cfgPath, char* parmPath);
FX_API int TXFP_SetSkipTransferXml(int skip);

/* 0 when all currentTimes chip-id reads were good, else the reads left. */
FX_API int TXFP_CheckSPI(int currentTimes);
/* 1 when the chip no longer answers as at identification. */
FX_API int TXFP_IsChipDied(void);
/* The 24 hexadecimal digits of the OTP words into a 64-byte buffer. */
FX_API int TXFP_OTPInfo(char* otp_version);

#ifdef __cplusplus
}
#endif
#endif
