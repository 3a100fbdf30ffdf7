// The slice extractors: a swipe image is cut into overlapping windows of the
// slice height, each window goes through the standard template front end,
// and the windows' minutiae and fields are stitched into one record.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bal_extract.h"
#include "extractor_common.h"
#include "fx_alloc.h"
#include "qv_compactcard.h"
#include "qv_fusion.h"
#include "qv_image_transforms.h"
#include "qv_math.h"
#include "qv_minutiae_record.h"
#include "qv_session_keys.h"
#include "qv_template_container.h"

namespace {

// Window rows, window step, margin, merge distance squared and merge angle
// for the slice heights 48, 60, 72, 84 and 96.
constexpr int32_t stitch_params[5][5] = {
    {48, 12, 12, 25, 32}, {60, 24, 12, 25, 32}, {72, 36, 12, 25, 32}, {84, 48, 12, 25, 32}, {96, 60, 12, 25, 32}};

using namespace qv::extractor;

using fx::Owned;

// Owns the front end's container for the length of one window; the free call also runs when p is
// still null, on an early return.
struct Container {
    qv_template_container_t* p = nullptr;
    ~Container() { qv_template_container_free(p); }
};

// A stitched block field; values grow with the windows.
struct Field {
    qv_block_field_t f{};
    size_t capacity = 0;
    ~Field() { fx_free(f.values); }
    // Grows the buffer to n bytes and clears the added tail, so blocks that no window writes read
    // as zero. A request within the capacity changes nothing, and a failed realloc leaves values
    // and capacity as they were, so the destructor still frees the old buffer.
    bool reserve(size_t n) {
        if (n <= capacity) return true;
        auto* v = static_cast<uint8_t*>(fx_realloc(f.values, n));
        if (v == nullptr) return false;
        std::memset(v + capacity, 0, n - capacity);
        f.values = v;
        capacity = n;
        return true;
    }
};

// Picks a working resolution that needs no scaling, or a factor of exactly two, when one lands
// within tol of the target; otherwise the target itself. With target 500 and tol 8, 508 stays 508,
// 1016 gives 508, 250 gives 500, and 400 falls through to 500.
uint32_t slice_resolution(uint32_t vres, uint32_t target, uint32_t tol) {
    auto near = [&](uint32_t v) { return (v > target ? v - target : target - v) <= tol; };
    if (near(vres)) return vres;
    if (near(vres / 2)) return vres / 2;
    if (near(2 * vres)) return 2 * vres;
    return target;
}

bool same_shape(const qv_block_field_t& a, const qv_block_field_t& b) {
    return a.block_size == b.block_size && a.cols == b.cols && a.rows == b.rows;
}

// Copies the window's field rows (from its third block row on, from the
// first for the first window) into the stitched field at row offset off.
qv_rc_t stitch_field(Field& m, const qv_block_field_t& w, uint32_t off, bool first) {
    if (first) {
        m.f.block_size = w.block_size;
        m.f.cols = w.cols;
        m.f.col_offset = w.col_offset;
        m.f.row_offset = 0;
    }
    const uint32_t bs = w.block_size;
    if (bs == 0) return QV_RC_FATAL;
    const uint32_t rows = (off + bs * w.rows) / bs;
    // The row count is stored in a uint8_t, so a taller field is refused here instead of being
    // truncated.
    if (rows > 255) return QV_RC_FATAL;
    if (!m.reserve(size_t(rows) * m.f.cols)) return QV_RC_MEMORY_ALLOCATION_FAILED;
    m.f.rows = uint8_t(std::max<uint32_t>(m.f.rows, rows));
    const uint32_t base = off / bs;
    // Skipping two block rows leaves the blocks at the window's upper edge to the window before,
    // which saw the image above them.
    for (uint32_t j = first ? 0 : 2; j < w.rows && base + j < rows; ++j) {
        std::memcpy(m.f.values + size_t(base + j) * m.f.cols, w.values + size_t(j) * w.cols, w.cols);
    }
    return QV_RC_OK;
}

// How the swipe image is cut: the working resolution and size, the window
// height and step, and the stitching parameters of the session's slice height.
struct Plan {
    int k = 4;              // row of stitch_params
    uint32_t target = 500;  // the resolution the front end wants
    // Divides the full-resolution stitch parameters down to working rows, and multiplies working
    // sizes back up for the record.
    uint32_t d = 1;         // 2 at half resolution
    uint32_t vres = 0;      // the image's resolution
    uint32_t r = 0;         // the working resolution
    uint32_t rows = 0, cols = 0;
    uint32_t wr = 0, wc = 0;  // working rows and columns
    // Kept in full-resolution rows even at half resolution, because the minutiae are stitched on
    // that scale; step and height are the same S and H divided by d.
    int32_t H = 0, S = 0, margin = 0, merge_d2 = 0, merge_angle = 0;
    uint32_t step = 0, height = 0;  // at the working resolution
    uint32_t n = 1;                 // windows
    uint16_t wflags = 0;
    uint8_t order = 0, max_minutiae = 0;
};

// What the session and the flags decide, read before the arguments are checked.
Plan session_plan(qv_session_t* session, uint16_t flags) {
    Plan p;
    const bool half = (flags & QV_TC_HALF_RESOLUTION) != 0;
    const int h = std::min(qv_session_get_slice_rows(session), 96);
    // Rounds down to a row of the table: 70 gives (70 - 48) / 12 = 1, the 60-row slice. Heights
    // above 96 were clamped just before, and heights below 48 take the 96-row slice.
    p.k = (h >= 48 && h <= 96) ? (h - 48) / 12 : 4;
    p.target = half ? 250 : 500;
    p.d = half ? 2 : 1;
    p.order = minutiae_order(session);
    p.max_minutiae = uint8_t(qv_session_get_int(session, QV_KEY_MAX_MINUTIAE, 64));
    p.wflags = flags;
    return p;
}

qv_rc_t plan_windows(qv_image_t* image, qv_template_type_t type, Plan& p) {
    p.vres = qv_image_get_vertical_resolution(image);
    p.rows = qv_image_get_rows(image);
    p.cols = qv_image_get_cols(image);
    if (p.vres == 0 || p.vres != qv_image_get_horizontal_resolution(image) || p.rows == 0 || p.cols == 0) {
        return QV_RC_NOT_SUPPORTED;
    }
    p.r = slice_resolution(p.vres, p.target, 8 / p.d);
    p.wr = p.rows * p.r / p.vres;
    p.wc = p.cols * p.r / p.vres;
    p.H = stitch_params[p.k][0];
    p.S = stitch_params[p.k][1];
    p.margin = stitch_params[p.k][2];
    p.merge_d2 = stitch_params[p.k][3];
    p.merge_angle = stitch_params[p.k][4];
    p.step = uint32_t(p.S) / p.d;
    p.height = uint32_t(p.H) / p.d;
    // An image no taller than one slice is taken as a single window, down to 24 full-resolution
    // rows, which is 12 working rows at half resolution.
    if (p.wr <= p.height) {
        if (p.wr < 24 / p.d) return QV_RC_INVALID_PARAMETER;
    } else {
        // Rounds up so that the last window reaches the bottom row. With height 96 and step 60,
        // 156 working rows give 59 / 60 + 2 = 2 windows, and 157 rows give 60 / 60 + 2 = 3.
        p.n = (p.wr - p.height - 1) / p.step + 2;
    }
    const bool fields = type == QV_TEMPLATE_QV_EHM || type == QV_TEMPLATE_QV_EHM_V1;
    // The EHM encoders take both block fields as input, so the front end is told to produce them
    // whatever flags the caller passed.
    if (fields) p.wflags |= QV_TC_ORIENTATION | QV_TC_FREQUENCY;
    return QV_RC_OK;
}

// The record the windows are stitched into.
struct Stitched {
    Owned<qv_minutiastruct_t> ms;
    Field orient, freq;
    uint32_t quality_sum = 0, quality_n = 0;
};

// Must succeed before the first window is stitched, since stitch_window dereferences the record.
// Calloc leaves the count and finger quality at zero, which the later steps build on.
qv_rc_t start_record(const Plan& p, Stitched& s) {
    s.ms.p = static_cast<qv_minutiastruct_t*>(fx_calloc(1, sizeof(qv_minutiastruct_t)));
    // A first guess at the field size, one byte for each 12 by 12 block with partial blocks
    // rounded up: 200 columns by 300 rows gives 17 * 25 = 425. If the windows bring a larger
    // field, stitch_field reserves more.
    const size_t initial = size_t((p.d * p.wc + 11) / 12) * ((p.d * p.wr + 11) / 12);
    if (s.ms.p == nullptr || !s.orient.reserve(initial) || !s.freq.reserve(initial)) {
        return QV_RC_MEMORY_ALLOCATION_FAILED;
    }
    s.ms.p->max_count = QV_MINUTIAE_MAX;
    s.ms.p->order = p.order;
    return QV_RC_OK;
}

// The window of rows from y, at the working resolution, through the standard
// front end.
qv_rc_t extract_window(const Plan& p, qv_image_t* image, uint8_t position, uint8_t impression, uint32_t y,
                       OwnedImage& window, Container& c) {
    // Converts the window height to source rows, rounding up so that scaling does not come out
    // short: at 1000 scaled to 500, 96 working rows need 192. The last window is cut off at the
    // image's end, and y must be below p.rows or the unsigned subtraction wraps.
    const uint32_t want = (p.vres * p.height + p.r - 1) / p.r;
    const uint32_t wh = std::min(want, p.rows - y);
    window.p = qv_image_crop(image, uint16_t(wh), uint16_t(p.cols), int32_t(y), 0);
    if (window.p == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    if (p.r != p.vres) {
        qv_image_t* scaled = qv_image_scale_res(window.p, uint16_t(p.r), uint16_t(p.r));
        if (scaled == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
        // The crop is released after the scaling has succeeded, so on failure the window still
        // owns a valid image.
        qv_image_delete(window.p);
        window.p = scaled;
    }
    uint8_t* pixels = qv_image_get_pixels(window.p);
    if (pixels == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    uint8_t* raw = nullptr;
    const uint32_t code =
        bal_extract_template(pixels, qv_image_get_rows(window.p), qv_image_get_cols(window.p), position, impression, 0,
                             0, p.max_minutiae, p.order, p.wflags, BAL_TEMPLATE_CONTAINER, &raw, nullptr);
    // Handed to the owner before the code is looked at, so a buffer returned along with an error
    // is freed too.
    c.p = reinterpret_cast<qv_template_container_t*>(raw);
    if (code != 0) return qv_rc_convert_from_qvi(code);
    if (c.p == nullptr) return QV_RC_FATAL;
    return QV_RC_OK;
}

// Window i's minutiae, raised to the image's rows: the first window keeps
// those above its lower margin, a minutia in a later window's overlap is
// merged with a near one of the same direction or else appended, and the
// last window adds those below its overlap.
void stitch_minutiae(const Plan& p, uint32_t i, uint32_t y, const qv_minutiastruct_t& wm, qv_minutiastruct_t& ms) {
    // The window's top in full-resolution rows, rounded to nearest. At half resolution with vres
    // 500, r 250 and y 60 this is (250 + 2 * 250 * 60) / 500 = 60.
    const int32_t raise = int32_t((p.vres / 2 + p.d * p.r * y) / p.vres);
    // The band of rows this window answers for. With H 96, S 60 and margin 12, window 0 keeps rows
    // below 84 and window 1 takes 73 to 143, so neighbours share a strip of about 12 rows where
    // duplicates are expected. In every row of stitch_params H - S is 36, which keeps that strip
    // the same size; changing one value alone would open a gap or widen the overlap.
    const int32_t lo = int32_t(i) * p.S + p.margin, hi = int32_t(i) * p.S + p.H - p.margin;
    const bool last = i + 1 == p.n;
    if (i == 0) {
        ms.product_id = wm.product_id;
        ms.finger_position = wm.finger_position;
        ms.impression_type = wm.impression_type;
        ms.resolution = 197;
    }
    for (uint32_t j = 0; j < wm.count; ++j) {
        qv_minutia_t m = wm.minutiae[j];
        const int32_t row = int32_t(m.row) + raise;
        m.row = int16_t(row);
        bool append = false, merge = false;
        if (p.n == 1) {
            append = true;
        } else if (i == 0) {
            // Rows nearer the lower edge are left to the next window, where they lie further from
            // a border.
            append = row < p.H - p.margin;
        } else if (row > lo && row < hi) {
            merge = true;
        } else if (last && row >= hi) {
            // No window follows to cover the bottom margin, so the last one contributes it,
            // without a search for duplicates as no earlier window kept those rows.
            append = true;
        }
        if (merge) {
            // Takes the first entry that fits, not the nearest, and the list already includes
            // minutiae appended from this same window. The distance limit is strict: offsets of 3
            // and 3 give 18 and merge, 3 and 4 give 25 and do not.
            for (uint32_t q = 0; q < ms.count; ++q) {
                qv_minutia_t& e = ms.minutiae[q];
                const int32_t dr = int32_t(e.row) - row, dc = int32_t(e.col) - m.col;
                if (qv_angle_difference(e.angle, m.angle) < p.merge_angle && dr * dr + dc * dc < p.merge_d2) {
                    e.row = int16_t((int32_t(e.row) + row) / 2);
                    e.col = int16_t((int32_t(e.col) + m.col) / 2);
                    e.angle = qv_angle_average(e.angle, m.angle);
                    e.quality = uint8_t((uint32_t(e.quality) + m.quality) / 2);
                    e.wavelength = uint8_t((uint32_t(e.wavelength) + m.wavelength) / 2);
                    merge = false;
                    break;
                }
            }
            append = merge;  // not absorbed
        }
        // Once the record is full, further minutiae are dropped without an error, so earlier
        // windows have precedence.
        if (append && ms.count < QV_MINUTIAE_MAX) ms.minutiae[ms.count++] = m;
    }
}

qv_rc_t stitch_fields(const Plan& p, uint32_t i, const qv_template_container_t& c, Stitched& s) {
    if (!(p.wflags & QV_TC_ORIENTATION)) return QV_RC_OK;
    const qv_block_field_t& wo = c.orientation;
    const qv_block_field_t& wf = c.frequency;
    // Both fields must share one shape because they are stitched at the same offsets, and later
    // windows must match the first in block size and columns or stitch_field would copy rows at
    // the wrong stride.
    if (wo.values == nullptr || wf.values == nullptr || !same_shape(wo, wf) ||
        (i > 0 && (wo.block_size != s.orient.f.block_size || wo.cols != s.orient.f.cols))) {
        return QV_RC_FATAL;
    }
    const uint32_t off = i * uint32_t(p.S);
    if (qv_rc_t rc = stitch_field(s.orient, wo, off, i == 0); rc != QV_RC_OK) return rc;
    return stitch_field(s.freq, wf, off, i == 0);
}

// Takes one window from crop to stitched record. The window image and container are locals, so
// their memory is released before the next window starts; wm points into the container and must
// not be kept beyond this call.
qv_rc_t stitch_window(const Plan& p, qv_image_t* image, uint8_t position, uint8_t impression, uint32_t i, uint32_t y,
                      Stitched& s) {
    OwnedImage window;
    Container c;
    if (qv_rc_t rc = extract_window(p, image, position, impression, y, window, c); rc != QV_RC_OK) return rc;
    const qv_minutiastruct_t& wm = c.p->minutiae;
    stitch_minutiae(p, i, y, wm, *s.ms.p);
    if (qv_rc_t rc = stitch_fields(p, i, *c.p, s); rc != QV_RC_OK) return rc;
    // A quality of zero is left out of both the sum and the count, so such a window does not pull
    // the mean down.
    if (wm.finger_quality != 0) {
        s.quality_sum += wm.finger_quality;
        ++s.quality_n;
    }
    return QV_RC_OK;
}

void finish_record(const Plan& p, qv_image_t* image, Stitched& s) {
    qv_minutiastruct_t* ms = s.ms.p;
    // Sizes go back to the full-resolution scale that the minutiae already use.
    ms->rows = int16_t(p.d * p.wr);
    ms->cols = int16_t(p.d * p.wc);
    // Rounded mean of the windows' qualities: 60, 71 and 70 give (201 + 1) / 3 = 67. When no
    // window reported one, the field keeps its zero.
    if (s.quality_n > 0) ms->finger_quality = uint8_t((s.quality_sum + s.quality_n / 2) / s.quality_n);
    if (qv_image_get_mr_const(image) == 0) qv_image_mr_release(image, nullptr);
    // Appending window by window leaves the minutiae in window order, and merging moves some of
    // them, so the requested order can be set only after the last window.
    bal_sort_minutiae(ms, p.order, p.d * p.wr / 2, p.d * p.wc / 2);
}

// The stitched record in the asked-for template type.
qv_rc_t encode_record(const Plan& p, qv_template_type_t type, Stitched& s, qv_template_t** out) {
    qv_minutiastruct_t* ms = s.ms.p;
    Owned<uint8_t> data;
    uint32_t length = 0;
    uint32_t code = 0;
    qv_template_type_t stored = type;
    // Shared by the compact card and EHM types. The extension step gets the addresses of both
    // buffer and length, so neither may be cached across it.
    auto card = [&](bool newer) {
        code = newer ? qv_convert_minutiastruct_to_iso_compactcard_v3(ms, 128, &data.p, &length)
                     : qv_convert_minutiastruct_to_iso_compactcard_v2(ms, 128, &data.p, &length);
        if (code == 0) code = qv_iso_compactcard_extend_proprietary_data(&data.p, ms, &length);
    };
    switch (type) {
        case QV_TEMPLATE_ISO:
        case QV_TEMPLATE_ISO_V2:
            code = type == QV_TEMPLATE_ISO ? qv_minutiastruct_to_iso19794_2_v3(ms, &data.p)
                                           : qv_minutiastruct_to_iso19794_2_v2(ms, &data.p);
            if (code == 0) length = qv_iso19794_2_get_length(data.p);
            // The versioned types differ in the converter used, but the template is labelled with
            // the base type.
            stored = QV_TEMPLATE_ISO;
            break;
        case QV_TEMPLATE_ANSI: code = qv_minutiastruct_to_ansi378_v3(ms, &data.p, &length); break;
        case QV_TEMPLATE_ANSI_V2:
            code = qv_minutiastruct_to_ansi378_v2(ms, &data.p, &length);
            stored = QV_TEMPLATE_ANSI;
            break;
        case QV_TEMPLATE_ISO_COMPACTCARD:
        case QV_TEMPLATE_ISO_COMPACTCARD_V2:
            card(type == QV_TEMPLATE_ISO_COMPACTCARD);
            stored = QV_TEMPLATE_ISO_COMPACTCARD;
            break;
        case QV_TEMPLATE_QV_EHM:
        case QV_TEMPLATE_QV_EHM_V1: {
            // EHM is built in two stages: the compact card first, then a wrapper that adds the two
            // stitched fields.
            card(type == QV_TEMPLATE_QV_EHM);
            if (code != 0) break;
            Owned<uint8_t> ehm;
            uint32_t ehm_length = 0;
            code = type == QV_TEMPLATE_QV_EHM
                       ? qv_iso_compactcard_to_iso_ehm(data.p, length, &s.orient.f, &s.freq.f, uint16_t(p.d * p.wr),
                                                       uint16_t(p.d * p.wc), ms->finger_quality, &ehm.p, &ehm_length)
                       : qv_iso_compactcard_to_ehm(data.p, length, &s.orient.f, &s.freq.f, &ehm.p, &ehm_length);
            // After the swap the inner owner holds the compact card and releases it at the end of
            // this block, while data carries the EHM bytes on. A failed conversion passes through
            // here as well and is caught by the check after the switch.
            std::swap(data.p, ehm.p);
            length = ehm_length;
            stored = QV_TEMPLATE_QV_EHM;
            break;
        }
        default: code = QVI_NOT_SUPPORTED; break;
    }
    if (code != 0) return qv_rc_convert_from_qvi(code);
    qv_template_t* tmpl = qv_template_create(stored, data.p, length);
    if (tmpl == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
    *out = tmpl;
    return QV_RC_OK;
}

}  // namespace

extern "C" {

// Plans the windows, stitches them from top to bottom and encodes the result. The order matters:
// window 0 sets the header and the field geometry that later windows are checked against. The
// caller's out is written on success and left untouched on an error.
qv_rc_t slice_extract_template_ext(qv_session_t* session, const qv_image_t* cimage, qv_finger_t* finger,
                                   qv_template_type_t type, qv_template_t** out, uint16_t flags) {
    Plan p = session_plan(session, flags);
    if (cimage == nullptr || out == nullptr || finger == nullptr) return QV_RC_INVALID_PARAMETER;
    auto* image = const_cast<qv_image_t*>(cimage);
    if (qv_rc_t rc = plan_windows(image, type, p); rc != QV_RC_OK) return rc;
    Stitched s;
    if (qv_rc_t rc = start_record(p, s); rc != QV_RC_OK) return rc;
    const uint8_t position = uint8_t(qv_finger_get_position(finger));
    const uint8_t impression = uint8_t(qv_image_get_impression_type(image));
    for (uint32_t i = 0; i < p.n; ++i) {
        // The window's first row in source rows: at vres 1000, r 500 and step 60, window 1 starts
        // at 120.
        const uint32_t y = p.vres * p.step * i / p.r;
        if (y >= p.rows) break;
        if (qv_rc_t rc = stitch_window(p, image, position, impression, i, y, s); rc != QV_RC_OK) return rc;
    }
    finish_record(p, image, s);
    return encode_record(p, type, s, out);
}

qv_rc_t slice_extract_template(qv_session_t* session, const qv_image_t* image, qv_finger_t* finger,
                               qv_template_type_t type, qv_template_t** out) {
    return slice_extract_template_ext(session, image, finger, type, out, 0);
}

qv_rc_t slice_extract_template_speed(qv_session_t* session, const qv_image_t* image, qv_finger_t* finger,
                                     qv_template_type_t type, qv_template_t** out) {
    return slice_extract_template_ext(session, image, finger, type, out, QV_TC_FAST_FREQUENCY);
}

qv_rc_t slice_extract_template_speedmem(qv_session_t* session, const qv_image_t* image, qv_finger_t* finger,
                                        qv_template_type_t type, qv_template_t** out) {
    return slice_extract_template_ext(session, image, finger, type, out, QV_TC_HALF_RESOLUTION);
}

// Reports the size an image would have at the resolution slice_resolution picks. That choice
// follows the vertical resolution alone, while columns are scaled from the horizontal one: 400
// rows at 1000 become 200 at 500. Each output pointer may be null.
static void slice_pref(uint32_t target, uint32_t tol, uint16_t vres, uint16_t hres, uint16_t rows, uint16_t cols,
                       uint16_t* out_vres, uint16_t* out_hres, uint16_t* out_rows, uint16_t* out_cols) {
    if (vres == 0 || hres == 0) {
        // Nothing to scale from.
        if (out_vres) *out_vres = vres;
        if (out_hres) *out_hres = hres;
        if (out_rows) *out_rows = rows;
        if (out_cols) *out_cols = cols;
        return;
    }
    const uint32_t r = slice_resolution(vres, target, tol);
    if (out_vres) *out_vres = uint16_t(r);
    if (out_hres) *out_hres = uint16_t(r);
    if (out_rows) *out_rows = uint16_t(r * rows / vres);
    if (out_cols) *out_cols = uint16_t(r * cols / hres);
}

void slice_extract_pref_idim(qv_session_t*, uint16_t vres, uint16_t hres, uint16_t rows, uint16_t cols,
                             uint16_t* out_vres, uint16_t* out_hres, uint16_t* out_rows, uint16_t* out_cols) {
    slice_pref(500, 8, vres, hres, rows, cols, out_vres, out_hres, out_rows, out_cols);
}

void slice_extract_pref_idim_speed(qv_session_t*, uint16_t vres, uint16_t hres, uint16_t rows, uint16_t cols,
                                   uint16_t* out_vres, uint16_t* out_hres, uint16_t* out_rows, uint16_t* out_cols) {
    slice_pref(500, 8, vres, hres, rows, cols, out_vres, out_hres, out_rows, out_cols);
}

void slice_extract_pref_idim_speedmem(qv_session_t*, uint16_t vres, uint16_t hres, uint16_t rows, uint16_t cols,
                                      uint16_t* out_vres, uint16_t* out_hres, uint16_t* out_rows, uint16_t* out_cols) {
    // Target and tolerance must match what plan_windows uses under QV_TC_HALF_RESOLUTION, 250 and
    // 8 / 2 = 4, or the advertised size would differ from the one worked at.
    slice_pref(250, 4, vres, hres, rows, cols, out_vres, out_hres, out_rows, out_cols);
}

// Each extractor is paired with the preference function for its own target resolution, so the two
// must be changed together.
const qv_extractorI slice_extractor = {slice_extract_template, slice_extract_pref_idim};
const qv_extractorI slice_speed_extractor = {slice_extract_template_speed, slice_extract_pref_idim_speed};
const qv_extractorI slice_speedmem_extractor = {slice_extract_template_speedmem, slice_extract_pref_idim_speedmem};

}  // extern "C"
