/* Moving the sensor's interrupt zone off dead pixels at the first bring-up. */
#ifndef TX_INTZONE_H
#define TX_INTZONE_H

#include "fx_export.h"
#include "tx_fphwopmode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The relocation for "data_interrupt_mode"; 0 while another process holds
 * the sensor. */
FX_API int check_pre_data_int_mode(void);
/* 0 when the zone was checked or nothing was to do, -1 when the mode's list
 * is missing or the dead-pixel check could not judge the sensor (a frame
 * not read or cut, no hardware, no buffer): the zone then stays as set. */
FX_API int fphw_pre_get_config(fphwopmode_t* mode);
/* Index of the highest set bit, or -1 for 0. */
FX_API int getIntRowCol(unsigned RowRegVal);
/* Fills the zone's eight columns from the column register's value. */
FX_API int getIntZoneCol(unsigned ColReg, unsigned ColRegVal, int* Col);
/* 0 when the zone at row is free of dead pixels in the judge map, else -1. */
FX_API int checkIntZone(unsigned char* frame_point, int frame_width, int frame_height, int row);

#ifdef __cplusplus
}
#endif
#endif
