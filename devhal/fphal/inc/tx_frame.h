/* Frame readout and the sensor's hardware AGC scans. */
#ifndef TX_FRAME_H
#define TX_FRAME_H

#include "fx_export.h"
#include "sysparamtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Scans (iSkipScan 0 or 2) or reads the frame the sensor holds, and copies
 * frameCount bytes to pBuffer; 0, or -1. Sizes beyond the configured frame
 * are refused. */
FX_API Int32 TXFP_HWFrameGet(UInt32 frameCount, UInt8* pBuffer, Int32 iWidth, Int32 iHeight, Int32 iAgcFlag,
                             Int32 iSkipScan);
/* Statistics scan: gray_read_bytes of block records into BlockGrayValue. */
FX_API Int32 TXFP_HGGetBlockGray(UInt32 gray_read_bytes, UInt32* BlockGrayValue, Int32 block_num, Int32 block_h,
                                 Int32 block_w);
/* Coverage scan: set bits of the two coverage maps. */
FX_API Int32 TXFP_HGGetCovCount(Int32* cov_count);

#ifdef __cplusplus
}
#endif
#endif
