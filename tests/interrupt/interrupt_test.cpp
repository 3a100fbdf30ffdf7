// The interrupt and interrupt-binarisation tests on the simulated sensor:
// verdicts for a sound and a broken interrupt line, the catcher task and
// its hand-over of events to the polling test.
#include "atask.h"
#include "factorytest.h"
#include "fx_alloc.h"
#include "interrupt_internal.h"
#include "sim_fixture.h"
#include "tx_hardware.h"

#include <android/log.h>
#include <cerrno>
#include <ostream>
#include <string>

namespace {

using fxsim::kernel_uevent;

// Base fixture of the interrupt tests. A test built on it also fails at teardown when a hand-over
// to the catcher timed out, even if its own checks passed. The ASSERT in start_catcher() returns
// from that helper alone, so after a failed start the test is marked as failed but its body runs
// on.
class Interrupt : public fxsimtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        set_log_level(4);
    }
    void TearDown() override {
        // Has to be read before the base teardown, because sim() comes from the base fixture.
        EXPECT_EQ(0, uev().settle_timeouts()) << "every hand-over completed";
        SimTest::TearDown();
    }
    fxsim::Uevents& uev() { return sim().uevents(); }
    // Schedules an event us from now in virtual time.
    void at(std::uint64_t us, fxsim::Uevent e) { uev().schedule(sim().now_us() + us, std::move(e)); }
    // Brings the catcher up with a first run of the interrupt test.
    void start_catcher() { ASSERT_EQ(0, checkInterrupt()); }
    // A receive error where the catcher is waiting.
    static fxsim::Uevent receive_error() {
        fxsim::Uevent e;
        e.error = EIO;
        return e;
    }
};

TEST_F(Interrupt, SoundLinePassesBothTests) {
    fxtest::LogCapture log;
    EXPECT_EQ(0, interrupt_test());
    for (const char* line :
         {"\n Enter interrupt test !!!\n", "enter fpsvcrx_uevt_recv_entry", "Tembric:: New Interrupt Test start.\n",
          "Tembric:: New Interrupt Test end.\n", "ret = 0\n"})
        EXPECT_TRUE(log.contains(line)) << line;
    // back() on an empty list is undefined, so an empty log must end the test here. The verdict
    // has to be the last record, and it carries error priority even though it is a PASS.
    ASSERT_FALSE(log.records().empty());
    EXPECT_NE(std::string::npos, log.records().back().msg.find("Interrupt test result -- PASS\n"));
    EXPECT_EQ(ANDROID_LOG_ERROR, log.records().back().prio);

    log.clear();
    EXPECT_EQ(0, interrupt_binary_test());
    EXPECT_TRUE(log.contains("\n Enter InterruptBinary test !!!\n"));
    EXPECT_TRUE(
        log.contains("low_agc_int_mode1 ff08003c value 0x000000a0,low_agc_int_mode2 ff08003c value 0x00000040\n"));
    // The two levels logged above give 0xa0 - 0x40 = 160 - 64 = 96, which clears the minimum of
    // 45.
    EXPECT_TRUE(log.contains("reg_val1-reg_val2 96,threshold_min 45,threshold_max 200\n"));
    EXPECT_TRUE(log.contains("result = 0\n"));
    EXPECT_NE(std::string::npos, log.records().back().msg.find("InterruptBinary test result -- PASS\n"));
    EXPECT_EQ(ANDROID_LOG_ERROR, log.records().back().prio);
    EXPECT_EQ(0, sim().open_fds()) << "both tests bring the sensor down";
}

