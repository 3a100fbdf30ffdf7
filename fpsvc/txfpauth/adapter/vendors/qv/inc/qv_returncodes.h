/* Public result codes of the algorithm library and the conversion from the
 * internal codes of its lower layers. */
#ifndef QV_RETURNCODES_H
#define QV_RETURNCODES_H

#include <stdint.h>

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum qv_rc_e {
    QV_RC_OK = 0,
    QV_RC_NOT_SUPPORTED = 1,
    QV_RC_INVALID_PARAMETER = 2,
    QV_RC_WRONG_DATA_FORMAT = 3,
    QV_RC_WRONG_BUFFER_SIZE = 4,
    QV_RC_NOT_INITIALIZED = 5,
    QV_RC_NOT_FOUND = 6,
    QV_RC_CANCELLED = 7,
    QV_RC_TIMED_OUT = 8,
    QV_RC_MEMORY_ALLOCATION_FAILED = 9,
    QV_RC_FILE_OPEN_FAILED = 10,
    QV_RC_FILE_READ_FAILED = 11,
    QV_RC_FILE_WRITE_FAILED = 12,
    QV_RC_READER_NOT_AVAILABLE = 13,
    QV_RC_READER_BUSY = 14,
    QV_RC_ENROLLMENT_VERIFICATION_FAILED = 15,
    QV_RC_FINGER_BLOCKED = 16,
    QV_RC_FATAL = 17,
    QV_RC_SENSOR_NOT_SUPPORTED = 18,
    QV_RC_CAPACITY = 19,
    QV_RC_NO_ALGORITHM = 20
} qv_rc_t;

/* Internal (qvi) codes of the lower layers. */
#define QVI_OK 0u
#define QVI_NOT_FOUND 3u
#define QVI_MALFORMED 4u
#define QVI_MALFORMED_ELEMENT 5u
#define QVI_NO_MEMORY 9u
#define QVI_NOT_SUPPORTED 13u
#define QVI_INVALID_PARAMETER 14u
#define QVI_TOO_FEW_MINUTIAE 24u
#define QVI_WORK_BUFFER_TOO_SMALL 25u
#define QVI_STORE_TOO_SMALL 26u
#define QVI_STORE_WRITE_FAILED 27u
#define QVI_STORE_CORRUPT 28u

FX_API qv_rc_t qv_rc_convert_from_qvi(uint32_t code);

/* Checks the first n (at most 7) of a group of fresh allocations; when one
 * is NULL frees every non-NULL pointer of all seven and returns 9. */
FX_API uint32_t lib_memory_check(void* p1, void* p2, void* p3, void* p4, void* p5, void* p6, void* p7, uint8_t n);

#ifdef __cplusplus
}
#endif
#endif
