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

// Takes one grey image through a fixed table of stages, each a function on the same two objects:
// Run holds settings, geometry and the output container, Work holds the buffers. bal_extract
// checks its arguments, removes ghosts, fits the image to whole blocks and hands it to
// run_pipeline, which stops at the first stage that returns a non-zero code. The order of the
// table matters, since stages read what earlier ones filled and some overwrite or free buffers.
// Coordinates refer to the working image until the last stage converts them to the caller's.
constexpr uint32_t kBlockFull = 12;
constexpr uint32_t kBlockHalf = 6;
// crop_to_window rounds these limits down to whole blocks: with blocks of 12 the window is at most
// 1116 by 804 pixels.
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
        // An empty request still asks for one element, so a null pointer means that memory ran
        // out.
        p = static_cast<T*>(zero ? fx_calloc(n ? n : 1, sizeof(T)) : fx_malloc((n ? n : 1) * sizeof(T)));
    }
    // Two copies would free the same memory twice, so ownership can only be moved.
    Buf(const Buf&) = delete;
    Buf& operator=(const Buf&) = delete;
    // Frees what this object held before taking over the other's memory, so a stage can replace a
    // buffer by plain assignment.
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
    // Gives up ownership without freeing; fine_fields uses it to pass arrays on to the container.
    T* release() {
        T* q = p;
        p = nullptr;
        return q;
    }
    explicit operator bool() const { return p != nullptr; }
};

// The size and block grid of the working image. br and bc must change together with rows and cols.
// The offsets are added to a working coordinate to get the caller's and can be negative. divisor
// is 2 at half resolution, while scale is 2 when only the wavelength input is shrunk.
struct Geometry {
    uint32_t bs, divisor, scale;
    int32_t rows, cols;  // working image
    int32_t row_offset, col_offset;
    uint32_t br, bc;
};

bool wants(const qv_block_field_t& f) { return (f.flags & QV_BLOCK_FIELD_WANTED) != 0; }

// Replaces the container's old array with a zeroed one, so a container can be used again. The
// dimensions are stored in 8 bits, which holds because the image has been cropped first: at most
// 1125 / 6 = 187 blocks.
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
        // The start is rounded down to a block border so that the mask can be cropped by whole
        // blocks as well. With blocks of 12, a centre at 900 and a window of 1116, 900 - 558 = 342
        // becomes 336.
        int32_t s = int32_t(centre) > window / 2 ? (int32_t(centre) - window / 2) / bs * bs : 0;
        // Near the far edge the window is pulled back so that it ends with the image.
        if (s > size - window) s = size - window;
        return s;
    };
    const int32_t r0 = start(cr, wr, g.rows), c0 = start(cc, wc, g.cols);
    Buf<uint8_t> out(size_t(wr) * size_t(wc));
    Buf<uint8_t> out_mask(size_t(wr / bs) * size_t(wc / bs));
    // Both buffers are secured before anything is replaced, so a failure leaves image, mask and
    // geometry consistent.
    if (!out || !out_mask) return QVI_NO_MEMORY;
    bal_crop_image(img.p, g.rows, g.cols, wr, wc, r0, c0, out.p);
    // The mask is cropped in units of blocks and needs the old br and bc, so the geometry may
    // change only after this.
    bal_crop_image(mask.p, int32_t(g.br), int32_t(g.bc), wr / bs, wc / bs, r0 / bs, c0 / bs, out_mask.p);
    img = std::move(out);
    mask = std::move(out_mask);
    g.row_offset += r0;
    g.col_offset += c0;
    // The finger centre moves with the new origin.
    cr -= uint32_t(r0);
    cc -= uint32_t(c0);
    g.rows = wr;
    g.cols = wc;
    g.br = uint32_t(wr / bs);
    g.bc = uint32_t(wc / bs);
    return 0;
}

// Chooses between the two wavelength estimators. In the second, image and block size are divided
// by scale to match the input that keep_wavelength_input shrank: blocks of 12 become 6.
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
    // Runs the estimate again on cells a third as wide, 4 pixels for blocks of 12. The pointers
    // for orientation, reliability and wavelength are null because just the two fields are wanted
    // here.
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
    // The old arrays are replaced after the estimate has succeeded, so an error leaves the
    // container's previous fine fields in place.
    fx_free(c->frequency.fine);
    fx_free(c->orientation.fine);
    c->frequency.fine = fine_freq.release();
    c->orientation.fine = fine_orient.release();
    return 0;
}

