/*
 * Runs real threads through the task layer and has each one report the policy, priority, detach
 * state and stack size it actually got. A pair of promises drives most tests: the task delivers
 * its report, then waits until the test releases it, so that the test can inspect, signal or
 * reschedule a live thread. The handle returned by creation is a heap record that the test frees.
 * Real-time cases are skipped where the system forbids them, and the sleep and open wrappers are
 * checked at the end.
 */
#include "atask.h"

#include "fx_alloc.h"
#include "fxtest.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What a task saw of itself.
struct Seen {
    // -1 marks a field that was not reported.
    int policy = -1;
    int priority = -1;
    int detach = -1;
    std::size_t stack = 0;
};

struct Probe {
    std::promise<Seen> seen;
    std::promise<void> release;  // the task waits on this before it ends
    // The initializer uses release, so this member has to be declared after it.
    std::shared_future<void> go{release.get_future().share()};
};

void* probe_entry(void* arg) {
    auto* p = static_cast<Probe*>(arg);
    Seen s;
    sched_param sp{};
    pthread_getschedparam(pthread_self(), &s.policy, &sp);
    s.priority = sp.sched_priority;
    pthread_attr_t a;
    // This reads the attributes of the running thread, not the ones requested for it, so it shows
    // what creation really applied.
    pthread_getattr_np(pthread_self(), &a);
    pthread_attr_getdetachstate(&a, &s.detach);
    pthread_attr_getstacksize(&a, &s.stack);
    pthread_attr_destroy(&a);
    // The probe lives on the test's stack: keep the release state alive.
    std::shared_future<void> go = p->go;
    p->seen.set_value(s);
    // Waiting here keeps the thread alive while the test works with its id.
    go.wait();
    return nullptr;
}

// Runs a task to the point where it reports itself.
Seen run_probe(TPriority_t prio, TStackSize_t stack, ATASK_SCHED_Policy_t policy, Task_t* handle = nullptr) {
    Probe p;
    auto f = p.seen.get_future();
    Task_t t = ATASK_CreateExt(probe_entry, &p, const_cast<char*>("probe"), prio, stack, policy);
    EXPECT_NE(nullptr, t);
    if (!t) return {};
    // Blocks until the task has reported, so the record may be freed afterwards.
    Seen s = f.get();
    // The thread no longer reads the record once its body runs; the holder
    // of the handle frees it.
    if (handle) *handle = t;
    else std::free(t);
    p.release.set_value();
    return s;
}

// Permission is found by trying: a thread at the lowest FIFO priority is created and joined.
bool realtime_allowed() {
    sched_param sp{};
    sp.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_attr_t a;
    pthread_attr_init(&a);
    // Without explicit scheduling the new thread would inherit the policy of its creator, and the
    // attempt would prove nothing.
    pthread_attr_setinheritsched(&a, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&a, SCHED_FIFO);
    pthread_attr_setschedparam(&a, &sp);
    pthread_t id;
    int rc = pthread_create(
        &id, &a, [](void*) -> void* { return nullptr; }, nullptr);
    pthread_attr_destroy(&a);
    if (rc == 0) pthread_join(id, nullptr);
    return rc == 0;
}

struct PrioCase {
    ATASK_SCHED_Policy_t policy;
    int priority;
    // The expected values are those the system reports, not those of the portable scale.
    int expect_policy;
    int expect_sched_priority;
};

}  // namespace

TEST(Task, SchedulingFromThePortableDescription) {
    if (!realtime_allowed()) GTEST_SKIP() << "real-time scheduling is not permitted here";
    // Percentages are scaled into the system's own range with integer division. With a range of 1
    // to 99, priority 40 gives 98 * 40 / 100 + 1 = 40. A value of 300 is first cut to 300 - 256 =
    // 44.
    const int fmin = sched_get_priority_min(SCHED_FIFO), fmax = sched_get_priority_max(SCHED_FIFO);
    const int rmin = sched_get_priority_min(SCHED_RR), rmax = sched_get_priority_max(SCHED_RR);
    const PrioCase cases[] = {
        {ATASK_SCHED_FIFO, 100, SCHED_FIFO, fmax},
        {ATASK_SCHED_FIFO, 0, SCHED_FIFO, fmin},
        {ATASK_SCHED_FIFO, 40, SCHED_FIFO, ((fmax - fmin) * 40) / 100 + fmin},
        {ATASK_SCHED_FIFO, 101, SCHED_FIFO, ((fmax - fmin) * 60) / 100 + fmin},  // out of range: NORMAL
        {ATASK_SCHED_FIFO, 300, SCHED_FIFO, ((fmax - fmin) * 44) / 100 + fmin},  // 8 bits kept: 44
        {ATASK_SCHED_RR, 80, SCHED_RR, ((rmax - rmin) * 80) / 100 + rmin},
        {ATASK_SCHED_OTHER, 100, SCHED_OTHER, 0},
        {static_cast<ATASK_SCHED_Policy_t>(3), 50, SCHED_OTHER, 0},
    };
    for (const auto& c : cases) {
        Seen s = run_probe(static_cast<TPriority_t>(c.priority), 0, c.policy);
        EXPECT_EQ(c.expect_policy, s.policy) << "policy " << c.policy << " priority " << c.priority;
        EXPECT_EQ(c.expect_sched_priority, s.priority) << "policy " << c.policy << " priority " << c.priority;
        EXPECT_EQ(PTHREAD_CREATE_DETACHED, s.detach);
    }
}

