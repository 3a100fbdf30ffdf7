// Task wrapper: portable task description onto POSIX threads. The record
// behind a handle is never freed after a successful creation (the host keeps
// the handle; the detached thread's exit does not end it).
#include "atask.h"

#include "fx_alloc.h"
#include "txlog.h"
#include "txplat_internal.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>

namespace {

constexpr unsigned kNameCopy = 127;  // bytes copied; byte 126 is then cleared

// The policy field has two bits, so it can also hold 3, which falls to SCHED_OTHER like 0.
int posix_policy(unsigned policy) {
    switch (policy) {
        case ATASK_SCHED_FIFO: return SCHED_FIFO;
        case ATASK_SCHED_RR: return SCHED_RR;
        default: return SCHED_OTHER;
    }
}

// Maps 0..100 linearly onto the policy's own range, multiplying before dividing to keep precision.
// With a range of 1..99, priority 60 gives 98 * 60 / 100 + 1 = 59; where minimum and maximum are
// equal, every priority gives that value.
int scale_priority(int policy, unsigned priority) {
    int max = sched_get_priority_max(policy);
    int min = sched_get_priority_min(policy);
    return ((max - min) * static_cast<int>(priority)) / 100 + min;
}

// parm points into the task record itself, not to a copy, so the record must still exist when the
// thread starts.
void* THREADEntry(void* parm) {
    auto* e = static_cast<ENTRYParms_t*>(parm);
    return e->func(e->arg);
}

void copy_name(char* dst, const char* src) {
    // strncpy fills the rest of the 127 bytes with zeros, so dst needs that much room even for a
    // short name. At most 126 characters survive.
    std::strncpy(dst, src, kNameCopy);
    dst[kNameCopy - 1] = '\0';
}

// Sends sig only when the process handles it: without a handler the default
// action of SIGUSR1/SIGUSR2 would end the whole host.
void signal_if_handled(Task_t t, int sig) {
    if (!t) return;
    // A null new action makes sigaction only report the current one.
    struct sigaction sa {};
    if (sigaction(sig, nullptr, &sa) != 0) return;
    // SA_SIGINFO tells which of the two handler members is in use, so only that one is tested.
    bool handled = (sa.sa_flags & SA_SIGINFO) ? sa.sa_sigaction != nullptr
                                              : (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN);
    if (!handled) {
        TXLOG(TX_LOG_ERROR, "no handler for signal %d, not sent\n", sig);
        return;
    }
    // The handler belongs to the whole process; pthread_kill only chooses the thread that runs it.
    // What suspending or resuming means is therefore up to the handler.
    pthread_kill(static_cast<pvthread_t>(t)->id, sig);
}

OSStatus_t get_name(Task_t t, TName_t p_name) {
    if (!t || !p_name) return OSSTATUSFailure;
    TXLOG(TX_LOG_VERBOSE, "enter...\n");
    copy_name(p_name, static_cast<pvthread_t>(t)->name);
    TXLOG(TX_LOG_VERBOSE, "leave...\n");
    return OSSTATUSSuccess;
}

}  // namespace

