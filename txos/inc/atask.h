/* Task wrapper over POSIX threads and the open wrapper. Tasks are detached;
 * the record behind a handle is never freed after a successful creation. */
#ifndef ATASK_H
#define ATASK_H

#include <pthread.h>

#include "aostypes.h"
#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    TEntry_t func;
    TArgv_t arg;
} ENTRYParms_t;

typedef struct {
    uint32_t detach : 1;
    uint32_t scope : 1;
    uint32_t policy : 2;
    uint32_t priority : 8;
    uint32_t reserve : 8;
} VTHREADFlag_t;

/* The name comes first: the handle read as a text is the task name. */
typedef struct vthread {
    char name[128];
    pthread_t id;
    union {
        uint32_t flags;
        VTHREADFlag_t bits;
    } u;
    ENTRYParms_t entry;
} vthread_t, *pvthread_t;

/* A detached thread running _entry(_argv); the handle, or NULL (also for a
 * NULL _entry). */
FX_API Task_t ATASK_CreateExt(TEntry_t _entry, TArgv_t _argv, TName_t _task_name, TPriority_t _priority,
                              TStackSize_t _stack_size, ATASK_SCHED_Policy_t _policy);
FX_API Task_t ATASK_Create(TEntry_t _entry, TArgv_t _argv, TName_t _task_name, TPriority_t _priority,
                           TStackSize_t _stack_size);
/* Always NULL: no registry of tasks is kept. */
FX_API Task_t ATASK_Current(void);
/* Logs only; a task cannot be stopped from outside. */
FX_API void ATASK_Destroy(Task_t t);
/* Moves the thread to round-robin at the new priority; returns the previous
 * priority (IDLE for a NULL handle, which changes nothing). */
FX_API TPriority_t ATASK_ChangePriority(Task_t t, TPriority_t new_priority);
/* Send SIGUSR2 / SIGUSR1 to the task's thread, but only when the process has
 * a handler installed for it (the default action would end the process). */
FX_API void ATASK_Suspend(Task_t t);
FX_API void ATASK_Resume(Task_t t);
FX_API void ATASK_Sleep(Ticks_t timeout);
/* Copy the task name into p_name (127 bytes needed). OSSTATUSFailure for a
 * NULL argument. */
FX_API OSStatus_t ATASK_GetThreadName(Task_t t, TName_t p_name);
FX_API OSStatus_t ATASK_GetTaskName(Task_t t, TName_t p_name);
FX_API OSStatus_t ATASK_GetHISRName(Task_t t, TName_t p_name);

/* open(FileName, aflag, amode), its result unchanged. */
FX_API int AOPEN_open(const char* FileName, int aflag, int amode);

#ifdef __cplusplus
}
#endif
#endif
