// Spectral peak search over a tapered window's power spectrum.
#include "bal_spectral_peak.h"

#include "qv_math.h"

namespace bal {

const uint8_t kSpectralTaper32[32] = {0,   17,  33,  50,  66,  83,  99,  116, 132, 149, 165, 182, 198, 215, 231, 248,
                                      248, 231, 215, 198, 182, 165, 149, 132, 116, 99,  83,  66,  50,  33,  17,  0};
const uint8_t kSpectralTaper16[16] = {0, 34, 68, 102, 137, 171, 205, 239, 239, 205, 171, 137, 102, 68, 34, 0};

namespace {

constexpr int32_t at(int32_t row, int32_t col) { return row * kPeakMapCols + col; }

// Rows of the window [row0, row0 + size) clipped to the image, likewise the
// columns.
struct Clip {
    int32_t r0, r1, c0, c1;
};
// A window entirely off the image yields an end at or before its start, so callers must treat such
// a range as empty.
Clip clip_window(int32_t rows, int32_t cols, int32_t row0, int32_t col0, int32_t size) {
    Clip c{row0 < 0 ? 0 : row0, row0 + size > rows ? rows : row0 + size, col0 < 0 ? 0 : col0,
           col0 + size > cols ? cols : col0 + size};
    return c;
}

// Value shifted left by s (right, dropping low bits, when s is negative).
int64_t shift_by(int64_t v, int32_t s) {
    // The left shift goes through unsigned because v may be negative. Counts of 63 or more are
    // answered directly: 0 to the left, and to the right the sign fill that an arithmetic shift
    // would leave.
    if (s >= 0) return s >= 63 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(v) << s);
    return -s >= 63 ? (v < 0 ? -1 : 0) : (v >> -s);
}

int32_t log2_64(uint64_t v) {
    if (v >> 32) return 32 + static_cast<int32_t>(qv_log2_32(static_cast<uint32_t>(v >> 32)));
    return static_cast<int32_t>(qv_log2_32(static_cast<uint32_t>(v)));
}

// Becomes false at the first column past the allowed range, which lets spectral_best_peaks use it
// as its loop condition. Rows from kPeakMapZero on end one column earlier.
bool inside_candidates(int32_t row, int32_t col) {
    if (row < 10 || row > 22 || col < 10) return false;
    return row < kPeakMapZero ? col <= 16 : col <= 15;
}

}  // namespace

WindowStats spectral_window_stats(const uint8_t* image, int32_t rows, int32_t cols, int32_t row0, int32_t col0,
                                  int32_t size) {
    WindowStats s;
    const Clip c = clip_window(rows, cols, row0, col0, size);
    for (int32_t r = c.r0; r < c.r1; ++r) {
        const uint8_t* p = image + static_cast<int64_t>(r) * cols;
        uint32_t sum = 0, sq = 0;
        for (int32_t k = c.c0; k < c.c1; ++k) {
            sum += p[k];
            sq += static_cast<uint32_t>(p[k]) * p[k];
        }
        s.sum += sum;
        s.sum_sq += sq;
    }
    // Both extents are tested before multiplying, since two negative ones would give a positive
    // count. The mean and variance functions rely on n being 0 for an empty window.
    if (c.r1 > c.r0 && c.c1 > c.c0) s.n = static_cast<uint32_t>((c.r1 - c.r0) * (c.c1 - c.c0));
    return s;
}

int32_t spectral_window_mean(const WindowStats& s) {
    if (s.n == 0) return 0;
    return static_cast<int32_t>((s.sum + s.n / 2) / s.n);
}

// Variance in sixteenths. Pixels 10 and 20 give m16 = 240 and (16 * 500 - 240 * 30) / 2 = 400,
// that is 16 * 25. Rounding m16 down keeps the subtraction from going below zero.
uint64_t spectral_window_variance16(const WindowStats& s) {
    if (s.n == 0) return 0;
    const uint64_t m16 = 16 * s.sum / s.n;
    return (16 * s.sum_sq - m16 * s.sum) / s.n;
}

// Removes the mean and applies the taper along both axes. Positions outside the image become 0,
// the value a pixel equal to the mean would give, so the clipped part adds no step of its own. Any
// size but 16 uses the 32-entry table.
void spectral_taper_window(const uint8_t* image, int32_t rows, int32_t cols, int32_t row0, int32_t col0, int32_t size,
                           int32_t mean, int32_t* out) {
    const uint8_t* w = size == 16 ? kSpectralTaper16 : kSpectralTaper32;
    const Clip c = clip_window(rows, cols, row0, col0, size);
    for (int32_t y = 0; y < size; ++y) {
        int32_t* o = out + y * size;
        const int32_t r = row0 + y;
        if (r < c.r0 || r >= c.r1) {
            for (int32_t x = 0; x < size; ++x) o[x] = 0;
            continue;
        }
        const uint8_t* p = image + static_cast<int64_t>(r) * cols + col0;
        const int32_t wy = w[y], x0 = c.c0 - col0, x1 = c.c1 - col0;
        for (int32_t x = 0; x < x0; ++x) o[x] = 0;
        // (p - mean) w[x] w[y] stays below 2^24 in magnitude.
        for (int32_t x = x0; x < x1; ++x) o[x] = (p[x] - mean) * (w[x] * wy) / 16;
        for (int32_t x = x1; x < size; ++x) o[x] = 0;
    }
}

