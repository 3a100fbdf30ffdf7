// The operating modes are named in three places: the device layer, the
// simulated sensor and the generator of the simulated chips' configuration.
// A mode added or reordered in one of them must be added in all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fphal_internal.h"
#include "fxsim.h"
#include "fxtest.h"

namespace {

std::vector<std::string> product_modes() {
    std::vector<std::string> names;
    for (int i = 0; i < fphal::mode_count(); ++i) names.emplace_back(fphal::mode_name(i));
    return names;
}

// The quoted names of the generator's MODES list.
std::vector<std::string> generator_modes() {
    const std::string text = fxtest::read_file(std::string(FX_SOURCE_DIR) + "/tools/simchips/gen.py");
    std::vector<std::string> names;
    const auto start = text.find("MODES = [");
    if (start == std::string::npos) return names;
    const auto end = text.find(']', start);
    for (auto q = text.find('"', start); q != std::string::npos && q < end;) {
        const auto close = text.find('"', q + 1);
        if (close == std::string::npos || close > end) break;
        names.push_back(text.substr(q + 1, close - q - 1));
        q = text.find('"', close + 1);
    }
    return names;
}

TEST(ModeNames, DeviceLayerSimulatorAndGeneratorAgree) {
    const auto product = product_modes();
    ASSERT_EQ(product.size(), 22u);
    EXPECT_EQ(fxsim::mode_names(), product);
    EXPECT_EQ(generator_modes(), product);
    EXPECT_EQ(fphal::mode_name(-1), nullptr);
    EXPECT_EQ(fphal::mode_name(fphal::mode_count()), nullptr);
}

}  // namespace
