// Test fixture: a temporary root holding config/ and the simulated sensor
// installed under the library.
#pragma once
#include "fxsim.h"
#include "fxtest.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace fxsimtest {

class SimTest : public fxtest::RootTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The chip the sensor simulates; set before SetUp runs (in a constructor).
    std::string chip_name_ = fxsim::default_chip_name();
    fxsim::Sensor& sim() { return *sensor_; }
    std::string parm_file() const;  // the chip's parameter file under the root
    // Log level of the log configuration (read once, at the first message).
    void set_log_level(int level);
    // Rewrites one element of the chip's parameter file (text between tags).
    void set_parm(const std::string& element, const std::string& text);

private:
    std::unique_ptr<fxsim::Sensor> sensor_;
};

// One decoded chip-select frame of the log, for golden comparisons.
struct Wire {
    std::vector<std::uint8_t> tx;
    fxsim::Kind kind;
    bool operator==(const Wire& o) const { return tx == o.tx && kind == o.kind; }
};
std::vector<Wire> wire(const fxsim::Sensor& s);
std::string to_string(const std::vector<Wire>& w);
void PrintTo(const Wire& w, std::ostream* os);

}  // namespace fxsimtest
