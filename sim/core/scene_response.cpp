// The scene's side of the response model: it follows the DAC and gain
// registers the tuner writes and renders the capture modes from them.
#include <string>

#include "fxsim.h"

namespace fxsim {

namespace {

// The same diagonal ridges as the scene's fixed finger, as ridge depth.
std::uint8_t plain_ridge(int r, int c) { return ((r + (2 * c) / 3) % 8) < 4 ? 0 : 255; }

}  // namespace

void Scene::on_response_write(std::uint32_t addr, std::uint32_t value) {
    const ResponseParams& p = s_.chip().response;
    bool hit = false;
    for (std::uint32_t r : p.dac_regs)
        if (addr == r) {
            response_in_.dac_word = value;
            hit = true;
        }
    if (addr == p.ag20_reg || addr == p.ag2c_reg) {
        (addr == p.ag20_reg ? ag20_ : ag2c_) = value;
        response_in_.gain_code = response_gain_code(ag20_, ag2c_);
        hit = true;
    } else if (addr == p.hw_agc_gain_reg) {
        response_in_.gain_code = value >> 16;
        hit = true;
    }
    if (hit) response_on = true;
}

bool Scene::render_response_frame(std::vector<std::uint8_t>& f) {
    const std::string mode = s_.mode_name();
    if (!response_on || (mode != "partial_read_mode" && mode != "full_read_mode")) return false;
    const int w = s_.chip().frame_w, h = s_.chip().frame_h;
    ResponseFinger plain;
    const ResponseFinger* touch = nullptr;
    if (!response_finger.ridge.empty()) {
        touch = &response_finger;
    } else if (finger) {
        plain.ridge.resize(f.size());
        plain.contact.assign(f.size(), 255);
        for (std::size_t i = 0; i < f.size(); ++i)
            plain.ridge[i] = plain_ridge(static_cast<int>(i / static_cast<std::size_t>(w)), static_cast<int>(i % static_cast<std::size_t>(w)));
        touch = &plain;
    }
    ResponseInput in = response_in_;
    in.charge = charge;
    render_response(s_.chip().response, in, touch, w, h, seed_, seed_ + ++response_frames_, f.data());
    return true;
}

}  // namespace fxsim
