// bal_extract: one grey image to minutiae, singular points and the block
// fields, as a list of steps. Every intermediate is freed as soon as its last
// consumer has run, to keep the peak memory of a large image low.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "bal_binarize.h"
#include "bal_crop.h"
#include "bal_extract.h"
#include "bal_image.h"
#include "bal_medians.h"
#include "bal_normalize.h"
#include "bal_orientation.h"
#include "bal_quality.h"
#include "bal_scaling.h"
#include "bal_segment.h"
#include "fx_alloc.h"
#include "qv_returncodes.h"

namespace {

constexpr uint32_t kBlockFull = 12;
constexpr uint32_t kBlockHalf = 6;
constexpr int32_t kMaxWorkRows = 1125;
constexpr int32_t kMaxWorkCols = 804;
constexpr uint8_t kNormMean = 150;
constexpr uint32_t kNormDeviation = 120;
constexpr uint32_t kLongestWavelengthPx = 18;
constexpr uint32_t kShortestWavelengthPx = 5;
constexpr uint8_t kBinarizePercent = 47;
constexpr uint32_t kMaxSingularities = 16;
constexpr int16_t kResolution = 197;

// A malloc'ed buffer freed when the step that owns it ends.
template <class T>
struct Buf {
    T* p = nullptr;
    Buf() = default;
    explicit Buf(size_t n, bool zero = false) {
        p = static_cast<T*>(zero ? fx_calloc(n ? n : 1, sizeof(T)) : fx_malloc((n ? n : 1) * sizeof(T)));
    }
    Buf(const Buf&) = delete;
    Buf& operator=(const Buf&) = delete;
    Buf& operator=(Buf&& o) noexcept {
        reset();
        p = o.p;
        o.p = nullptr;
        return *this;
    }
    ~Buf() { reset(); }
    void reset() {
        fx_free(p);
        p = nullptr;
    }
    T* release() {
        T* q = p;
        p = nullptr;
        return q;
    }
    explicit operator bool() const { return p != nullptr; }
};

struct Geometry {
    uint32_t bs, divisor, scale;
    int32_t rows, cols;  // working image
    int32_t row_offset, col_offset;
    uint32_t br, bc;
};

bool wants(const qv_block_field_t& f) { return (f.flags & QV_BLOCK_FIELD_WANTED) != 0; }

uint32_t alloc_field(qv_block_field_t& f, const Geometry& g) {
    fx_free(f.values);
    f.values = static_cast<uint8_t*>(fx_calloc(size_t(g.br) * g.bc, 1));
    if (!f.values) return QVI_NO_MEMORY;
    f.rows = uint8_t(g.br);
    f.cols = uint8_t(g.bc);
    f.block_size = uint8_t(g.bs);
    f.row_offset = 0;
    f.col_offset = 0;
    return 0;
}

// Crops an oversized working image to a window around the finger centre.
uint32_t crop_to_window(Buf<uint8_t>& img, Buf<uint8_t>& mask, Geometry& g, uint32_t& cr, uint32_t& cc) {
    if (g.rows <= kMaxWorkRows && g.cols <= kMaxWorkCols) return 0;
    const int32_t bs = int32_t(g.bs);
    const int32_t wr = (g.rows < kMaxWorkRows ? g.rows : kMaxWorkRows) / bs * bs;
    const int32_t wc = (g.cols < kMaxWorkCols ? g.cols : kMaxWorkCols) / bs * bs;
    auto start = [&](uint32_t centre, int32_t window, int32_t size) {
        int32_t s = int32_t(centre) > window / 2 ? (int32_t(centre) - window / 2) / bs * bs : 0;
        if (s > size - window) s = size - window;
        return s;
    };
    const int32_t r0 = start(cr, wr, g.rows), c0 = start(cc, wc, g.cols);
    Buf<uint8_t> out(size_t(wr) * size_t(wc));
    Buf<uint8_t> out_mask(size_t(wr / bs) * size_t(wc / bs));
    if (!out || !out_mask) return QVI_NO_MEMORY;
    bal_crop_image(img.p, g.rows, g.cols, wr, wc, r0, c0, out.p);
    bal_crop_image(mask.p, int32_t(g.br), int32_t(g.bc), wr / bs, wc / bs, r0 / bs, c0 / bs, out_mask.p);
    img = std::move(out);
    mask = std::move(out_mask);
    g.row_offset += r0;
    g.col_offset += c0;
    cr -= uint32_t(r0);
    cc -= uint32_t(c0);
    g.rows = wr;
    g.cols = wc;
    g.br = uint32_t(wr / bs);
    g.bc = uint32_t(wc / bs);
    return 0;
}

uint32_t wavelengths(bool full, const uint8_t* input, const Geometry& g, uint32_t bs, uint32_t br, uint32_t bc,
                     const uint8_t* orient, uint8_t* rel, uint8_t* wl, uint8_t* freq, uint8_t* ofield) {
    if (full)
        return bal_ridge_wavelengths_fft(input, g.rows, g.cols, bs, kLongestWavelengthPx, kShortestWavelengthPx, orient,
                                         int32_t(br), int32_t(bc), rel, wl, freq, ofield);
    const int32_t s = int32_t(g.scale);
    return bal_ridge_wavelengths_fft16(input, g.rows / s, g.cols / s, bs / g.scale, kLongestWavelengthPx,
                                       kShortestWavelengthPx, orient, int32_t(br), int32_t(bc), rel, wl, freq, ofield);
}

// The 3 x 3 sub-block fields; blocks outside the finger get 0.
uint32_t fine_fields(bool full, const uint8_t* input, const Geometry& g, const uint8_t* mask,
                     qv_template_container_t* c) {
    const size_t n = size_t(g.br) * 3 * g.bc * 3;
    Buf<uint8_t> fine_freq(n, true), fine_orient(n, true);
    if (!fine_freq || !fine_orient) return QVI_NO_MEMORY;
    const uint32_t rc = wavelengths(full, input, g, g.bs / 3, g.br * 3, g.bc * 3, nullptr, nullptr, nullptr,
                                    fine_freq.p, fine_orient.p);
    if (rc != 0) return rc;
    const uint32_t fc = g.bc * 3;
    for (uint32_t r = 0; r < g.br; ++r)
        for (uint32_t k = 0; k < g.bc; ++k) {
            if (mask[r * g.bc + k]) continue;
            for (uint32_t y = 0; y < 3; ++y)
                for (uint32_t x = 0; x < 3; ++x) {
                    fine_freq.p[(r * 3 + y) * fc + k * 3 + x] = 0;
                    fine_orient.p[(r * 3 + y) * fc + k * 3 + x] = 0;
                }
        }
    fx_free(c->frequency.fine);
    fx_free(c->orientation.fine);
    c->frequency.fine = fine_freq.release();
    c->orientation.fine = fine_orient.release();
    return 0;
}

void keep_best_minutiae(qv_minutiastruct_t& ms) {
    if (ms.count <= ms.max_count) return;
    for (uint32_t i = 1; i < ms.count; ++i) {
        const qv_minutia_t x = ms.minutiae[i];
        uint32_t j = i;
        while (j > 0 && ms.minutiae[j - 1].quality < x.quality) {
            ms.minutiae[j] = ms.minutiae[j - 1];
            --j;
        }
        ms.minutiae[j] = x;
    }
    ms.count = ms.max_count;
}

// Working coordinates to the caller's; a minutia that lies in the border
// grown to whole blocks has no pixel of the caller's image under it and is
// dropped.
void to_caller(qv_template_container_t* c, const Geometry& g, uint32_t rows, uint32_t cols, uint32_t& cr,
               uint32_t& cc) {
    qv_minutiastruct_t& ms = c->minutiae;
    uint8_t out = 0;
    for (uint32_t i = 0; i < ms.count; ++i) {
        qv_minutia_t m = ms.minutiae[i];
        const int32_t r = m.row + g.row_offset, k = m.col + g.col_offset;
        if (r < 0 || k < 0 || r >= int32_t(rows) || k >= int32_t(cols)) continue;
        m.row = int16_t(r);
        m.col = int16_t(k);
        ms.minutiae[out++] = m;
    }
    ms.count = out;
    ms.rows = int16_t(rows);
    ms.cols = int16_t(cols);
    for (qv_ref_points_t* rp : {&c->cores, &c->deltas})
        for (uint32_t i = 0; i < rp->count && i < 4; ++i) {
            rp->points[i].row = int16_t(rp->points[i].row + g.row_offset);
            rp->points[i].col = int16_t(rp->points[i].col + g.col_offset);
        }
    cr = uint32_t(int32_t(cr) + g.row_offset);
    cc = uint32_t(int32_t(cc) + g.col_offset);
    for (qv_block_field_t* f : {&c->orientation, &c->frequency}) {
        if (!f->values) continue;
        f->row_offset = int16_t(g.row_offset);
        f->col_offset = int16_t(g.col_offset);
    }
}

void double_geometry(qv_template_container_t* c, uint32_t& cr, uint32_t& cc, uint32_t& area) {
    qv_minutiastruct_t& ms = c->minutiae;
    for (uint32_t i = 0; i < ms.count; ++i) {
        ms.minutiae[i].row = int16_t(ms.minutiae[i].row * 2);
        ms.minutiae[i].col = int16_t(ms.minutiae[i].col * 2);
    }
    ms.rows = int16_t(ms.rows * 2);
    ms.cols = int16_t(ms.cols * 2);
    for (qv_ref_points_t* rp : {&c->cores, &c->deltas})
        for (uint32_t i = 0; i < rp->count && i < 4; ++i) {
            rp->points[i].row = int16_t(rp->points[i].row * 2);
            rp->points[i].col = int16_t(rp->points[i].col * 2);
        }
    cr *= 2;
    cc *= 2;
    for (qv_block_field_t* f : {&c->orientation, &c->frequency}) {
        if (!f->values) continue;
        f->row_offset = int16_t(f->row_offset * 2);
        f->col_offset = int16_t(f->col_offset * 2);
        f->block_size = uint8_t(f->block_size * 2);
    }
    if (c->zonal_quality.values) {
        c->zonal_quality.cell_height = uint8_t(c->zonal_quality.cell_height * 2);
        c->zonal_quality.cell_width = uint8_t(c->zonal_quality.cell_width * 2);
    }
    area *= 4;
}

struct Run {
    qv_template_container_t* c;
    uint32_t rows, cols;  // the caller's
    Geometry g{};
    bal_extract_info_t info{};
    bool full = true, half = false;
};

// Everything after the caller's pixels were copied into the working image.
uint32_t run_pipeline(Run& run, Buf<uint8_t>& img) {
    qv_template_container_t* c = run.c;
    Geometry& g = run.g;

    Buf<uint8_t> mask(size_t(g.br) * g.bc);
    if (!mask) return QVI_NO_MEMORY;
    uint32_t rc =
        bal_segment_image_scale(img.p, uint32_t(g.rows), uint32_t(g.cols), g.br, g.bc, g.bs, mask.p, g.divisor);
    if (rc != 0) return rc;
    uint32_t cr = 0, cc = 0;
    bal_segmentation_center(mask.p, g.br, g.bc, g.bs, uint32_t(g.rows), uint32_t(g.cols), &cr, &cc);
    rc = crop_to_window(img, mask, g, cr, cc);
    if (rc != 0) return rc;
    const size_t nblk = size_t(g.br) * g.bc;
    const size_t n = size_t(g.rows) * size_t(g.cols);

    run.info = bal_extract_info_t{img.p,
                                  uint32_t(g.rows),
                                  uint32_t(g.cols),
                                  uint32_t(kResolution),
                                  cr,
                                  cc,
                                  uint16_t(run.rows),
                                  uint16_t(run.cols),
                                  0,
                                  0};

    // The wavelength stage sees the image before normalisation.
    const uint32_t s = g.scale;
    Buf<uint8_t> wl_input(size_t(g.rows / int32_t(s)) * size_t(g.cols / int32_t(s)));
    if (!wl_input) return QVI_NO_MEMORY;
    if (s == 1) std::memcpy(wl_input.p, img.p, n);
    else
        bal_scale_bilinear(img.p, uint32_t(g.rows), uint32_t(g.cols), wl_input.p, uint32_t(g.rows) / s,
                           uint32_t(g.cols) / s);

    rc = bal_normalize_locally(img.p, g.rows, g.cols, mask.p, g.bs, g.br, g.bc, kNormMean, kNormDeviation, img.p);
    if (rc != 0) return rc;

    if (wants(c->orientation) && (rc = alloc_field(c->orientation, g)) != 0) return rc;
    Buf<uint8_t> block_orient(nblk), block_rel(nblk), block_wl(nblk, true);
    Buf<uint8_t> orient_px(n), quality_px(n);
    if (!block_orient || !block_rel || !block_wl || !orient_px || !quality_px) return QVI_NO_MEMORY;
    rc = bal_ridge_orientations_scale(img.p, uint32_t(g.rows), uint32_t(g.cols), mask.p, block_orient.p, block_rel.p,
                                      g.br, g.bc, g.bs, c->orientation.values, g.divisor);
    if (rc != 0) return rc;
    rc = bal_scale_up_orientation(block_orient.p, g.br, g.bc, g.bs, orient_px.p, uint32_t(g.rows), uint32_t(g.cols));
    if (rc != 0) return rc;
    uint8_t quality = 0;
    uint32_t area = 0;
    bal_image_quality_qual(img.p, uint32_t(g.rows), uint32_t(g.cols), g.br, g.bc, g.bs, mask.p, block_rel.p, run.rows,
                           run.cols, &quality, &area, g.divisor);
    run.info.quality = quality;
    run.info.area = area;
    rc = bal_quality_from_reliability(block_rel.p, mask.p, g.br, g.bc, g.bs, quality_px.p, uint32_t(g.rows),
                                      uint32_t(g.cols));
    if (rc != 0) return rc;

    Buf<uint8_t> smoothed(n);
    if (!smoothed) return QVI_NO_MEMORY;
    std::memcpy(smoothed.p, img.p, n);
    if (run.full) {
        rc = bal_oriented_median(smoothed.p, uint32_t(g.rows), uint32_t(g.cols), orient_px.p, smoothed.p);
        if (rc == 0) rc = bal_oriented_mean(smoothed.p, uint32_t(g.rows), uint32_t(g.cols), orient_px.p, smoothed.p);
        if (rc != 0) return rc;
    }

    if (wants(c->frequency) && (rc = alloc_field(c->frequency, g)) != 0) return rc;
    // A failed estimate would leave the block wavelengths unset: stop here.
    rc = wavelengths(run.full, wl_input.p, g, g.bs, g.br, g.bc, block_orient.p, block_rel.p, block_wl.p,
                     c->frequency.values, c->orientation.values);
    if (rc != 0) return rc;

    img.reset();
    run.info.image = nullptr;
    Buf<uint8_t> wl_px(n);
    if (!wl_px) return QVI_NO_MEMORY;
    bal_scale_up_bilinear_uint8(block_wl.p, g.br, g.bc, g.bs, wl_px.p, uint32_t(g.rows), uint32_t(g.cols));

    if (c->frequency.values) {
        for (size_t b = 0; b < nblk; ++b) {
            if (mask.p[b]) continue;
            c->frequency.values[b] = 0;
            if (c->orientation.values) c->orientation.values[b] = 0;
        }
        if ((c->frequency.flags & QV_BLOCK_FIELD_FINE_WANTED) && c->orientation.values) {
            rc = fine_fields(run.full, wl_input.p, g, mask.p, c);
            if (rc != 0) return rc;
        }
    }
    wl_input.reset();

    Buf<int8_t> gabor(n);
    if (!gabor) return QVI_NO_MEMORY;
    if (run.full)
        rc = bal_gabor_filter_32(smoothed.p, g.rows, g.cols, wl_px.p, orient_px.p, mask.p, quality_px.p, int32_t(g.br),
                                 int32_t(g.bc), g.bs, gabor.p);
    else
        rc = bal_gabor_filter_16(smoothed.p, g.rows, g.cols, wl_px.p, orient_px.p, mask.p, quality_px.p, int32_t(g.br),
                                 int32_t(g.bc), g.bs, gabor.p, uint16_t(s));
    if (rc != 0) return rc;
    smoothed.reset();

    Buf<uint8_t> ridge(n), valley(n);
    if (!ridge || !valley) return QVI_NO_MEMORY;
    rc = bal_binarize_local_histogram_threshold(gabor.p, quality_px.p, uint32_t(g.rows), uint32_t(g.cols), mask.p, g.bs,
                                                kBinarizePercent, ridge.p, valley.p);
    if (rc != 0) return rc;
    gabor.reset();
    bal_binarize_remove_edges(ridge.p, valley.p, uint32_t(g.rows), uint32_t(g.cols), 1,
                              uint32_t(g.cols) + 1 - g.bc * g.bs, 1, uint32_t(g.rows) + 1 - g.br * g.bs);
    if (!run.half) bal_binarize_remove_dots(ridge.p, valley.p, quality_px.p, uint32_t(g.rows), uint32_t(g.cols));

    // Per-pixel orientation and wavelength again from the block grids, for
    // the singular points and the minutiae.
    rc = bal_scale_up_orientation(block_orient.p, g.br, g.bc, g.bs, orient_px.p, uint32_t(g.rows), uint32_t(g.cols));
    if (rc != 0) return rc;
    bal_scale_up_bilinear_uint8(block_wl.p, g.br, g.bc, g.bs, wl_px.p, uint32_t(g.rows), uint32_t(g.cols));

    c->cores.count = 0;
    c->deltas.count = 0;
    if (c->cores.enabled || c->deltas.enabled) {
        bal_singularity_t found[kMaxSingularities];
        uint32_t count = 0;
        rc = bal_find_singularities_poincare(orient_px.p, quality_px.p, g.rows, uint32_t(g.cols), found, &count,
                                             kMaxSingularities);
        if (rc != 0) return rc;
        bal_convert_singularities(found, count, uint32_t(g.cols), c->cores.enabled ? &c->cores : nullptr,
                                  c->deltas.enabled ? &c->deltas : nullptr);
    }
    block_orient.reset();
    block_wl.reset();
    block_rel.reset();
    c->minutiae.finger_quality = quality;

    if (c->zonal_quality.enabled) {
        rc = bal_quality_image_to_field(quality_px.p, uint16_t(run.rows), uint16_t(run.cols), uint16_t(g.rows),
                                        uint16_t(g.cols), uint16_t(g.row_offset > 0 ? g.row_offset : 0),
                                        uint16_t(g.col_offset > 0 ? g.col_offset : 0), uint8_t(g.bs), uint8_t(g.bs),
                                        &c->zonal_quality);
        if (rc != 0) return rc;
    }

    if (c->debug_on) {
        auto* dbg = static_cast<uint8_t*>(fx_malloc(size_t(run.rows) * run.cols));
        if (!dbg) return QVI_NO_MEMORY;
        std::memset(dbg, 255, size_t(run.rows) * run.cols);
        bal_image_draw_image(dbg, uint16_t(run.rows), uint16_t(run.cols), ridge.p, uint16_t(g.rows), uint16_t(g.cols),
                             g.col_offset, g.row_offset, 256);
        c->debug_pixels = dbg;
        c->debug_rows = uint16_t(run.rows);
        c->debug_cols = uint16_t(run.cols);
    }

    Buf<uint8_t*> table(size_t(g.rows));
    if (!table) return QVI_NO_MEMORY;
    bal_images_1D_to_2D(ridge.p, g.rows, g.cols, table.p);
    rc = bal_contour_thin_scale(table.p, uint32_t(g.rows), uint32_t(g.cols), g.divisor);
    if (rc != 0) return rc;
    bal_images_1D_to_2D(valley.p, g.rows, g.cols, table.p);
    rc = bal_contour_thin_scale(table.p, uint32_t(g.rows), uint32_t(g.cols), g.divisor);
    if (rc != 0) return rc;
    table.reset();

    qv_minutiastruct_t& ms = c->minutiae;
    ms.count = 0;
    ms.rows = int16_t(g.rows);
    ms.cols = int16_t(g.cols);
    ms.resolution = kResolution;
    {
        Buf<uint8_t> counts(n, true);
        if (!counts) return QVI_NO_MEMORY;
        const uint8_t d = uint8_t(g.divisor);
        bal_extract_bifurcations(valley.p, wl_px.p, orient_px.p, uint32_t(g.rows), uint32_t(g.cols), 1, quality_px.p,
                                 ms.minutiae, &ms.count, counts.p, d);
        bal_extract_bifurcations(ridge.p, wl_px.p, orient_px.p, uint32_t(g.rows), uint32_t(g.cols), 0, quality_px.p,
                                 ms.minutiae, &ms.count, counts.p, d);
        ms.count = bal_remove_duplicate_minutiae(ms.minutiae, ms.count, d);
        ms.count = bal_remove_edge_endpoints(ms.minutiae, ms.count, ridge.p, counts.p, wl_px.p, g.rows, g.cols, d);
        if (run.half)
            ms.count =
                bal_orientation_difference(ms.minutiae, ms.count, orient_px.p, uint32_t(g.rows), uint32_t(g.cols), d);
    }
    for (uint32_t i = 0; i < ms.count; ++i) {
        const uint8_t lambda = wl_px.p[size_t(ms.minutiae[i].row) * size_t(g.cols) + size_t(ms.minutiae[i].col)];
        ms.minutiae[i].wavelength = uint8_t(lambda < 5 ? 0 : (lambda > 18 ? 13 : lambda - 5));
    }
    keep_best_minutiae(ms);

    if (c->flags & QV_TC_RIDGE_CURVATURE) {
        rc = bal_extract_ridge_curvature(&run.info, ridge.p, c);
        if (rc != 0) return rc;
    }

    to_caller(c, g, run.rows, run.cols, cr, cc);
    if (run.half) double_geometry(c, cr, cc, area);
    c->centre_row = cr;
    c->centre_col = cc;
    c->image_quality = quality;
    c->area = area;
    bal_sort_minutiae(&ms, ms.order, cr, cc);
    return 0;
}

}  // namespace

