/*
 * Feeds a scripted finger into the sensor's scans. Swipe installs a hook on the scene; while the
 * sensor is in a navigation mode, each scan takes the next script frame, draws it, reorders it
 * into blocks and hands it over, then writes both zone registers from the same contact test, so
 * image and registers agree. In other modes the hook declines the scan and the script does not
 * advance. The sensor must outlive the Swipe, which keeps a reference to it.
 */
#include "sim_navi.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "finger/master.h"
#include "fxsim.h"

namespace fxsim {

namespace {

constexpr std::uint32_t kZoneReg24 = 0xFF080824u, kZoneReg28 = 0xFF080828u;
constexpr double kPi = 3.14159265358979323846;

// Grey levels: ridges dark on lighter valleys under the finger, the bare
// sensor brighter still; at high gain the contact area is one dark blob.
constexpr int kFingerMid = 115, kRidgeDepth = 55, kClear = 235;
constexpr int kBlobDark = 40, kBlobClear = 200;
constexpr int kMasterSide = 192;

bool navigation_mode(const std::string& m) {
    return m == "nav_read_mode" || m == "hg_nav_read_mode" || m == "ds_nav_read_mode";
}

}  // namespace

std::vector<SwipeFrame> swipe_script(SwipeDir dir, int frames, double step_px, int contact_pct) {
    std::vector<SwipeFrame> s;
    const double ux = dir == SwipeDir::right ? 1 : dir == SwipeDir::left ? -1 : 0;
    const double uy = dir == SwipeDir::down ? 1 : dir == SwipeDir::up ? -1 : 0;
    for (int k = 0; k < frames; ++k) {
        // Positions are symmetric about the centre: 5 frames of 4 px give -8, -4, 0, 4, 8, while 4
        // frames give -6, -2, 2, 6 and never stand at zero.
        const double t = (k - (frames - 1) / 2.0) * step_px;
        s.push_back({ux * t, uy * t, contact_pct, false});
    }
    s.push_back({0, 0, 0, true});
    return s;
}

std::vector<SwipeFrame> press_script(int frames, int contact_pct) {
    std::vector<SwipeFrame> s(static_cast<std::size_t>(frames), SwipeFrame{0, 0, contact_pct, false});
    s.push_back({0, 0, 0, true});
    return s;
}

Swipe::Swipe(Sensor& s, NaviGeometry g, std::uint64_t finger_id, std::uint64_t noise_seed)
    : s_(s), g_(g), rng_(noise_seed * 0x9E3779B97F4A7C15ull + 3) {
    fxfinger::MasterParams p;
    p.finger_id = finger_id;
    p.width = p.height = kMasterSide;
    // If the generator returns nothing, master_ stays null and the texture look draws clear sensor
    // even under contact.
    if (auto m = fxfinger::make_master(p)) master_ = std::make_unique<fxfinger::Master>(std::move(*m));
    origin_x = origin_y = kMasterSide / 2.0;
    s_.scene().scan_hook = [this](std::vector<std::uint8_t>& frame) { return on_scan(frame); };
}

// The hook captures this, so it must not stay installed once the object is gone.
Swipe::~Swipe() { s_.scene().scan_hook = nullptr; }

void Swipe::play(std::vector<SwipeFrame> script) {
    script_ = std::move(script);
    next_ = 0;
}

// Partial contact is a disc with the requested share of the image area: 50 % of 40 x 40 is 800
// pixels, a radius of about 15.96. Pixels are tested at their centres, hence the 0.5. From 100 %
// up the whole image touches, whatever the translation.
bool Swipe::in_contact(const SwipeFrame& f, int r, int c) const {
    if (f.lifted || f.contact_pct <= 0) return false;
    if (f.contact_pct >= 100) return true;
    const double w = g_.width(), h = g_.height();
    const double radius = std::sqrt(f.contact_pct / 100.0 * w * h / kPi);
    const double dx = c + 0.5 - (w / 2 + f.tx), dy = r + 0.5 - (h / 2 + f.ty);
    return dx * dx + dy * dy <= radius * radius;
}

std::vector<std::uint8_t> Swipe::raster(const SwipeFrame& f) {
    const int w = g_.width(), h = g_.height();
    std::vector<std::uint8_t> img(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    const double cs = std::cos(rotation), sn = std::sin(rotation);
    // A higher DC lifts the whole frame.
    const int dc_offset =
        dc_slope == 0
            ? 0
            : static_cast<int>(std::lround(dc_slope * (static_cast<int>(s_.reg(dac_reg) & 0xFFu) - dc_nominal)));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // Unread gaps sit between the border strips and the centre area.
            const int sc = c + (c >= g_.bound_w ? g_.gap_w : 0) + (c >= g_.bound_w + g_.centre_w ? g_.gap_w : 0);
            // With a border of 8, a centre of 24 and a gap of 4, row 7 stays 7, row 8 becomes 12
            // and row 32 becomes 40. Only the ridge lookup uses these positions; contact is tested
            // on the gapless image.
            const int sr = r + (r >= g_.bound_h ? g_.gap_h : 0) + (r >= g_.bound_h + g_.centre_h ? g_.gap_h : 0);
            // The generator steps once per pixel, touched or not, and runs on between frames, so
            // drawing one frame twice gives different noise. The high bits are used because the
            // low bits of such a generator repeat quickly; the result lies in -2..2.
            rng_ = rng_ * 6364136223846793005ull + 1442695040888963407ull;
            const int noise = static_cast<int>((rng_ >> 33) % 5) - 2;
            const bool touch = in_contact(f, r, c);
            int v;
            if (look == Look::dark_blob) {
                v = touch ? kBlobDark : kBlobClear;
            } else if (touch && master_) {
                // Subtracting the translation moves the texture along with the finger; the turn is
                // then applied about the window's centre.
                const double u = sc - f.tx - w / 2.0, q = sr - f.ty - h / 2.0;
                const double x = origin_x + cs * u - sn * q, y = origin_y + sn * u + cs * q;
                v = kFingerMid - static_cast<int>(std::lround(kRidgeDepth * master_->ridge_at(x, y)));
            } else {
                v = kClear;
            }
            img[static_cast<std::size_t>(r) * w + c] =
                static_cast<std::uint8_t>(std::clamp(v + dc_offset + noise, 0, 255));
        }
    return img;
}

std::vector<std::uint8_t> Swipe::interleave(const std::vector<std::uint8_t>& raster) const {
    const int w = g_.width(), bw = g_.block_w, bh = g_.block_h;
    std::vector<std::uint8_t> out(raster.size());
    std::size_t at = 0;
    for (int b = 0; b < g_.block_cols * g_.block_rows; ++b)
        for (int k = 0; k < bw * bh; ++k) {
            // With 5 columns of 8 x 8 blocks, output 394 is block 6, pixel 10: row 8 + 1 = 9,
            // column 8 + 2 = 10, so raster index 370.
            const int r = (b / g_.block_cols) * bh + k / bw, c = (b % g_.block_cols) * bw + k % bw;
            out[at++] = raster[static_cast<std::size_t>(r) * w + c];
        }
    return out;
}

void Swipe::zone_registers(const SwipeFrame& f, std::uint32_t& reg24, std::uint32_t& reg28) const {
    reg24 = reg28 = 0;
    const int w = g_.width(), h = g_.height();
    for (int z = 0; z < 64; ++z) {
        const int zr = z / 8, zc = z % 8;
        int touch = 0, all = 0;
        for (int r = zr * h / 8; r < (zr + 1) * h / 8; ++r)
            for (int c = zc * w / 8; c < (zc + 1) * w / 8; ++c) ++all, touch += in_contact(f, r, c);
        // A zone needs strictly more than half its pixels in contact: 13 of 25 on a 40 x 40 image.
        // Zones without pixels, on images under 8 wide or high, stay clear.
        if (all == 0 || 2 * touch <= all) continue;
        // Zone row 5, column 2 gives bit 31 - 8 - 2 = 21 of reg24.
        const std::uint32_t bit = 1u << (31 - 8 * (zr % 4) - zc);
        (zr < 4 ? reg28 : reg24) |= bit;
    }
}

bool Swipe::on_scan(std::vector<std::uint8_t>& frame) {
    if (!navigation_mode(s_.mode_name())) return false;
    const SwipeFrame f =
        next_ < static_cast<int>(script_.size()) ? script_[static_cast<std::size_t>(next_)] : SwipeFrame{0, 0, 0, true};
    // Counting goes on past the end of the script, so scans() reports every navigation scan since
    // play().
    ++next_;
    const std::vector<std::uint8_t> img = interleave(raster(f));
    const std::size_t n = static_cast<std::size_t>(s_.chip().frame_w) * static_cast<std::size_t>(s_.chip().frame_h);
    // The buffer holds at least a full chip frame; whatever follows the navigation image is zero.
    frame.assign(std::max(n, img.size()), 0);
    std::copy(img.begin(), img.end(), frame.begin());
    std::uint32_t r24 = 0, r28 = 0;
    zone_registers(f, r24, r28);
    s_.set_reg(kZoneReg24, r24);
    s_.set_reg(kZoneReg28, r28);
    return true;
}

}  // namespace fxsim