// Fills a record, turns the request into thread attributes and starts the thread. A failed
// attribute step is logged and passed over, except for the stack size, which ends the call because
// the task may depend on it.
extern "C" Task_t ATASK_CreateExt(TEntry_t _entry, TArgv_t _argv, TName_t _task_name, TPriority_t _priority,
                                  TStackSize_t _stack_size, ATASK_SCHED_Policy_t _policy) {
    TXLOG(TX_LOG_VERBOSE, "enter...\n");
    if (!_entry) {
        TXLOG(TX_LOG_ERROR, "no entry function\n");
        return nullptr;
    }
    auto* rec = static_cast<pvthread_t>(fx_calloc(1, sizeof(vthread_t)));
    if (!rec) return nullptr;
    rec->u.bits.detach = ATASK_CREATE_DETACHED;
    rec->u.bits.scope = ATASK_SCOPE_SYSTEM;
    // The masks match the 2-bit and 8-bit widths of the fields.
    rec->u.bits.policy = static_cast<unsigned>(_policy) & 3u;
    rec->u.bits.priority = static_cast<unsigned>(_priority) & 255u;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int res = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (res != 0) TXLOG(TX_LOG_ERROR, "pthread_attr_setdetachstate() nRes:[%d]\n", res);

    int policy = posix_policy(rec->u.bits.policy);
    res = pthread_attr_setschedpolicy(&attr, policy);
    if (res != 0) TXLOG(TX_LOG_ERROR, "pthread_attr_setschedpolicy() nRes:[%d]\n", res);
    // Without this the policy and priority on the attributes are ignored.
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);

    // Must come before scaling: on a range of 1..99 a priority of 200 would become 197. Values of
    // 101..255 turn into NORMAL instead.
    if (rec->u.bits.priority > 100) rec->u.bits.priority = NORMAL;

    size_t def_stack = 0;
    pthread_attr_getstacksize(&attr, &def_stack);
    // The request can only enlarge the stack; zero or anything up to the default keeps the
    // default.
    if (_stack_size > def_stack) {
        res = pthread_attr_setstacksize(&attr, static_cast<size_t>(_stack_size));
        if (res != 0) {
            TXLOG(TX_LOG_ERROR, "pthread_attr_setstaticsize() nRes:[%d]\n", res);
            pthread_attr_destroy(&attr);
            fx_free(rec);
            TXLOG(TX_LOG_VERBOSE, "leave...\n");
            return nullptr;
        }
    }

    struct sched_param sp {};
    pthread_attr_getschedparam(&attr, &sp);
    sp.sched_priority = scale_priority(policy, rec->u.bits.priority);
    res = pthread_attr_setschedparam(&attr, &sp);
    if (res != 0) TXLOG(TX_LOG_ERROR, "pthread_attr_setschedparam() nRes:[%d]\n", res);

    if (_task_name) copy_name(rec->name, _task_name);
    else rec->name[0] = '\0';
    // Entry and argument are stored before pthread_create because the new thread may read them at
    // once.
    rec->entry.func = _entry;
    rec->entry.arg = _argv;

    pthread_t id;
    res = pthread_create(&id, &attr, THREADEntry, &rec->entry);
    pthread_attr_destroy(&attr);
    if (res != 0) {
        TXLOG(TX_LOG_ERROR, "first try pthread_create() failure nRes:[%d]\n", res);
        // Real-time policies commonly need a privilege, and creation fails without it. The second
        // try uses default attributes, so the task can still run, though without the requested
        // policy, priority and stack size.
        res = pthread_create(&id, nullptr, THREADEntry, &rec->entry);
        if (res != 0) {
            TXLOG(TX_LOG_ERROR, "final try fpthread_create() failur nRes:[%d]\n", res);
            // No thread was started, so nothing else uses the record and it can be freed.
            fx_free(rec);
            TXLOG(TX_LOG_VERBOSE, "leave...\n");
            return nullptr;
        }
    }
    rec->id = id;
    TXLOG(TX_LOG_VERBOSE, "leave...\n");
    return rec;
}

extern "C" Task_t ATASK_Create(TEntry_t _entry, TArgv_t _argv, TName_t _task_name, TPriority_t _priority,
                               TStackSize_t _stack_size) {
    return ATASK_CreateExt(_entry, _argv, _task_name, _priority, _stack_size, ATASK_SCHED_OTHER);
}

extern "C" Task_t ATASK_Current(void) { return nullptr; }

// Neither the thread nor its record is touched, so the handle still works with the other calls.
extern "C" void ATASK_Destroy(Task_t t) {
    TXLOG(TX_LOG_VERBOSE, "enter...\n");
    TXLOG(TX_LOG_VERBOSE, "ATASK_Destroy: ID\t= %d\n", t ? static_cast<int>(static_cast<pvthread_t>(t)->id) : -1);
}

extern "C" TPriority_t ATASK_ChangePriority(Task_t t, TPriority_t new_priority) {
    TXLOG(TX_LOG_VERBOSE, "enter...\n");
    if (!t) {
        TXLOG(TX_LOG_ERROR, "null task handle\n");
        return IDLE;
    }
    auto* rec = static_cast<pvthread_t>(t);
    // The previous priority comes from the record, not from the system scheduler, so it is on the
    // 0..100 scale of the wrapper rather than the policy's.
    auto prev = static_cast<TPriority_t>(rec->u.bits.priority);
    rec->u.bits.priority = static_cast<unsigned>(new_priority) & 255u;
    struct sched_param sp {};
    int cur_policy = 0;
    pthread_getschedparam(rec->id, &cur_policy, &sp);
    // Scaled on the round-robin range because that policy is set next, whatever the task was
    // created with.
    sp.sched_priority = scale_priority(SCHED_RR, rec->u.bits.priority);
    pthread_setschedparam(rec->id, SCHED_RR, &sp);
    TXLOG(TX_LOG_VERBOSE, "leave...\n");
    return prev;
}

extern "C" void ATASK_Suspend(Task_t t) { signal_if_handled(t, SIGUSR2); }
extern "C" void ATASK_Resume(Task_t t) { signal_if_handled(t, SIGUSR1); }

// A tick is passed on as 1000 units, so 250 ticks become 250000. The product is 32-bit: 4294967 is
// the largest timeout that fits.
extern "C" void ATASK_Sleep(Ticks_t timeout) { txplat_usleep(static_cast<uint32_t>(timeout * 1000u)); }

extern "C" OSStatus_t ATASK_GetThreadName(Task_t t, TName_t p_name) { return get_name(t, p_name); }
extern "C" OSStatus_t ATASK_GetTaskName(Task_t t, TName_t p_name) { return get_name(t, p_name); }
extern "C" OSStatus_t ATASK_GetHISRName(Task_t t, TName_t p_name) { return get_name(t, p_name); }

// The mode matters to open only when the flags can create a file.
extern "C" int AOPEN_open(const char* FileName, int aflag, int amode) { return ::open(FileName, aflag, amode); }