// Insertion sort by falling quality, then a cut at max_count. Entries of equal quality keep their
// order. A list that fits already is returned unsorted.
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
        // The entry is copied before writing, since kept entries are moved down in the same array.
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
        // A field without values was not produced in this run, so its offsets have no meaning.
        if (!f->values) continue;
        f->row_offset = int16_t(g.row_offset);
        f->col_offset = int16_t(g.col_offset);
    }
}

// Converts results from a half-resolution image to full-resolution pixels. It must follow
// to_caller, because the offsets that to_caller adds are in half-resolution pixels too.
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
        // Blocks of 6 pixels become blocks of 12, while the number of blocks stays the same.
        f->block_size = uint8_t(f->block_size * 2);
    }
    if (c->zonal_quality.values) {
        c->zonal_quality.cell_height = uint8_t(c->zonal_quality.cell_height * 2);
        c->zonal_quality.cell_width = uint8_t(c->zonal_quality.cell_width * 2);
    }
    // Both sides double, so the area grows fourfold.
    area *= 4;
}

struct Run {
    qv_template_container_t* c;
    uint32_t rows, cols;  // the caller's
    Geometry g{};
    bal_extract_info_t info{};
    // Three modes come out of these two flags: full resolution, half resolution, and the fast
    // frequency mode, in which both are false.
    bool full = true, half = false;
};

// The buffers the stages hand on. Each is freed by the stage that is its
// last consumer, which keeps the peak memory of a large image low.
struct Work {
    Buf<uint8_t> img, mask, wl_input;
    Buf<uint8_t> block_orient, block_rel, block_wl;  // per block
    Buf<uint8_t> orient_px, quality_px, wl_px;       // per pixel
    Buf<uint8_t> smoothed;
    Buf<int8_t> gabor;
    Buf<uint8_t> ridge, valley;
    // Set by segment after the crop. Buffers of later stages take their sizes from these, so the
    // geometry must not change afterwards.
    size_t nblk = 0, n = 0;   // blocks and pixels of the working image
    uint32_t cr = 0, cc = 0;  // finger centre
    uint8_t quality = 0;
    uint32_t area = 0;
};

// Finds the finger, crops around it and fixes the working size for the other stages. The mask has
// to come before the crop, since the centre of the window is computed from it.
uint32_t segment(Run& run, Work& w) {
    Geometry& g = run.g;
    w.mask = Buf<uint8_t>(size_t(g.br) * g.bc);
    if (!w.mask) return QVI_NO_MEMORY;
    uint32_t rc =
        bal_segment_image_scale(w.img.p, uint32_t(g.rows), uint32_t(g.cols), g.br, g.bc, g.bs, w.mask.p, g.divisor);
    if (rc != 0) return rc;
    bal_segmentation_center(w.mask.p, g.br, g.bc, g.bs, uint32_t(g.rows), uint32_t(g.cols), &w.cr, &w.cc);
    rc = crop_to_window(w.img, w.mask, g, w.cr, w.cc);
    if (rc != 0) return rc;
    w.nblk = size_t(g.br) * g.bc;
    w.n = size_t(g.rows) * size_t(g.cols);

    // info borrows the image pointer and does not own it; pixel_wavelengths clears it when it
    // frees the image.
    run.info = bal_extract_info_t{w.img.p,
                                  uint32_t(g.rows),
                                  uint32_t(g.cols),
                                  uint32_t(kResolution),
                                  w.cr,
                                  w.cc,
                                  uint16_t(run.rows),
                                  uint16_t(run.cols),
                                  0,
                                  0};
    return 0;
}

// The wavelength stage sees the image before normalisation.
uint32_t keep_wavelength_input(Run& run, Work& w) {
    const Geometry& g = run.g;
    const uint32_t s = g.scale;
    w.wl_input = Buf<uint8_t>(size_t(g.rows / int32_t(s)) * size_t(g.cols / int32_t(s)));
    if (!w.wl_input) return QVI_NO_MEMORY;
    // A real copy is needed because normalize, the next stage, overwrites the image in place.
    if (s == 1) std::memcpy(w.wl_input.p, w.img.p, w.n);
    else
        bal_scale_bilinear(w.img.p, uint32_t(g.rows), uint32_t(g.cols), w.wl_input.p, uint32_t(g.rows) / s,
                           uint32_t(g.cols) / s);
    return 0;
}

