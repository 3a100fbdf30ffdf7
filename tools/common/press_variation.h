// How far a tool moves the generator's fingers and presses from their drawn
// values, as KNOB=VALUE pairs: factors on the press parameters, a shift of
// the moisture towards dry, and the range and wobble of the ridge period.
// The defaults leave every finger and press as the generator draws it.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "impression.h"
#include "master.h"

namespace fxtool {

struct PressVariation {
    double distortion = 1, pressure = 1, moisture = 1, dryness = 0, spread = 1, noise = 1, rotation = 1;
    double period_min = fxfinger::params::kPeriodMeanMin_px;
    double period_max = fxfinger::params::kPeriodMeanMax_px;
    double wobble = fxfinger::params::kPeriodWobble_frac;

    bool is_default() const { return describe().empty(); }

    // The knobs that differ from the defaults, "k=v,k=v" in a fixed order; empty when none does.
    std::string describe() const {
        const PressVariation d;
        std::string out;
        auto add = [&](const char* k, double v, double dv) {
            if (v == dv) return;
            char b[48];
            std::snprintf(b, sizeof b, "%s%s=%g", out.empty() ? "" : ",", k, v);
            out += b;
        };
        add("distortion", distortion, d.distortion);
        add("pressure", pressure, d.pressure);
        add("moisture", moisture, d.moisture);
        add("dryness", dryness, d.dryness);
        add("spread", spread, d.spread);
        add("noise", noise, d.noise);
        add("rotation", rotation, d.rotation);
        add("period_min", period_min, d.period_min);
        add("period_max", period_max, d.period_max);
        add("wobble", wobble, d.wobble);
        return out;
    }

    void apply(fxfinger::MasterParams& mp) const {
        mp.period_mean_min_px = period_min;
        mp.period_mean_max_px = period_max;
        mp.period_wobble_frac = wobble;
    }

    void apply(const fxfinger::Master& m, fxfinger::ImpressionParams& p) const {
        p.centre_x = m.outline.cx + (p.centre_x - m.outline.cx) * spread;
        p.centre_y = m.outline.cy + (p.centre_y - m.outline.cy) * spread;
        p.rotation *= rotation;
        p.distortion_px = std::min(8.0, p.distortion_px * distortion);
        p.pressure = std::clamp(p.pressure * pressure, -1.0, 1.0);
        p.moisture = std::clamp(p.moisture * moisture - dryness, -1.0, 1.0);
        p.noise_grey = std::min(64.0, p.noise_grey * noise);
    }
};

// One KNOB=VALUE; false for an unknown knob or a value out of its range.
inline bool parse_variation(const std::string& kv, PressVariation& v) {
    const size_t eq = kv.find('=');
    if (eq == std::string::npos) return false;
    const std::string k = kv.substr(0, eq);
    const char* s = kv.c_str() + eq + 1;
    char* end = nullptr;
    const double x = std::strtod(s, &end);
    if (end == s || *end || !std::isfinite(x)) return false;
    const bool factor = x >= 0 && x <= 8;
    if (k == "distortion" && factor) v.distortion = x;
    else if (k == "pressure" && factor) v.pressure = x;
    else if (k == "moisture" && factor) v.moisture = x;
    else if (k == "dryness" && x >= -2 && x <= 2) v.dryness = x;
    else if (k == "spread" && factor) v.spread = x;
    else if (k == "noise" && factor) v.noise = x;
    else if (k == "rotation" && factor) v.rotation = x;
    else if (k == "period_min" && x >= fxfinger::params::kPeriodMin_px && x <= fxfinger::params::kPeriodMax_px)
        v.period_min = x;
    else if (k == "period_max" && x >= fxfinger::params::kPeriodMin_px && x <= fxfinger::params::kPeriodMax_px)
        v.period_max = x;
    else if (k == "wobble" && x >= 0 && x <= 0.5) v.wobble = x;
    else return false;
    return true;
}

}  // namespace fxtool
