/* Vocabulary of the task wrapper. */
#ifndef AOSTYPES_H
#define AOSTYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 to 100; higher is more urgent. Any value in the range is allowed. */
typedef enum ATASK_Priority {
    /* The values act as percentages of a scheduling policy's range: IDLE maps to its minimum and
       HIGHEST to its maximum. */
    IDLE = 0,
    LOWEST = 20,
    BELOW_NORMAL = 40,
    NORMAL = 60,
    ABOVE_NORMAL = 80,
    HIGHEST = 100
} TPriority_t;

/* Stored in a 2-bit field of the task record, so values must stay within 0..3. */
typedef enum { ATASK_SCHED_OTHER = 0, ATASK_SCHED_FIFO = 1, ATASK_SCHED_RR = 2 } ATASK_SCHED_Policy_t;

typedef enum {
    OSSTATUSSuccess = 0,
    OSSTATUSTimeout = 1,
    OSSTATUSIntr = 2,
    OSSTATUSBufffull = 3,
    OSSTATUS_Threshold = 4,
    OSSTATUSFailure = 255
} OSStatus_t;

enum { ATASK_CREATE_JOINABLE = 0, ATASK_CREATE_DETACHED = 1 };
enum { ATASK_SCOPE_PROCESS = 0, ATASK_SCOPE_SYSTEM = 1 };

typedef void* (*TEntry_t)(void*);
typedef void* TArgv_t;
/* Not const because the same type serves for the output buffer of the name getters. */
typedef char* TName_t;
typedef uint64_t TStackSize_t;
typedef uint32_t Ticks_t;
typedef void* Task_t;

#ifdef __cplusplus
}
#endif
#endif
