/*
 * Gives each SimTest a root filled with the source tree's config and an installed simulated sensor
 * for the chip named by chip_name_. Tests change parameters by rewriting the copy under that root,
 * so the source tree stays as it was. The wire helpers reduce the sensor's recorded transfers to
 * bytes and kind, printed as hex lines for readable failures.
 */
#include "sim_fixture.h"

#include <cstdio>
#include <ostream>

namespace fxsimtest {

void SimTest::SetUp() {
    fxtest::RootTest::SetUp();
    fxtest::copy_tree(fxtest::source_dir() + "/config", root_.path());
    const fxsim::ChipSpec* chip = fxsim::find_chip(chip_name_);
    ASSERT_NE(nullptr, chip) << chip_name_;
    sensor_ = std::make_unique<fxsim::Sensor>(*chip);
    sensor_->install();
}

void SimTest::TearDown() {
    // The sensor goes first, before the base class takes down what SetUp built it on.
    sensor_.reset();
    fxtest::RootTest::TearDown();
}

std::string SimTest::parm_file() const {
    return root_.path() + "/etc/tarnex/sysparms/" + chip_name_ + "/tarnex_param.xml";
}

void SimTest::set_parm(const std::string& element, const std::string& text) {
    std::string xml = fxtest::read_file(parm_file());
    const std::string open = "<" + element + ">", close = "</" + element + ">";
    const auto a = xml.find(open);
    ASSERT_NE(std::string::npos, a) << element;
    const auto b = xml.find(close, a);
    // Starting after the opening tag and stopping at the closing one keeps both tags and swaps
    // only the text between them.
    xml.replace(a + open.size(), b - a - open.size(), text);
    fxtest::write_file(parm_file(), xml);
}

void SimTest::set_log_level(int level) {
    fxtest::write_file(
        root_path("/system/etc/tarnex/log_cfg.xml"),
        "<?xml version=\"1.0\"?>\n<tx_log>\n  <log_lvl>" + std::to_string(level) + "</log_lvl>\n</tx_log>\n");
}

std::vector<Wire> wire(const fxsim::Sensor& s) {
    std::vector<Wire> out;
    for (const auto& t : s.transfers()) out.push_back({t.tx, t.kind});
    return out;
}

std::string to_string(const std::vector<Wire>& w) {
    std::string s;
    for (const auto& f : w) {
        for (auto b : f.tx) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", b);
            s += hex;
        }
        s += std::string("(") + fxsim::kind_name(f.kind) + ")\n";
    }
    return s;
}

}  // namespace fxsimtest

namespace fxsimtest {
// googletest finds this by argument-dependent lookup, so it must stay in Wire's namespace.
void PrintTo(const Wire& w, std::ostream* os) { *os << to_string({w}); }
}  // namespace fxsimtest
