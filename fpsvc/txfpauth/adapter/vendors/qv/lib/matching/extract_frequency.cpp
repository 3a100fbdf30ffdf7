// Ridge wavelength per block from the power spectrum of a tapered window
// around the block, then a clean-up of the block field: isolated values
// dropped, outliers trimmed, holes filled from their neighbours, a blur.
// Wavelengths travel in 1/256 pixel (Q8) until the block bytes are written.
#include <cstring>

#include "bal_extract.h"
#include "bal_fft.h"
#include "bal_fft_partial.h"
#include "bal_filters.h"
#include "bal_spectral_peak.h"
#include "fx_alloc.h"
#include "qv_math.h"
#include "qv_returncodes.h"

namespace {

// Frequency radius below which a peak means 19 pixels or more: 1.6841
// cycles per window in Q24 (32-point) and Q22 (16-point).
constexpr uint32_t kLongestPeakR2_32 = 47586034;
// The same squared radius with two fewer fraction bits, hence a quarter of the 32-point value.
constexpr uint32_t kLongestPeakR2_16 = 11896508;
constexpr uint64_t kFlatVariance16 = 256;
// 10 pixels in Q8, used when no block at all has a wavelength.
constexpr uint16_t kDefaultWavelengthQ8 = 2560;

// Replaces each non-zero value by a mean over itself and its direct neighbours that have one. From
// three values on, the smallest and largest are left out: 2560, 2500, 2600, 2550 and 6000 sum to
// 16210, and (16210 - 2500 - 6000) / 3 = 2570. Zero means no value; such blocks stay zero here and
// are filled later.
uint32_t filter_wavelengths(uint16_t* field, int32_t rows, int32_t cols) {
    const size_t n = size_t(rows) * size_t(cols);
    auto* copy = static_cast<uint16_t*>(fx_malloc(n * sizeof(uint16_t)));
    if (!copy) return QVI_NO_MEMORY;
    std::memcpy(copy, field, n * sizeof(uint16_t));
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            // Reads come from the copy, so blocks already rewritten do not influence the ones
            // after them.
            const uint16_t v = copy[r * cols + c];
            if (v == 0) continue;
            uint32_t vals[5];
            int k = 0;
            vals[k++] = v;
            const int32_t nb[4][2] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
            for (const auto& p : nb) {
                if (p[0] < 0 || p[1] < 0 || p[0] >= rows || p[1] >= cols) continue;
                const uint16_t w = copy[p[0] * cols + p[1]];
                if (w) vals[k++] = w;
            }
            uint32_t out;
            if (k == 1) {
                // No neighbour supports this value, so it is dropped.
                out = 0;
            } else if (k == 2) {
                out = (vals[0] + vals[1]) / 2;
            } else {
                uint32_t sum = 0, lo = vals[0], hi = vals[0];
                for (int i = 0; i < k; ++i) {
                    sum += vals[i];
                    lo = vals[i] < lo ? vals[i] : lo;
                    hi = vals[i] > hi ? vals[i] : hi;
                }
                out = (sum - lo - hi) / uint32_t(k - 2);
            }
            field[r * cols + c] = uint16_t(out);
        }
    fx_free(copy);
    return 0;
}

// Turns the raw Q8 field into whole-pixel bytes without gaps. The steps depend on their order:
// outliers must go before the fill spreads values outwards, and the blur must come after the fill
// or the zeros would be mixed in. Field is used as working space and is changed. Without out, only
// the first filter pass runs.
uint32_t postprocess_frequency_field(uint16_t* field, int32_t rows, int32_t cols, uint8_t* out) {
    uint32_t rc = filter_wavelengths(field, rows, cols);
    if (rc != 0 || !out) return rc;
    rc = filter_wavelengths(field, rows, cols);
    if (rc != 0) return rc;
    const size_t n = size_t(rows) * size_t(cols);
    bool any = false;
    for (size_t i = 0; i < n; ++i) any = any || field[i] != 0;
    // The fill needs at least one value to start from; this seed then spreads over the whole
    // field.
    if (!any) field[0] = kDefaultWavelengthQ8;
    auto* copy = static_cast<uint16_t*>(fx_malloc(n * sizeof(uint16_t)));
    if (!copy) return QVI_NO_MEMORY;
    // Each round fills the empty blocks that touch a filled one, so values grow by one block per
    // round in all eight directions. One value in the corner of a 3 by 5 field needs four rounds,
    // and a fifth finds nothing to change. The loop ends because a mean of non-zero values is
    // never zero.
    for (bool changed = true; changed;) {
        changed = false;
        std::memcpy(copy, field, n * sizeof(uint16_t));
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < cols; ++c) {
                // Testing and averaging the copy keeps values written in this round from being
                // used before the next one.
                if (copy[r * cols + c]) continue;
                uint32_t sum = 0, k = 0;
                for (int32_t dr = -1; dr <= 1; ++dr)
                    for (int32_t dc = -1; dc <= 1; ++dc) {
                        const int32_t rr = r + dr, cc = c + dc;
                        if (rr < 0 || cc < 0 || rr >= rows || cc >= cols) continue;
                        const uint16_t v = copy[rr * cols + cc];
                        if (v) {
                            sum += v;
                            ++k;
                        }
                    }
                if (k) {
                    field[r * cols + c] = uint16_t(sum / k);
                    changed = true;
                }
            }
    }
    std::memcpy(copy, field, n * sizeof(uint16_t));
    rc = bal_blur_weighted_uint16(copy, uint32_t(rows), uint32_t(cols), field);
    fx_free(copy);
    if (rc != 0) return rc;
    // Rounds to the nearest pixel: 2560 gives 10, and 2700 (about 10.5 pixels) gives 11.
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t((field[i] + 128u) >> 8);
    return 0;
}

