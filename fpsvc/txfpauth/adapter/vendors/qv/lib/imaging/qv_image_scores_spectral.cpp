// Spectral texture of the image centre: 100 overlapping 32 x 32 windows at a
// pitch of 8 over an 80 x 80 square and 12 pixels around it. Each window that
// is not flat gets one fixed-point FFT; its low-frequency power map yields
// the energy, the peaks, the ridge wavelength and orientation of the
// strongest peak and how sharp and dominant it is. The window figures are
// then gathered into 22 statistics.
//
// Cost: only the 11 x 18 bins the analysis reads are turned into power, and
// flat windows cost their sums only.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bal_fft.h"
#include "bal_fft_partial.h"
#include "fx_alloc.h"
#include "qv_image_scores_internal.h"
#include "qv_math.h"
#include "qv_tarnex_compute_image_scores.h"

// The symmetric triangular window, round(248 i / 15) rising then falling.
extern "C" const uint8_t spectral_measure_window[32] = {0,   17,  33,  50,  66,  83,  99,  116, 132, 149, 165,
                                                        182, 198, 215, 231, 248, 248, 231, 215, 198, 182, 165,
                                                        149, 132, 116, 99,  83,  66,  50,  33,  17,  0};

namespace {

using qv::SpectralView;
using qv::SpectralWindow;

constexpr int kWin = 32;
constexpr int kHalfCols = kWin / 2 + 1;
constexpr int kGrid = 10;
constexpr int kPitch = 8;
constexpr int kSquare = 80;
constexpr int kReach = 12;
constexpr uint32_t kFlatVariance = 31;
// Power map: v = -9..9, u = -3..8 (u = -3 and the rows beyond the stored
// bins stay 0).
constexpr int kVMin = -9, kVMax = 9, kUMin = -3, kUMax = 8;
constexpr int kMapRows = kVMax - kVMin + 1, kMapCols = kUMax - kUMin + 1;
// Peak strength map: v = -7..7, u = -2..7, Q non-zero only for v = -6..6, u = -1..6.
constexpr int kQVMin = -7, kQVMax = 7, kQUMin = -2, kQUMax = 7;
constexpr int kQRows = kQVMax - kQVMin + 1, kQCols = kQUMax - kQUMin + 1;
// A radius above 1.684 cycles per window, in Q12 bins squared.
constexpr uint32_t kMinRadiusSquared = 47586034;
constexpr uint32_t kMinRidgeWavelength = 1208;  // 4.72 px in 1/256 px
constexpr uint32_t kMaxRidgeWavelength = 4608;  // 18 px
constexpr int kInner = kGrid - 2;
constexpr uint32_t kOrientationCalm = 30;
constexpr uint32_t kWavelengthCalm = 700;
constexpr int kVarianceClasses = 32;
constexpr int kVariancePercentileWindows = 75;

struct Scratch {
    int32_t block[kWin * kWin];
    int32_t re[kWin * kHalfCols];
    int32_t im[kWin * kHalfCols];
    uint32_t power[kMapRows * kMapCols];
    int32_t strength[kQRows * kQCols];
    SpectralWindow windows[qv::kSpectralWindows];
};

struct PowerMap {
    const uint32_t* p;
    uint32_t operator()(int v, int u) const {
        if (v < kVMin || v > kVMax || u < kUMin || u > kUMax) return 0;
        return p[(v - kVMin) * kMapCols + (u - kUMin)];
    }
};

struct StrengthMap {
    const int32_t* q;
    int32_t operator()(int v, int u) const {
        if (v < kQVMin || v > kQVMax || u < kQUMin || u > kQUMax) return 0;
        return q[(v - kQVMin) * kQCols + (u - kQUMin)];
    }
};

uint32_t bin_power(const Scratch& s, int v, int u) {
    const int row = (v + kWin) % kWin;
    const int64_t re = s.re[row * kHalfCols + u], im = s.im[row * kHalfCols + u];
    return uint32_t((uint64_t(re * re) + uint64_t(im * im)) >> 10);
}

// P for u = 0..8 with v = -9..8 from the half spectrum, and for u = -1, -2
// with v = -8..9 by conjugate symmetry.
void fill_power(Scratch& s) {
    std::memset(s.power, 0, sizeof s.power);
    for (int v = -9; v <= 8; ++v)
        for (int u = 0; u <= 8; ++u) s.power[(v - kVMin) * kMapCols + (u - kUMin)] = bin_power(s, v, u);
    for (int v = -8; v <= 9; ++v)
        for (int u = -2; u <= -1; ++u) s.power[(v - kVMin) * kMapCols + (u - kUMin)] = bin_power(s, -v, -u);
}

int64_t axial1(const PowerMap& P, int v, int u) {
    return int64_t(P(v - 1, u)) + P(v + 1, u) + P(v, u - 1) + P(v, u + 1);
}
int64_t diagonal(const PowerMap& P, int v, int u) {
    return int64_t(P(v - 1, u - 1)) + P(v - 1, u + 1) + P(v + 1, u - 1) + P(v + 1, u + 1);
}
int64_t axial2(const PowerMap& P, int v, int u) {
    return int64_t(P(v - 2, u)) + P(v + 2, u) + P(v, u - 2) + P(v, u + 2);
}

void fill_strength(Scratch& s, const PowerMap& P, uint32_t threshold) {
    std::memset(s.strength, 0, sizeof s.strength);
    for (int v = -6; v <= 6; ++v)
        for (int u = -1; u <= 6; ++u) {
            const uint32_t p = P(v, u);
            if (p <= threshold) continue;
            const int64_t q = 16 * int64_t(p) - 2 * axial1(P, v, u) - diagonal(P, v, u) - axial2(P, v, u);
            s.strength[(v - kQVMin) * kQCols + (u - kQUMin)] = int32_t(uint32_t(uint64_t(q)));
        }
}

bool is_peak(const StrengthMap& Q, int v, int u) {
    const int32_t q = Q(v, u);
    if (q < 1) return false;
    for (int dv = -1; dv <= 1; ++dv)
        for (int du = -1; du <= 1; ++du)
            if ((dv || du) && q < Q(v + dv, u + du)) return false;
    return true;
}

// Sub-bin position of a peak in Q12 bins from the first moments of its 3 x 3 power.
void refine(const PowerMap& P, int v, int u, int32_t* fu, int32_t* fv) {
    int64_t sum = 0, mu = 0, mv = 0;
    for (int d = -1; d <= 1; ++d) {
        for (int e = -1; e <= 1; ++e) sum += P(v + d, u + e);
        mu += int64_t(P(v + d, u + 1)) - P(v + d, u - 1);
        mv += int64_t(P(v + 1, u + d)) - P(v - 1, u + d);
    }
    // The peak's own bin is above the threshold, so sum >= 1; it stays below 2^31 for 8-bit images.
    const uint32_t s32 = uint32_t(std::min<int64_t>(sum, INT32_MAX));
    const int k = 30 - int(qv_log2_32(s32));
    const int64_t scaled = k >= 12 ? int64_t(s32) << (k - 12) : int64_t(s32) >> (12 - k);
    const int64_t ou = scaled == 0 ? 0 : mu * (int64_t(1) << k) / scaled;
    const int64_t ov = scaled == 0 ? 0 : mv * (int64_t(1) << k) / scaled;
    *fu = int32_t(4096 * u + ou);
    *fv = int32_t(4096 * v + ov);
}

void analyse_peaks(const PowerMap& P, const StrengthMap& Q, SpectralWindow& w) {
    int32_t previous = 0;
    auto visit = [&](int v, int u) {
        if (!is_peak(Q, v, u)) return;
        ++w.peaks;
        int32_t fu = 0, fv = 0;
        refine(P, v, u, &fu, &fv);
        const uint32_t wavelength = qv::peak_wavelength(fu, fv);
        const bool ridge = qv::is_ridge_wavelength(wavelength);
        w.ridge_peaks += ridge;
        const uint32_t p = P(v, u);
        if (p >= w.selected_power) {
            const int32_t q = Q(v, u);
            // The product wraps in 32 bits once the rise passes 8,421,504; unsigned
            // arithmetic keeps that wrap defined.
            const int32_t product = int32_t((uint32_t(q) - uint32_t(previous)) * 255u);
            const int32_t dominance = product / q;
            w.wavelength_dominance = (wavelength << 16) | (uint32_t(dominance) & 0xFFu);
            previous = q;
            w.selected_power = p;
            const int64_t y = 2 * int64_t(fu) * fv, x = int64_t(fu) * fu - int64_t(fv) * fv;
            w.orientation = qv_atan2_(int32_t(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX)),
                                      int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)));
        }
        if (ridge) {
            const int64_t wsum = 9 * int64_t(p) + 2 * axial1(P, v, u) + diagonal(P, v, u);
            if (180 * int64_t(p) > 256 * (wsum / 21)) ++w.sharp_peaks;
        }
    };
    for (int v = 6; v >= -6; --v) {
        for (int u = 6; u >= 1; --u) visit(v, u);
        if (v >= 1) visit(v, 0);
    }
    w.has_peak = w.peaks > 0;
}