uint32_t normalize(Run& run, Work& w) {
    const Geometry& g = run.g;
    return bal_normalize_locally(w.img.p, g.rows, g.cols, w.mask.p, g.bs, g.br, g.bc, kNormMean, kNormDeviation,
                                 w.img.p);
}

// Block orientations and reliabilities, the finger's quality and area, and
// their per-pixel forms.
uint32_t orientation_and_quality(Run& run, Work& w) {
    qv_template_container_t* c = run.c;
    const Geometry& g = run.g;
    uint32_t rc = 0;
    if (wants(c->orientation) && (rc = alloc_field(c->orientation, g)) != 0) return rc;
    w.block_orient = Buf<uint8_t>(w.nblk);
    w.block_rel = Buf<uint8_t>(w.nblk);
    // Zeroed at the start, so a block the estimate does not write would read as wavelength 0.
    w.block_wl = Buf<uint8_t>(w.nblk, true);
    w.orient_px = Buf<uint8_t>(w.n);
    w.quality_px = Buf<uint8_t>(w.n);
    if (!w.block_orient || !w.block_rel || !w.block_wl || !w.orient_px || !w.quality_px) return QVI_NO_MEMORY;
    // The image must already be normalised. The container's array can be null here when the caller
    // did not ask for the field.
    rc = bal_ridge_orientations_scale(w.img.p, uint32_t(g.rows), uint32_t(g.cols), w.mask.p, w.block_orient.p,
                                      w.block_rel.p, g.br, g.bc, g.bs, c->orientation.values, g.divisor);
    if (rc != 0) return rc;
    rc =
        bal_scale_up_orientation(w.block_orient.p, g.br, g.bc, g.bs, w.orient_px.p, uint32_t(g.rows), uint32_t(g.cols));
    if (rc != 0) return rc;
    bal_image_quality_qual(w.img.p, uint32_t(g.rows), uint32_t(g.cols), g.br, g.bc, g.bs, w.mask.p, w.block_rel.p,
                           run.rows, run.cols, &w.quality, &w.area, g.divisor);
    // Copied into info because ridge_curvature receives that structure and not Work.
    run.info.quality = w.quality;
    run.info.area = w.area;
    return bal_quality_from_reliability(w.block_rel.p, w.mask.p, g.br, g.bc, g.bs, w.quality_px.p, uint32_t(g.rows),
                                        uint32_t(g.cols));
}

uint32_t smooth_along_ridges(Run& run, Work& w) {
    const Geometry& g = run.g;
    w.smoothed = Buf<uint8_t>(w.n);
    if (!w.smoothed) return QVI_NO_MEMORY;
    std::memcpy(w.smoothed.p, w.img.p, w.n);
    // Outside full resolution the later stages read a plain copy, so smoothed exists in each mode
    // and they need no special case.
    if (!run.full) return 0;
    // The median runs first, so single outliers are gone before the mean could spread them along
    // the ridge.
    uint32_t rc = bal_oriented_median(w.smoothed.p, uint32_t(g.rows), uint32_t(g.cols), w.orient_px.p, w.smoothed.p);
    if (rc == 0) rc = bal_oriented_mean(w.smoothed.p, uint32_t(g.rows), uint32_t(g.cols), w.orient_px.p, w.smoothed.p);
    return rc;
}

uint32_t block_wavelengths(Run& run, Work& w) {
    qv_template_container_t* c = run.c;
    uint32_t rc = 0;
    if (wants(c->frequency) && (rc = alloc_field(c->frequency, run.g)) != 0) return rc;
    // A failed estimate would leave the block wavelengths unset: stop here.
    return wavelengths(run.full, w.wl_input.p, run.g, run.g.bs, run.g.br, run.g.bc, w.block_orient.p, w.block_rel.p,
                       w.block_wl.p, c->frequency.values, c->orientation.values);
}