// The 16 x 16 half spectrum of a tapered window, two rows per complex
// transform, then one transform per column.
void fftn2d8rw_spectrum16(const int32_t* taper, int32_t* re, int32_t* im) {
    // Nine columns are enough, since for real input bins 9 to 15 are conjugates of bins 7 to 1.
    constexpr int N = 16, H = 9;
    int32_t zr[N], zi[N], ar[N], ai[N];
    int32_t row_re[N * H], row_im[N * H];
    for (int y = 0; y < N; y += 2) {
        // One real row goes in as the real part and the next as the imaginary part.
        qv_fftn16(taper + y * N, taper + (y + 1) * N, zr, zi);
        for (int k = 0; k < H; ++k) {
            // The spectrum of a real row is conjugate-symmetric, so bin k and its mirror, such as
            // 3 and 13, separate the two rows: the symmetric part belongs to row y, the rest to
            // row y + 1. Bin 0 is its own mirror.
            const int m = (N - k) % N;
            row_re[y * H + k] = (zr[k] + zr[m]) / 2;
            row_im[y * H + k] = (zi[k] - zi[m]) / 2;
            row_re[(y + 1) * H + k] = (zi[k] + zi[m]) / 2;
            row_im[(y + 1) * H + k] = (zr[m] - zr[k]) / 2;
        }
    }
    for (int k = 0; k < H; ++k) {
        for (int y = 0; y < N; ++y) {
            ar[y] = row_re[y * H + k];
            ai[y] = row_im[y * H + k];
        }
        qv_fftn16(ar, ai, zr, zi);
        for (int y = 0; y < N; ++y) {
            re[y * H + k] = zr[y];
            im[y * H + k] = zi[y];
        }
    }
}

// Optional results with one byte per block; a null pointer means that result is not wanted.
struct Outputs {
    uint8_t* reliabilities;
    uint8_t* frequency;
    uint8_t* orientation;
};