void measure_window(const SpectralView& img, int32_t r0, int32_t c0, Scratch& s, SpectralWindow& w) {
    const int32_t rb = std::max(r0, 0), re = std::min(r0 + kWin, img.rows);
    const int32_t cb = std::max(c0, 0), ce = std::min(c0 + kWin, img.cols);
    if (rb >= re || cb >= ce) return;
    uint32_t sum = 0, squares = 0;
    for (int32_t r = rb; r < re; ++r) {
        const uint8_t* row = img.pixels + std::size_t(r) * std::size_t(img.row_stride);
        for (int32_t c = cb; c < ce; ++c) {
            sum += row[c];
            squares += uint32_t(row[c]) * row[c];
        }
    }
    const uint32_t n = uint32_t(re - rb) * uint32_t(ce - cb);
    const uint32_t m16 = 16 * sum / n;
    w.variance = ((16 * squares - m16 * sum) / n) >> 4;
    if (w.variance <= kFlatVariance) return;
    const int32_t mean = int32_t((sum + n / 2) / n);
    std::memset(s.block, 0, sizeof s.block);
    for (int32_t r = rb; r < re; ++r) {
        const uint8_t* row = img.pixels + std::size_t(r) * std::size_t(img.row_stride);
        const int32_t wr = spectral_measure_window[r - r0];
        for (int32_t c = cb; c < ce; ++c)
            s.block[(r - r0) * kWin + (c - c0)] = wr * spectral_measure_window[c - c0] * (int32_t(row[c]) - mean) / 16;
    }
    bal::fft2d32_low_columns(s.block, s.re, s.im);  // the power map reads u <= 8 only
    fill_power(s);
    const PowerMap P{s.power};
    uint64_t energy = 0;
    for (int v = -8; v <= 8; ++v)
        for (int u = 1; u <= 8; ++u) energy += P(v, u);
    for (int v = 1; v <= 8; ++v) energy += P(v, 0);
    w.energy = uint32_t(energy);
    fill_strength(s, P, w.energy >> 7);
    analyse_peaks(P, StrengthMap{s.strength}, w);
}

