// What the simulated sensor sees: a scene per operating mode (clear or
// finger, the dead-pixel test's frames), always with a seeded fixed pattern
// and noise, defects placed by a test, and the scans that deliver it: the
// ready bit after a delay in virtual time, pixel bursts behind lead bytes,
// block statistics and coverage maps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "response_model.h"

namespace fxsim {

class Sensor;

class Scene {
public:
    Scene(Sensor& s, std::uint64_t seed);

    // Scene, set by tests and hosts.
    bool finger = false;
    struct Stuck {
        int row, col;
        std::uint8_t value;
    };
    std::vector<Stuck> stuck;  // pixels that answer one value in every mode
    struct Line {
        int index;
        int offset;
    };
    std::vector<Line> bad_rows, bad_cols;  // grey offset added in every mode
    std::vector<int> saturated_cols;       // read 255 in every mode
    bool band_offsets = true;              // band and even/odd pattern of 64-column chips

    // Response model: once the DAC or a gain register has been written, the
    // partial and full read modes render from the chip's ResponseParams and
    // the registers (a finger from response_finger, or the plain ridge
    // pattern when only `finger` is set).
    bool response_on = false;
    ResponseFinger response_finger;
    // A bubble under the cover: inside a disc of this radius (0: none) a
    // finger press shows diagonal air fringes instead of its ridges. The
    // centre is the frame's unless set (>= 0).
    struct Bubble {
        int radius = 0;
        int cx = -1, cy = -1;
    } bubble;
    int charge = 0;
    ResponseInput response_input() const { return response_in_; }

    // Scans. A non-zero low byte of the chip-test status register holds the
    // chip in its test mode until 0xFE is written to the clear register.
    std::uint32_t start_reg = 0xFF080024u;
    std::uint32_t chiptest_status_reg = 0xFF080090u, chiptest_clear_reg = 0xFF080094u;
    std::uint64_t ready_after_us = 3000;  // from the scan start
    bool never_ready = false;
    int lead_bytes;  // bytes before the data of every burst
    static std::uint8_t lead_marker(std::size_t i) { return static_cast<std::uint8_t>(0xA0u + i); }
    std::vector<std::uint32_t> stats;    // block statistics words of the next statistics scan
    std::uint32_t cov_a = 0, cov_b = 0;  // coverage maps of the next coverage scan
    // Called at every scan start before the scan is rendered, with the scan's
    // number from 0 (a finger press script moves the finger here).
    std::function<void(Scene&, int scan)> before_scan;
    // Scans counted per operating mode name (":stats" and ":coverage"
    // appended for the hardware AGC scans).
    std::map<std::string, int> scans_by_mode;
    // When set and it answers true, it made the frame of this scan
    // (navigation swipes, sim_navi.h).
    std::function<bool(std::vector<std::uint8_t>& frame)> scan_hook;

    // The frame the current mode shows now (one draw of the noise).
    std::vector<std::uint8_t> render();
    // The frame the last scan left in the sensor.
    const std::vector<std::uint8_t>& held() const { return held_; }
    int scans() const { return scans_; }

    // Dispatch from the sensor.
    void on_write(std::uint32_t addr, std::uint32_t value);
    void on_page(std::uint32_t page);
    bool on_read(std::uint32_t addr, std::uint32_t& value);
    void on_burst(std::uint8_t* rx, std::size_t n);
    void on_reset();

private:
    Sensor& s_;
    std::uint64_t rng_;
    std::uint64_t seed_;
    std::vector<std::int8_t> pattern_;  // fixed per-pixel offsets
    std::vector<std::uint8_t> held_;
    std::vector<std::uint8_t> held_stats_;
    std::size_t offset_ = 0;  // read position of the next burst
    std::uint64_t ready_at_ = 0;
    bool scanning_ = false;
    int scans_ = 0;
    int noise();
    void on_response_write(std::uint32_t addr, std::uint32_t value);
    bool render_response_frame(std::vector<std::uint8_t>& f);
    ResponseInput response_in_;
    std::uint32_t ag20_ = 0, ag2c_ = 0;
    std::uint64_t response_frames_ = 0;
};

// Named scene defects for hosts: "stuck-pixels" (a dozen dead pixels),
// "bad-line" (one row far off its neighbours), "finger" (a finger on the
// sensor), "never-ready" (scans never finish), "bubble" (a bubble in every
// finger press). False when unknown.
bool apply_scene_fault(const std::string& name, Scene& scene);
const std::vector<std::string>& scene_fault_names();

}  // namespace fxsim
