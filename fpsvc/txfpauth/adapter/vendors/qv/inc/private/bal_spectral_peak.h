// Dominant ridge-wave peak of a windowed neighbourhood's power spectrum,
// shared by the ridge-frequency field and the high-resolution spectral
// extraction: window statistics, the tapered window, the power map, the peak
// measure, the list of the five best peaks and the refined (centroid) peak.
//
// Power map layout: kMapRows x kMapCols entries, frequency (kx, ky) in cycles
// per window at row 16 - ky, column 16 - kx, so the zero frequency sits at
// (16, 16). Rows 8..24 and columns 8..19 are the ones ever used.
// Nothing here allocates, logs or keeps state.
#pragma once
#include <cstdint>

namespace bal {

constexpr int32_t kPeakMapRows = 32;
constexpr int32_t kPeakMapCols = 20;
constexpr int32_t kPeakMapZero = 16;
constexpr int32_t kPeakMapSize = kPeakMapRows * kPeakMapCols;
constexpr int32_t kPeakListSize = 5;

// Symmetric triangular tapers: round(248 i / 15) over 32 samples and
// round(239 i / 7) over 16.
extern const uint8_t kSpectralTaper32[32];
extern const uint8_t kSpectralTaper16[16];

// Sums over the pixels of a size x size window that lie inside the image.
struct WindowStats {
    uint32_t n = 0;
    uint64_t sum = 0;
    uint64_t sum_sq = 0;
};

// Window of size x size pixels whose top-left corner is (row0, col0), which
// may lie outside the image.
WindowStats spectral_window_stats(const uint8_t* image, int32_t rows, int32_t cols, int32_t row0, int32_t col0,
                                  int32_t size);
// (sum + n / 2) / n; 0 for an empty window.
int32_t spectral_window_mean(const WindowStats& s);
// (16 sum_sq - (16 sum / n) sum) / n: about 16 times the variance; 0 for an
// empty window.
uint64_t spectral_window_variance16(const WindowStats& s);

// out[y * size + x] = (p - mean) w[x] w[y] / 16 (toward zero) for the pixels
// inside the image, 0 elsewhere; size is 16 or 32 (its taper).
void spectral_taper_window(const uint8_t* image, int32_t rows, int32_t cols, int32_t row0, int32_t col0, int32_t size,
                           int32_t mean, int32_t* out);

// Clears the map and fills P = (re^2 + im^2) >> 10 (kept to 32 bits) from a
// half spectrum of n rows (16 or 32) by n / 2 + 1 columns (ky at row ky mod
// n) for kx = 0..8 and ky = -9..8; then kx = -1..-neg_cols (1..3) by the
// point symmetry P(-kx, -ky) = P(kx, ky).
void spectral_power_map(const int32_t* re, const int32_t* im, int32_t n, int32_t neg_cols, int32_t* map);

// Which half of the kx = 0 column counts in the band energy.
enum class ZeroColumnHalf { kPositiveKy, kNegativeKy };

// Sum of P over 1 <= kx <= 8, |ky| <= 8, plus kx = 0 with 1 <= |ky| <= 8 on
// the given side: 144 frequencies.
int64_t spectral_band_energy(const int32_t* map, ZeroColumnHalf half);

// Peak measure L over |ky| <= 6, kx = -1..6, where P > threshold (0
// elsewhere; the whole map is written).
//   kWide: 2 (8 P - the 4 axis neighbours) - (the 4 at distance 2 along the
//          axes + the 4 diagonal neighbours);
//   kNarrow: 4 P - the 4 axis neighbours.
enum class PeakStencil { kWide, kNarrow };
void spectral_peak_measure(const int32_t* map, int64_t threshold, PeakStencil stencil, int64_t* measure);

struct SpectralPeak {
    int64_t value = 0;  // peak measure, 0 for an unused entry
    int32_t row = 0;    // map position
    int32_t col = 0;
};

// The five best local maxima of the measure among kx = 1..6 for |ky| <= 6
// and kx = 0 for ky = 1..6, scanned in increasing map row, then column.
// A position qualifies when its measure is at least each neighbour's (the 8
// around it, or the 4 along the axes when axis_only) and greater than the
// fifth best so far (initially 0); the list is sorted highest first, an equal
// value behind the earlier one. Unused entries have value 0. Returns the
// number of used entries.
int32_t spectral_best_peaks(const int64_t* measure, bool axis_only, SpectralPeak list[kPeakListSize]);

// 255 (L - Ln) / L with L the entry's measure >> 8 and Ln the next entry's
// (0 after the last); 0 when L is 0.
uint32_t spectral_peak_dominance(const SpectralPeak list[kPeakListSize], int32_t index);

// The peak refined by the power centroid of its 3 x 3 block.
struct RefinedPeak {
    int64_t sum9 = 0;  // sum of P over the 3 x 3 block
    int32_t x = 0;     // (col - 16) + centroid column offset, q fraction bits
    int32_t y = 0;     // (row - 16) + centroid row offset, q fraction bits
    uint32_t r2 = 0;   // x^2 + y^2 (kept to 32 bits)
};

// Centroid offsets are 2^q (right column - left column) / sum9 computed with
// pre-shifts (e = 30 - floor(log2 sum9), sum9 shifted by e - q), toward zero.
// In frequencies x = -kx, y = -ky. false when sum9 is not positive (x, y
// then the plain position).
bool spectral_refine_peak(const int32_t* map, int32_t row, int32_t col, int32_t q, RefinedPeak* out);

// Doubled direction of the vector (x, y) in 1/256 turn: qv_atan2_ of
// (2xy, x^2 - y^2), both divided by r2 on a 15-bit scale. 0 when r2 is 0.
uint8_t spectral_doubled_direction(int32_t x, int32_t y, uint32_t r2);

// 2^25 / floor(sqrt(r2)) with r2 in 24 fraction bits: the wavelength in
// 1/256 pixel of that frequency radius over a 32-pixel window. 0 when r2 is 0.
uint32_t spectral_wavelength_q8(uint32_t r2);

// round(1024 / wavelength) from a wavelength in 1/256 pixel, capped at 255;
// 0 for 0.
uint32_t spectral_frequency_byte(uint32_t wavelength_q8);

}  // namespace bal
