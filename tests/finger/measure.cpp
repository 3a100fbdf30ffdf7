/*
 * Reads ridge direction, ridge period and turning back out of the pixels, so tests can compare an
 * image with what the generator claims about it. Pixel reads go through one clamped accessor,
 * which lets a window hang over the border. Gradients summed over a window give a direction, and
 * the turning index follows that direction around a circle. The period comes from a separate
 * Fourier transform of a block. The functions keep no state, so they can be called in any order.
 */
#include "measure.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace fxfinger_test {

using fxfinger::GreyImage;

namespace {
// Outside positions repeat the nearest border pixel. The image must have at least one pixel, since
// clamp needs a valid range.
double px(const GreyImage& img, int x, int y) {
    x = std::clamp(x, 0, img.width - 1);
    y = std::clamp(y, 0, img.height - 1);
    return img.at(x, y);
}
}  // namespace

double gradient_direction(const GreyImage& img, int cx, int cy, int radius) {
    double gxx = 0, gyy = 0, gxy = 0;
    for (int y = cy - radius; y <= cy + radius; ++y)
        for (int x = cx - radius; x <= cx + radius; ++x) {
            // Sobel differences: the middle row or column counts double, which smooths across the
            // direction being measured.
            double gx = (px(img, x + 1, y - 1) + 2 * px(img, x + 1, y) + px(img, x + 1, y + 1)) -
                        (px(img, x - 1, y - 1) + 2 * px(img, x - 1, y) + px(img, x - 1, y + 1));
            double gy = (px(img, x - 1, y + 1) + 2 * px(img, x, y + 1) + px(img, x + 1, y + 1)) -
                        (px(img, x - 1, y - 1) + 2 * px(img, x, y - 1) + px(img, x + 1, y - 1));
            gxx += gx * gx;
            gyy += gy * gy;
            gxy += gx * gy;
        }
    // The products double the gradient's angle, so the opposite slopes on the two sides of a ridge
    // add up instead of cancelling. Vertical ridges have gx only: the normal is 0 and the ridge
    // direction pi/2. A flat window also reads pi/2, as atan2(0, 0) is 0.
    double normal = 0.5 * std::atan2(2 * gxy, gxx - gyy);
    double ridge = normal + M_PI / 2;
    ridge = std::fmod(ridge + 2 * M_PI, M_PI);
    return ridge;
}

double spectral_period(const GreyImage& img, int cx, int cy, int n) {
    std::vector<double> blk(static_cast<size_t>(n) * n);
    double mean = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) mean += px(img, cx - n / 2 + x, cy - n / 2 + y);
    mean /= n * n;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // The Hann window fades the block to near zero at its sides, so the cut edges do not
            // spread power over the spectrum. The mean is taken out first, or the window itself
            // would show up as a strong low frequency.
            double wx = 0.5 - 0.5 * std::cos(2 * M_PI * (x + 0.5) / n);
            double wy = 0.5 - 0.5 * std::cos(2 * M_PI * (y + 0.5) / n);
            blk[static_cast<size_t>(y) * n + x] = (px(img, cx - n / 2 + x, cy - n / 2 + y) - mean) * wx * wy;
        }
    // Plain separable DFT.
    std::vector<std::complex<double>> tw(n);
    for (int i = 0; i < n; ++i) tw[i] = std::polar(1.0, -2 * M_PI * i / n);
    std::vector<std::complex<double>> rows(static_cast<size_t>(n) * n), spectrum(rows.size());
    for (int y = 0; y < n; ++y)
        for (int k = 0; k < n; ++k) {
            std::complex<double> s = 0;
            // The factors repeat every n steps, so the table is indexed modulo n. Rows are
            // transformed first and columns after, which costs n^3 steps instead of n^4.
            for (int x = 0; x < n; ++x) s += blk[static_cast<size_t>(y) * n + x] * tw[(k * x) % n];
            rows[static_cast<size_t>(y) * n + k] = s;
        }
    for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l) {
            std::complex<double> s = 0;
            for (int y = 0; y < n; ++y) s += rows[static_cast<size_t>(y) * n + k] * tw[(l * y) % n];
            spectrum[static_cast<size_t>(l) * n + k] = s;
        }
    // Bins above n/2 stand for negative frequencies: with n = 64, bin 60 is -4.
    auto freq = [&](int k) { return k <= n / 2 ? k : k - n; };
    int bk = 0, bl = 0;
    double best = -1;
    for (int l = 0; l < n; ++l)
        for (int k = 0; k < n; ++k) {
            double r = std::hypot(freq(k), freq(l));
            // Skips what is left of the mean and slow shading. With n = 64, a period longer than
            // 25.6 pixels cannot be picked as the peak.
            if (r < 2.5) continue;
            double p = std::norm(spectrum[static_cast<size_t>(l) * n + k]);
            if (p > best) best = p, bk = k, bl = l;
        }
    // Power-weighted mean radius around the peak.
    double sw = 0, sr = 0;
    for (int dl = -2; dl <= 2; ++dl)
        for (int dk = -2; dk <= 2; ++dk) {
            int k = (bk + dk + n) % n, l = (bl + dl + n) % n;
            double p = std::norm(spectrum[static_cast<size_t>(l) * n + k]);
            sw += p;
            // Adds the offset to the peak's signed frequency instead of converting the wrapped
            // bin, so the radius does not jump where the bins change sign.
            sr += p * std::hypot(freq(bk) + dk, freq(bl) + dl);
        }
    return n / (sr / sw);
}

double axial_difference(double a, double b) {
    // Directions repeat after pi, so 0.1 and 3.1 differ by 0.14 and not by 3.0.
    double d = std::fmod(std::fabs(a - b), M_PI);
    return std::min(d, M_PI - d);
}

double poincare_index(const GreyImage& img, double cx, double cy, double radius) {
    const int steps = 32;
    double total = 0;
    auto dir = [&](int i) {
        double t = 2 * M_PI * i / steps;
        return gradient_direction(img, static_cast<int>(std::lround(cx + radius * std::cos(t))),
                                  static_cast<int>(std::lround(cy + radius * std::sin(t))), 4);
    };
    double prev = dir(0);
    for (int i = 1; i <= steps; ++i) {
        // The last step returns to the first direction, which closes the circle; without it the
        // total would not be a whole number of half turns.
        double cur = dir(i % steps);
        // Directions are known only up to pi, so the step is folded into plus or minus pi/2. This
        // holds while neighbouring points truly differ by less than that. Around a core the steps
        // add up to pi, which gives 0.5.
        double d = cur - prev;
        while (d > M_PI / 2) d -= M_PI;
        while (d < -M_PI / 2) d += M_PI;
        total += d;
        prev = cur;
    }
    return total / (2 * M_PI);
}

// Both lists need the same length and some variation; a constant or empty list leads to 0/0.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= a.size(), mb /= b.size();
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

double mean3(const GreyImage& img, double x, double y) {
    // Halves round away from zero, so x = 10.5 averages columns 10 to 12.
    int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
    double s = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) s += px(img, ix + dx, iy + dy);
    return s / 9;
}

}  // namespace fxfinger_test
