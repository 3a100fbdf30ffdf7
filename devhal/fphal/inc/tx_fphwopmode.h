/* Operating modes: each is a list of register writes from the chip's
 * parameter file, sent as one batch. */
#ifndef TX_FPHWOPMODE_H
#define TX_FPHWOPMODE_H

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fphwopmode {
    char hwmode[33];
} fphwopmode_t;

/* 0 when the mode's register list was sent, else -1. */
FX_API int fphw_set_mode(fphwopmode_t* mode);

FX_API int set_data_int_mode(void);
FX_API int set_vkey_int_mode(void);
FX_API int set_poll_mode(void);
FX_API int set_stop_mode(void);
FX_API int set_start_frm_mode(void);
FX_API int set_partial_read_mode(void);
FX_API int set_full_read_mode(void);
FX_API int set_finger_detect_mode(void);
FX_API int set_nav_read_mode(void);
FX_API int set_test_int_mode1(void);
FX_API int set_test_int_mode2(void);
FX_API int set_hg_nav_read_mode(void);
FX_API int set_ds_nav_read_mode(void);
FX_API int set_leave_int_mode(void);
FX_API int set_test_snr_mode(void);
FX_API int set_test_deadpix_mode1(void);
FX_API int set_test_deadpix_mode2(void);
FX_API int set_test_deadpix_mode3(void);
FX_API int set_hg_coverage_mode(void);
FX_API int set_low_agc_int_mode1(void);
FX_API int set_low_agc_int_mode2(void);

/* Writes inpvals[0] to every register of "fine_tune_adc_regs". */
FX_API int set_rxadc_values(unsigned int* inpvals, int inlen);
/* 0 when the check is off or passes, -1 on an ESD event. */
FX_API int check_esd_irq(void);

#ifdef __cplusplus
}
#endif
#endif
