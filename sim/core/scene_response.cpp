// The scene's side of the response model: it follows the DAC and gain
// registers the tuner writes and renders the capture modes from them.
#include <algorithm>
#include <string>

#include "fxsim.h"

namespace fxsim {

namespace {

// The same diagonal ridges as the scene's fixed finger, as ridge depth.
std::uint8_t plain_ridge(int r, int c) { return ((r + (2 * c) / 3) % 8) < 4 ? 0 : 255; }

// A bubble: a disc where air fringes alternate with touching skin along one
// diagonal, 8 pixels apart along a row; the fringes are strongest at the
// centre, so the disc's strongest local variation lies well inside it.
bool fringe_touches(int r, int c) { return (((c - r) % 8 + 8) % 8) < 4; }

void add_bubble(const Scene::Bubble& b, int w, int h, ResponseFinger& f) {
    const int cx = b.cx >= 0 ? b.cx : w / 2, cy = b.cy >= 0 ? b.cy : h / 2;
    const int r2max = b.radius * b.radius;
    for (int r = std::max(0, cy - b.radius); r <= std::min(h - 1, cy + b.radius); ++r)
        for (int c = std::max(0, cx - b.radius); c <= std::min(w - 1, cx + b.radius); ++c) {
            const int d2 = (r - cy) * (r - cy) + (c - cx) * (c - cx);
            if (d2 > r2max) continue;
            const std::size_t i =
                static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(c);
            const bool touch = fringe_touches(r, c);
            f.ridge[i] = touch ? 255 : 0;
            f.contact[i] = static_cast<std::uint8_t>(touch ? 255 - 127 * d2 / r2max : 0);
        }
}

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
            plain.ridge[i] = plain_ridge(static_cast<int>(i / static_cast<std::size_t>(w)),
                                         static_cast<int>(i % static_cast<std::size_t>(w)));
        touch = &plain;
    }
    ResponseFinger bubbled;
    if (touch && bubble.radius > 0) {
        bubbled = *touch;
        add_bubble(bubble, w, h, bubbled);
        touch = &bubbled;
    }
    ResponseInput in = response_in_;
    in.charge = charge;
    render_response(s_.chip().response, in, touch, w, h, seed_, seed_ + ++response_frames_, f.data());
    return true;
}

}  // namespace fxsim