// The normalised image has had its last reader; the per-pixel wavelengths
// take its place.
uint32_t pixel_wavelengths(Run& run, Work& w) {
    const Geometry& g = run.g;
    w.img.reset();
    // info still pointed at the buffer just freed.
    run.info.image = nullptr;
    w.wl_px = Buf<uint8_t>(w.n);
    if (!w.wl_px) return QVI_NO_MEMORY;
    bal_scale_up_bilinear_uint8(w.block_wl.p, g.br, g.bc, g.bs, w.wl_px.p, uint32_t(g.rows), uint32_t(g.cols));
    return 0;
}

// The caller's block fields get 0 outside the finger, and the fine fields
// when asked for.
uint32_t finish_block_fields(Run& run, Work& w) {
    qv_template_container_t* c = run.c;
    if (c->frequency.values) {
        for (size_t b = 0; b < w.nblk; ++b) {
            if (w.mask.p[b]) continue;
            c->frequency.values[b] = 0;
            if (c->orientation.values) c->orientation.values[b] = 0;
        }
        // The two fine arrays are produced and replaced together, so both coarse fields must
        // exist.
        if ((c->frequency.flags & QV_BLOCK_FIELD_FINE_WANTED) && c->orientation.values) {
            const uint32_t rc = fine_fields(run.full, w.wl_input.p, run.g, w.mask.p, c);
            if (rc != 0) return rc;
        }
    }
    // fine_fields was the last possible reader of this copy.
    w.wl_input.reset();
    return 0;
}

uint32_t gabor_filter(Run& run, Work& w) {
    const Geometry& g = run.g;
    w.gabor = Buf<int8_t>(w.n);
    if (!w.gabor) return QVI_NO_MEMORY;
    uint32_t rc = 0;
    // Full resolution uses the 32 filter. The other two modes share the 16 filter, which also gets
    // the scale.
    if (run.full)
        rc = bal_gabor_filter_32(w.smoothed.p, g.rows, g.cols, w.wl_px.p, w.orient_px.p, w.mask.p, w.quality_px.p,
                                 int32_t(g.br), int32_t(g.bc), g.bs, w.gabor.p);
    else
        rc = bal_gabor_filter_16(w.smoothed.p, g.rows, g.cols, w.wl_px.p, w.orient_px.p, w.mask.p, w.quality_px.p,
                                 int32_t(g.br), int32_t(g.bc), g.bs, w.gabor.p, uint16_t(g.scale));
    if (rc != 0) return rc;
    // The filter response replaces the smoothed image from here on.
    w.smoothed.reset();
    return 0;
}

uint32_t binarize(Run& run, Work& w) {
    const Geometry& g = run.g;
    w.ridge = Buf<uint8_t>(w.n);
    w.valley = Buf<uint8_t>(w.n);
    if (!w.ridge || !w.valley) return QVI_NO_MEMORY;
    const uint32_t rc =
        bal_binarize_local_histogram_threshold(w.gabor.p, w.quality_px.p, uint32_t(g.rows), uint32_t(g.cols), w.mask.p,
                                               g.bs, kBinarizePercent, w.ridge.p, w.valley.p);
    if (rc != 0) return rc;
    w.gabor.reset();
    // The two computed margins are one pixel plus whatever the whole blocks leave over: 804
    // columns in 67 blocks of 12 give 804 + 1 - 804 = 1.
    bal_binarize_remove_edges(w.ridge.p, w.valley.p, uint32_t(g.rows), uint32_t(g.cols), 1,
                              uint32_t(g.cols) + 1 - g.bc * g.bs, 1, uint32_t(g.rows) + 1 - g.br * g.bs);
    // At half resolution this step is left out.
    if (!run.half) bal_binarize_remove_dots(w.ridge.p, w.valley.p, w.quality_px.p, uint32_t(g.rows), uint32_t(g.cols));
    return 0;
}

// Per-pixel orientation and wavelength again from the block grids, for the
// singular points and the minutiae.
uint32_t refresh_pixel_fields(Run& run, Work& w) {
    const Geometry& g = run.g;
    // The block grids must still be alive here; singular_points frees them in the next stage.
    const uint32_t rc =
        bal_scale_up_orientation(w.block_orient.p, g.br, g.bc, g.bs, w.orient_px.p, uint32_t(g.rows), uint32_t(g.cols));
    if (rc != 0) return rc;
    bal_scale_up_bilinear_uint8(w.block_wl.p, g.br, g.bc, g.bs, w.wl_px.p, uint32_t(g.rows), uint32_t(g.cols));
    return 0;
}

