/* The one log sink of the device layer, tests and frame pipeline. The level
 * is read once, on the first message, from "tx_log/log_lvl" of the log
 * configuration; a message passes when its priority is at least the level,
 * goes to the Android log and is copied to standard output. */
#ifndef ALOG_H
#define ALOG_H

#include <mxml.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TX_LOG_SILENT = 0,
    TX_LOG_UNKNOWN = 1,
    TX_LOG_DEFAULT = 2,
    TX_LOG_VERBOSE = 3,
    TX_LOG_DEBUG = 4,
    TX_LOG_INFO = 5,
    TX_LOG_WARN = 6,
    TX_LOG_ERROR = 7,
    TX_LOG_FATAL = 8,
    TX_LOG_MAX = 9
} tx_LogPriority;

/* Always 0. The text is cut at 1,023 characters. */
FX_API int tx_log_printf(int prio, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
/* Built-in log configuration; this build has none (NULL). */
FX_API mxml_node_t* ALOF_GetBuiltinTree(void);

#ifdef __cplusplus
}
#endif
#endif
