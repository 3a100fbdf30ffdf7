/* The frame pipeline: configuration for one sensor. */
#ifndef FX_FPSVCRXFRM_H
#define FX_FPSVCRXFRM_H

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Configures the pipeline for an in_org_w x in_org_h raw frame from the
 * chip's parameter file and writes the algorithm frame's height, width and
 * resolution. ipRxBuff, when not null, becomes the frame buffer (inRxBuffLen
 * bytes). 0, or -1 with the previous configuration left in force. */
FX_API int FPSVCRX_UpdateConfig(int in_org_h, int in_org_w, int* palg_frame_h, int* palg_frame_w, int* palg_frame_ppi,
                                int in_navi_enabled, char* ipRxBuff, int inRxBuffLen);

#ifdef __cplusplus
}
#endif

#endif