uint32_t singular_points(Run& run, Work& w) {
    qv_template_container_t* c = run.c;
    const Geometry& g = run.g;
    // Cleared even when nothing is searched for, so a reused container does not report the points
    // of an earlier image.
    c->cores.count = 0;
    c->deltas.count = 0;
    if (c->cores.enabled || c->deltas.enabled) {
        bal_singularity_t found[kMaxSingularities];
        uint32_t count = 0;
        const uint32_t rc = bal_find_singularities_poincare(w.orient_px.p, w.quality_px.p, g.rows, uint32_t(g.cols),
                                                            found, &count, kMaxSingularities);
        if (rc != 0) return rc;
        // A null pointer stands for a kind of point the caller did not enable.
        bal_convert_singularities(found, count, uint32_t(g.cols), c->cores.enabled ? &c->cores : nullptr,
                                  c->deltas.enabled ? &c->deltas : nullptr);
    }
    // From here on the stages use the per-pixel maps, so the block grids can go.
    w.block_orient.reset();
    w.block_wl.reset();
    w.block_rel.reset();
    c->minutiae.finger_quality = w.quality;
    return 0;
}

uint32_t zonal_quality(Run& run, Work& w) {
    qv_template_container_t* c = run.c;
    const Geometry& g = run.g;
    if (!c->zonal_quality.enabled) return 0;
    // Negative offsets are passed as 0, because the parameters are unsigned and would turn them
    // into large numbers.
    return bal_quality_image_to_field(w.quality_px.p, uint16_t(run.rows), uint16_t(run.cols), uint16_t(g.rows),
                                      uint16_t(g.cols), uint16_t(g.row_offset > 0 ? g.row_offset : 0),
                                      uint16_t(g.col_offset > 0 ? g.col_offset : 0), uint8_t(g.bs), uint8_t(g.bs),
                                      &c->zonal_quality);
}

// The ridge image drawn into the caller's frame, when debugging is on.
uint32_t debug_image(Run& run, Work& w) {
    qv_template_container_t* c = run.c;
    const Geometry& g = run.g;
    if (!c->debug_on) return 0;
    auto* dbg = static_cast<uint8_t*>(fx_malloc(size_t(run.rows) * run.cols));
    if (!dbg) return QVI_NO_MEMORY;
    // The frame is white first, so areas outside the working image stay blank.
    std::memset(dbg, 255, size_t(run.rows) * run.cols);
    bal_image_draw_image(dbg, uint16_t(run.rows), uint16_t(run.cols), w.ridge.p, uint16_t(g.rows), uint16_t(g.cols),
                         g.col_offset, g.row_offset, 256);
    // The container takes over the buffer, and bal_extract frees it at the start of the next run.
    // The stage must come before thin, which replaces the ridges by their skeleton.
    c->debug_pixels = dbg;
    c->debug_rows = uint16_t(run.rows);
    c->debug_cols = uint16_t(run.cols);
    return 0;
}

// Thins the ridge image and then the valley image in place. One table of row pointers serves both
// and is filled again in between.
uint32_t thin(Run& run, Work& w) {
    const Geometry& g = run.g;
    Buf<uint8_t*> table(size_t(g.rows));
    if (!table) return QVI_NO_MEMORY;
    bal_images_1D_to_2D(w.ridge.p, g.rows, g.cols, table.p);
    const uint32_t rc = bal_contour_thin_scale(table.p, uint32_t(g.rows), uint32_t(g.cols), g.divisor);
    if (rc != 0) return rc;
    bal_images_1D_to_2D(w.valley.p, g.rows, g.cols, table.p);
    return bal_contour_thin_scale(table.p, uint32_t(g.rows), uint32_t(g.cols), g.divisor);
}

