/*
 * Renders one press of a grown finger and carries its minutiae and singular points into the same
 * window. Each window pixel is mapped to a master point, where ridge height, skin condition and
 * outline depth decide its grey level. The known points travel the other way, through an iterative
 * inverse of that map. Random choices come from seeds derived from the finger id, the impression
 * id and a stream number, so the same inputs give the same impression. Parameters are checked
 * before any of this work starts.
 */
#include "impression.h"

#include <cmath>

#include "finger_params.h"
#include "fmath.h"
#include "master.h"
#include "rng.h"

namespace fxfinger {
namespace {

// Numbering starts above the streams in master.cpp, which pass 0 where the impression id goes
// here; overlapping numbers would make impression 0 share seeds with its master.
enum Stream : uint64_t { kPlacementStream = 16, kDistortionStream, kSkinStream, kNoiseStream };

bool in_range(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

bool valid(const ImpressionParams& p) {
    return p.width >= 1 && p.height >= 1 && p.width <= params::kImpressionMaxSide_px &&
           p.height <= params::kImpressionMaxSide_px && in_range(p.centre_x, -1e5, 1e5) &&
           in_range(p.centre_y, -1e5, 1e5) && in_range(p.rotation, -100.0, 100.0) &&
           in_range(p.distortion_px, 0.0, params::kDistortionMax_px) && in_range(p.pressure, -1.0, 1.0) &&
           in_range(p.moisture, -1.0, 1.0) && in_range(p.noise_grey, 0.0, params::kNoiseMax_grey);
}

// Skin displacement in master pixels at an impression point: smooth, and growing from nothing
// at the window's centre (where the finger first touches) to full strength at its rim.
void displacement(const Impression& im, double u, double v, double& ex, double& ey) {
    const ImpressionParams& p = im.params;
    // Without distortion both maps reduce to a turn and a shift, and no noise field is built.
    if (p.distortion_px == 0) {
        ex = ey = 0;
        return;
    }
    double du = u - 0.5 * (p.width - 1), dv = v - 0.5 * (p.height - 1);
    // A floor on the rim keeps the map contracting on tiny windows, so it can be inverted.
    double rim = 0.5 * (p.width < p.height ? p.width : p.height);
    if (rim < params::kDistortionRimMin_px) rim = params::kDistortionRimMin_px;
    double r = std::sqrt(du * du + dv * dv);
    // In a 128 by 128 window the rim is 64, so a point 32 pixels from the centre gets half
    // strength; the corners lie beyond the rim and stay at 1.
    double ramp = r < rim ? r / rim : 1.0;
    // The seed depends on the ids alone, so every call sees the same field; to_master and
    // from_master agree only because of that. Flipping the lowest bit gives the y part a field of
    // its own.
    uint64_t seed = derive_seed(im.finger_id, im.impression_id, kDistortionStream);
    ex = p.distortion_px * ramp * SmoothNoise(seed, params::kDistortionScale_px).at(u, v);
    ey = p.distortion_px * ramp * SmoothNoise(seed ^ 1, params::kDistortionScale_px).at(u, v);
}

}  // namespace

// The offset from the window's centre is turned first, then the displacement is added along the
// master's axes. With a quarter turn and no distortion, a pixel 10 to the right of the centre
// lands 10 above the centre point on the master.
void Impression::to_master(double u, double v, double& x, double& y) const {
    double c = dcos(params.rotation), s = dsin(params.rotation);
    double du = u - 0.5 * (params.width - 1), dv = v - 0.5 * (params.height - 1);
    double ex, ey;
    displacement(*this, u, v, ex, ey);
    x = params.centre_x + c * du + s * dv + ex;
    y = params.centre_y - s * du + c * dv + ey;
}

void Impression::from_master(double x, double y, double& u, double& v) const {
    double c = dcos(params.rotation), s = dsin(params.rotation);
    double hx = 0.5 * (params.width - 1), hy = 0.5 * (params.height - 1);
    // The displacement changes slowly, so the fixed-point iteration contracts quickly.
    u = hx, v = hy;
    // Each round takes the displacement at the current guess, removes it from the target and
    // undoes the turn. Without distortion the first round is already the answer. The result may
    // lie outside the window, so callers have to test it.
    for (int i = 0; i < params::kInverseIterations; ++i) {
        double ex, ey;
        displacement(*this, u, v, ex, ey);
        double dx = x - params.centre_x - ex, dy = y - params.centre_y - ey;
        u = hx + c * dx - s * dy;
        v = hy + s * dx + c * dy;
    }
}

bool Impression::in_contact(double u, double v) const {
    double x, y;
    to_master(u, v, x, y);
    return master->outline.depth(x, y) >= 0;
}

ImpressionParams random_impression_params(const Master& m, uint64_t impression_id, int width, int height) {
    // All values below come from this one generator in sequence, so reordering or inserting a draw
    // changes the presses that existing ids give.
    Rng rng(derive_seed(m.finger_id, impression_id, kPlacementStream));
    ImpressionParams p;
    p.width = width;
    p.height = height;
    const Outline& o = m.outline;
    p.centre_x = o.cx + o.half_w * rng.uniform(-0.45, 0.45);
    // The range leans towards the top of the master: with half_h at 100, the centre falls between
    // 45 above and 35 below the outline's centre.
    p.centre_y = o.cy + o.half_h * rng.uniform(-0.45, 0.35);
    p.rotation = rng.uniform(-params::kRandomRotationMax_rad, params::kRandomRotationMax_rad);
    p.distortion_px = rng.uniform(1.0, 4.0);
    p.pressure = rng.uniform(-0.5, 0.5);
    p.moisture = rng.uniform(-0.5, 0.5);
    p.noise_grey = rng.uniform(2.0, 10.0);
    return p;
}

std::optional<Impression> make_impression(const Master& m, uint64_t impression_id, const ImpressionParams& p) {
    if (!valid(p)) return std::nullopt;
    Impression im;
    im.finger_id = m.finger_id;
    im.impression_id = impression_id;
    im.params = p;
    im.master = &m;

    const uint64_t skin_seed = derive_seed(m.finger_id, impression_id, kSkinStream);
    // Both skin fields are sampled at master coordinates, so patches and breaks sit on the finger
    // and turn with it, yet differ from one impression to the next.
    SmoothNoise wet_patches(skin_seed, params::kMoisturePatchScale_px);
    SmoothNoise dry_breaks(skin_seed ^ 1, params::kDryBreakScale_px);
    Rng noise(derive_seed(m.finger_id, impression_id, kNoiseStream));
    const double wet = p.moisture > 0 ? p.moisture : 0.0;
    const double dry = p.moisture < 0 ? -p.moisture : 0.0;

    im.image.width = p.width;
    im.image.height = p.height;
    im.image.pixels.assign(static_cast<size_t>(p.width) * p.height, 255);
    for (int v = 0; v < p.height; ++v)
        for (int u = 0; u < p.width; ++u) {
            double x, y;
            im.to_master(u, v, x, y);
            double depth = m.outline.depth(x, y);
            if (depth < 0) continue;
            // A point 3 pixels inside the outline gets 0.5, halfway between the background and its
            // full tone.
            double fade = depth >= params::kOutlineFade_px ? 1.0 : depth / params::kOutlineFade_px;
            // Pressure and wetness both widen the ridges: the contact level moves into the valleys.
            double r = m.ridge_at(x, y) + params::kPressureShift * p.pressure +
                       params::kWetShift * wet * (0.6 + 0.4 * wet_patches.at(x, y));
            // Sharpening saturates ridge values beyond 0.625 either way; a value of 0.5 becomes
            // 0.8 and then a darkness of 0.9.
            double t = r * params::kRidgeSharpness;
            t = t < -1 ? -1 : (t > 1 ? 1 : t);
            double dark = 0.5 * (t + 1.0);
            if (dry > 0) {
                // Noise of -0.1 or less leaves the ridge whole and 0.4 or more breaks it fully,
                // which at full dryness keeps 15 percent of its darkness.
                double b = (dry_breaks.at(x, y) + params::kDryBreakBias) * 2.0;
                b = b < 0 ? 0 : (b > 1 ? 1 : b);
                dark *= 1.0 - params::kDryBreakDepth * dry * b;
            }
            double valley = params::kValleyGrey - params::kWetValleyDarkening * wet;
            // At full fade on dry skin, darkness 0 gives 232 and darkness 1 gives 40; full wetness
            // lowers the valley to 172.
            double g = 255.0 - fade * ((255.0 - valley) + (valley - params::kRidgeGrey) * dark);
            // Drawn only for pixels on the finger, in row order, so a pixel's noise depends on how
            // many contact pixels precede it.
            if (p.noise_grey > 0) g += p.noise_grey * noise.normal();
            g = g < 0 ? 0 : (g > 254 ? 254 : g);  // 255 is kept for where the finger is not
            im.image.pixels[static_cast<size_t>(v) * p.width + u] = static_cast<uint8_t>(round_nearest(g));
        }

    auto inside = [&](double u, double v) { return u >= 0 && v >= 0 && u <= p.width - 1 && v <= p.height - 1; };
    for (const Minutia& mm : m.minutiae) {
        double u, v, u2, v2;
        im.from_master(mm.x, mm.y, u, v);
        if (!inside(u, v)) continue;
        // A second point 2 pixels along the direction goes through the inverse too, so the new
        // angle takes in both the turn and the local distortion.
        im.from_master(mm.x + 2.0 * dcos(mm.angle), mm.y + 2.0 * dsin(mm.angle), u2, v2);
        im.minutiae.push_back({u, v, wrap_full(datan2(v2 - v, u2 - u)), mm.kind});
    }
    for (const SingularPoint& sp : m.singular_points) {
        double u, v;
        im.from_master(sp.x, sp.y, u, v);
        // These points come straight from the orientation model, untested against the outline, so
        // being inside the window is not enough.
        if (inside(u, v) && m.outline.depth(sp.x, sp.y) >= 0) im.singular_points.push_back({u, v, sp.kind});
    }
    return im;
}

}  // namespace fxfinger
