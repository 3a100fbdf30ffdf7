/* Factory tests run by the production-line host, one at a time: each entry
 * point returns 0 for a pass or the negative code of the failure. */
#ifndef FACTORYTEST_H
#define FACTORYTEST_H

#include "fx_export.h"
#include "sysparamtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the test bodies. */
enum {
    FACTORY_PASS = 0,
    FACTORY_NO_SENSOR = -1,
    FACTORY_SPI_FAIL = -2,
    FACTORY_NO_FINGER = -3,
    FACTORY_DEADPIXEL_FAIL = -4,
    FACTORY_BUBBLE_FAIL = -5,
    FACTORY_RESET_FAIL = -6,
    FACTORY_INTERRUPT_FAIL = -7,
    FACTORY_NOT_RECOGNISED = -8,
    FACTORY_ENROL_INCOMPLETE = -9,
    FACTORY_NO_RESOURCE = -10
};

/* The interrupt-binarisation thresholds of the config file. */
typedef struct interrupt {
    int unpress_min;
    int unpress_max;
    int press_min;
    int press_max;
    int threshold_min;
    int threshold_max;
} interrupt_t;

FX_API extern interrupt_t interrupt;

FX_API int factory_init(void);
FX_API int factory_deinit(void);
FX_API int spi_test(void);
FX_API int spi_test2(int totaltimes);
FX_API int reset_test(void);
FX_API int interrupt_test(void);
FX_API int interrupt_binary_test(void);

/* Test bodies: 0 pass, -1 no sensor, -2 SPI link broken / -6 registers not
 * restored. */
FX_API int checkSPI(UInt32* chip_id, int maxTimes);
FX_API int checkReset(void);
/* Interrupt line: 0 pass, -1 no sensor, -7 wrong behaviour, -10 no catcher. */
FX_API int checkInterrupt(void);
FX_API int checkInterruptBinary(void);

FX_API int FACTORY_HWInits(void);
FX_API int FACTORY_HwDeinits(void);
FX_API int FACTORY_HWRegisterGet(UInt32 addr, UInt32* pValue);
FX_API int FACTORY_HWRegisterSet(UInt32 addr, UInt32 Value);
FX_API void FACTORY_GetFrameParam(int* Frame_w, int* Frame_h);
FX_API void FACTORY_GetInterruptBinaryThreshold(interrupt_t* interrupt);

FX_API int resetFp(void);
FX_API int shutdownFp(void);
FX_API int setFpNormal(void);
FX_API int setFpInt(void);
FX_API int setFpStop(void);

#ifdef __cplusplus
}
#endif
#endif
