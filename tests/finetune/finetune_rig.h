// A tuner on the sensor response model: renders a frame for the register
// words the tuner last wrote, runs one FineTune step, and keeps the words.
#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "FineTune.h"
#include "FingerDetect.h"
#include "response_model.h"

namespace ftrig {

// The built-in settings as a configuration array (A0..A126).
std::vector<int> builtin_settings();

struct Geometry {
    int w, h;
    int dc_mode;
};
inline void PrintTo(const Geometry& g, std::ostream* os) { *os << g.w << "x" << g.h << " mode " << g.dc_mode; }
// The sensor sizes the fine tune serves.
const std::vector<Geometry>& geometries();

// Impression image of a generated finger, w x h, or empty when the
// generator refuses the size.
std::vector<std::uint8_t> finger_image(std::uint64_t finger_id, std::uint64_t impression, int w, int h);

class Rig {
public:
    Rig(const Geometry& g, std::uint64_t seed = 7);
    void set_dc(unsigned dc);
    void set_level(unsigned level);
    // Finger: none, the whole impression, or the impression shifted.
    void lift() { finger_.reset(); }
    void press(const std::vector<std::uint8_t>& image, int dx = 0, int dy = 0, int pressure_pct = 100);

    struct Step {
        int result;
        int finger_up;
        int check_image_state;
    };
    Step frame(int img_Mode);
    std::vector<std::uint8_t> last_frame;
    unsigned dac = 0, ag20 = 0, ag2c = 0;
    fxsim::ResponseParams params;
    Geometry geo;

private:
    std::optional<fxsim::ResponseFinger> finger_;
    std::uint64_t seed_, frames_ = 0;
};

}  // namespace ftrig