// Measures one wavelength per block into field and hands the field to the clean-up. The optional
// outputs are written straight from the measurement and do not pass through the clean-up, so they
// can hold 0 where block_wavelengths has a filled-in value. Invalid sizes or a missing image
// return 14 before anything is allocated.
template <int N>
uint32_t wavelengths(const uint8_t* image, int32_t rows, int32_t cols, uint32_t bs, uint32_t longest, uint32_t shortest,
                     int32_t br, int32_t bc, Outputs o, uint8_t* block_wavelengths) {
    if (!image || rows <= 0 || cols <= 0 || bs == 0 || br <= 0 || bc <= 0) return 14;
    constexpr int H = N / 2 + 1;
    const size_t nblocks = size_t(br) * size_t(bc);
    // Zeroed because blocks that are skipped below must read as having no value.
    auto* field = static_cast<uint16_t*>(fx_calloc(nblocks, sizeof(uint16_t)));
    // One allocation is split into the tapered window, the two spectrum halves and the power map;
    // the size must match the offsets below.
    auto* scratch = static_cast<int32_t*>(fx_malloc(sizeof(int32_t) * (N * N + 2 * N * H + bal::kPeakMapSize)));
    auto* measure = static_cast<int64_t*>(fx_malloc(sizeof(int64_t) * bal::kPeakMapSize));
    if (!field || !scratch || !measure) {
        fx_free(field);
        fx_free(scratch);
        fx_free(measure);
        return QVI_NO_MEMORY;
    }
    int32_t* taper = scratch;
    int32_t* re = taper + N * N;
    int32_t* im = re + N * H;
    int32_t* map = im + N * H;
    // Centres the window on the block. With N = 32 and 8-pixel blocks lead is 12, so block row 2
    // (pixels 16 to 23) gets a window from 4 to 35. At the image edge the origin becomes negative.
    const int32_t lead = (N - int32_t(bs)) / 2;
    for (int32_t r = 0; r < br; ++r)
        for (int32_t c = 0; c < bc; ++c) {
            const size_t b = size_t(r) * size_t(bc) + size_t(c);
            const int32_t row0 = r * int32_t(bs) - lead, col0 = c * int32_t(bs) - lead;
            const bal::WindowStats st = bal::spectral_window_stats(image, rows, cols, row0, col0, N);
            // No pixels or too little contrast: field stays 0 and is filled from the neighbours
            // later.
            if (st.n == 0 || bal::spectral_window_variance16(st) < kFlatVariance16) {
                if (o.frequency) o.frequency[b] = 0;
                continue;
            }
            bal::spectral_taper_window(image, rows, cols, row0, col0, N, bal::spectral_window_mean(st), taper);
            if constexpr (N == 32) bal::fft2d32_low_columns(taper, re, im);  // the power map reads u <= 8 only
            else fftn2d8rw_spectrum16(taper, re, im);
            bal::spectral_power_map(re, im, N, 3, map);
            const int64_t energy = bal::spectral_band_energy(
                map, N == 32 ? bal::ZeroColumnHalf::kPositiveKy : bal::ZeroColumnHalf::kNegativeKy);
            bal::spectral_peak_measure(map, energy >> 7, N == 32 ? bal::PeakStencil::kWide : bal::PeakStencil::kNarrow,
                                       measure);
            bal::SpectralPeak list[bal::kPeakListSize];
            const int32_t used = bal::spectral_best_peaks(measure, N == 16, list);
            if (N == 32 && o.reliabilities) o.reliabilities[b] = 0;
            uint32_t w8 = 0;
            uint8_t direction = 0;
            uint32_t fbyte = 0;
            // Peaks whose wavelength is too long are passed over. The first other peak decides the
            // block, because the loop ends after it even when it is too weak for the energy test.
            for (int32_t i = 0; i < used; ++i) {
                bal::RefinedPeak p;
                bal::spectral_refine_peak(map, list[i].row, list[i].col, N == 32 ? 12 : 11, &p);
                if (p.r2 <= (N == 32 ? kLongestPeakR2_32 : kLongestPeakR2_16)) continue;
                // The peak must hold at least an eighth of the band energy; otherwise the block
                // counts as having no wavelength.
                if (p.sum9 >= energy / 8) {
                    direction = bal::spectral_doubled_direction(p.x, p.y, p.r2);
                    if constexpr (N == 32) {
                        w8 = bal::spectral_wavelength_q8(p.r2);
                        if (o.reliabilities) o.reliabilities[b] = uint8_t(bal::spectral_peak_dominance(list, i));
                    } else {
                        // Produces 32 times the cycles per window, rounded. For 2 cycles p.r2 is 4
                        // << 22 and its root 4096; halved and shifted that gives fbyte 64, and (32
                        // + 262144) / 64 = 4096 is 16 pixels in Q8.
                        fbyte = (qv_sqrt_32(p.r2) * 250 / 500 + 16) >> 5;
                        if (fbyte > 255) fbyte = 255;
                        w8 = fbyte ? (fbyte / 2 + 262144) / fbyte : 0;
                    }
                }
                break;
            }
            // The limits are whole pixels, inclusive on both sides, and are scaled to Q8 for the
            // comparison.
            const bool in_range = w8 != 0 && w8 <= longest * 256 && w8 >= shortest * 256;
            if (N == 32) {
                if (!in_range) {
                    if (o.frequency) o.frequency[b] = 0;
                    if (o.reliabilities) o.reliabilities[b] = 0;
                } else {
                    field[b] = uint16_t(w8);
                    if (o.frequency) o.frequency[b] = uint8_t(bal::spectral_frequency_byte(w8));
                }
            } else {
                // Unlike the 32-point path, the frequency byte is kept here even when the
                // wavelength is out of range.
                if (in_range) field[b] = uint16_t(w8);
                if (o.frequency) o.frequency[b] = uint8_t(fbyte);
            }
            if (o.orientation) o.orientation[b] = direction;
        }
    const uint32_t rc = postprocess_frequency_field(field, br, bc, block_wavelengths);
    fx_free(field);
    fx_free(scratch);
    fx_free(measure);
    return rc;
}

}  // namespace

// The unnamed pointer parameter is ignored.
extern "C" uint32_t bal_ridge_wavelengths_fft(const uint8_t* image, int32_t rows, int32_t cols, uint32_t bs,
                                              uint32_t longest, uint32_t shortest, const uint8_t*, int32_t br,
                                              int32_t bc, uint8_t* reliabilities, uint8_t* block_wavelengths,
                                              uint8_t* frequency, uint8_t* orientation) {
    return wavelengths<32>(image, rows, cols, bs, longest, shortest, br, bc,
                           Outputs{reliabilities, frequency, orientation}, block_wavelengths);
}

// The parameter in the place of reliabilities is ignored, so that output is not written on this
// path.
extern "C" uint32_t bal_ridge_wavelengths_fft16(const uint8_t* image, int32_t rows, int32_t cols, uint32_t bs,
                                                uint32_t longest, uint32_t shortest, const uint8_t*, int32_t br,
                                                int32_t bc, uint8_t*, uint8_t* block_wavelengths, uint8_t* frequency,
                                                uint8_t* orientation) {
    return wavelengths<16>(image, rows, cols, bs, longest, shortest, br, bc, Outputs{nullptr, frequency, orientation},
                           block_wavelengths);
}
