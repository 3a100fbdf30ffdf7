// The test bodies' hardware helpers, the configuration readers and the
// host's power and mode helpers.
#include "factorytest.h"
#include "fphal_internal.h"
#include "sim_fixture.h"
#include "tx_hardware.h"

#include <cstring>

namespace {

// Runs the hardware helpers of the factory tests against the simulated sensor and judges them by
// what the simulator recorded: node opens, time slept, resets, register values, mode and power.
// Faults are switched on in the middle of a test to force the retry and failure paths. The
// simulator's counters add up over a test, so later steps compare with a value saved beforehand.
class Helpers : public fxsimtest::SimTest {
protected:
    int opens() {
        int n = 0;
        for (const auto& e : sim().log()) n += e.type == fxsim::Event::Type::Open;
        return n;
    }
};

TEST_F(Helpers, BringUpTriesThreeTimesFiftyMillisecondsApart) {
    sim().faults().open_fails = true;
    EXPECT_EQ(-1, FACTORY_HWInits());
    EXPECT_EQ(3, opens());
    // Three pauses of 50,000 us, so the helper also sleeps after the last failed try.
    EXPECT_EQ(150'000u, sim().slept_us());
    sim().faults().open_fails = false;
    EXPECT_EQ(0, FACTORY_HWInits());
}

TEST_F(Helpers, RegisterHelpersRetry) {
    ASSERT_EQ(0, FACTORY_HWInits());
    UInt32 v = 0;
    // The failed read closes the node; the retry re-opens it and brings the sensor up again.
    sim().fail_next_message(1);
    const auto slept = sim().slept_us();
    const int resets = sim().resets();
    EXPECT_EQ(0, FACTORY_HWRegisterGet(0xFC, &v));
    EXPECT_EQ(sim().chip().main_id, v);
    EXPECT_GE(sim().slept_us() - slept, 50'000u);
    EXPECT_EQ(resets + 2, sim().resets());
    EXPECT_EQ(0, FACTORY_HWRegisterSet(0xFF000050, 0x77));
    EXPECT_EQ(0x77u, sim().reg(0xFF000050));
    sim().faults().open_fails = true;
    // With the node closed, the next access has to open it again and so meets the open fault.
    TXFP_HWHandleClose();
    EXPECT_EQ(-1, FACTORY_HWRegisterGet(0xFC, &v));
    EXPECT_EQ(-1, FACTORY_HWRegisterSet(0xFC, 1));
}

TEST_F(Helpers, ConfigurationReadersGiveZeroBeforeSelection) {
    // Non-zero start values show that the reader really writes zeros instead of leaving its
    // outputs alone.
    int w = 5, h = 5;
    FACTORY_GetFrameParam(&w, &h);
    EXPECT_EQ(0, w);
    EXPECT_EQ(0, h);
    interrupt_t t{1, 1, 1, 1, 1, 1};
    FACTORY_GetInterruptBinaryThreshold(&t);
    EXPECT_EQ(0, t.threshold_min);
    ASSERT_EQ(0, FACTORY_HWInits());
    FACTORY_GetFrameParam(&w, &h);
    EXPECT_EQ(64, w);
    EXPECT_EQ(100, h);
    // This fills the global interrupt, not the local t used before selection.
    FACTORY_GetInterruptBinaryThreshold(&interrupt);
    const interrupt_t want{0, 40, 60, 255, 45, 200};
    EXPECT_EQ(0, std::memcmp(&want, &interrupt, sizeof want));
}

TEST_F(Helpers, PowerAndModeHelpers) {
    EXPECT_EQ(0, resetFp());
    EXPECT_EQ(1, sim().resets());
    EXPECT_EQ(0, setFpInt());
    EXPECT_EQ("data_interrupt_mode", sim().mode_name());
    EXPECT_EQ(0, setFpStop());
    EXPECT_EQ("stop_mode", sim().mode_name());
    EXPECT_EQ(0, setFpNormal());
    EXPECT_EQ("normal_mode", sim().mode_name());
    EXPECT_EQ(0, shutdownFp());
    // Set only after the working calls, since from here each mode change must report -1.
    sim().faults().dead = true;
    EXPECT_EQ(-1, setFpNormal());
    EXPECT_EQ(-1, setFpInt());
    EXPECT_EQ(-1, setFpStop());
}

TEST_F(Helpers, PowerSequences) {
    ASSERT_EQ(0, TXFP_PowerOnInit());
    EXPECT_TRUE(sim().powered());
    ASSERT_EQ(0, TXFP_PowerOffDeinit());
    EXPECT_FALSE(sim().powered());
    EXPECT_EQ(0, TXFP_PowerOnInit()) << "power on restores the chip";
}

TEST_F(Helpers, StartAndEndTouchNoHardware) {
    set_log_level(4);
    fxtest::LogCapture log;
    EXPECT_EQ(0, factory_init());
    EXPECT_EQ(0, factory_deinit());
    EXPECT_TRUE(log.contains("TXFP Version Info::SVN="));
    // This is the simulator's event log, where opens are recorded, not the captured text; empty
    // means that neither call reached the sensor.
    EXPECT_TRUE(sim().log().empty());
}

}  // namespace