uint32_t find_minutiae(Run& run, Work& w) {
    const Geometry& g = run.g;
    qv_minutiastruct_t& ms = run.c->minutiae;
    // bal_extract_bifurcations appends to the list, so it has to start empty.
    ms.count = 0;
    ms.rows = int16_t(g.rows);
    ms.cols = int16_t(g.cols);
    ms.resolution = kResolution;
    {
        Buf<uint8_t> counts(w.n, true);
        if (!counts) return QVI_NO_MEMORY;
        const uint8_t d = uint8_t(g.divisor);
        // Valleys go first for two reasons. The list then starts with a run of ridge endings
        // followed by bifurcations, as bal_remove_duplicate_minutiae expects. And the shared count
        // map ends up describing the ridge skeleton, which bal_remove_edge_endpoints needs.
        bal_extract_bifurcations(w.valley.p, w.wl_px.p, w.orient_px.p, uint32_t(g.rows), uint32_t(g.cols), 1,
                                 w.quality_px.p, ms.minutiae, &ms.count, counts.p, d);
        bal_extract_bifurcations(w.ridge.p, w.wl_px.p, w.orient_px.p, uint32_t(g.rows), uint32_t(g.cols), 0,
                                 w.quality_px.p, ms.minutiae, &ms.count, counts.p, d);
        ms.count = bal_remove_duplicate_minutiae(ms.minutiae, ms.count, d);
        ms.count = bal_remove_edge_endpoints(ms.minutiae, ms.count, w.ridge.p, counts.p, w.wl_px.p, g.rows, g.cols, d);
        // At half resolution the extraction does not remove bridges, and this filter on the angle
        // runs instead.
        if (run.half)
            ms.count =
                bal_orientation_difference(ms.minutiae, ms.count, w.orient_px.p, uint32_t(g.rows), uint32_t(g.cols), d);
    }
    for (uint32_t i = 0; i < ms.count; ++i) {
        const uint8_t lambda = w.wl_px.p[size_t(ms.minutiae[i].row) * size_t(g.cols) + size_t(ms.minutiae[i].col)];
        // Wavelengths of 5 to 18 pixels are stored as 0 to 13, so 9 becomes 4. Values outside are
        // clamped: 4 becomes 0 and 20 becomes 13. The lookup must come before the coordinates are
        // converted, since the map covers the working image.
        ms.minutiae[i].wavelength = uint8_t(lambda < 5 ? 0 : (lambda > 18 ? 13 : lambda - 5));
    }
    // The cut comes after the filters, so entries they reject do not take places from good ones.
    keep_best_minutiae(ms);
    return 0;
}

// Works on the thinned ridges and must run before to_caller_geometry, while the minutiae still
// match them.
uint32_t ridge_curvature(Run& run, Work& w) {
    if (!(run.c->flags & QV_TC_RIDGE_CURVATURE)) return 0;
    return bal_extract_ridge_curvature(&run.info, w.ridge.p, run.c);
}

// Everything into the caller's coordinates, then the minutiae in the
// caller's order.
uint32_t to_caller_geometry(Run& run, Work& w) {
    qv_template_container_t* c = run.c;
    // Offsets are added first, then half-resolution values are doubled, and the sort comes last
    // because its distance key needs minutiae and centre in the same final coordinates.
    to_caller(c, run.g, run.rows, run.cols, w.cr, w.cc);
    if (run.half) double_geometry(c, w.cr, w.cc, w.area);
    c->centre_row = w.cr;
    c->centre_col = w.cc;
    c->image_quality = w.quality;
    c->area = w.area;
    bal_sort_minutiae(&c->minutiae, c->minutiae.order, w.cr, w.cc);
    return 0;
}

// Everything after the caller's pixels were copied into the working image.
uint32_t run_pipeline(Run& run, Buf<uint8_t>& img) {
    using Stage = uint32_t (*)(Run&, Work&);
    // The running order. Moving an entry can make a stage read a buffer that is not filled yet,
    // has been overwritten or is already freed.
    static constexpr Stage kStages[] = {
        segment,
        keep_wavelength_input,
        normalize,
        orientation_and_quality,
        smooth_along_ridges,
        block_wavelengths,
        pixel_wavelengths,
        finish_block_fields,
        gabor_filter,
        binarize,
        refresh_pixel_fields,
        singular_points,
        zonal_quality,
        debug_image,
        thin,
        find_minutiae,
        ridge_curvature,
        to_caller_geometry,
    };
    // w owns the buffers, so leaving this function frees what is left, after an error as well. The
    // container can then hold results of the stages that did finish.
    Work w;
    w.img = std::move(img);
    for (const Stage stage : kStages)
        if (const uint32_t rc = stage(run, w); rc != 0) return rc;
    return 0;
}

}  // namespace