// Recentres a half spectrum, stored as n / 2 + 1 columns per row, around kPeakMapZero with both
// axes reversed. Negative ky wraps to the end of the input: for n = 32, ky = -1 reads row 31.
void spectral_power_map(const int32_t* re, const int32_t* im, int32_t n, int32_t neg_cols, int32_t* map) {
    for (int32_t i = 0; i < kPeakMapSize; ++i) map[i] = 0;
    const int32_t half = n / 2 + 1;
    for (int32_t ky = -9; ky <= 8; ++ky) {
        const int32_t src = ((ky % n) + n) % n;
        for (int32_t kx = 0; kx <= 8 && kx < half; ++kx) {
            const int64_t a = re[src * half + kx], b = im[src * half + kx];
            map[at(kPeakMapZero - ky, kPeakMapZero - kx)] = static_cast<int32_t>((a * a + b * b) >> 10);
        }
    }
    // The columns of negative kx are not in the input but follow from the symmetry of a real
    // signal's spectrum: the power at (-kx, ky) equals that at (kx, -ky). They are copied from the
    // part of the map filled above, so this loop must come second.
    if (neg_cols > 3) neg_cols = 3;
    for (int32_t kx = 1; kx <= neg_cols; ++kx)
        for (int32_t ky = -9; ky <= 8; ++ky) {
            const int32_t mirror_row = kPeakMapZero + ky;  // row of -ky
            map[at(kPeakMapZero - ky, kPeakMapZero + kx)] =
                mirror_row < kPeakMapRows ? map[at(mirror_row, kPeakMapZero - kx)] : 0;
        }
}

// Opposite frequencies carry the same power, so one half plane is summed, and of the zero column
// just the half the caller picks; row 16 of that column belongs to neither.
int64_t spectral_band_energy(const int32_t* map, ZeroColumnHalf half) {
    int64_t e = 0;
    for (int32_t r = 8; r <= 24; ++r)
        for (int32_t c = 8; c <= 15; ++c) e += map[at(r, c)];
    const int32_t r0 = half == ZeroColumnHalf::kPositiveKy ? 8 : 17;
    for (int32_t r = r0; r < r0 + 8; ++r) e += map[at(r, kPeakMapZero)];
    return e;
}

// Scores how far a bin rises above its surroundings. The weights of either stencil sum to zero, so
// flat power scores 0: a bin of 100 with four side neighbours of 50 scores 400 - 200 = 200 in the
// narrow form. Bins at or below the threshold stay 0.
void spectral_peak_measure(const int32_t* map, int64_t threshold, PeakStencil stencil, int64_t* measure) {
    for (int32_t i = 0; i < kPeakMapSize; ++i) measure[i] = 0;
    for (int32_t r = 10; r <= 22; ++r)
        for (int32_t c = 10; c <= 17; ++c) {
            const int64_t p = map[at(r, c)];
            if (p <= threshold) continue;
            const int64_t axis = int64_t{map[at(r - 1, c)]} + map[at(r + 1, c)] + map[at(r, c - 1)] + map[at(r, c + 1)];
            if (stencil == PeakStencil::kNarrow) {
                measure[at(r, c)] = 4 * p - axis;
                continue;
            }
            const int64_t outer = int64_t{map[at(r - 2, c)]} + map[at(r + 2, c)] + map[at(r, c - 2)] +
                                  map[at(r, c + 2)] + map[at(r - 1, c - 1)] + map[at(r - 1, c + 1)] +
                                  map[at(r + 1, c - 1)] + map[at(r + 1, c + 1)];
            measure[at(r, c)] = 2 * (8 * p - axis) - outer;
        }
}

int32_t spectral_best_peaks(const int64_t* measure, bool axis_only, SpectralPeak list[kPeakListSize]) {
    for (int32_t i = 0; i < kPeakListSize; ++i) list[i] = SpectralPeak{};
    int32_t used = 0;
    for (int32_t r = 10; r <= 22; ++r)
        for (int32_t c = 10; inside_candidates(r, c); ++c) {
            const int64_t v = measure[at(r, c)];
            // A candidate must beat the weakest kept entry, which spares the neighbour test for
            // the rest.
            if (v <= list[kPeakListSize - 1].value) continue;
            bool peak = true;
            for (int32_t dr = -1; dr <= 1 && peak; ++dr)
                for (int32_t dc = -1; dc <= 1; ++dc) {
                    if ((dr == 0 && dc == 0) || (axis_only && dr != 0 && dc != 0)) continue;
                    // Only a strictly larger neighbour disqualifies, so bins of equal height side
                    // by side can all enter the list.
                    if (measure[at(r + dr, c + dc)] > v) {
                        peak = false;
                        break;
                    }
                }
            if (!peak) continue;
            int32_t pos = kPeakListSize - 1;
            // Insertion keeps the list in descending order, and of equal values the one found
            // first stays ahead.
            while (pos > 0 && list[pos - 1].value < v) {
                list[pos] = list[pos - 1];
                --pos;
            }
            list[pos] = SpectralPeak{v, r, c};
            if (used < kPeakListSize) ++used;
        }
    return used;
}

