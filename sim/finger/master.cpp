/*
 * Grows a whole fingertip from a finger id and records the truth about it. The id picks a class
 * and seeds the outline, the orientation model and the ridge period map. Those are sampled per
 * pixel and handed to the ridge growth, and the resulting ridge field feeds both the grey image
 * and the minutiae detection. Impressions later read the same field between pixels through
 * ridge_at. Masters with default parameters are kept for the life of the process.
 */
#include "master.h"

#include <map>

#include "finger_params.h"
#include "fmath.h"
#include "minutiae_detect.h"
#include "ridge_growth.h"
#include "rng.h"

namespace fxfinger {
namespace {

enum Stream : uint64_t { kClassStream = 1, kShapeStream, kGrowthStream };

// Evaluates the model once per pixel into a row-major array, the form in which the growth step
// takes it.
std::vector<float> sample_angles(const OrientationModel& m, int w, int h) {
    std::vector<float> a(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) a[static_cast<size_t>(y) * w + x] = static_cast<float>(m.angle_at(x, y));
    return a;
}

std::vector<float> sample_periods(const RidgePeriodMap& m, int w, int h) {
    std::vector<float> p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[static_cast<size_t>(y) * w + x] = static_cast<float>(m.period_at(x, y));
    return p;
}

GreyImage render_master(const Master& m) {
    GreyImage img{m.width, m.height, std::vector<uint8_t>(static_cast<size_t>(m.width) * m.height, 255)};
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            double d = m.outline.depth(x, y);
            if (d < 0) continue;
            double fade = d >= params::kOutlineFade_px ? 1.0 : d / params::kOutlineFade_px;
            double v = m.ridge[static_cast<size_t>(y) * m.width + x];
            // Grey is linear in the ridge value: at full fade, -1 gives 232, 0 gives 136 and 1
            // gives 40.
            double g = 255.0 - fade * ((255.0 - params::kValleyGrey) +
                                       (params::kValleyGrey - params::kRidgeGrey) * 0.5 * (v + 1.0));
            img.pixels[static_cast<size_t>(y) * m.width + x] = static_cast<uint8_t>(round_nearest(g));
        }
    return img;
}

// Works from the ridge field rather than the image, so the fade near the outline has no influence
// on what counts as ridge.
std::vector<Minutia> find_minutiae(const Master& m) {
    const size_t n = static_cast<size_t>(m.width) * m.height;
    std::vector<uint8_t> ridge(n), valid(n);
    const double margin = params::kMinutiaEdgeMargin_px;
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            size_t i = static_cast<size_t>(y) * m.width + x;
            ridge[i] = m.ridge[i] > 0.0f;
            // With a width of 256, columns 10 to 245 qualify, provided the point is also at least
            // 10 pixels inside the outline.
            valid[i] = x >= margin && y >= margin && x < m.width - margin && y < m.height - margin &&
                       m.outline.depth(x, y) >= margin;
        }
    return detect_minutiae(m.width, m.height, ridge, valid);
}

}  // namespace

FingerClass class_for_finger(uint64_t finger_id) {
    // Percent: arch 4, tented arch 4, left loop 33, right loop 31, whorl 28.
    uint32_t r = Rng(derive_seed(finger_id, 0, kClassStream)).below(100);
    // The limits are running totals of the percentages: 4, 8, 41, 72. A draw of 40 is still a left
    // loop and 41 is a right loop.
    if (r < 4) return FingerClass::arch;
    if (r < 8) return FingerClass::tented_arch;
    if (r < 41) return FingerClass::left_loop;
    if (r < 72) return FingerClass::right_loop;
    return FingerClass::whorl;
}

double Master::ridge_at(double x, double y) const {
    // Written as a negated test so that NaN also returns 0 instead of reaching the integer
    // conversion.
    if (!(x >= 0 && y >= 0 && x <= width - 1 && y <= height - 1)) return 0.0;
    int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    // On the last column or row the neighbour is the pixel itself, which keeps the read inside the
    // array; the fraction there is 0 anyway.
    int x1 = x0 + 1 < width ? x0 + 1 : x0, y1 = y0 + 1 < height ? y0 + 1 : y0;
    double fx = x - x0, fy = y - y0;
    auto v = [&](int xx, int yy) { return static_cast<double>(ridge[static_cast<size_t>(yy) * width + xx]); };
    double a = v(x0, y0) + (v(x1, y0) - v(x0, y0)) * fx;
    double b = v(x0, y1) + (v(x1, y1) - v(x0, y1)) * fx;
    return a + (b - a) * fy;
}

std::optional<Master> make_master(const MasterParams& p) {
    if (p.width < params::kMasterMinSide_px || p.width > params::kMasterMaxSide_px ||
        p.height < params::kMasterMinSide_px || p.height > params::kMasterMaxSide_px)
        return std::nullopt;
    // The negation rejects NaN as well. The two means may be equal, which leaves no spread to draw
    // from.
    if (!(p.period_mean_min_px >= params::kPeriodMin_px && p.period_mean_min_px <= p.period_mean_max_px &&
          p.period_mean_max_px <= params::kPeriodMax_px && p.period_wobble_frac >= 0 && p.period_wobble_frac <= 0.5))
        return std::nullopt;
    Master m;
    m.finger_id = p.finger_id;
    m.width = p.width;
    m.height = p.height;
    m.cls = p.cls ? *p.cls : class_for_finger(p.finger_id);

    // One generator serves the next three builders in turn, so changing their order, or how much
    // one draws, alters the later ones for every finger id.
    Rng shape(derive_seed(p.finger_id, 0, kShapeStream));
    m.outline = make_outline(m.width, m.height, shape);
    m.orientation = make_orientation_model(m.cls, m.width, m.height, shape);
    m.period_map = make_ridge_period_map(m.height, p.period_mean_min_px, p.period_mean_max_px, p.period_wobble_frac, shape);
    m.singular_points = m.orientation.points;

    // Ridges run a little past the outline, so none ends at the edge.
    std::vector<uint8_t> region(static_cast<size_t>(m.width) * m.height);
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x)
            region[static_cast<size_t>(y) * m.width + x] = m.outline.depth(x, y) > -params::kGrowthBeyondOutline_px;
    // Growth has its own stream, so its seed does not depend on how many draws the shape took.
    m.ridge = grow_ridges(m.width, m.height, sample_angles(m.orientation, m.width, m.height),
                          sample_periods(m.period_map, m.width, m.height), region,
                          derive_seed(p.finger_id, 0, kGrowthStream));
    // Both remaining steps read m.ridge and m.outline, so they have to follow the growth.
    m.image = render_master(m);
    m.minutiae = find_minutiae(m);
    return m;
}

const Master* default_master(uint64_t finger_id) {
    // Map entries do not move when others are added, so pointers handed out earlier stay valid. A
    // failed attempt is stored as an empty entry and is not tried again.
    static std::map<uint64_t, std::optional<Master>> masters;
    auto it = masters.find(finger_id);
    if (it == masters.end()) {
        MasterParams mp;
        mp.finger_id = finger_id;
        it = masters.emplace(finger_id, make_master(mp)).first;
    }
    return it->second ? &*it->second : nullptr;
}

}  // namespace fxfinger
