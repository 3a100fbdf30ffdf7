/* Parameter-directory selection by chip identifier and the hardware settings
 * records loaded from the selected chip's parameter and config files. */
#ifndef FPPARM_H
#define FPPARM_H

#include <mxml.h>

#include "fx_export.h"
#include "sysparamtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct spi_config {
    int spiPages;
    int spiOffset;
    unsigned int spiSpeed;
    int spiReset_gpio;
    int spiReset;
    int spiMode;
    int spiSingleWrite_TZ_Enbale;
    int spiSingleWrite_Enbale;
    int iotrllength;
} spi_config_t;

/* The hardware settings record, 47 fields of 32 bits. */
typedef struct tarnex_config {
    int api_sysparm_on;
    int api_fp_shreshold;
    int api_frame_h;
    int api_frame_w;
    int api_multi_user_enable;
    int api_multi_procs_enable;
    int hw_sysparm_on;
    int test_sysparm_on;
    int test_stress;
    int grayrevert_on;
    int frameaverage_on;
    int navi_ds_on;
    spi_config_t spi_config;
    int uevt_sysparm_on;
    int uevt_timeout;
    int int_mode_on;
    unsigned int RegAddrClearTest_R;
    unsigned int RegAddrClearTest_W;
    unsigned int RegAddrCheckIntMode;
    unsigned int StartFrmReg;
    unsigned int StartFrmValue;
    int readbf_delay_large;
    int readbf_delay_small;
    int readbf_delay_nav;
    int normal_mode_delay;
    int skip_normal_after_int;
    int enroll_max;
    int capture_max;
    int enroll_min_coverage_score;
    int update_max;
    int security;
    int enroll_coverage_threshold;
    int enroll_quality_threshold;
    int update_exc;
    int check_finger;
    unsigned int IdleConsumptionOn;
    unsigned int IdleConsumptionReg;
    unsigned int IdleConsumptionValue1;
    unsigned int IdleConsumptionValue2;
} tarnex_config;

/* The ten dead-pixel parameters of the config file. */
typedef struct deadpixel {
    int g_fingerdetectThreshold;
    int g_deadpointhardThershold;
    int g_deadpointnormalThreashold;
    int g_scut;
    int g_detev_ww;
    int g_detev_hh;
    int g_deteline_h;
    int g_deteline_w;
    unsigned int g_deadpointmax;
    unsigned int g_badlinemax;
} deadpixel_t;

/* Main chip id of the last successful identification at bring-up. */
FX_API extern UInt32 g_Init_ChipID;

/* Chip identification and directory choice: 0 when a directory is selected. */
FX_API int TXFP_HWSysParamLoad(void);
/* Chip-id string ("%08x_%08x_%08x") into a 32-byte buffer: 1, or 0 when the
 * main id cannot be read. */
FX_API UInt32 TXFP_HWGetChipID(char* g_ChipID);
/* Steps of the identification: reset, SPI at 1 MHz in mode g_mode on fd, then
 * the chip-id string into oId (32 bytes): 1, or 0 when the main id cannot be
 * read. */
FX_API UInt32 SwitchModeReadID(int fd, int g_mode, char* oId);
/* The auxiliary id (0xFC under bank 1 of 0xA0, the bank set back to 0): 0, or
 * -1 with *regValue 0. */
FX_API int AuxChipRegisterRead(UInt32* regValue);
/* Directory search for a chip-id string: 0 on a match or when one is
 * already selected, else -1. */
FX_API int TXFP_LoadSysParam(char* chip_id);
/* Masks the chip-id string in place with the mask of FileName, or of tree
 * when FileName is NULL (the tree is given up). 0, or -1 out of memory. */
FX_API int TXFP_TXMaskChipId(char* FileName, mxml_node_t* tree, char* g_ChipID);
FX_API UInt32 TXFP_SysParam_VirID(UInt32 mainReg, UInt32 auxReg);
FX_API const char* TXFP_GetFPParmChipDirName(void);
/* "PARM" or "CFG": the selected chip's file, NULL before selection. */
FX_API const char* TXFP_GetFPParmFile(char* option);

FX_API void TXFP_HW_SysParam(tarnex_config* cfg);
FX_API int TXFP_DeadPix_InitParam(deadpixel_t* deadpixel);
FX_API void TXFP_GetFrameParam(UInt32* width, UInt32* height);
FX_API void TXFP_GetIntDeadpixelCheckFlag(UInt32* flag);
FX_API int TXFP_OTPRegister(UInt32* otp_a0_val, UInt32* otp_register, int n);

#ifdef __cplusplus
}
#endif
#endif
