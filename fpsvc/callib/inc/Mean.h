/* Background learning and compensation: a per-pixel estimate of the sensor's
 * fixed pattern, learned from full frames and subtracted from later ones.
 * The learner works on base_width x base_height frames (settings B6, B7),
 * 8-bit grey, row-major. Gain levels are indexes 0..29 into the learner's
 * gain table (settings A43..A72). One learner per process. */
#ifndef FX_CALLIB_MEAN_H
#define FX_CALLIB_MEAN_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Configures the learner from param[0..11] (B0..B11) and Coeff[43..72] (the
 * gain table) and, when it is switched on, clears it. 0 or -1. */
FX_API int SetMeanParam(int* param, int* Coeff);
/* Frees the learned state. */
FX_API void MeanDeinit(void);
/* The fixed gain table that qtx_gain_level searches for a type other than 0. */
FX_API extern const uint32_t gain_table_75[30];
/* Gain level whose code matches the two gain register values; -1 when none.
 * type 0 searches the configured table, any other type the fixed one. */
FX_API int qtx_gain_level(unsigned int iGain20, unsigned int iGain2C, int type);
/* Learns one frame taken at gain_level. 0; -1 bad state; -2 when COUNT_MAX is
 * below 11 or a sum has left its safe range. */
FX_API int DataAdd(unsigned char* buf, int gain_level);
/* Subtracts the background from buf in place; maskzone is the coverage mask
 * (255 = no finger). 0, or -1 on a bad state or while too few frames are in. */
FX_API int DataDeal(unsigned char* buf, unsigned char* maskzone, int gain_level);
/* Flatness of a young background: *enable_flag = blocks that stray too far,
 * -1 while too few frames are in. 0 or -1. */
FX_API int Refejudge(int gain_level, int* enable_flag);
/* Sums in grey levels and the counts; only at the reference gain. 0 or -1. */
FX_API int DataOut(int* buf_sum, unsigned char* countbuf, int gain_level);
/* The background as an 8-bit image at gain_level (128 = no offset), and the
 * counts. 0 or -1. */
FX_API int DataRefe(unsigned char* buf, unsigned char* countbuf, int gain_level);
/* Seeds the learner from a background image and a count map, with gain_level
 * as the reference gain. 0 or -1. */
FX_API int DataInit(unsigned char* buf, unsigned char* countbuf, int gain_level);

#ifdef __cplusplus
}
#endif

#endif