uint16_t sat16(uint64_t v) { return uint16_t(std::min<uint64_t>(v, UINT16_MAX)); }

// Mean and spread over the 100 windows: sum / 100 and
// sqrt((sum of squares - mean x sum) / 100).
struct Moments {
    uint64_t sum = 0, squares = 0;
    void add(uint64_t x) {
        sum += x;
        squares += x * x;
    }
    uint64_t mean() const { return sum / qv::kSpectralWindows; }
    uint64_t sd() const {
        const uint64_t spread = (squares - mean() * sum) / qv::kSpectralWindows;
        return qv_sqrt_32(uint32_t(std::min<uint64_t>(spread, UINT32_MAX)));
    }
};

// Differences between each inner window and its four neighbours.
struct NeighbourDifferences {
    uint64_t sum = 0, squares = 0;
    uint32_t still = 0, calm = 0;  // inner windows with a local sum of 0, and below the calm bound
};

template <typename Diff>
NeighbourDifferences neighbour_differences(const SpectralWindow* w, Diff diff, uint32_t calm_bound) {
    NeighbourDifferences n;
    for (int i = 1; i <= kInner; ++i)
        for (int j = 1; j <= kInner; ++j) {
            const SpectralWindow& here = w[i * kGrid + j];
            uint64_t local = 0;
            for (const SpectralWindow* other :
                 {&w[i * kGrid + j - 1], &w[i * kGrid + j + 1], &w[(i - 1) * kGrid + j], &w[(i + 1) * kGrid + j]}) {
                const uint64_t d = diff(here, *other);
                n.sum += d;
                n.squares += d * d;
                local += d;
            }
            n.still += local == 0;
            n.calm += local < calm_bound;
        }
    return n;
}

uint32_t wavelength_of(const SpectralWindow& w) { return w.wavelength_dominance >> 16; }

// Mean (sum >> 8) and spread of the 256 neighbour differences.
void difference_stats(const NeighbourDifferences& n, uint16_t* spread, uint16_t* mean) {
    const uint64_t m = n.sum >> 8;
    const uint64_t v = n.squares >= m * n.sum ? (n.squares - m * n.sum) >> 8 : 0;
    *mean = sat16(m);
    *spread = sat16(qv_sqrt_32(uint32_t(std::min<uint64_t>(v, UINT32_MAX))));
}

