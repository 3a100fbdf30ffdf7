// The logging macro every module uses: tag "TXCODE" and the common prefix
// with function name, line, pid and thread id. The level is tested before
// anything is formatted or the arguments are evaluated.
#pragma once
#include "alog.h"

#ifdef __cplusplus
extern "C" {
#endif
// Reads the level on first use; 1 when a message of prio would be written.
int txlog_enabled(int prio);
int txlog_pid(void);
int txlog_tid(void);
#ifdef __cplusplus
}
#endif

#define TXLOG_PREFIX "%-15s:%04d:pid=%d:ctid=%d => "

// Where a line must carry a fixed function name, pass it as fn.
#define TXLOG_FN(fn, prio, fmt, ...)                                                       \
    do {                                                                                   \
        if (txlog_enabled(prio))                                                           \
            tx_log_printf((prio), "TXCODE", TXLOG_PREFIX fmt, (fn), __LINE__, txlog_pid(), \
                          txlog_tid() __VA_OPT__(, ) __VA_ARGS__);                         \
    } while (0)

#define TXLOG(prio, fmt, ...) TXLOG_FN(__func__, prio, fmt __VA_OPT__(, ) __VA_ARGS__)