// Returns 0 on success, 14 for unusable arguments, 13 for two flags that exclude each other, or
// the code of the step that failed. With the ownership flag set, the pixels may already be freed
// when this returns, also on an error, so the caller must not count on them.
extern "C" uint32_t bal_extract(uint8_t* pixels, uint32_t rows, uint32_t cols, qv_template_container_t* c) {
    const bool owns = c && (c->flags & QV_TC_OWNS_PIXELS);
    // The pixels are handed back (freed) once, here or after the copy below,
    // unless the front end still needs them for a fusion image part.
    auto release = [&]() {
        // Without the ownership flag the pixels stay the caller's and are just forgotten here.
        if (owns && !(c->flags & QV_TC_FUSION_IMAGE)) fx_free(pixels);
        pixels = nullptr;
    };
    if (!c) return 14;
    // Frees the debug image of an earlier run, so the container does not keep a stale one when
    // this run fails.
    fx_free(c->debug_pixels);
    c->debug_pixels = nullptr;
    if ((c->flags & QV_TC_FAST_FREQUENCY) && (c->flags & QV_TC_HALF_RESOLUTION)) {
        release();
        return 13;
    }
    // Coordinates are stored as int16_t, which sets the upper limit.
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
    // Shrinking concerns the wavelength input alone; at half resolution the image is small already
    // and scale stays 1.
    run.g.scale = (c->flags & QV_TC_FAST_FREQUENCY) ? 2 : 1;

    Buf<uint8_t> work(size_t(rows) * cols);
    if (!work) {
        release();
        return QVI_NO_MEMORY;
    }
    // The result can be ignored: work receives a copy of the pixels whether or not a ghost was
    // found.
    bal_ghost_remove_bs(pixels, rows, cols, work.p, run.g.bs);
    release();

    uint8_t* resized = nullptr;
    int32_t wr = 0, wc = 0, ro = 0, co = 0;
    uint32_t rc =
        bal_resize_block_size(work.p, int32_t(rows), int32_t(cols), int32_t(run.g.bs), 0, &resized, &wr, &wc, &ro, &co);
    // The resized image is a buffer of its own, so the copy is released before the stages allocate
    // theirs.
    work.reset();
    if (rc != 0) {
        fx_free(resized);
        return rc;
    }
    Buf<uint8_t> img;
    // From here img owns the resized buffer, and run_pipeline takes it over.
    img.p = resized;
    run.g.rows = wr;
    run.g.cols = wc;
    run.g.row_offset = ro;
    run.g.col_offset = co;
    run.g.br = uint32_t(wr) / run.g.bs;
    run.g.bc = uint32_t(wc) / run.g.bs;
    return run_pipeline(run, img);
}

// Sorts in place by the key in the low four bits of order; a high part of 0 means ascending and 1
// descending. 0x14 puts the minutiae farthest from the centre first. Other values leave the list
// as it is.
extern "C" void bal_sort_minutiae(qv_minutiastruct_t* ms, uint8_t order, uint32_t centre_row, uint32_t centre_col) {
    if (!ms || ms->count < 2) return;
    const uint8_t key = order & 0x0F;
    const bool descending = (order & 0xF0) == 0x10;
    if (key < 1 || key > 5 || (order & 0xF0) > 0x10) return;
    auto value = [&](const qv_minutia_t& m) -> int64_t {
        switch (key) {
            // Column first, then row: a row fits in 16 bits, so it cannot outweigh a difference of
            // one column. Column 3, row 7 gives 196615.
            case 1: return int64_t(m.col) * 65536 + m.row;
            case 2: return int64_t(m.row) * 65536 + m.col;
            case 3: return m.angle;
            case 4: {
                // Squared distances order the same way as distances, and 64 bits keep them from
                // overflowing.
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
            // Equal values stop the shift, so minutiae with the same key keep their order in both
            // directions.
            if (descending ? !(vp < vx) : !(vp > vx)) break;
            ms->minutiae[j] = ms->minutiae[j - 1];
            --j;
        }
        ms->minutiae[j] = x;
    }
}