// Lead of a peak over the next one in the list, from 0 to 255. Values of 51200 and 12800 become
// 200 and 50, giving 255 * 150 / 200 = 191. The descending order keeps the difference from being
// negative; the last entry is compared with 0.
uint32_t spectral_peak_dominance(const SpectralPeak list[kPeakListSize], int32_t index) {
    if (index < 0 || index >= kPeakListSize) return 0;
    const int64_t l = list[index].value >> 8;
    if (l <= 0) return 0;
    const int64_t ln = index + 1 < kPeakListSize ? list[index + 1].value >> 8 : 0;
    return static_cast<uint32_t>(255 * (l - ln) / l);
}

// Moves the peak to the centre of mass of its 3 x 3 neighbourhood, with q fractional bits,
// relative to the zero frequency. The bin must not lie on the map's rim. Without positive power it
// returns false but still writes the unrefined position.
bool spectral_refine_peak(const int32_t* map, int32_t row, int32_t col, int32_t q, RefinedPeak* out) {
    int64_t sum = 0, left = 0, right = 0, upper = 0, lower = 0;
    for (int32_t dr = -1; dr <= 1; ++dr)
        for (int32_t dc = -1; dc <= 1; ++dc) {
            const int64_t p = map[at(row + dr, col + dc)];
            sum += p;
            if (dc < 0) left += p;
            if (dc > 0) right += p;
            if (dr < 0) upper += p;
            if (dr > 0) lower += p;
        }
    RefinedPeak rp;
    rp.sum9 = sum;
    int64_t x = static_cast<int64_t>(col - kPeakMapZero) * (int64_t{1} << q);
    int64_t y = static_cast<int64_t>(row - kPeakMapZero) * (int64_t{1} << q);
    const bool ok = sum > 0;
    if (ok) {
        const int32_t e = 30 - log2_64(static_cast<uint64_t>(sum));
        // Scaling numerator by e and denominator by e - q leaves the ratio times 2^q. With q = 8,
        // sum 1024, e = 20 and right - left = 256, this is 2^28 / 2^22 = 64, a quarter of a bin.
        const int64_t s = shift_by(sum, e - q);
        if (s != 0) {
            x += shift_by(right - left, e) / s;
            y += shift_by(lower - upper, e) / s;
        }
    }
    rp.x = static_cast<int32_t>(x);
    rp.y = static_cast<int32_t>(y);
    rp.r2 = static_cast<uint32_t>(static_cast<uint64_t>(x * x + y * y));
    *out = rp;
    return ok;
}

// Squaring x + iy doubles its angle, so (x, y) and (-x, -y) give the same direction. r2 must be x
// * x + y * y, as it scales both parts to 15 fractional bits: (3, 4) has a = -7 and r2 = 25, so ap
// is about -0.28 * 32768.
uint8_t spectral_doubled_direction(int32_t x, int32_t y, uint32_t r2) {
    if (r2 == 0) return 0;
    const int64_t a = int64_t{x} * x - int64_t{y} * y;
    const int64_t b = 2 * int64_t{x} * y;
    const int32_t e = 30 - static_cast<int32_t>(qv_log2_32(r2));
    const int64_t rs = shift_by(r2, e - 15);
    if (rs == 0) return 0;
    const int64_t ap = shift_by(a, e) / rs, bp = shift_by(b, e) / rs;
    return qv_atan2_(static_cast<int32_t>(bp), static_cast<int32_t>(ap));
}

// A zero root returns 0, which spectral_frequency_byte in turn maps to 0. A root of 16384 gives
// 2048.
uint32_t spectral_wavelength_q8(uint32_t r2) {
    const uint32_t root = qv_sqrt_32(r2);
    return root == 0 ? 0 : (uint32_t{1} << 25) / root;
}

uint32_t spectral_frequency_byte(uint32_t wavelength_q8) {
    if (wavelength_q8 == 0) return 0;
    // Half the divisor is added to round to nearest: 2048 gives (1024 + 262144) / 2048 = 128.
    // Short wavelengths exceed a byte and are capped below.
    const uint32_t f = (wavelength_q8 / 2 + 262144u) / wavelength_q8;
    return f > 255 ? 255 : f;
}

}  // namespace bal