extern "C" uint32_t bal_extract(uint8_t* pixels, uint32_t rows, uint32_t cols, qv_template_container_t* c) {
    const bool owns = c && (c->flags & QV_TC_OWNS_PIXELS);
    // The pixels are handed back (freed) once, here or after the copy below,
    // unless the front end still needs them for a fusion image part.
    auto release = [&]() {
        if (owns && !(c->flags & QV_TC_FUSION_IMAGE)) fx_free(pixels);
        pixels = nullptr;
    };
    if (!c) return 14;
    fx_free(c->debug_pixels);
    c->debug_pixels = nullptr;
    if ((c->flags & QV_TC_FAST_FREQUENCY) && (c->flags & QV_TC_HALF_RESOLUTION)) {
        release();
        return 13;
    }
    if (!pixels || rows == 0 || cols == 0 || rows > 0x7FFF || cols > 0x7FFF) {
        release();
        return 14;
    }
    Run run;
    run.c = c;
    run.rows = rows;
    run.cols = cols;
    run.half = (c->flags & QV_TC_HALF_RESOLUTION) != 0;
    run.full = !run.half && !(c->flags & QV_TC_FAST_FREQUENCY);
    run.g.bs = run.half ? kBlockHalf : kBlockFull;
    run.g.divisor = run.half ? 2 : 1;
    run.g.scale = (c->flags & QV_TC_FAST_FREQUENCY) ? 2 : 1;

    Buf<uint8_t> work(size_t(rows) * cols);
    if (!work) {
        release();
        return QVI_NO_MEMORY;
    }
    bal_ghost_remove_bs(pixels, rows, cols, work.p, run.g.bs);
    release();

    uint8_t* resized = nullptr;
    int32_t wr = 0, wc = 0, ro = 0, co = 0;
    uint32_t rc =
        bal_resize_block_size(work.p, int32_t(rows), int32_t(cols), int32_t(run.g.bs), 0, &resized, &wr, &wc, &ro, &co);
    work.reset();
    if (rc != 0) {
        fx_free(resized);
        return rc;
    }
    Buf<uint8_t> img;
    img.p = resized;
    run.g.rows = wr;
    run.g.cols = wc;
    run.g.row_offset = ro;
    run.g.col_offset = co;
    run.g.br = uint32_t(wr) / run.g.bs;
    run.g.bc = uint32_t(wc) / run.g.bs;
    return run_pipeline(run, img);
}

