// The simulated sensor's scenes: never flat, seeded, defects where placed.
#include "fxsim.h"

#include <gtest/gtest.h>
#include <linux/spi/spidev.h>

#include <algorithm>
#include <set>

namespace {

using Frame = std::vector<std::uint8_t>;

// A register write on the wire, as a mode list sends it.
void wire_write(fxsim::Sensor& s, int fd, std::uint32_t addr, std::uint32_t value) {
    // Six bytes go out: the register, 0xFF, then the value with its low byte first. The receive
    // buffer has the same length because SPI moves both directions at once. A failed ASSERT leaves
    // only this lambda, not the calling test.
    auto frame = [&](std::uint8_t r, std::uint32_t v) {
        std::uint8_t tx[6] = {
            r, 0xFF, std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
        std::uint8_t rx[6] = {};
        spi_ioc_transfer x{};
        x.tx_buf = reinterpret_cast<std::uintptr_t>(tx);
        x.rx_buf = reinterpret_cast<std::uintptr_t>(rx);
        x.len = 6;
        ASSERT_EQ(6, s.op_ioctl(fd, SPI_IOC_MESSAGE(1), &x));
    };
    // The upper address bits go to register 0xF0 first, then the low seven bits select the
    // register for the value. Address 0x123 becomes 2 in 0xF0 and register 0x23, so the order of
    // the two transfers matters.
    frame(0xF0, addr >> 7);
    frame(static_cast<std::uint8_t>(addr & 0x7F), value);
}

// The position of the name in mode_names() is the number sent to the sensor, combined with the
// tag. An unknown name gives an index equal to the size and stops at the ASSERT before anything is
// sent.
void switch_mode(fxsim::Sensor& s, const std::string& name) {
    const auto& names = fxsim::mode_names();
    const auto idx = static_cast<std::uint32_t>(std::find(names.begin(), names.end(), name) - names.begin());
    ASSERT_LT(idx, names.size());
    const int fd = s.op_open(fxsim::kDevicePath, 0);
    wire_write(s, fd, fxsim::kModeReg, fxsim::kModeTag | idx);
    s.op_close(fd);
    ASSERT_EQ(name, s.mode_name());
}

double mean(const Frame& f) {
    double s = 0;
    for (auto v : f) s += v;
    return s / static_cast<double>(f.size());
}

TEST(Scene, FramesAreNeverFlatAndTheFixedPatternFollowsTheSeed) {
    // a and b share a seed while c has its own, so the comparisons separate what the seed fixes
    // from what changes with each scan.
    fxsim::Sensor a(fxsim::default_chip(), 1), b(fxsim::default_chip(), 1), c(fxsim::default_chip(), 2);
    const Frame fa = a.scene().render(), fb = b.scene().render(), fc = c.scene().render();
    EXPECT_EQ(fa, fb) << "same seed, same frame";
    EXPECT_NE(fa, fc);
    EXPECT_GT(std::set<std::uint8_t>(fa.begin(), fa.end()).size(), 5u);
    EXPECT_NE(fa, a.scene().render()) << "noise differs between scans";
}

TEST(Scene, DefectsLandWhereTheyArePlaced) {
    fxsim::Sensor s;
    auto& sc = s.scene();
    // Without the band offsets the background stays near 128, so the limits below measure only the
    // placed defects: 128 + 40 = 168 must exceed 160, and 128 - 40 = 88 must stay under 96.
    sc.band_offsets = false;
    sc.stuck.push_back({20, 30, 0});
    sc.bad_rows.push_back({50, 40});
    sc.bad_cols.push_back({10, -40});
    sc.saturated_cols.push_back(0);
    const Frame f = sc.render();
    const int w = s.chip().frame_w;
    EXPECT_EQ(0, f[20 * w + 30]);
    EXPECT_EQ(255, f[70 * w + 0]);
    EXPECT_GT(f[50 * w + 40], 160);
    EXPECT_LT(f[60 * w + 10], 96);
    // Row 60, column 40 is touched by none of the defects and shows the plain background.
    EXPECT_NEAR(128.0, f[60 * w + 40], 6.0);
}

TEST(Scene, TestModesAndFingers) {
    // High gain is bright and darkens under a finger; the black and white
    // test modes lie far apart.
    struct Row {
        const char* mode;
        bool finger;
        double lo, hi;
    } rows[] = {{"finger_detect_mode", false, 190, 210},
                {"finger_detect_mode", true, 15, 35},
                {"test_deadpix_mode2", false, 60, 80},
                {"test_deadpix_mode3", false, 175, 195},
                {"test_deadpix_mode1", false, 120, 136}};
    for (const auto& t : rows) {
        // A new sensor for each row keeps the mode and the finger of one case out of the next.
        fxsim::Sensor s;
        switch_mode(s, t.mode);
        s.scene().finger = t.finger;
        const double m = mean(s.scene().render());
        EXPECT_GT(m, t.lo) << t.mode << " finger " << t.finger;
        EXPECT_LT(m, t.hi) << t.mode << " finger " << t.finger;
    }
}

TEST(Scene, BandsOfTheSixtyFourColumnChip) {
    fxsim::Sensor s;
    ASSERT_EQ(64, s.chip().frame_w);
    const Frame f = s.scene().render();
    // Averages one parity of one 16-column band over the full height, which lets the noise cancel
    // out. Band 1 with parity 0 reads columns 16, 18 .. 30.
    auto band = [&](int b, int parity) {
        double sum = 0;
        int n = 0;
        for (int r = 0; r < s.chip().frame_h; ++r)
            for (int c = 16 * b + parity; c < 16 * b + 16; c += 2) {
                sum += f[static_cast<std::size_t>(r) * 64 + c];
                ++n;
            }
        return sum / n;
    };
    // Comparing columns of equal parity leaves only the band difference; the next check stays in
    // one band and leaves only the parity difference.
    EXPECT_GT(band(1, 0) - band(0, 0), 4.0);
    EXPECT_GT(band(0, 1) - band(0, 0), 1.0) << "odd columns sit higher";
}

}  // namespace