// A broken interrupt line and the verdicts with their reasons.
struct LineCase {
    // Name looked up by apply_named_fault(); the test's own name is made from it too.
    const char* fault;
    int interrupt;
    const char* interrupt_reason;  // nullptr: no failure line
    int binary;
    // nullptr: no failure line expected, as with interrupt_reason.
    const char* binary_reason;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the fault's name in a
// failure; without it the struct would be printed as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.fault; }

class InterruptLine : public Interrupt, public ::testing::WithParamInterface<LineCase> {};

// Runs both checks under one fault. The return code alone cannot tell the failures apart, as they
// all give -7, so the logged reason is compared as well.
TEST_P(InterruptLine, GivesItsVerdicts) {
    const LineCase& c = GetParam();
    // A name that is not known has to stop the test, or the checks would run against a sound line.
    ASSERT_TRUE(fxsim::apply_named_fault(c.fault, sim().faults()));
    fxtest::LogCapture log;
    EXPECT_EQ(c.interrupt, checkInterrupt());
    if (c.interrupt_reason) EXPECT_TRUE(log.contains(c.interrupt_reason)) << c.interrupt_reason;
    else EXPECT_FALSE(log.contains("interrupt test fail"));
    // Dropped so that the lines of the first check cannot satisfy the expectations on the second.
    log.clear();
    EXPECT_EQ(c.binary, checkInterruptBinary());
    if (c.binary_reason) EXPECT_TRUE(log.contains(c.binary_reason)) << c.binary_reason;
    else EXPECT_FALSE(log.contains("binaryzation test fail"));
    EXPECT_TRUE(log.contains("low_agc_int_mode1 ff08003c value")) << "the readings are logged in every case";
}

// The two checks fail independently: irq-in-quiet is caught by the plain test alone,
// irq-levels-close and irq-forged by the binarisation test alone.
INSTANTIATE_TEST_SUITE_P(
    Faults, InterruptLine,
    ::testing::Values(LineCase{"no-irq", -7, "interrupt test fail, reason 2.\n", -7,
                               "interrupt binaryzation test fail, reason 1.\n"},
                      LineCase{"irq-in-quiet", -7, "interrupt test fail, reason 1.\n", 0, nullptr},
                      LineCase{"irq-levels-close", 0, nullptr, -7, "interrupt binaryzation test fail, reason 3.\n"},
                      // Events that the kernel did not send are no interrupts.
                      LineCase{"irq-user-space", -7, "interrupt test fail, reason 2.\n", -7,
                               "interrupt binaryzation test fail, reason 2.\n"},
                      // A forged event shows the line works but is no low-gain interrupt.
                      LineCase{"irq-forged", 0, nullptr, -7, "interrupt binaryzation test fail, reason 1.\n"}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "no-irq"
        // becomes "no_irq". The names must also stay unique within the suite.
        std::string n = info.param.fault;
        for (auto& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

// An IRQ in the quiet window fails the test with reason 1 (see irq-in-quiet), while a forged event
// there is let through. The same event still counts as a sign of life in the firing window, hence
// the 0.
TEST_F(Interrupt, ForgedEventInTheQuietWindowDoesNotFail) {
    // The line sends IRQ_FORGED everywhere, the quiet mode included.
    sim().faults().irq.fires_when_quiet = true;
    sim().faults().irq.event = "IRQ_FORGED";
    EXPECT_EQ(0, checkInterrupt());
}

// The binarisation check has to be the first call of this test: an earlier checkInterrupt() could
// have loaded the configuration and hidden a threshold read too soon.
TEST_F(Interrupt, FirstBinarisationRunComparesAgainstTheConfiguredThreshold) {
    // 0xA0 - 0x90 = 16 is below 45; against the 0 of a config file not yet chosen it would pass.
    sim().faults().irq.levels_close = true;
    fxtest::LogCapture log;
    EXPECT_EQ(-7, checkInterruptBinary());
    EXPECT_TRUE(log.contains("reg_val1-reg_val2 16,threshold_min 45,threshold_max 200\n"));
    EXPECT_EQ(45, interrupt.threshold_min);
}

// The subtraction is done in 32 bits and the result read as signed: 0x80000000 - 1 gives
// 2147483647 and passes, the reverse gives -2147483647 and fails. The minimum is inclusive (0x6D -
// 0x40 = 45 passes, 44 fails). The logged maximum of 200 does not limit the result, or 2147483647
// would fail.
TEST_F(Interrupt, DifferenceIsSignedAndWraps) {
    struct Case {
        std::uint32_t first, second;
        int result;
        const char* line;
    };
    const Case cases[] = {
        {0x10, 0x20, -7, "reg_val1-reg_val2 -16,"},
        {0x80000000u, 0x1, 0, "reg_val1-reg_val2 2147483647,"},
        {0x1, 0x80000000u, -7, "reg_val1-reg_val2 -2147483647,"},
        {0x6D, 0x40, 0, "reg_val1-reg_val2 45,"},
        {0x6C, 0x40, -7, "reg_val1-reg_val2 44,"},
    };
    for (const Case& c : cases) {
        // The chip latches the level when the interrupt is enabled; override it on the read.
        sim().read_hook = [&c](fxsim::Sensor& s, std::uint32_t addr, std::uint32_t& v) {
            // False leaves the other registers to the simulator; true hands back the value set
            // here.
            if (addr != fxsim::kIrqLevelReg) return false;
            v = s.mode_name() == "low_agc_interrupt_mode1" ? c.first : c.second;
            return true;
        };
        fxtest::LogCapture log;
        EXPECT_EQ(c.result, checkInterruptBinary()) << c.line;
        EXPECT_TRUE(log.contains(c.line)) << c.line;
    }
}

// Breaks the first and then the second of the two level reads. Either one must end the check
// before the comparison.
TEST_F(Interrupt, FailedLevelReadFailsTheBinarisationTest) {
    for (const char* mode : {"low_agc_interrupt_mode1", "low_agc_interrupt_mode2"}) {
        // The first transfer after the mode's list is the level read.
        sim().write_hook = [mode](fxsim::Sensor& s, std::uint32_t addr, std::uint32_t) {
            if (addr == fxsim::kModeReg && s.mode_name() == mode) s.fail_next_message();
        };
        fxtest::LogCapture log;
        EXPECT_EQ(-7, checkInterruptBinary()) << mode;
        EXPECT_TRUE(log.contains("interrupt binaryzation test fail, register read failed.\n")) << mode;
        EXPECT_FALSE(log.contains("reg_val1-reg_val2")) << "no comparison with a value never read";
    }
    // Must be removed before the last run, or the hook would break the mode 2 read again.
    sim().write_hook = nullptr;
    EXPECT_EQ(0, checkInterruptBinary()) << "the sensor recovers for the next run";
}

// Six checks in a row must share one task and one uevent socket. A second catcher would compete
// for the events, and a poll could then miss one.
TEST_F(Interrupt, OneCatcherWithFifoPolicyAtPriority40ServesEveryRun) {
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(0, checkInterrupt());
        EXPECT_EQ(0, checkInterruptBinary());
    }
    // The handle is cast to the kernel-side type to get at the name, priority and policy that the
    // task was created with.
    auto* task = static_cast<pvthread_t>(interrupt_catcher_task());
    ASSERT_NE(nullptr, task);
    EXPECT_STREQ("uevent_catcher_entry", task->name);
    EXPECT_EQ(static_cast<unsigned>(BELOW_NORMAL), task->u.bits.priority);
    EXPECT_EQ(static_cast<unsigned>(ATASK_SCHED_FIFO), task->u.bits.policy);
    EXPECT_EQ(1u, uev().sockets().size());
    EXPECT_EQ(0, uev().settle_timeouts());
}

// The catcher is created before the sensor is brought up, so a failure here returns with no reset
// done.
TEST_F(Interrupt, CatcherThatCannotBeCreatedGivesMinus10) {
    fx_alloc_fail_at(1);
    fxtest::LogCapture log;
    EXPECT_EQ(-10, checkInterrupt());
    EXPECT_TRUE(log.contains("create task fail, return.\n"));
    EXPECT_TRUE(log.contains("interrupt test error, uevent task create fail.\n"));
    // Armed anew for the second check, which tries to create the task again because the first left
    // none behind.
    fx_alloc_fail_at(1);
    EXPECT_EQ(-10, checkInterruptBinary());
    EXPECT_TRUE(log.contains("interrupt binaryzation test error, uevent task create fail.\n"));
    EXPECT_EQ(nullptr, interrupt_catcher_task());
    EXPECT_EQ(0, sim().resets()) << "no bring-up without a catcher";
}

// The catcher already exists when opening the sensor fails, and it is left in place. The next run
// must pick up the same handle instead of creating another task.
TEST_F(Interrupt, FailedBringUpKeepsTheCatcherForTheNextRun) {
    sim().faults().open_fails = true;
    EXPECT_EQ(-1, checkInterrupt());
    Task_t first = interrupt_catcher_task();
    ASSERT_NE(nullptr, first);
    sim().faults().open_fails = false;
    EXPECT_EQ(0, checkInterrupt());
    EXPECT_EQ(first, interrupt_catcher_task());
}

TEST_F(Interrupt, ReceiveErrorsAreNoInterruptAndTheCatcherBacksOff) {
    start_catcher();
    // The line is silent; three receive errors come in the firing window.
    sim().faults().irq.silent = true;
    // Scheduling from the write that starts the firing mode places the errors 10, 11 and 12 ms
    // into it, however long the bring-up took.
    sim().write_hook = [](fxsim::Sensor& s, std::uint32_t addr, std::uint32_t) {
        if (addr != fxsim::kModeReg || s.mode_name() != "test_interrupt_mode2") return;
        for (int i = 0; i < 3; ++i) s.uevents().schedule(s.now_us() + 10'000 + 1000u * i, receive_error());
    };
    const long sleeps = uev().receiver_sleeps();
    fxtest::LogCapture log;
    EXPECT_EQ(-7, checkInterrupt());
    EXPECT_TRUE(log.contains("interrupt test fail, reason 2.\n"));
    EXPECT_EQ(sleeps + 3, uev().receiver_sleeps()) << "one back-off per error";
    // Three back-offs of 100 ms each; they keep a lasting receive error from turning the catcher
    // into a busy loop.
    EXPECT_EQ(300'000u, uev().receiver_slept_us());
    EXPECT_EQ(0u, uev().pending());
    EXPECT_EQ(0u, uev().waiting());
}

// The catcher is started first so that it is there to take the early event. The window must then
// discard what was caught before it opened; otherwise this IRQ would fail the quiet window with
// reason 1.
TEST_F(Interrupt, EventBeforeAWindowDoesNotCountInIt) {
    start_catcher();
    // An interrupt during the bring-up, before the quiet window opens.
    at(1, kernel_uevent("IRQ"));
    EXPECT_EQ(0, checkInterrupt());
    EXPECT_EQ(0u, uev().pending());
    EXPECT_EQ(0u, uev().waiting()) << "the catcher took it";
}

// is_irq_triggered() gives 0 for no event, 1 for IRQ and 2 for IRQ_FORGED. It makes window / 50
// polls, each looking for an event before it sleeps 50 ms.
TEST_F(Interrupt, PollTakesEachEventOnceAndLosesNone) {
    start_catcher();
    const std::uint64_t t0 = sim().slept_us();
    EXPECT_EQ(0, is_irq_triggered(600));
    EXPECT_EQ(600'000u, sim().slept_us() - t0) << "12 polls of 50 ms";
    EXPECT_EQ(0, is_irq_triggered(49));
    EXPECT_EQ(600'000u, sim().slept_us() - t0) << "a window shorter than a poll does not wait";

    // Comes during the last poll's sleep: not seen by this window, kept for the next poll.
    at(580'000, kernel_uevent("IRQ_FORGED"));
    // Polls look at 0, 50, ... 550 ms, and the event comes at 580 ms during the last sleep. The
    // window therefore ends with 0, and the first look of the next call finds the event.
    EXPECT_EQ(0, is_irq_triggered(600));
    EXPECT_EQ(2, is_irq_triggered(100));
    EXPECT_EQ(0, is_irq_triggered(100)) << "taken once";

    at(120'000, kernel_uevent("IRQ"));
    const std::uint64_t t1 = sim().slept_us();
    // With the event at 120 ms, the looks at 0, 50 and 100 ms find nothing and the one at 150 ms
    // does, after three sleeps.
    EXPECT_EQ(1, is_irq_triggered(900));
    EXPECT_EQ(150'000u, sim().slept_us() - t1) << "the wait ends at the first poll after the event";
}

}  // namespace