extern "C" void bal_sort_minutiae(qv_minutiastruct_t* ms, uint8_t order, uint32_t centre_row, uint32_t centre_col) {
    if (!ms || ms->count < 2) return;
    const uint8_t key = order & 0x0F;
    const bool descending = (order & 0xF0) == 0x10;
    if (key < 1 || key > 5 || (order & 0xF0) > 0x10) return;
    auto value = [&](const qv_minutia_t& m) -> int64_t {
        switch (key) {
            case 1: return int64_t(m.col) * 65536 + m.row;
            case 2: return int64_t(m.row) * 65536 + m.col;
            case 3: return m.angle;
            case 4: {
                const int64_t dr = int64_t(m.row) - centre_row, dc = int64_t(m.col) - centre_col;
                return dr * dr + dc * dc;
            }
            default: return m.quality;
        }
    };
    for (uint32_t i = 1; i < ms->count; ++i) {
        const qv_minutia_t x = ms->minutiae[i];
        const int64_t vx = value(x);
        uint32_t j = i;
        while (j > 0) {
            const int64_t vp = value(ms->minutiae[j - 1]);
            if (descending ? !(vp < vx) : !(vp > vx)) break;
            ms->minutiae[j] = ms->minutiae[j - 1];
            --j;
        }
        ms->minutiae[j] = x;
    }
}
