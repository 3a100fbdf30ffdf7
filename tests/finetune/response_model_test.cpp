// The sensor response model, as a plain function and behind the simulated
// device: register writes of the DAC and gain change the next readout.
#include <gtest/gtest.h>
#include <linux/spi/spidev.h>

#include <algorithm>
#include <numeric>

#include "fxsim.h"
#include "response_model.h"

namespace {

double mean_of(const std::vector<std::uint8_t>& f) {
    return std::accumulate(f.begin(), f.end(), 0.0) / static_cast<double>(f.size());
}

TEST(ResponseModel, ClearFrameFollowsDcAndGainAsTheTunerAssumes) {
    fxsim::ResponseParams p;
    p.fixed_pattern = 0;
    p.noise = 0;
    struct Case {
        std::uint32_t code;
        int dc, want;
    } cases[] = {
        {0x2712, 128, 128},
        {0x2712, 228, 128 + 374},  // clamps to 255 in the frame
        {0x2236, 133, 128 + 5 * 1745 / 100},
        {0x1223, 100, 128 - 28 * 374 / 100},
        {0x1201, 255, 128 + 127 * 62 / 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.want, fxsim::response_base(p, c.dc, c.code)) << std::hex << c.code;
        std::vector<std::uint8_t> f(16 * 8);
        fxsim::render_response(p, {static_cast<std::uint32_t>(c.dc), c.code, 0}, nullptr, 16, 8, 1, 1, f.data());
        EXPECT_EQ(std::clamp(c.want, 0, 255), f[0]);
        EXPECT_TRUE(std::all_of(f.begin(), f.end(), [&](std::uint8_t v) { return v == f[0]; }));
    }
}

TEST(ResponseModel, FingerContrastScalesWithTheGainRatio) {
    fxsim::ResponseParams p;
    p.fixed_pattern = 0;
    p.noise = 0;
    const int w = 8, h = 2;
    fxsim::ResponseFinger f;
    f.ridge.assign(w * h, 0);
    f.contact.assign(w * h, 255);
    for (int i = 0; i < w * h; i += 2) f.ridge[i] = 255;
    for (std::uint32_t code : {0x4336u, 0x2236u, 0x1223u}) {
        // The highest DC at which a clear frame does not clamp.
        int dc = 255;
        while (fxsim::response_base(p, dc, code) > 250) --dc;
        std::vector<std::uint8_t> img(w * h);
        fxsim::render_response(p, {static_cast<std::uint32_t>(dc), code, 0}, &f, w, h, 1, 1, img.data());
        const int valley = img[1], ridge = img[0];
        const int ratio = fxsim::response_ratio(code);
        EXPECT_NEAR(valley - ridge, 140 * ratio / 1098, 1) << std::hex << code;
        EXPECT_NEAR(fxsim::response_base(p, dc, code) - valley, 100 * ratio / 1098, 1) << std::hex << code;
    }
    // The DC word of the difference mode carries DC 200 as well.
    p.dc_mode = fxsim::kDcModeDifference;
    EXPECT_EQ(200, fxsim::response_dc(p, 0xFF00FFFFu - 200 + ((255u - 200) << 16)));
}

// One register write as a mode list sends it: page, then register.
void wire_write(fxsim::Sensor& s, int fd, std::uint32_t addr, std::uint32_t value) {
    for (auto [r, v] :
         {std::pair<std::uint8_t, std::uint32_t>{0xF0, addr >> 7}, {static_cast<std::uint8_t>(addr & 0x7F), value}}) {
        std::uint8_t tx[6] = {
            r, 0xFF, std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
        std::uint8_t rx[6] = {};
        spi_ioc_transfer x{};
        x.tx_buf = reinterpret_cast<std::uintptr_t>(tx);
        x.rx_buf = reinterpret_cast<std::uintptr_t>(rx);
        x.len = 6;
        ASSERT_EQ(6, s.op_ioctl(fd, SPI_IOC_MESSAGE(1), &x));
    }
}

TEST(ResponseModel, TheDeviceAnswersTheTunersRegisterWrites) {
    fxsim::Sensor s(fxsim::default_chip(), 3);
    const auto& rp = s.chip().response;
    const auto& names = fxsim::mode_names();
    const auto full =
        static_cast<std::uint32_t>(std::find(names.begin(), names.end(), "full_read_mode") - names.begin());
    const int fd = s.op_open(fxsim::kDevicePath, 0);
    wire_write(s, fd, fxsim::kModeReg, fxsim::kModeTag | full);
    const double before = mean_of(s.scene().render());
    // Gain code 0x2236 through AG20 / AG2C, then DC 130 and 134 through the DAC list.
    wire_write(s, fd, rp.ag20_reg, 0x00020200u);
    wire_write(s, fd, rp.ag2c_reg, 0x00000306u);
    wire_write(s, fd, rp.dac_regs[0], 130);
    const double at130 = mean_of(s.scene().render());
    wire_write(s, fd, rp.dac_regs[2], 134);
    const double at134 = mean_of(s.scene().render());
    EXPECT_NEAR(at130, fxsim::response_base(rp, 130, 0x2236), 1.0);
    EXPECT_NEAR(at134, fxsim::response_base(rp, 134, 0x2236), 1.0);
    EXPECT_NE(before, at130) << "the response model took over the capture mode";
    // The hardware-AGC gain word: code 0x1223, K 374.
    wire_write(s, fd, rp.hw_agc_gain_reg, 0x12230000u);
    EXPECT_NEAR(mean_of(s.scene().render()), fxsim::response_base(rp, 134, 0x1223), 1.0);
    // A finger lowers the frame; the dead-pixel test modes keep their own scenes.
    s.scene().finger = true;
    EXPECT_LT(mean_of(s.scene().render()), fxsim::response_base(rp, 134, 0x1223) - 2);
    s.op_close(fd);
}

}  // namespace