void aggregate(const SpectralWindow* w, uint16_t* out) {
    Moments energy, wavelength, dominance;
    uint64_t peaks = 0, ridge = 0, sharp = 0;
    uint32_t no_peak = 0, no_ridge = 0, mostly_ridge = 0, mostly_other = 0;
    uint32_t classes[kVarianceClasses] = {};
    for (int k = 0; k < qv::kSpectralWindows; ++k) {
        const SpectralWindow& x = w[k];
        energy.add(x.energy >> 12);
        wavelength.add(wavelength_of(x) / 2);
        dominance.add(x.wavelength_dominance & 0xFFu);
        peaks += x.peaks;
        ridge += x.ridge_peaks;
        sharp += x.sharp_peaks;
        no_peak += x.peaks < 1;
        no_ridge += x.peaks >= 1 && x.ridge_peaks < 1;
        mostly_ridge += uint64_t(3) * x.peaks <= uint64_t(4) * x.ridge_peaks;
        mostly_other += uint64_t(2) * x.ridge_peaks < x.peaks;
        ++classes[std::min<uint32_t>(x.variance / 32, kVarianceClasses - 1)];
    }
    const auto orientation = neighbour_differences(
        w,
        [](const SpectralWindow& a, const SpectralWindow& b) {
            const int8_t d = int8_t(uint8_t(a.orientation - b.orientation));
            return uint64_t(d < 0 ? -int32_t(d) : int32_t(d));
        },
        kOrientationCalm);
    const auto wavelengths = neighbour_differences(
        w,
        [](const SpectralWindow& a, const SpectralWindow& b) {
            const uint32_t la = wavelength_of(a), lb = wavelength_of(b);
            return uint64_t(la > lb ? la - lb : lb - la);
        },
        kWavelengthCalm);
    // out[i] is feature i + 3.
    out[0] = sat16(energy.mean());
    out[1] = sat16(energy.sd());
    out[2] = sat16(peaks);
    out[3] = sat16(ridge);
    out[4] = sat16(sharp);
    out[5] = uint16_t(no_peak);
    out[6] = uint16_t(no_ridge);
    out[7] = uint16_t(mostly_ridge);
    out[8] = uint16_t(mostly_other);
    out[9] = sat16(wavelength.sd());
    out[10] = sat16(wavelength.mean());
    difference_stats(orientation, &out[11], &out[12]);
    difference_stats(wavelengths, &out[13], &out[14]);
    out[15] = sat16(dominance.sd());
    out[16] = sat16(dominance.mean());
    out[17] = uint16_t(wavelengths.still);
    out[18] = uint16_t(16 * orientation.still);
    out[19] = uint16_t(wavelengths.calm);
    out[20] = uint16_t(16 * orientation.calm);
    uint32_t below = 0;
    int c = 0;
    for (; c < kVarianceClasses - 1; ++c) {
        below += classes[c];
        if (below >= kVariancePercentileWindows) break;
    }
    out[21] = uint16_t(c);
}

}  // namespace

namespace qv {

uint32_t peak_wavelength(int32_t fu, int32_t fv) {
    const uint64_t r2 = uint64_t(int64_t(fu) * fu) + uint64_t(int64_t(fv) * fv);
    if (r2 <= kMinRadiusSquared) return 0;
    const uint32_t radius = qv_sqrt_32(uint32_t(std::min<uint64_t>(r2, UINT32_MAX)));
    return (uint32_t(1) << 25) / radius;
}

bool is_ridge_wavelength(uint32_t wavelength) {
    return wavelength >= kMinRidgeWavelength && wavelength <= kMaxRidgeWavelength;
}

uint32_t spectral_measure(const SpectralView& view, uint16_t* out, SpectralWindow* windows) {
    auto* s = static_cast<Scratch*>(fx_malloc(sizeof(Scratch)));
    if (s == nullptr) return QVI_NO_MEMORY;
    std::memset(s->windows, 0, sizeof s->windows);
    // Images under 80 pixels put the square's origin, and so windows, before the first pixel.
    const int32_t rb = (view.rows - kSquare) / 2, cb = (view.cols - kSquare) / 2;
    for (int i = 0; i < kGrid; ++i)
        for (int j = 0; j < kGrid; ++j)
            measure_window(view, rb - kReach + kPitch * i, cb - kReach + kPitch * j, *s, s->windows[i * kGrid + j]);
    aggregate(s->windows, out);
    if (windows != nullptr) std::memcpy(windows, s->windows, sizeof s->windows);
    fx_free(s);
    return QVI_OK;
}

}  // namespace qv
