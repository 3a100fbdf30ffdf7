// High-resolution spectral extraction: every cell of the image gets the
// dominant ridge wave of the 32 x 32 window around it (direction, frequency,
// dominance over the next peak, strength), the window's contrast and the
// cell's orientation coherence; the template is then serialised.
#include "bal_crop.h"
#include "bal_fft.h"
#include "bal_fft_partial.h"
#include "bal_orientation.h"
#include "bal_spectral_peak.h"
#include "fx_alloc.h"
#include "qv_returncodes.h"
#include "qv_spectral_hr.h"
#include "spectral_hr_internal.h"

namespace qv::spectral_hr {
namespace {

constexpr int32_t kWindow = 32;
constexpr int32_t kMaxCellSize = 32;
constexpr uint32_t kMaxGridCells = 255;  // the template's 8-bit sizes
// Refined peaks at or inside this radius (Q24, about 1.68 cycles per window)
// are too coarse to be ridges.
constexpr uint32_t kMinPeakRadiusSq = 47586034;
// Strength is the peak measure in units of 2^17, saturating at 255.
constexpr uint32_t kStrengthShift = 17;
// Number of map columns on the negative frequency side, handed to the power map.
constexpr int32_t kNegativeMapCols = 2;

constexpr qv_spectral_hr_extract_params_t kDefaults = {
    4, 0, 16, 4608, 1208, 7000, 500, {8, 8, 6, 6, 4, 4}, {1, 1, 1, 2, 3, 3}};

bool params_valid(const qv_spectral_hr_extract_params_t& p) {
    if (p.cell_size < 1 || p.cell_size > kMaxCellSize) return false;
    // Speed mode halves the cells for the coherence.
    if (p.speed_mode != 0 && p.cell_size < 2) return false;
    // Strict, because contrast divides by the difference of the two clamps; the wavelength limits
    // may be equal.
    if (p.lower_variance_clamp >= p.upper_variance_clamp) return false;
    if (p.shortest_wavelength > p.longest_wavelength) return false;
    for (uint8_t k : p.subsampling)
        if (k < 1 || k > kMaxSubsampling) return false;
    return true;
}

// Buffers of the per-cell analysis.
struct CellWork {
    int32_t* window;
    int32_t* re;
    int32_t* im;
    int32_t* power;
    int64_t* measure;
};

struct CellFeatures {
    uint8_t orientation, frequency, dominance, strength;
};

// The first listed peak that passes the energy, radius and wavelength
// tests; false when none does.
bool choose_peak(const CellWork& w, int64_t energy, const qv_spectral_hr_extract_params_t& p, CellFeatures* f) {
    // Candidates are tried in list order, and a value of 0 or less ends the list. The fields of f
    // are written only for the accepted peak.
    bal::SpectralPeak list[bal::kPeakListSize];
    bal::spectral_best_peaks(w.measure, false, list);
    for (int32_t k = 0; k < bal::kPeakListSize && list[k].value > 0; ++k) {
        bal::RefinedPeak rp;
        bal::spectral_refine_peak(w.power, list[k].row, list[k].col, 12, &rp);
        // A peak whose refined neighbourhood holds less than an eighth of the band energy ends the
        // search, where the radius and wavelength tests merely move on to the next peak.
        if (rp.sum9 < (energy >> 3)) return false;
        if (rp.r2 <= kMinPeakRadiusSq) continue;
        // Wavelengths and their limits are in 1/256 pixel, so a limit of 2560 means 10 pixels.
        const uint32_t wl = bal::spectral_wavelength_q8(rp.r2) & 0xFFFFu;
        if (int32_t(wl) < p.shortest_wavelength || int32_t(wl) > p.longest_wavelength) continue;
        f->orientation = bal::spectral_doubled_direction(rp.x, rp.y, rp.r2);
        f->frequency = static_cast<uint8_t>(bal::spectral_frequency_byte(wl));
        f->dominance = static_cast<uint8_t>(bal::spectral_peak_dominance(list, k));
        // A peak measure of 1310720 gives 10; from 255 units of 131072 upwards the byte stays at
        // 255.
        const int64_t s = list[k].value >> kStrengthShift;
        f->strength = static_cast<uint8_t>(s > 255 ? 255 : s);
        return true;
    }
    return false;
}

// Maps the variance linearly from the clamp range to 0..255: with clamps 100 and 1100 a variance
// of 600 gives 255 * 500 / 1000 = 127.
uint8_t contrast(uint64_t variance, const qv_spectral_hr_extract_params_t& p) {
    const int64_t lo = p.lower_variance_clamp, hi = p.upper_variance_clamp;
    // Capped while still unsigned, so that a huge variance cannot turn negative in the conversion.
    int64_t v = variance > uint64_t(hi) ? hi : int64_t(variance);
    if (v < lo) v = lo;
    return static_cast<uint8_t>(255 * (v - lo) / (hi - lo));
}

void analyse_cells(const uint8_t* image, int32_t rows, int32_t cols, const qv_spectral_hr_extract_params_t& p,
                   const CellWork& w, qv_spectral_hr_template_t* t) {
    // Centres the window on the cell. With cells of 16 the lead is 8, so the first window covers
    // -8 to 23 and sticks out of the image; the window helpers therefore get the image size as
    // well.
    const int32_t cs = p.cell_size, lead = (kWindow - cs) / 2;
    for (uint32_t i = 0; i < t->rows; ++i)
        for (uint32_t j = 0; j < t->cols; ++j) {
            const int32_t row0 = int32_t(i) * cs - lead, col0 = int32_t(j) * cs - lead;
            const bal::WindowStats st = bal::spectral_window_stats(image, rows, cols, row0, col0, kWindow);
            const uint64_t variance = bal::spectral_window_variance16(st) >> 4;
            // Flat windows are dropped before the costly transform. A skipped cell keeps its state
            // from template creation and does not get its valid flag here; a minimum of 0 or less
            // switches the test off.
            if (p.min_variance > 0 && variance < uint64_t(p.min_variance)) continue;
            bal::spectral_taper_window(image, rows, cols, row0, col0, kWindow, bal::spectral_window_mean(st), w.window);
            bal::fft2d32_low_columns(w.window, w.re, w.im);  // the power map reads u <= 8 only
            bal::spectral_power_map(w.re, w.im, kWindow, kNegativeMapCols, w.power);
            const int64_t energy = bal::spectral_band_energy(w.power, bal::ZeroColumnHalf::kPositiveKy);
            // The measure is given 1/128 of the band energy, which ties it to the strength of this
            // window rather than to a fixed level.
            bal::spectral_peak_measure(w.power, energy >> 7, bal::PeakStencil::kWide, w.measure);
            CellFeatures f;
            if (!choose_peak(w, energy, p, &f)) continue;
            uint8_t* c = cell(t, i, j);
            c[0] = f.orientation;
            c[1] = f.frequency;
            c[2] = f.dominance;
            // Component 3 is left out here because add_coherence fills it afterwards for the whole
            // grid.
            c[4] = f.strength;
            c[5] = contrast(variance, p);
            c[kValidFlag] = 1;
        }
}

// Component 3 of every cell; in speed mode from a half-size image.
uint32_t add_coherence(const uint8_t* image, int32_t rows, int32_t cols, const qv_spectral_hr_extract_params_t& p,
                       qv_spectral_hr_template_t* t) {
    const uint32_t cells = uint32_t{t->rows} * t->cols;
    Scratch s;
    const bool speed = p.speed_mode != 0;
    // An odd last row or column is dropped: 101 rows give 50, and the highest row read is 98.
    const int32_t hr = rows / 2, hc = cols / 2;
    // The second buffer is needed in speed mode alone, so its size is 0 otherwise.
    if (!s.take({cells, speed ? std::size_t(hr) * std::size_t(hc) : 0})) return QVI_NO_MEMORY;
    uint8_t* coherence = s.get<uint8_t>(0);
    uint32_t rc;
    if (speed) {
        uint8_t* half = s.get<uint8_t>(1);
        for (int32_t r = 0; r < hr; ++r)
            for (int32_t c = 0; c < hc; ++c) half[r * hc + c] = image[std::size_t(2 * r) * cols + 2 * c];
        // Image and cell size are halved together, so the grid keeps its rows and columns: a 16
        // pixel cell becomes 8 pixels of the half image.
        rc = bal_ridge_orientation_coherence_scale(half, uint32_t(hr), uint32_t(hc), coherence, nullptr, t->rows,
                                                   t->cols, uint32_t(p.cell_size / 2), 0);
    } else {
        rc = bal_ridge_orientation_coherence_scale(image, uint32_t(rows), uint32_t(cols), coherence, nullptr, t->rows,
                                                   t->cols, uint32_t(p.cell_size), 1);
    }
    if (rc != QVI_OK) return rc;
    // Written for cells without a valid peak too; the valid flag is not touched.
    for (uint32_t i = 0; i < cells; ++i) t->cells[i * QV_SPECTRAL_HR_CELL_BYTES + 3] = coherence[i];
    return QVI_OK;
}

uint32_t extract(const uint8_t* pixels, int32_t rows, int32_t cols, const qv_spectral_hr_extract_params_t& p,
                 uint8_t** data, uint16_t* length) {
    uint8_t* fitted = nullptr;
    int32_t frows = 0, fcols = 0, row_offset = 0, col_offset = 0;
    const uint32_t rc =
        bal_resize_block_size(pixels, rows, cols, p.cell_size, 0, &fitted, &frows, &fcols, &row_offset, &col_offset);
    // Takes the fitted image before the result is checked, so it is released on the error returns
    // as well.
    struct Owned {
        uint8_t* p;
        ~Owned() { fx_free(p); }
    } image{fitted};
    if (rc != QVI_OK) return rc;
    const uint32_t grid_rows = uint32_t(frows / p.cell_size), grid_cols = uint32_t(fcols / p.cell_size);
    // A cell size of 1 on an image fitted to 300 rows would need 300 grid rows and is refused.
    if (grid_rows > kMaxGridCells || grid_cols > kMaxGridCells) return QVI_INVALID_PARAMETER;

    // The offsets of the fitted image are kept as bytes, which the matcher reads back as signed
    // values to relate the cells to the original image.
    TemplateOwner t(qv_spectral_hr_create_template(grid_rows, grid_cols, static_cast<uint8_t>(col_offset),
                                                   static_cast<uint8_t>(row_offset)));
    if (!t.t) return QVI_NO_MEMORY;
    t.t->block_size = static_cast<uint8_t>(p.cell_size);
    {
        // The inner scope ends the life of the analysis buffers before coherence and encoding ask
        // for their own memory.
        Scratch s;
        // The transform of 32 real samples has 17 distinct columns, 0 to 16, hence the size of the
        // real and imaginary parts.
        if (!s.take({kWindow * kWindow * sizeof(int32_t), kWindow * 17 * sizeof(int32_t),
                     kWindow * 17 * sizeof(int32_t), bal::kPeakMapSize * sizeof(int32_t),
                     bal::kPeakMapSize * sizeof(int64_t)}))
            return QVI_NO_MEMORY;
        const CellWork w{s.get<int32_t>(0), s.get<int32_t>(1), s.get<int32_t>(2), s.get<int32_t>(3), s.get<int64_t>(4)};
        analyse_cells(fitted, frows, fcols, p, w, t.t);
    }
    const uint32_t crc = add_coherence(fitted, frows, fcols, p, t.t);
    if (crc != QVI_OK) return crc;
    // The parameters go into the encoder as raw bytes, so their layout in memory matters there.
    return spectral_hr_template_encode(t.t, data, length, reinterpret_cast<const uint8_t*>(&p));
}

}  // namespace
}  // namespace qv::spectral_hr

using namespace qv::spectral_hr;

extern "C" {

qv_spectral_hr_extract_params_t qv_spectral_hr_get_default_extract_params(void) { return kDefaults; }

uint32_t qv_spectral_hr_extract_template(const uint8_t* pixels, int16_t rows, int16_t cols, uint8_t** data,
                                         uint16_t* length, const void* unused, uint16_t* extra,
                                         const qv_spectral_hr_extract_params_t* params) {
    (void)unused;
    // Outputs are reset before the arguments are checked, so a rejected call leaves a null pointer
    // and a length of 0.
    if (data) *data = nullptr;
    if (length) *length = 0;
    if (extra) *extra = 0;
    if (!pixels || !data || !length || !params || !params_valid(*params)) return QVI_INVALID_PARAMETER;
    return extract(pixels, rows, cols, *params, data, length);
}

}  // extern "C"
