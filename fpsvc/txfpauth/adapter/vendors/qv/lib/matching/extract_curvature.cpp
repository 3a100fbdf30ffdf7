// Ridge curvature: ridges of the thinned ridge image are traced from their
// endings, bends along the traced paths become short vectors, and the vectors
// are summarised in four bytes (mean direction, direction spread, mean
// magnitude, magnitude spread).
#include "bal_extract.h"
#include "fx_alloc.h"
#include "qv_math.h"
#include "qv_returncodes.h"

namespace {

// Looks for ridge endings from the border inwards and follows each ridge from there, overwriting
// its pixels in the caller's image so that no later trace walks them again. bal_trace_ridge
// recurses at junctions and returns the paths it found; curvature_vectors slides a window along
// each path and appends to one vector list shared by the whole run. bal_extract_ridge_curvature
// owns that list, reduces it to the container's bytes and frees it. A non-zero code from any step
// stops the run and is passed up.
constexpr uint8_t kSkeleton = 0;
constexpr uint8_t kVisited = 255;
// North, north-east, east, south-east, south, south-west, west, north-west.
constexpr int32_t kDr[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
// Pairs with kDr by index: entry 3 is (1, 1), south-east. The order also decides which branches
// count as first and last at a junction in bal_trace_ridge.
constexpr int32_t kDc[8] = {0, 1, 1, 1, 0, -1, -1, -1};

void free_trace(bal_ridge_trace_t* t) {
    if (!t) return;
    for (bal_ridge_point_t* p = t->head; p;) {
        bal_ridge_point_t* n = p->next;
        fx_free(p);
        p = n;
    }
    fx_free(t);
}

// Resets the list to empty, so it can be reused or freed again; lists that were never filled are
// accepted too.
void free_traces(bal_ridge_trace_list_t& l) {
    for (bal_ridge_trace_t* t = l.head; t;) {
        bal_ridge_trace_t* n = t->next;
        free_trace(t);
        t = n;
    }
    l = {};
}

// Keeps both links up to date because join may walk a trace from its tail. On failure the trace is
// unchanged and still belongs to the caller.
bool push_point(bal_ridge_trace_t& t, int32_t r, int32_t c) {
    auto* p = static_cast<bal_ridge_point_t*>(fx_malloc(sizeof(bal_ridge_point_t)));
    if (!p) return false;
    *p = {nullptr, t.tail, r, c};
    if (t.tail) t.tail->next = p;
    else t.head = p;
    t.tail = p;
    ++t.count;
    return true;
}

bal_ridge_trace_t* new_trace() {
    auto* t = static_cast<bal_ridge_trace_t*>(fx_malloc(sizeof(bal_ridge_trace_t)));
    if (t) *t = {};
    return t;
}

// The list takes ownership of the trace, so the caller must not free it afterwards.
void append_trace(bal_ridge_trace_list_t& l, bal_ridge_trace_t* t) {
    t->next = nullptr;
    if (l.tail) l.tail->next = t;
    else l.head = t;
    l.tail = t;
    ++l.count;
}

// a then b (b reversed when asked), as a new trace.
bal_ridge_trace_t* join(const bal_ridge_trace_t& a, bool reverse_a, const bal_ridge_trace_t& b) {
    bal_ridge_trace_t* t = new_trace();
    if (!t) return nullptr;
    bool ok = true;
    // Two branches both start beside the same junction. Reading a from tail to head and then b
    // from head to tail gives one continuous path through it, without the junction pixel itself.
    // The points are copied, so a and b stay with their owners.
    if (reverse_a)
        for (bal_ridge_point_t* p = a.tail; p && ok; p = p->previous) ok = push_point(*t, p->row, p->col);
    else
        for (bal_ridge_point_t* p = a.head; p && ok; p = p->next) ok = push_point(*t, p->row, p->col);
    for (bal_ridge_point_t* p = b.head; p && ok; p = p->next) ok = push_point(*t, p->row, p->col);
    if (!ok) {
        free_trace(t);
        return nullptr;
    }
    return t;
}

// Here row and col hold the components of the vector, not a position in the image.
bool append_vector(bal_curvature_list_t& l, int32_t r, int32_t c, uint8_t mag) {
    auto* v = static_cast<bal_curvature_vector_t*>(fx_malloc(sizeof(bal_curvature_vector_t)));
    if (!v) return false;
    *v = {nullptr, l.tail, r, c, mag};
    if (l.tail) l.tail->next = v;
    else l.head = v;
    l.tail = v;
    ++l.count;
    return true;
}

// Measures how far the mean point of each window lies from its middle point, which grows with the
// bend. With window 50 the scale is 36; a straight run over columns 0 to 49 sums to 1225, so 36 *
// 1225 / 50 = 882 against 36 * 25 = 900 leaves only -18. The vector keeps that length but is
// turned to be perpendicular to the chord between the window's ends.
uint32_t curvature_vectors(const bal_ridge_trace_t& trace, uint32_t window, uint32_t step, bal_curvature_list_t& out) {
    const uint32_t n = trace.count;
    // A trace shorter than one window is no error, it just adds nothing. A zero step would keep
    // the window loop from ending.
    if (window == 0 || step == 0 || n < window) return 0;
    // Random access to the points of one trace.
    auto* rows = static_cast<int32_t*>(fx_malloc(sizeof(int32_t) * n * 2));
    if (!rows) return QVI_NO_MEMORY;
    // Both arrays share one allocation, so freeing rows releases cols as well.
    int32_t* cols = rows + n;
    uint32_t i = 0;
    for (bal_ridge_point_t* p = trace.head; p && i < n; p = p->next, ++i) {
        rows[i] = p->row;
        cols[i] = p->col;
    }
    const int32_t w = int32_t(window);
    const int32_t scale = 1800 / w;
    for (uint32_t e = window; e <= n; e += step) {
        const uint32_t b = e - window;
        int32_t sr = 0, sc = 0;
        for (uint32_t k = b; k < e; ++k) {
            sr += rows[k];
            sc += cols[k];
        }
        const int32_t r0 = rows[b], c0 = cols[b], r1 = rows[e - 1];
        int32_t c1 = cols[e - 1];
        // Keeps the divisor of the slope below from being zero when both ends share a column.
        if (c1 == c0) c1 += 1;
        const int32_t rm = rows[b + window / 2], cm = cols[b + window / 2];
        const int32_t dr = scale * sr / w - scale * rm, dc = scale * sc / w - scale * cm;
        const uint32_t mag = qv_sqrt_(uint32_t(dr * dr + dc * dc));
        const uint32_t chord = qv_sqrt_(uint32_t((r0 - r1) * (r0 - r1) + (c0 - c1) * (c0 - c1)));
        // The magnitude must fit a byte. Windows whose ends lie close together are dropped as
        // well: with step 2 the chord must be longer than 36 pixels, with step 1 longer than 18.
        if (mag >= 256 || chord <= 18 * step) continue;
        // (100, t) as row and column is perpendicular to the chord. From (0, 0) to (10, 40), t is
        // 100 * 10 / -40 = -25, and 100 * 10 - 25 * 40 = 0. a1 and a2 are the two opposite
        // normals.
        const int32_t t = 100 * (r1 - r0) / (c0 - c1);
        const uint8_t a1 = qv_atan2_(100, t), a2 = qv_atan2_(-100, -t);
        const uint8_t bend = qv_atan2_(dr, dc);
        // Angles are bytes that wrap, so the signed byte gives the shorter way round: 250 - 10 =
        // 240 becomes -16. The normal nearer to the measured offset wins.
        const int32_t d1 = int8_t(uint8_t(a1 - bend)), d2 = int8_t(uint8_t(a2 - bend));
        const uint8_t a = (d1 < 0 ? -d1 : d1) < (d2 < 0 ? -d2 : d2) ? a1 : a2;
        if (!append_vector(out, int32_t(mag) * qv_sin_(a) >> 14, int32_t(mag) * qv_cos_(a) >> 14, uint8_t(mag))) {
            fx_free(rows);
            return QVI_NO_MEMORY;
        }
    }
    fx_free(rows);
    return 0;
}

}  // namespace

// Accepts null and leaves the list empty, ready for reuse.
extern "C" void bal_delete_vectors(bal_curvature_list_t* list) {
    if (!list) return;
    for (bal_curvature_vector_t* v = list->head; v;) {
        bal_curvature_vector_t* n = v->next;
        fx_free(v);
        v = n;
    }
    *list = {};
}

// Follows a ridge from (row, col) to its end or to the first junction, then calls itself for each
// branch. Callers start with depth 0; at depth 2 a junction ends the trace, which bounds the
// recursion. The paths appended to traces all begin at the start pixel. Paths that run from one
// branch into another do not, so they are measured here and go straight into vectors.
extern "C" uint32_t bal_trace_ridge(uint8_t* skel, uint32_t rows, uint32_t cols, uint32_t row, uint32_t col,
                                    uint32_t window, uint32_t step, uint32_t depth, bal_ridge_trace_list_t* traces,
                                    bal_curvature_list_t* vectors) {
    if (!skel || !traces || !vectors || row >= rows || col >= cols) return 0;
    // Signed 64-bit coordinates let a step off the top or left edge show up as -1 instead of
    // wrapping.
    auto is_skel = [&](int64_t r, int64_t c) {
        return r >= 0 && c >= 0 && r < int64_t(rows) && c < int64_t(cols) && skel[r * cols + c] == kSkeleton;
    };
    bal_ridge_trace_t* seg = new_trace();
    if (!seg) return QVI_NO_MEMORY;
    int64_t r = row, c = col;
    bool branching = false;
    for (;;) {
        // Marking comes before counting neighbours: the pixel just left no longer counts, so n
        // holds only ways forward and the walk cannot turn back.
        skel[r * cols + c] = kVisited;
        if (!push_point(*seg, int32_t(r), int32_t(c))) {
            free_trace(seg);
            return QVI_NO_MEMORY;
        }
        int n = 0, first = -1;
        for (int d = 0; d < 8; ++d)
            if (is_skel(r + kDr[d], c + kDc[d])) {
                if (first < 0) first = d;
                ++n;
            }
        if (n == 0) break;
        if (n > 1) {
            branching = true;
            break;
        }
        r += kDr[first];
        c += kDc[first];
    }
    if (!branching || depth >= 2) {
        if (traces->count == 0) append_trace(*traces, seg);
        else free_trace(seg);
        return 0;
    }
    // One list of traces per branch, in neighbour order.
    bal_ridge_trace_list_t branches[8] = {};
    int nb = 0;
    uint32_t rc = 0;
    bool appended = false;
    for (int d = 0; d < 8 && rc == 0; ++d) {
        // Tested again because an earlier branch may have consumed this pixel, so there can be
        // fewer branches than neighbours counted.
        if (!is_skel(r + kDr[d], c + kDc[d])) continue;
        bal_ridge_trace_list_t& br = branches[nb++];
        rc = bal_trace_ridge(skel, rows, cols, uint32_t(r + kDr[d]), uint32_t(c + kDc[d]), window, step, depth + 1, &br,
                             vectors);
        for (bal_ridge_trace_t* t = br.head; t && rc == 0; t = t->next) {
            bal_ridge_trace_t* j = join(*seg, false, *t);
            if (!j) {
                rc = 9;
                break;
            }
            append_trace(*traces, j);
            appended = true;
        }
    }
    // Only the first and last branches are paired; with three branches the middle one is not
    // joined to another.
    if (rc == 0 && nb >= 2) {
        for (bal_ridge_trace_t* a = branches[0].head; a && rc == 0; a = a->next)
            for (bal_ridge_trace_t* b = branches[nb - 1].head; b && rc == 0; b = b->next) {
                bal_ridge_trace_t* path = join(*a, true, *b);
                if (!path) {
                    rc = 9;
                    break;
                }
                rc = curvature_vectors(*path, window, step, *vectors);
                free_trace(path);
            }
    }
    // The joined traces hold their own points, so the branch lists can go.
    for (auto& br : branches) free_traces(br);
    if (rc == 0 && !appended && traces->count == 0) {
        append_trace(*traces, seg);
        return 0;
    }
    free_trace(seg);
    return rc;
}

extern "C" uint32_t bal_extract_single_ridge_curvature(uint8_t* skel, uint32_t rows, uint32_t cols, uint32_t row,
                                                       uint32_t col, uint32_t step, bal_curvature_list_t* vectors) {
    // Too small for a window: no curvature (and no division by zero below).
    if (rows < 4 || cols < 4) return 0;
    // Half the shorter side: 100 rows by 80 columns give a window of 40 points.
    const uint32_t window = rows / 2 < cols / 2 ? rows / 2 : cols / 2;
    bal_ridge_trace_list_t traces = {};
    uint32_t rc = bal_trace_ridge(skel, rows, cols, row, col, window, step, 0, &traces, vectors);
    for (bal_ridge_trace_t* t = traces.head; t && rc == 0; t = t->next)
        rc = curvature_vectors(*t, window, step, *vectors);
    free_traces(traces);
    return rc;
}

// Writes the neutral bytes first, so they remain when the image is too small, a step fails or no
// vector is found. The ridge image is consumed by the tracing.
extern "C" uint32_t bal_extract_ridge_curvature(const bal_extract_info_t* info, uint8_t* skel,
                                                qv_template_container_t* container) {
    if (!info || !skel || !container) return 14;
    static const uint8_t kNothing[4] = {0, 128, 0, 255};
    for (int i = 0; i < 4; ++i) container->ridge_curvature[i] = kNothing[i];
    const uint32_t rows = info->rows, cols = info->cols;
    const uint32_t step = (container->flags & QV_TC_HALF_RESOLUTION) ? 1 : 2;
    const uint32_t m = cols / 2 < rows / 2 ? cols / 2 : rows / 2;
    if (m < 2) return 0;
    bal_curvature_list_t vectors = {};
    auto is_ending = [&](uint32_t r, uint32_t c) {
        if (skel[r * cols + c] != kSkeleton) return false;
        uint32_t n = 0;
        for (int64_t dr = -1; dr <= 1; ++dr)
            for (int64_t dc = -1; dc <= 1; ++dc) {
                const int64_t rr = int64_t(r) + dr, cc = int64_t(c) + dc;
                if (rr >= 0 && cc >= 0 && rr < int64_t(rows) && cc < int64_t(cols) && skel[rr * cols + cc] == kSkeleton)
                    ++n;
            }
        // The count includes the pixel itself, so 2 means exactly one neighbour; an isolated pixel
        // gives 1.
        return n == 2;
    };
    uint32_t rc = 0;
    auto visit = [&](uint32_t r, uint32_t c) {
        if (rc == 0 && is_ending(r, c)) rc = bal_extract_single_ridge_curvature(skel, rows, cols, r, c, step, &vectors);
    };
    // Walks square rings from the border inwards. The order matters, because the ending met first
    // becomes the start of the trace and the pixels traced are then gone.
    for (uint32_t k = 0; k < m && rc == 0; ++k) {
        const uint32_t last_r = rows - 1 - k, last_c = cols - 1 - k;
        for (uint32_t r = k; r <= last_r; ++r) {
            visit(r, k);
            visit(r, last_c);
        }
        for (uint32_t c = k + 1; c < last_c; ++c) {
            visit(k, c);
            visit(last_r, c);
        }
    }
    if (rc != 0) {
        bal_delete_vectors(&vectors);
        return rc;
    }
    const uint32_t n = vectors.count;
    if (n > 0) {
        int64_t sr = 0, sc = 0;
        uint64_t smag = 0;
        // Summing components avoids averaging wrapped angles and lets longer vectors weigh more in
        // the mean direction.
        for (bal_curvature_vector_t* v = vectors.head; v; v = v->next) {
            sr += v->row;
            sc += v->col;
            smag += v->magnitude;
        }
        const uint8_t mean_dir = (sr == 0 && sc == 0) ? 0 : qv_atan2_(int32_t(sr), int32_t(sc));
        const uint32_t mean_mag = uint32_t(smag / n);
        uint64_t sd = 0, sm = 0;
        for (bal_curvature_vector_t* v = vectors.head; v; v = v->next) {
            const uint8_t a = (v->row == 0 && v->col == 0) ? 0 : qv_atan2_(v->row, v->col);
            // Wrapped difference: a mean of 2 and an angle of 250 are 8 apart, not 248. Each
            // vector counts equally in this spread, whatever its length.
            const int32_t d = int8_t(uint8_t(mean_dir - a));
            sd += uint64_t(d * d);
            const int64_t dm = int64_t(mean_mag) - v->magnitude;
            sm += uint64_t(dm * dm);
        }
        container->ridge_curvature[0] = mean_dir;
        container->ridge_curvature[1] = uint8_t(qv_sqrt_(uint32_t(sd / n)));
        container->ridge_curvature[2] = uint8_t(mean_mag);
        container->ridge_curvature[3] = uint8_t(qv_sqrt_(uint32_t(sm / n)));
    }
    bal_delete_vectors(&vectors);
    return 0;
}
