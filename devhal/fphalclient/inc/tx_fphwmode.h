/* Mode ownership file: a process that takes the sensor over records its
 * operating mode and pid in "/mnt/tarnex/tmp/fphwmode.txt"; every process
 * leaves the sensor alone while another holds a non-zero mode. */
#ifndef TX_FPHWMODE_H
#define TX_FPHWMODE_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The 8 bytes at offset 0 of the file, native byte order. */
typedef struct {
    int32_t mode;
    int32_t pid;
} tmpFileStamp_t;

/* Writes {inmode, own pid}; 0, or -1 when the file cannot be opened or
 * created, positioned or written. */
FX_API int FPHWMODE_SetMode(int inmode);
/* 0 with the record's values, or -1 with *outmode = 0 and *outpid = -1 when
 * there is no valid record. Either pointer may be NULL. */
FX_API int FPHWMODE_GetMode(int* outmode, int* outpid);

#ifdef __cplusplus
}
#endif
#endif
