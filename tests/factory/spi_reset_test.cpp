// The SPI link and reset tests from their entry points to their verdicts.
#include "factorytest.h"
#include "fpparm.h"
#include "sim_fixture.h"
#include "tx_hardware.h"

namespace {

class SpiReset : public fxsimtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        set_log_level(4);
    }
};

TEST_F(SpiReset, CleanSensorPassesAndReportsTheChipId) {
    fxtest::LogCapture log;
    EXPECT_EQ(0, spi_test());
    EXPECT_TRUE(log.contains("Enter spi test !!!"));
    EXPECT_TRUE(log.contains("SPI test result -- PASS"));
    EXPECT_TRUE(log.contains("SPI test result -- chip ID = 86400a64 !!!"));
    EXPECT_TRUE(log.contains("CheckSPI starts, times = 2500, thresh = 3."));
    EXPECT_EQ(0, reset_test());
    EXPECT_TRUE(log.contains("Reset test result -- PASS"));
    EXPECT_TRUE(log.contains("ResetTest Origin: Addr1ff000050 = 0x00005a01"));
    EXPECT_EQ(0, sim().open_fds()) << "both tests bring the sensor down";
}

// Each injected sensor fault with the verdicts it must give; every case runs
// in its own process, so each starts with a fresh library.
struct FaultCase {
    const char* fault;
    int spi, reset;
};
class SpiResetFault : public SpiReset, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SpiResetFault, GivesItsCodes) {
    ASSERT_TRUE(fxsim::apply_named_fault(GetParam().fault, sim().faults()));
    EXPECT_EQ(GetParam().spi, spi_test());
    EXPECT_EQ(GetParam().reset, reset_test());
}

INSTANTIATE_TEST_SUITE_P(Faults, SpiResetFault,
                         ::testing::Values(FaultCase{"spi-broken", -2, 0}, FaultCase{"no-device", -1, -1},
                                           FaultCase{"dead", -1, -1}, FaultCase{"id-zero", -1, -1},
                                           FaultCase{"id-garbage", -1, -1}, FaultCase{"writes-ignored", 0, -6},
                                           FaultCase{"reset-no-restore", 0, -6}),
                         [](const auto& info) {
                             std::string n = info.param.fault;
                             for (auto& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

TEST_F(SpiReset, ToleratedBreaksPassAndOneMoreFails) {
    // 1,000 reads tolerate one break: a garbage chip id every 600 reads
    // breaks the sequence once, one every 400 reads twice.
    sim().faults().id = fxsim::Faults::Id::Flaky;
    sim().faults().flaky_period = 600;
    UInt32 id = 0;
    EXPECT_EQ(0, checkSPI(&id, 1000));
    EXPECT_EQ(sim().chip().main_id, id);
    sim().faults().flaky_period = 400;
    EXPECT_EQ(-2, checkSPI(&id, 1000));
}

TEST_F(SpiReset, FinalChipIdReadsThatAllFailAreNotAPass) {
    ASSERT_EQ(0, FACTORY_HWInits());
    FACTORY_HwDeinits();
    // Chip-id reads of a later bring-up, then ten link reads; after them every transfer fails.
    const unsigned before = sim().id_reads();
    ASSERT_EQ(0, FACTORY_HWInits());
    const unsigned bringup = sim().id_reads() - before;
    FACTORY_HwDeinits();
    sim().faults().fail_after_id_reads = static_cast<long>(sim().id_reads() + bringup + 10);
    UInt32 id = 0x1234;
    EXPECT_EQ(-2, checkSPI(&id, 10));
    EXPECT_EQ(0u, id);
}

TEST_F(SpiReset, ReadsAndToleratedBreaksFollowTheRequestedCount) {
    fxtest::LogCapture log;
    struct Case {
        int max;
        const char* line;
    } cases[] = {{0, "times = 2500, thresh = 3."},    {-5, "times = 2500, thresh = 3."},
                 {1, "times = 1, thresh = 1."},       {999, "times = 999, thresh = 1."},
                 {1000, "times = 1000, thresh = 1."}, {1001, "times = 1001, thresh = 2."},
                 {5000, "times = 5000, thresh = 5."}, {5001, "times = 5000, thresh = 5."}};
    for (const auto& c : cases) {
        UInt32 id = 0;
        EXPECT_EQ(0, checkSPI(&id, c.max)) << c.max;
        EXPECT_TRUE(log.contains(c.line)) << c.max;
    }
}

}  // namespace