TEST(Task, StackSizeOnlyGrows) {
    pthread_attr_t a;
    pthread_attr_init(&a);
    std::size_t def = 0;
    pthread_attr_getstacksize(&a, &def);
    pthread_attr_destroy(&a);
    // 2048 is below the default stack size, so the default stays; only a larger request takes
    // effect.
    EXPECT_EQ(def, run_probe(BELOW_NORMAL, 2048, ATASK_SCHED_OTHER).stack);
    EXPECT_EQ(2 * def, run_probe(BELOW_NORMAL, 2 * def, ATASK_SCHED_OTHER).stack);
}

TEST(Task, RefusedRealTimeFallsBackToDefaultAttributes) {
    // Giving up privileges cannot be undone, so it happens in a child process. The child reports
    // through a distinct exit code for each failed step, and _exit keeps it from running the test
    // program's exit handlers.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An unprivileged process may not ask for FIFO scheduling.
        if (getuid() == 0 && setuid(65534) != 0) _exit(10);
        Probe p;
        auto f = p.seen.get_future();
        Task_t t = ATASK_CreateExt(probe_entry, &p, const_cast<char*>("uevent_catcher_entry"), BELOW_NORMAL, 2048,
                                   ATASK_SCHED_FIFO);
        if (!t) _exit(11);
        Seen s = f.get();
        p.release.set_value();
        if (s.policy != SCHED_OTHER) _exit(12);
        // The accepted cases run detached. A joinable thread shows that creation was repeated with
        // default attributes.
        if (s.detach != PTHREAD_CREATE_JOINABLE) _exit(13);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(Task, ChangePriorityMovesToRoundRobin) {
    if (!realtime_allowed()) GTEST_SKIP() << "real-time scheduling is not permitted here";
    Probe p;
    auto f = p.seen.get_future();
    Task_t t = ATASK_CreateExt(probe_entry, &p, nullptr, BELOW_NORMAL, 0, ATASK_SCHED_FIFO);
    ASSERT_NE(nullptr, t);
    f.get();
    // The return value is the previous priority; the second call below gets ABOVE_NORMAL back,
    // which proves that the first one was recorded.
    EXPECT_EQ(BELOW_NORMAL, ATASK_ChangePriority(t, ABOVE_NORMAL));
    int policy = -1;
    sched_param sp{};
    pthread_getschedparam(static_cast<pvthread_t>(t)->id, &policy, &sp);
    EXPECT_EQ(SCHED_RR, policy);
    const int rmin = sched_get_priority_min(SCHED_RR), rmax = sched_get_priority_max(SCHED_RR);
    EXPECT_EQ(((rmax - rmin) * 80) / 100 + rmin, sp.sched_priority);
    // The record keeps the policy given at creation even though the thread now runs round robin.
    EXPECT_EQ(ATASK_SCHED_FIFO, static_cast<int>(static_cast<pvthread_t>(t)->u.bits.policy));
    EXPECT_EQ(ABOVE_NORMAL, ATASK_ChangePriority(t, NORMAL));
    p.release.set_value();
    std::free(t);
    // A null handle yields IDLE.
    EXPECT_EQ(IDLE, ATASK_ChangePriority(nullptr, NORMAL));
}

TEST(Task, Names) {
    const std::string longname(200, 'n');
    // Names are cut to 126 characters, which with the terminator fill the 127-byte buffers below.
    // A null name is stored as an empty one.
    struct Case {
        const char* given;
        std::string stored;
    } cases[] = {
        {"uevent_catcher_entry", "uevent_catcher_entry"},
        {longname.c_str(), longname.substr(0, 126)},
        {nullptr, ""},
    };
    for (const auto& c : cases) {
        Probe p;
        auto f = p.seen.get_future();
        Task_t t = ATASK_Create(probe_entry, &p, const_cast<char*>(c.given), NORMAL, 0);
        ASSERT_NE(nullptr, t);
        f.get();
        p.release.set_value();
        EXPECT_EQ(c.stored, static_cast<const char*>(t)) << "the handle reads as the name";
        char out[127];
        // The fill makes a missing terminator show up in the comparison.
        std::memset(out, 'z', sizeof out);
        for (auto get : {ATASK_GetTaskName, ATASK_GetThreadName, ATASK_GetHISRName}) {
            EXPECT_EQ(OSSTATUSSuccess, get(t, out));
            EXPECT_EQ(c.stored, out);
        }
        EXPECT_EQ(OSSTATUSFailure, ATASK_GetTaskName(t, nullptr));
        std::free(t);
    }
    char out[127];
    EXPECT_EQ(OSSTATUSFailure, ATASK_GetTaskName(nullptr, out));
    // The test's own thread was not created as a task, so there is no current one.
    EXPECT_EQ(nullptr, ATASK_Current());
}

TEST(Task, NoTaskWithoutRecordOrEntry) {
    // The first allocation of the call fails, so no task comes back even though the entry is
    // valid.
    fx_alloc_fail_at(1);
    EXPECT_EQ(nullptr, ATASK_Create(probe_entry, nullptr, nullptr, NORMAL, 0));
    fx_alloc_fail_at(0);
    EXPECT_EQ(nullptr, ATASK_CreateExt(nullptr, nullptr, nullptr, NORMAL, 0, ATASK_SCHED_OTHER));
}

TEST(Task, EntryResultIsTheThreadResult) {
    // Static, because the lambda must capture nothing to convert to a plain function pointer.
    static std::atomic<int> ran{0};
    std::promise<void> done;
    auto f = done.get_future();
    auto body = [](void* arg) -> void* {
        // Stored before the promise is fulfilled, so the test sees 7 as soon as the future is
        // ready.
        ran = 7;
        static_cast<std::promise<void>*>(arg)->set_value();
        return arg;
    };
    Task_t t = ATASK_Create(body, &done, const_cast<char*>("t"), LOWEST, 0);
    ASSERT_NE(nullptr, t);
    f.get();
    EXPECT_EQ(7, ran.load());
    ATASK_Destroy(t);  // logs only; must not stop or end anything
    std::free(t);
}

namespace {
std::atomic<int> g_signalled{0};
std::atomic<pthread_t> g_signal_thread{};
void on_usr(int sig) {
    // The thread is stored before the signal number. The test waits for the number and then reads
    // the thread, so the reverse order could give it a stale id.
    g_signal_thread = pthread_self();
    g_signalled = sig;
}
}  // namespace

TEST(Task, SuspendAndResumeNeedAHandler) {
    Probe p;
    auto f = p.seen.get_future();
    Task_t t = ATASK_Create(probe_entry, &p, nullptr, NORMAL, 0);
    ASSERT_NE(nullptr, t);
    f.get();
    // No handler: the signal would end the process, so it is not sent.
    ATASK_Suspend(t);
    ATASK_Resume(t);
    // Getting this far is the main result, since the default action of both signals ends the
    // process.
    EXPECT_EQ(0, g_signalled.load());

    struct sigaction sa {};
    sa.sa_handler = on_usr;
    sigaction(SIGUSR2, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);
    ATASK_Suspend(t);
    while (g_signalled.load() == 0) sched_yield();
    EXPECT_EQ(SIGUSR2, g_signalled.load());
    // The signal must reach the task's own thread, not just some thread of the process.
    EXPECT_TRUE(pthread_equal(static_cast<pvthread_t>(t)->id, g_signal_thread.load()));
    // Cleared so that the next loop waits for the resume signal instead of seeing the old one.
    g_signalled = 0;
    ATASK_Resume(t);
    while (g_signalled.load() == 0) sched_yield();
    EXPECT_EQ(SIGUSR1, g_signalled.load());
    p.release.set_value();
    std::free(t);
}

TEST(Task, SleepGoesThroughThePlatformClock) {
    // The virtual clock records the requested time in microseconds and adds up over calls.
    fxtest::VirtualClock clock;
    ATASK_Sleep(250);
    EXPECT_EQ(250'000u, clock.slept_us());
    ATASK_Sleep(5'000'000);  // the product wraps in 32 bits
    // 5,000,000 * 1000 is 5,000,000,000, which wraps to 705,032,704 in 32 bits; the first 250,000
    // come on top.
    EXPECT_EQ(250'000u + static_cast<std::uint32_t>(5'000'000u * 1000u), clock.slept_us());
}

TEST(Open, ReportsWhatOpenReports) {
    fxtest::TempDir d;
    const std::string p = d / "f";
    // Cleared so that ENOENT below must come from this call.
    errno = 0;
    EXPECT_EQ(-1, AOPEN_open(p.c_str(), O_RDWR, 0));
    EXPECT_EQ(ENOENT, errno);
    int fd = AOPEN_open(p.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    // The file now exists, so exclusive creation fails, and errno reaches the caller unchanged.
    EXPECT_EQ(-1, AOPEN_open(p.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
    EXPECT_EQ(EEXIST, errno);
}
