/* Mode ownership file: a process that takes the sensor over records its
 * operating mode and pid in "/mnt/tarnex/tmp/fphwmode.txt"; every process
 * leaves the sensor alone while another holds a non-zero mode. And the
 * kernel event listener that receives the driver's interrupt reports. */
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

/* Kernel event listener, one netlink socket per process. Waits for a kernel
 * uevent whose fingerprint event name equals one of the filter's tokens (up
 * to five, separated by single spaces; NULL stands for "IRQ"). in_timeout in
 * ms: above 0 a receive time-out (set when this call creates the socket), 0
 * no waiting, below 0 blocks. The 1-based position of the matching token, 0
 * at end of data, -1 on a receive error, a time-out, nothing waiting or no
 * socket. */
FX_API int tx_uevent_handle(const char* filter, int in_timeout);
/* Blocks until the driver reports an interrupt: 1 "IRQ", 2 "IRQ_FORGED",
 * else as tx_uevent_handle. */
FX_API int TXFP_DetectFingerPress(void);

#ifdef __cplusplus
}
#endif
#endif
