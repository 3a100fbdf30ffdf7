/*
 * Draws a random ridge-flow model for a finger class and evaluates its direction at any point.
 * make_orientation_model fills either the arch parameters or the list of cores and deltas, then
 * the tilt and wobble settings that both kinds share. angle_at takes nothing from the generator,
 * so a built model gives the same direction for the same point. It computes the flow first, adds
 * tilt and wobble, and wraps last, since those additions can leave the half-turn range.
 */
#include "orientation_model.h"

#include "finger_params.h"
#include "fmath.h"
#include "rng.h"

namespace fxfinger {

const char* finger_class_name(FingerClass c) {
    switch (c) {
        case FingerClass::arch: return "arch";
        case FingerClass::tented_arch: return "tented_arch";
        case FingerClass::left_loop: return "left_loop";
        case FingerClass::right_loop: return "right_loop";
        case FingerClass::whorl: return "whorl";
    }
    return "unknown";
}

double OrientationModel::angle_at(double x, double y) const {
    double a;
    if (cls == FingerClass::arch) {
        double gx = dexp(-0.5 * (x - arch_x0) * (x - arch_x0) / (arch_sx * arch_sx));
        double gy = dexp(-0.5 * (y - arch_y0) * (y - arch_y0) / (arch_sy * arch_sy));
        double fx = arch_amp * gy * gx * (x - arch_x0) / (arch_sx * arch_sx);
        // Stays above 0.65 for the ranges drawn below, as arch_amp / arch_sy is at most 0.16 /
        // 0.28 and the Gaussian slope factor at most 0.61, so the flow never turns back on itself.
        double fy = 1.0 + arch_amp * gx * gy * (y - arch_y0) / (arch_sy * arch_sy);
        // The ridge runs along the level line, across the gradient (fx, fy).
        a = datan2(-fx, fy);
    } else {
        // Zero-pole sum in axes with y up, so that the usual sign convention holds.
        double s = 0;
        for (const SingularPoint& p : points) {
            double arg = datan2(-(y - p.y), x - p.x);
            s += p.kind == SingularKind::core ? arg : -arg;
        }
        // Halving turns the 2 pi jump of datan2 into pi, which is the same axial direction, so no
        // seam shows; the minus returns to y down.
        a = -0.5 * s;
    }
    a += base_angle;
    if (wobble_amp != 0) a += wobble_amp * SmoothNoise(wobble_seed, wobble_scale).at(x, y);
    return wrap_axial(a);
}

// Draws are taken one per declaration: the order in which a call's arguments are evaluated
// differs between compilers and targets.
OrientationModel make_orientation_model(FingerClass cls, int width, int height, Rng& rng) {
    OrientationModel m;
    m.cls = cls;
    const double w = width, h = height;
    auto add = [&](double x, double y, SingularKind k) { m.points.push_back({x, y, k}); };
    switch (cls) {
        case FingerClass::arch:
            m.arch_x0 = w * rng.uniform(0.45, 0.55);
            m.arch_y0 = h * rng.uniform(0.50, 0.60);
            m.arch_amp = h * rng.uniform(0.10, 0.16);
            m.arch_sx = w * rng.uniform(0.18, 0.26);
            m.arch_sy = h * rng.uniform(0.28, 0.34);
            break;
        case FingerClass::tented_arch: {
            double cx = w * rng.uniform(0.45, 0.55), cy = h * rng.uniform(0.38, 0.46);
            add(cx, cy, SingularKind::core);
            double dx = w * rng.uniform(-0.03, 0.03), dy = h * rng.uniform(0.16, 0.22);
            add(cx + dx, cy + dy, SingularKind::delta);
            break;
        }
        case FingerClass::left_loop:
        case FingerClass::right_loop: {
            // A left loop opens to the left, so its delta lies to the right of the core.
            double side = cls == FingerClass::left_loop ? 1.0 : -1.0;
            // For a left loop the core lands at 0.42 to 0.48 of the width and the delta at 0.66 to
            // 0.78; a right loop mirrors this.
            double cx = w * (0.5 - side * rng.uniform(0.02, 0.08)), cy = h * rng.uniform(0.36, 0.44);
            add(cx, cy, SingularKind::core);
            double dx = side * w * rng.uniform(0.24, 0.30), dy = h * rng.uniform(0.22, 0.28);
            add(cx + dx, cy + dy, SingularKind::delta);
            break;
        }
        case FingerClass::whorl: {
            double cx = w * rng.uniform(0.46, 0.54), cy = h * rng.uniform(0.40, 0.46);
            double dx = w * rng.uniform(-0.03, 0.03), dy = h * rng.uniform(0.035, 0.06);
            add(cx + dx, cy - dy, SingularKind::core);
            add(cx - dx, cy + dy, SingularKind::core);
            // Both heights are drawn before the add calls, which leaves one draw in each call and
            // so a fixed order.
            double ly = h * rng.uniform(0.24, 0.30), ry = h * rng.uniform(0.24, 0.30);
            add(cx - w * rng.uniform(0.27, 0.32), cy + ly, SingularKind::delta);
            add(cx + w * rng.uniform(0.27, 0.32), cy + ry, SingularKind::delta);
            break;
        }
    }
    // An arch takes five draws above and a whorl eight, so under one seed these values also depend
    // on the class.
    m.base_angle = rng.uniform(-params::kBaseAngleJitter_rad, params::kBaseAngleJitter_rad);
    m.wobble_seed = rng.next();
    m.wobble_amp = params::kWobbleAmplitude_rad;
    m.wobble_scale = params::kWobbleScale_px;
    return m;
}

}  // namespace fxfinger
