// Navigation swipes on the simulated sensor: while the sensor is in one of
// the navigation read modes, every scan shows the next frame of a script (a
// generated finger translated per frame, its contact area, and the lift at
// the end), read out block by block as the chip delivers it. The
// double-scan zone registers follow the contact area frame by frame.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace fxfinger {
struct Master;
}

namespace fxsim {

class Sensor;

// The navigation image as the chip reads it.
struct NaviGeometry {
    int block_w = 8, block_h = 8, block_cols = 5, block_rows = 5;  // image = cols x w by rows x h
    // Multi-block sensors: unread gaps between the centre area and the border strips.
    int centre_w = 24, centre_h = 24, bound_w = 8, bound_h = 8, gap_w = 0, gap_h = 0;
    int width() const { return block_cols * block_w; }
    int height() const { return block_rows * block_h; }
};

// One frame of a script: the finger's translation in pixels (x to the right,
// y downward on the image), the share of the image it touches (a disc that
// moves with the finger), or the finger lifted.
struct SwipeFrame {
    double tx = 0, ty = 0;
    int contact_pct = 100;
    bool lifted = false;
};

enum class SwipeDir { up, down, right, left };

// A swipe of n finger frames, step_px per frame, centred on the window, then
// one lifted frame.
std::vector<SwipeFrame> swipe_script(SwipeDir dir, int frames, double step_px, int contact_pct = 100);
// A press held still for n frames, then the lift.
std::vector<SwipeFrame> press_script(int frames, int contact_pct = 100);

class Swipe {
public:
    enum class Look {
        texture,    // ridges of the generated finger (normal and double-scan reads)
        dark_blob,  // high gain: the contact area reads dark, ridges vanish
    };
    // finger_id seeds the generated finger; noise_seed the sensor noise.
    Swipe(Sensor& s, NaviGeometry g, std::uint64_t finger_id, std::uint64_t noise_seed = 1);
    ~Swipe();
    Swipe(const Swipe&) = delete;
    Swipe& operator=(const Swipe&) = delete;

    // Starts a script from its first frame; after its end the finger stays lifted.
    void play(std::vector<SwipeFrame> script);
    Look look = Look::texture;
    // Grey levels per DC step of the low byte of the DAC register (0: the
    // frames do not follow the DC), about the DC the scene is drawn for.
    double dc_slope = 0;
    std::uint32_t dac_reg = 0xFF080200u;
    int dc_nominal = 128;
    // Where the window sits on the finger, and the finger's turn (radians).
    double origin_x = 0, origin_y = 0, rotation = 0;
    int scans() const { return next_; }

    // The raster image (width x height) of a script frame; for tests.
    std::vector<std::uint8_t> raster(const SwipeFrame& f);
    // The chip's block-interleaved order of a raster image.
    std::vector<std::uint8_t> interleave(const std::vector<std::uint8_t>& raster) const;
    // The 8 x 8 contact zone map of a frame as the two zone registers
    // (0xFF080824 rows 4..7, 0xFF080828 rows 0..3, most significant bit first).
    void zone_registers(const SwipeFrame& f, std::uint32_t& reg24, std::uint32_t& reg28) const;

private:
    bool in_contact(const SwipeFrame& f, int r, int c) const;
    bool on_scan(std::vector<std::uint8_t>& frame);
    Sensor& s_;
    NaviGeometry g_;
    std::unique_ptr<fxfinger::Master> master_;
    std::vector<SwipeFrame> script_;
    int next_ = 0;
    std::uint64_t rng_;
};

}  // namespace fxsim
