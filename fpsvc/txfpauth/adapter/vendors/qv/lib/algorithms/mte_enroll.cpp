// The multitemplate enrolment object: one capture per run, ranked against
// the earlier captures into a match matrix, duplicates found by their
// alignment, islands of linked captures reported with their outlines, a
// canvas with the first island painted onto the synthetic picture, and a
// coverage that only rises. Finalisation hands the captures and their
// matrix to a manager.
#include "bal_image.h"
#include "bal_polygon.h"
#include "fx_alloc.h"
#include "qv_island.h"
#include "qv_mte_int.h"
#include "qv_multitemplate_enroll.h"
#include "qv_multitemplate_verify.h"

#include <cstring>

namespace {

// Size of the result array in add_ranked_capture, so a new capture gets matrix cells for at most 8
// earlier ones.
constexpr uint32_t kRankCap = 8;
// Together with the rotation limit this decides in find_duplicate whether an accepted match counts
// as not moved.
constexpr uint16_t kDuplicateDistance = 10;
constexpr uint8_t kDuplicateRotation = 16;
// The hull area that counts as 100 percent coverage; an area of 43750 gives 50.
constexpr uint32_t kReferenceArea = 87500;  // pixels of the synthetic picture
constexpr int32_t kCanvasBorder = 50;
constexpr uint32_t kCanvasBrighten = 75;
constexpr uint16_t kDpi = 500;

// One entry per run that got a template, in run order. The list can be longer than the captures
// array, as dropped captures keep their record and can still be shown in an island.
struct CaptureRecord {
    CaptureRecord* next;
    CaptureRecord* previous;
    qv_template_t* tmpl;  // retained
    // Set only when the capture was dropped as a duplicate. One kept through
    // keep_duplicate_templates stays at 0.
    uint32_t duplicate;
};

// The handle given out is this object's address under another type, and the public calls read
// enroll->ops through it. The operations table therefore has to stay where that type expects it.
struct Mte {
    qv_mte_operations_t ops;
    qv_algorithm_t* algorithm;
    qv_session_t* session;
    qv_finger_t* finger;
    void* reserved;
    // Stored as given and not released on delete, so the table must stay valid as long as the
    // enrolment.
    const qv_mte_guiI* gui;
    qv_template_type_t template_type;
    qv_multitemplate_enrollment_config_t config;
    qv_image_t* canvas;
    qv_image_t* synthetic;
    // Room for n templates; the first nbr_of_captures entries each hold a reference.
    qv_template_t** captures;
    uint16_t nbr_of_captures;
    CaptureRecord* first_record;
    CaptureRecord* last_record;
    uint32_t nbr_of_records;
    // An n by n array owning its matches. The cell at row i and column j has capture i as
    // template1 and capture j as template2, and the mirrored cell holds the inverse. Pairs that
    // were not ranked, and the diagonal, stay null.
    qv_match_t** matrix;
    uint16_t n;
    // Accepted matches by falling score, with references of their own. Dropping a duplicate clears
    // its matrix cells but not its entries here, which is how it still appears in an island.
    qv_match_list_t matches;
    // Islands of the last run that succeeded; build_islands reads their tops to keep the same
    // capture on top.
    qv_island_list_t islands;
    // Used for comparison only and not retained; the capture records keep the template alive.
    const qv_template_t* last_top;
    // Frame size converted to 500 dpi by set_frame_size. A run without an image leaves the earlier
    // size in place.
    int32_t frame_rows;
    int32_t frame_cols;
    // Added to outline corners to get canvas pixels. Kept between runs until paint_canvas centres
    // the island anew.
    int32_t offset_x;
    int32_t offset_y;
    uint32_t far;
    // The lowest value a later run may report as coverage.
    uint8_t last_coverage;
};

Mte* self(qv_multitemplate_enroll_t* e) { return reinterpret_cast<Mte*>(e); }

// The row step is the capacity n, not the number of captures so far, so cells keep their place as
// captures arrive. With n of 10, row 2 and column 3 is entry 23.
qv_match_t*& cell(Mte* m, uint32_t i, uint32_t j) { return m->matrix[i * m->n + j]; }

void event(Mte* m, int ev, qv_finger_t* finger) {
    if (m->gui && m->gui->display_event) m->gui->display_event(m->session, ev, finger);
}

// The successor is read before the node is freed. Only the list's references go; the matrix keeps
// its own.
void clear_match_list(qv_match_list_t* list) {
    for (qv_match_list_node_t* node = list->first; node;) {
        qv_match_list_node_t* next = node->next;
        qv_match_delete(node->match);
        fx_free(node);
        node = next;
    }
    *list = qv_match_list_t{};
}

}  // namespace

// Canvas: the synthetic picture on a white border of 50 pixels, brightened.
extern "C" qv_image_t* qv_mte_create_canvas(qv_image_t* synthetic) {
    if (!synthetic) return nullptr;
    const int32_t rows = qv_image_get_rows(synthetic) + 2 * kCanvasBorder;
    const int32_t cols = qv_image_get_cols(synthetic) + 2 * kCanvasBorder;
    // qv_image_create gets 16-bit sizes, so a picture that exceeds them with its border is refused
    // instead of being cut by the casts below.
    if (rows > 0xFFFF || cols > 0xFFFF) return nullptr;
    auto* buffer = static_cast<uint8_t*>(fx_malloc(static_cast<std::size_t>(rows) * cols));
    if (!buffer) return nullptr;
    std::memset(buffer, 255, static_cast<std::size_t>(rows) * cols);
    // Without pixels the canvas simply stays white.
    const uint8_t* src = qv_image_get_pixels(synthetic);
    const int32_t sr = qv_image_get_rows(synthetic), sc = qv_image_get_cols(synthetic);
    if (src)
        for (int32_t r = 0; r < sr; ++r)
            std::memcpy(buffer + static_cast<std::size_t>(r + kCanvasBorder) * cols + kCanvasBorder,
                        src + static_cast<std::size_t>(r) * sc, static_cast<std::size_t>(sc));
    bal_image_brighten(buffer, rows, cols, kCanvasBrighten, buffer);
    qv_image_t* canvas = qv_image_create(static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), kDpi, kDpi, buffer,
                                         QV_IMPRESSION_TYPE_UNKNOWN);
    fx_free(buffer);
    return canvas;
}

namespace {

// The outline of a capture is a convex quadrilateral: a pixel more than two
// pixels inside every edge, or outside one, is decided without the exact
// polygon test, which is kept for the band along the edges.
bool inside_outline(qv_point_t p, const qv_point_t* quad, int orientation) {
    // Orientation is the sign of the quadrilateral's area. Multiplying by it makes the cross
    // product positive on the inner side whichever way the corners run. An area of zero has no
    // inner side, so everything goes to the exact test.
    if (orientation != 0) {
        bool all_inside = true;
        for (int k = 0; k < 4; ++k) {
            const qv_point_t a = quad[k], b = quad[(k + 1) % 4];
            const int64_t ex = int64_t{b.x} - a.x, ey = int64_t{b.y} - a.y;
            // Differences of 16-bit coordinates reach 65535, and a product of two of them no
            // longer fits 32 bits, hence the 64-bit arithmetic.
            const int64_t cross = (ex * (int64_t{p.y} - a.y) - ey * (int64_t{p.x} - a.x)) * orientation;
            // The cross product is the distance from the edge times the edge length, and |ex| +
            // |ey| is never less than that length, so passing the margin means more than two
            // pixels. For an edge from (0,0) to (100,0) the margin is 200: y = 3 gives 300 and is
            // inside this edge, y = 2 gives 200 and is left to the exact test, y = -3 gives -300
            // and is outside.
            const int64_t margin = 2 * ((ex < 0 ? -ex : ex) + (ey < 0 ? -ey : ey));
            if (cross < -margin) return false;
            if (cross <= margin) all_inside = false;
        }
        if (all_inside) return true;
    }
    return bal_point_inside_polygon_corners(p, quad, 4) != 0;
}

}  // namespace

// Paints one capture's outline onto the canvas; the canvas stays as it was
// when a new image cannot be made.
extern "C" void qv_mte_draw_capture(qv_multitemplate_enroll_t* enroll, const qv_mte_rectangle_t* capture) {
    if (!enroll || !capture) return;
    Mte* m = self(enroll);
    const qv_mte_rectangle_t& rect = *capture;
    qv_image_t* canvas = m->canvas;
    if (!canvas || !m->synthetic) return;
    const int32_t rows = qv_image_get_rows(canvas), cols = qv_image_get_cols(canvas);
    const uint8_t* base = qv_image_get_pixels(canvas);
    const uint8_t* syn = qv_image_get_pixels(m->synthetic);
    const int32_t sr = qv_image_get_rows(m->synthetic), sc = qv_image_get_cols(m->synthetic);
    if (!base) return;
    // The corners move from island coordinates to canvas pixels with the offsets that paint_canvas
    // has set, so these must be up to date before the call.
    qv_point_t quad[4];
    for (int k = 0; k < 4; ++k)
        quad[k] = {static_cast<int16_t>(rect.corners[k].x + m->offset_x),
                   static_cast<int16_t>(rect.corners[k].y + m->offset_y)};
    // Painting goes into a copy, which leaves the present canvas whole until the new image exists.
    auto* buffer = static_cast<uint8_t*>(fx_malloc(static_cast<std::size_t>(rows) * cols));
    if (!buffer) return;
    std::memcpy(buffer, base, static_cast<std::size_t>(rows) * cols);
    const bool newest = rect.flag & QV_MTE_RECTANGLE_NEWEST;
    const int32_t area = bal_polygon_area_corners_signed(quad, 4);
    const int orientation = area > 0 ? 1 : area < 0 ? -1 : 0;
    // Only pixels within the quadrilateral's bounds can change.
    int32_t x0 = quad[0].x, x1 = quad[0].x, y0 = quad[0].y, y1 = quad[0].y;
    for (const qv_point_t& q : quad) {
        x0 = q.x < x0 ? q.x : x0;
        x1 = q.x > x1 ? q.x : x1;
        y0 = q.y < y0 ? q.y : y0;
        y1 = q.y > y1 ? q.y : y1;
    }
    // Clamped to the canvas. An outline lying wholly off it leaves a lower bound above its upper
    // one, and the loops below do nothing.
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 >= cols ? cols - 1 : x1;
    y1 = y1 >= rows ? rows - 1 : y1;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const qv_point_t p{static_cast<int16_t>(x), static_cast<int16_t>(y)};
            if (!inside_outline(p, quad, orientation)) continue;
            // The synthetic picture starts one border width into the canvas, so canvas pixel (50,
            // 50) is its pixel (0, 0).
            const int32_t yy = y - kCanvasBorder, xx = x - kCanvasBorder;
            // Covered area outside the synthetic picture gets 254, just off the white of 255.
            uint8_t v = 254;
            if (syn && yy >= 0 && yy < sr && xx >= 0 && xx < sc) {
                const uint8_t s = syn[static_cast<std::size_t>(yy) * sc + xx];
                // The newest capture shows the picture's own value; older ones are moved half the
                // way to white. A value of 100 becomes 100 + 77 = 177.
                v = newest ? s : static_cast<uint8_t>(s + ((255 - s) >> 1));
            }
            buffer[static_cast<std::size_t>(y) * cols + x] = v;
        }
    // The edges are drawn after the filling, which would otherwise paint over them.
    for (int k = 0; k < 4; ++k) {
        const qv_point_t a = quad[k], b = quad[(k + 1) % 4];
        bal_image_draw_line(buffer, rows, cols, a.x, a.y, b.x, b.y, 0);
    }
    qv_image_t* painted = qv_image_create(
        static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), qv_image_get_vertical_resolution(canvas),
        qv_image_get_horizontal_resolution(canvas), buffer, qv_image_get_impression_type(canvas));
    fx_free(buffer);
    if (!painted) return;
    qv_image_delete(m->canvas);
    m->canvas = painted;
}

// Traversal callback that turns one leaf into the next rectangle of the island in the context.
// island_array takes a nonzero result of the traversal as failure, so a missing context or leaf,
// or a full rectangle array, must not return 0.
extern "C" int qv_mte_compute_leaf_rectangle(qv_subtemplate_leaf_t**, qv_subtemplate_leaf_t* leaf,
                                             qv_alignment_t* alignment, void* context) {
    auto* ctx = static_cast<qv_mte_rectangle_context_t*>(context);
    if (!ctx || !ctx->island || !leaf) return 1;
    if (ctx->next >= ctx->island->nbr_of_rectangles) return 1;
    qv_mte_rectangle_t& r = ctx->island->rectangles[ctx->next++];
    // The frame corners run round the frame, (0,0), (cols,0), (cols,rows), (0,rows). Neighbouring
    // entries must form an edge, because the drawing and the inside test join corner k to corner k
    // + 1.
    const int16_t xs[4] = {0, ctx->cols, ctx->cols, 0};
    const int16_t ys[4] = {0, 0, ctx->rows, ctx->rows};
    for (int k = 0; k < 4; ++k)
        qv_alignment_transform_point_inverse(alignment, xs[k], ys[k], &r.corners[k].x, &r.corners[k].y);
    // The rectangle holds this reference until qv_mte_delete_islands gives it back.
    r.subtemplate = qv_template_retain(qv_subtemplate_get_template(leaf->subtemplate));
    return 0;
}

namespace {

// Looks for the template object itself; another template with equal content is not found.
bool template_in_matches(const qv_match_list_t& list, const qv_template_t* t) {
    for (const qv_match_list_node_t* node = list.first; node; node = node->next)
        if (node->match->template1 == t || node->match->template2 == t) return true;
    return false;
}

// The islands of the match list, largest first, then one island for every
// capture that no accepted match holds. false when memory ran out.
bool build_islands(Mte* m, qv_island_list_t* out) {
    // Works in three steps: islands from the accepted matches, single islands for the rest, then
    // the earlier tops put back. On failure out may already hold islands, which the caller has to
    // delete.
    if (qv_island_list_from_match_list(&m->matches, out) != 0) return false;
    qv_island_list_sort(out);
    for (CaptureRecord* rec = m->first_record; rec; rec = rec->next) {
        if (template_in_matches(m->matches, rec->tmpl)) continue;
        bool seen = false;  // a template run twice as its own island shows once
        for (qv_island_list_node_t* node = out->first; node && !seen; node = node->next)
            seen = qv_subtemplate_tree_find_leaf_for_template(qv_island_get_subtemplate_tree(node->island),
                                                              rec->tmpl) != nullptr;
        if (seen) continue;
        qv_island_t* island = qv_island_create();
        auto* node = static_cast<qv_island_list_node_t*>(fx_calloc(1, sizeof(qv_island_list_node_t)));
        qv_subtemplate_t* sub = island ? qv_subtemplate_create(rec->tmpl, island, nullptr) : nullptr;
        // One check covers all three allocations and the linking, so whatever was made is released
        // together. The node is not in the list yet and has to be freed here.
        if (!island || !node || !sub || qv_island_set_top_subtemplate(island, sub) != 0) {
            qv_subtemplate_delete(sub);
            qv_island_delete(island);
            fx_free(node);
            return false;
        }
        // The island holds the subtemplate from here on, so the local reference goes.
        qv_subtemplate_delete(sub);
        node->island = island;
        // Appending keeps the sorted islands in front, so the first island stays the largest one
        // when there are matches.
        node->previous = out->last;
        if (out->last) out->last->next = node;
        else out->first = node;
        out->last = node;
        ++out->count;
    }
    // The top of every earlier island stays on top where it went.
    for (qv_island_list_node_t* old = m->islands.last; old; old = old->previous) {
        // The earlier islands are walked from last to first. When two of them have merged, the top
        // of the one nearer the front is applied last and wins.
        const qv_subtemplate_t* top = qv_island_get_top_subtemplate(old->island);
        if (!top) continue;
        const qv_template_t* t = qv_subtemplate_get_template(top);
        for (qv_island_list_node_t* node = out->first; node; node = node->next) {
            qv_subtemplate_leaf_t** tree = qv_island_get_subtemplate_tree(node->island);
            qv_subtemplate_leaf_t* leaf = qv_subtemplate_tree_find_leaf_for_template(tree, t);
            if (!leaf) continue;
            // The leaf is moved only when it is not the root already. Once it is found the search
            // ends, and the next earlier island takes its turn.
            if (leaf != *tree && qv_subtemplate_leaf_make_top_leaf(tree, leaf) != 0) return false;
            break;
        }
    }
    return true;
}

// Flattens the island list into the array that the display interface takes. The caller owns the
// result and releases it with qv_mte_delete_islands; null means failure, even for an empty list.
qv_mte_island_t* island_array(Mte* m, const qv_island_list_t& list, uint8_t* count) {
    const uint32_t n = list.count > 255 ? 255 : list.count;
    *count = static_cast<uint8_t>(n);
    // At least one element is requested, so that an empty list does not depend on what a
    // zero-sized allocation returns.
    auto* islands = static_cast<qv_mte_island_t*>(fx_calloc(n ? n : 1, sizeof(qv_mte_island_t)));
    if (!islands) return nullptr;
    uint32_t i = 0;
    for (qv_island_list_node_t* node = list.first; node && i < n; node = node->next, ++i) {
        const uint32_t leaves = qv_island_get_nbr_of_subtemplates(node->island);
        const uint32_t nr = leaves > 255 ? 255 : leaves;
        islands[i].rectangles = static_cast<qv_mte_rectangle_t*>(fx_calloc(nr ? nr : 1, sizeof(qv_mte_rectangle_t)));
        if (!islands[i].rectangles) {
            // Only the i islands before this one have rectangles to release.
            qv_mte_delete_islands(islands, static_cast<int>(i));
            return nullptr;
        }
        islands[i].nbr_of_rectangles = static_cast<uint8_t>(nr);
        qv_mte_rectangle_context_t ctx{&islands[i], 0, static_cast<int16_t>(m->frame_rows), static_cast<int16_t>(m->frame_cols)};
        if (qv_subtemplate_tree_traverse(qv_island_get_subtemplate_tree(node->island), qv_mte_compute_leaf_rectangle, &ctx) !=
            0) {
            // This island is included with i + 1, as its rectangles may already hold template
            // references.
            qv_mte_delete_islands(islands, static_cast<int>(i + 1));
            return nullptr;
        }
        // Cut to the rectangles the traversal really filled; later loops go by this number.
        islands[i].nbr_of_rectangles = static_cast<uint8_t>(ctx.next);
        for (uint32_t k = 0; k < ctx.next; ++k) {
            qv_mte_rectangle_t& r = islands[i].rectangles[k];
            // Records are matched by template pointer, so a template that was run twice is flagged
            // if either run was dropped as a duplicate.
            for (CaptureRecord* rec = m->first_record; rec; rec = rec->next)
                if (rec->duplicate && rec->tmpl == r.subtemplate) r.flag |= QV_MTE_RECTANGLE_DUPLICATE;
            // add_capture links its record before the islands are built, so the last record
            // belongs to the present run even when that capture was dropped.
            if (m->last_record && m->last_record->tmpl == r.subtemplate) r.flag |= QV_MTE_RECTANGLE_NEWEST;
        }
    }
    return islands;
}

// Redraws the canvas from scratch for the first island: bounds of all corners, offsets where
// needed, a clean canvas, then the outlines. m->synthetic must be set.
void paint_canvas(Mte* m, const qv_mte_island_t& first, const qv_template_t* top) {
    // Start values at the opposite ends of the 16-bit range, so the first corner replaces all
    // four.
    int32_t min_x = 32767, max_x = -32768, min_y = 32767, max_y = -32768;
    for (uint32_t k = 0; k < first.nbr_of_rectangles; ++k)
        for (const qv_point_t& p : first.rectangles[k].corners) {
            if (p.x < min_x) min_x = p.x;
            if (p.x > max_x) max_x = p.x;
            if (p.y < min_y) min_y = p.y;
            if (p.y > max_y) max_y = p.y;
        }
    // The island is centred again only when its rectangle count is a multiple of 5 or its top has
    // changed. In between the offsets stay, and the outlines already shown keep their place.
    if (first.nbr_of_rectangles % 5 == 0 || top != m->last_top) {
        const int32_t sc = qv_image_get_cols(m->synthetic), sr = qv_image_get_rows(m->synthetic);
        const auto mid_x = static_cast<int16_t>((min_x + max_x) / 2 - m->frame_cols / 2);
        const auto mid_y = static_cast<int16_t>((min_y + max_y) / 2 - m->frame_rows / 2);
        // Puts the middle of the bounds on the middle of the canvas; the 100 is the border on both
        // sides. With sc 300, frame_cols 100 and x from -20 to 180, mid_x is 80 - 50 = 30 and the
        // offset 150 - 30 = 120. The middle, 80, then lands on 200 of the 400 columns.
        m->offset_x = (sc + 100 - m->frame_cols) / 2 - mid_x;
        m->offset_y = (sr + 100 - m->frame_rows) / 2 - mid_y;
        m->last_top = top;
    }
    // Starting from a clean canvas removes the outlines of earlier runs. If it cannot be made, the
    // old canvas remains.
    qv_image_t* fresh = qv_mte_create_canvas(m->synthetic);
    if (!fresh) return;
    qv_image_delete(m->canvas);
    m->canvas = fresh;
    // The newest capture is held back and drawn last, so that older outlines do not cover it. If
    // it is not in this island, rectangle 0 is drawn once more on top.
    int32_t newest = -1;
    for (uint32_t k = 0; k < first.nbr_of_rectangles; ++k) {
        if (first.rectangles[k].flag & QV_MTE_RECTANGLE_NEWEST) newest = static_cast<int32_t>(k);
        else qv_mte_draw_capture(reinterpret_cast<qv_multitemplate_enroll_t*>(m), &first.rectangles[k]);
    }
    if (first.nbr_of_rectangles > 0)
        qv_mte_draw_capture(reinterpret_cast<qv_multitemplate_enroll_t*>(m), &first.rectangles[newest >= 0 ? newest : 0]);
}

// Area of the convex hull round all corners of the island, so gaps between captures count as
// covered. No rectangles or no memory gives 0, and the coverage then stays at its last value.
int32_t first_island_area(const qv_mte_island_t& first) {
    const uint32_t n = uint32_t{first.nbr_of_rectangles} * 4;
    if (n == 0) return 0;
    auto* points = static_cast<qv_point_t*>(fx_malloc(n * sizeof(qv_point_t)));
    if (!points) return 0;
    for (uint32_t k = 0; k < first.nbr_of_rectangles; ++k)
        std::memcpy(points + 4 * k, first.rectangles[k].corners, sizeof first.rectangles[k].corners);
    bal_polygon_t hull = bal_convex_hull_from_points(points, static_cast<int32_t>(n));
    fx_free(points);
    const int32_t area = hull.count > 0 ? bal_polygon_area(&hull) : 0;
    // The hull's corners belong to this function and are freed once the area is known.
    fx_free(hull.corners);
    return area;
}

// The frame size at the synthetic picture's resolution, for the outlines.
qv_rc_t set_frame_size(Mte* m, const qv_image_t* image) {
    // Without an image, as when the caller hands in a template, the size of an earlier run stays
    // in force.
    if (!image) return QV_RC_OK;
    const uint16_t vr = qv_image_get_vertical_resolution(image);
    const uint16_t hr = qv_image_get_horizontal_resolution(image);
    // Both resolutions are divisors below. As an example, 200 rows at 1000 dpi become 200 * 500 /
    // 1000 = 100.
    if (vr == 0 || hr == 0) return QV_RC_INVALID_PARAMETER;
    m->frame_rows = int32_t{qv_image_get_rows(image)} * kDpi / vr;
    m->frame_cols = int32_t{qv_image_get_cols(image)} * kDpi / hr;
    return QV_RC_OK;
}

// The caller's template, retained, or one extracted from the image.
qv_rc_t take_template(Mte* m, const qv_image_t* image, qv_template_t* given, qv_template_t** out) {
    // Either way out receives a reference of its own, so qv_mte_run releases the template the same
    // whether it was given or extracted.
    if (given) {
        *out = qv_template_retain(given);
        return QV_RC_OK;
    }
    qv_template_t* t = nullptr;
    const qv_rc_t rc = qv_algorithm_extract_template(m->algorithm, image, m->finger, &t);
    // Sent once extraction is over, whether it worked or not; a given template sends no such
    // event.
    event(m, QV_MTE_EVENT_CAPTURE_PROCESSED, m->finger);
    // Success without a template also counts as failure and is reported as QV_RC_FATAL, so callers
    // can rely on a template whenever they see QV_RC_OK.
    if (rc != QV_RC_OK || !t) {
        qv_template_delete(t);
        return rc != QV_RC_OK ? rc : QV_RC_FATAL;
    }
    *out = t;
    return QV_RC_OK;
}

// The ranked matches of capture c go into the matrix with their inverses;
// the accepted ones also into the sorted match list.
qv_rc_t store_matches(Mte* m, qv_template_t* t, uint32_t c, qv_mtm_rank_result_t* results, uint8_t wanted) {
    qv_rc_t rc = QV_RC_OK;
    // The loop runs to the end even after an error, because every result carries an alignment
    // reference that has to be released.
    for (uint32_t r = 0; r < wanted; ++r) {
        const uint32_t idx = results[r].index;
        // Indexes must lie below c: the new capture is not in the captures array yet, so entry c
        // holds no template.
        if (rc == QV_RC_OK && idx < c) {
            qv_match_t* match =
                qv_match_create(m->captures[idx], t, results[r].score, results[r].decision, results[r].alignment);
            qv_match_t* inverse = match ? qv_match_create_inverse(match) : nullptr;
            // Only accepted matches enter the list, and a nonzero result from the insertion is
            // treated like a failed allocation. Sorting comes last in the test, so nothing enters
            // the list unless the inverse exists too.
            if (!match || !inverse || (qv_match_is_accept(match) && qv_match_sort_into_list(match, &m->matches))) {
                qv_match_delete(match);
                qv_match_delete(inverse);
                rc = QV_RC_MEMORY_ALLOCATION_FAILED;
            } else {
                // Whatever the cells hold is released first, in case the ranking names the same
                // capture twice. After that the matrix takes over the references from creation.
                qv_match_delete(cell(m, idx, c));
                qv_match_delete(cell(m, c, idx));
                cell(m, idx, c) = match;
                cell(m, c, idx) = inverse;
            }
        }
        qv_alignment_delete(results[r].alignment);
    }
    return rc;
}

// The latest earlier capture that capture c matches without having moved, or
// -1; overlap tells whether it matched any.
int32_t find_duplicate(Mte* m, uint32_t c, bool* overlap) {
    // Testing before the decrement lets the unsigned counter stop cleanly at 0. With c of 3 the
    // order is 2, 1, 0, so the most recent duplicate is found first.
    for (uint32_t i = c; i-- > 0;) {
        const qv_match_t* match = cell(m, i, c);
        if (!match || !qv_match_is_accept(match)) continue;
        *overlap = true;
        if (qv_alignment_within_limits_single(match->alignment, kDuplicateDistance, kDuplicateRotation))
            return static_cast<int32_t>(i);
    }
    return -1;
}

// A duplicate, or a capture whose matches could not all be kept: its cells
// go, it is not counted.
void drop_capture(Mte* m, uint32_t c, CaptureRecord* rec, qv_rc_t rc, int32_t duplicate) {
    // With an error in rc there is no duplicate to report, and only the cells are cleaned up.
    if (rc == QV_RC_OK) {
        event(m, QV_MTE_EVENT_FINGER_NOT_MOVED, nullptr);
        // The index c - 1 is the last capture that was kept, not necessarily the last one that was
        // run.
        if (static_cast<uint32_t>(duplicate) == c - 1) event(m, QV_MTE_EVENT_SAME_AS_LATEST, m->finger);
        rec->duplicate = 1;
    }
    // The count does not rise, so the next capture gets the same index c. Its row and column must
    // be null again, or matches of the dropped template would be taken for its own.
    for (uint32_t j = 0; j < c; ++j) {
        qv_match_delete(cell(m, j, c));
        qv_match_delete(cell(m, c, j));
        cell(m, j, c) = nullptr;
        cell(m, c, j) = nullptr;
    }
}

// A capture after the first: ranked against the kept ones, then kept or
// dropped as a duplicate.
qv_rc_t add_ranked_capture(Mte* m, qv_template_t* t, uint32_t c, CaptureRecord* rec) {
    qv_mtm_rank_result_t results[kRankCap] = {};
    // Asks for as many results as there are earlier captures, up to the cap: 3 for c = 3, 8 for c
    // = 20. The ranking gets the address, and the value afterwards is the number of results that
    // are read.
    uint8_t wanted = static_cast<uint8_t>(c < kRankCap ? c : kRankCap);
    qv_rc_t rc = qv_multitemplate_verify_chain_rank(
        m->captures, static_cast<uint8_t>(c > 255 ? 255 : c), qv_algorithm_get_algorithm_chain(m->algorithm),
        m->session, t, static_cast<qv_far_t>(m->far), &wanted, results, qv_algorithm_get_vermodels(m->algorithm));
    if (rc != QV_RC_OK) return rc;
    rc = store_matches(m, t, c, results, wanted);
    bool overlap = false;
    // When storing failed, the duplicate search is skipped and the capture goes to drop_capture
    // with the error.
    const int32_t duplicate = rc == QV_RC_OK ? find_duplicate(m, c, &overlap) : -1;
    // With keep_duplicate_templates a duplicate is kept like other captures. It may still send
    // QV_MTE_EVENT_SAME_AS_LATEST, but not QV_MTE_EVENT_FINGER_NOT_MOVED, and its record is not
    // flagged.
    if (rc == QV_RC_OK && (duplicate < 0 || m->config.keep_duplicate_templates)) {
        if (duplicate >= 0 && static_cast<uint32_t>(duplicate) == c - 1)
            event(m, QV_MTE_EVENT_SAME_AS_LATEST, m->finger);
        // Raising the count is what makes row and column c of the matrix valid, so it comes after
        // the cells have been filled.
        m->captures[c] = qv_template_retain(t);
        m->nbr_of_captures = static_cast<uint16_t>(c + 1);
        if (!overlap) event(m, QV_MTE_EVENT_NO_OVERLAP, m->finger);
        return QV_RC_OK;
    }
    // A dropped duplicate returns QV_RC_OK. Callers can tell it from a kept capture only by the
    // number of captures, which has not risen.
    drop_capture(m, c, rec, rc, duplicate);
    return rc;
}

// Every capture gets a record, kept or not; a kept one also a place among
// the captures.
qv_rc_t add_capture(Mte* m, qv_template_t* t) {
    auto* rec = static_cast<CaptureRecord*>(fx_calloc(1, sizeof(CaptureRecord)));
    if (!rec) return QV_RC_MEMORY_ALLOCATION_FAILED;
    // The record and the captures array each hold their own reference, as a dropped capture lives
    // on in its record alone.
    rec->tmpl = qv_template_retain(t);
    rec->previous = m->last_record;
    if (m->last_record) m->last_record->next = rec;
    else m->first_record = rec;
    m->last_record = rec;
    ++m->nbr_of_records;

    // The number of captures so far is also the index the new one would get. The first has nothing
    // to be ranked against and is kept as it is.
    const uint32_t c = m->nbr_of_captures;
    if (c > 0) return add_ranked_capture(m, t, c, rec);
    m->captures[0] = qv_template_retain(t);
    m->nbr_of_captures = 1;
    return QV_RC_OK;
}

// The islands for the display, the canvas and the coverage, which never
// falls; list receives them.
qv_rc_t report_islands(Mte* m, uint8_t* coverage, qv_island_list_t* list) {
    // Building islands is skipped when nobody would see the result: no display callback, no
    // coverage asked for and no synthetic picture. The list then stays empty.
    const bool want_islands = (m->gui && m->gui->display_islands) || coverage || m->synthetic;
    if (!want_islands) return QV_RC_OK;
    if (!build_islands(m, list)) {
        // Releases what was built so far; the islands of the last successful run are not touched.
        qv_island_list_delete(list);
        return QV_RC_MEMORY_ALLOCATION_FAILED;
    }
    uint8_t count = 0;
    qv_mte_island_t* islands = island_array(m, *list, &count);
    if (!islands) {
        qv_island_list_delete(list);
        return QV_RC_MEMORY_ALLOCATION_FAILED;
    }
    // Painting needs at least one island, and a count above 0 also means that list->first is set.
    if (m->synthetic && count > 0) {
        paint_canvas(m, islands[0], qv_subtemplate_get_template(qv_island_get_top_subtemplate(list->first->island)));
        if (m->gui && m->gui->display_synthetic_image) m->gui->display_synthetic_image(m->session, m->canvas);
    }
    // Has to be worked out before display_islands is called, since that callback may take the
    // array over.
    const int32_t area = coverage && count > 0 ? first_island_area(islands[0]) : 0;
    bool taken = false;
    // Any answer other than QV_RC_NOT_SUPPORTED means that the callback now owns the array and has
    // to release it.
    if (m->gui && m->gui->display_islands)
        taken = m->gui->display_islands(m->session, islands, count) != QV_RC_NOT_SUPPORTED;
    if (!taken) qv_mte_delete_islands(islands, count);
    if (coverage) {
        // Multiplied in 64 bits before the division. An area of 43750 gives 50, and 100000 gives
        // 114, which is cut to 100. If an earlier run had reported 60, the 50 would become 60.
        uint32_t p = area > 0 ? static_cast<uint32_t>(uint64_t(area) * 100 / kReferenceArea) : 0;
        if (p > 100) p = 100;
        if (p < m->last_coverage) p = m->last_coverage;
        *coverage = static_cast<uint8_t>(p);
        m->last_coverage = static_cast<uint8_t>(p);
    }
    return QV_RC_OK;
}

}  // namespace

extern "C" {

// One step of the enrolment: frame size, template, capture, islands, progress. An error while
// reporting the islands does not undo the capture, so the number of captures can have risen
// although the run failed.
qv_rc_t qv_mte_run(qv_multitemplate_enroll_t* e, const qv_image_t* image, qv_template_t* given, uint8_t* coverage) {
    Mte* m = self(e);
    if (const qv_rc_t rc = set_frame_size(m, image); rc != QV_RC_OK) return rc;
    // Checked before extraction, as a full enrolment has no place for another template. Dropped
    // duplicates do not count towards n.
    if (m->nbr_of_captures >= m->n) return QV_RC_CAPACITY;
    if (coverage) *coverage = 0;
    if (!image && !given) return QV_RC_INVALID_PARAMETER;
    qv_template_t* t = nullptr;
    if (const qv_rc_t rc = take_template(m, image, given, &t); rc != QV_RC_OK) return rc;
    qv_island_list_t list{};
    qv_rc_t rc = add_capture(m, t);
    if (rc == QV_RC_OK) rc = report_islands(m, coverage, &list);
    if (rc == QV_RC_OK) {
        // The old islands may go only now, because build_islands still needed their tops. The
        // assignment below passes the new list's nodes to the enrolment, so the local list must
        // not be deleted.
        qv_island_list_delete(&m->islands);
        m->islands = list;
        if (m->gui && m->gui->display_progress) m->gui->display_progress(m->session, m->nbr_of_captures, m->n);
    }
    // Drops the reference from take_template; the record and the captures array have their own.
    qv_template_delete(t);
    return rc;
}

uint16_t qv_mte_get_nbr_of_captures(qv_multitemplate_enroll_t* e) { return self(e)->nbr_of_captures; }

// Builds a manager for the captures, enrols them with their matches and encodes the outcome into a
// template that the caller owns. The captures and the matrix stay with the enrolment. Out is null
// whenever an error is returned.
qv_rc_t qv_mte_finalize_template(qv_multitemplate_enroll_t* e, uint8_t max_templates, qv_template_t** out) {
    if (!out) return QV_RC_INVALID_PARAMETER;
    *out = nullptr;
    Mte* m = self(e);
    const uint16_t c = m->nbr_of_captures;
    if (c == 0) return QV_RC_INVALID_PARAMETER;
    qv_multitemplate_manager_t* manager = qv_multitemplate_manager_create(max_templates);
    if (!manager) return QV_RC_MEMORY_ALLOCATION_FAILED;
    qv_multitemplate_manager_set_max_template_size(manager, m->config.max_template_size);
    const qv_mtm_priority_t cls{static_cast<uint32_t>(m->config.extended_data_type),
                                m->config.max_nbr_of_templates_with_extended_data};
    qv_rc_t rc = qv_multitemplate_manager_set_template_priority(manager, &cls, 1);
    auto** entries = static_cast<qv_mtm_template_t**>(fx_calloc(c, sizeof(qv_mtm_template_t*)));
    // A packed c by c copy, because the enrolment's matrix has rows of n cells. With n of 10 and c
    // of 3, row 1 and column 2 moves from entry 12 to entry 5. Only pointers are copied, without
    // new references.
    auto** matrix = static_cast<qv_match_t**>(fx_calloc(uint32_t{c} * c, sizeof(qv_match_t*)));
    if (rc == QV_RC_OK && (!entries || !matrix)) rc = QV_RC_MEMORY_ALLOCATION_FAILED;
    for (uint16_t i = 0; i < c && rc == QV_RC_OK; ++i) {
        entries[i] = qv_mtm_template_create(m->captures[i]);
        // The error ends the loop, and the common cleanup below runs as it does after success.
        if (!entries[i]) rc = QV_RC_MEMORY_ALLOCATION_FAILED;
        for (uint16_t j = 0; j < c; ++j) matrix[uint32_t{i} * c + j] = cell(m, i, j);
    }
    const uint32_t flags =
        (m->config.prevent_enrollment_of_multiple_fingers ? QV_MTM_ENROLL_PREVENT_MULTIPLE_FINGERS : 0) |
        (m->config.lock_templates_after_enroll ? QV_MTM_ENROLL_LOCK_NEW : 0);
    if (rc == QV_RC_OK) rc = qv_mtm_enroll_templates_from_match_matrix(manager, matrix, entries, c, flags, nullptr);
    if (rc == QV_RC_OK) {
        *out = qv_multitemplate_manager_encode(manager, m->config.lock_template_from_further_updates);
        // A missing encoding becomes an error; otherwise the final canvas is shown once more.
        if (!*out) rc = QV_RC_FATAL;
        else if (m->synthetic && m->gui && m->gui->display_synthetic_image)
            m->gui->display_synthetic_image(m->session, m->canvas);
    }
    if (entries)
        for (uint16_t i = 0; i < c; ++i) qv_mtm_template_delete(entries[i]);
    fx_free(entries);
    fx_free(matrix);  // the cells stay the enrolment's
    qv_multitemplate_manager_delete(manager);
    return rc;
}

// Takes the template limit from the algorithm's configuration, or 0 if it has none, and goes on
// through the public call and thus the operations table.
qv_rc_t qv_mte_finalize_template_algorithm(qv_algorithm_t* algorithm, qv_multitemplate_enroll_t* e, qv_template_t** out) {
    const qv_algorithm_config_t* config = qv_algorithm_get_config(algorithm);
    return qv_multitemplate_enroll_finalize_template(e, config ? config->max_nbr_of_subtemplates : 0, out);
}

// Also called by the create function when the first canvas fails, so it has to cope with an
// enrolment that has no captures, islands or canvas.
void qv_mte_delete(qv_multitemplate_enroll_t* e) {
    Mte* m = self(e);
    for (uint16_t i = 0; i < m->nbr_of_captures; ++i) qv_template_delete(m->captures[i]);
    // Goes over the whole capacity and releases the matrix's references. Accepted matches have a
    // second reference in the list, which is cleared next.
    for (uint32_t i = 0; i < uint32_t{m->n} * m->n; ++i) qv_match_delete(m->matrix[i]);
    clear_match_list(&m->matches);
    for (CaptureRecord* rec = m->first_record; rec;) {
        CaptureRecord* next = rec->next;
        qv_template_delete(rec->tmpl);
        fx_free(rec);
        rec = next;
    }
    qv_island_list_delete(&m->islands);
    qv_finger_delete(m->finger);
    qv_image_delete(m->canvas);
    qv_image_delete(m->synthetic);
    // The context is removed only if it is still this enrolment, since another one may have been
    // set on the same session. It must happen before the session reference is given up.
    if (qv_session_get_context(m->session, QV_SESSION_CONTEXT_ENROLLMENT) == m)
        qv_session_remove_context(m->session, QV_SESSION_CONTEXT_ENROLLMENT);
    qv_session_delete(m->session);
    qv_algorithm_delete(m->algorithm);
    fx_free(m->captures);
    fx_free(m->matrix);
    fx_free(m);
}

const qv_mte_guiI* qv_mte_getgui(qv_multitemplate_enroll_t* e) { return self(e)->gui; }

qv_multitemplate_enroll_t* qv_multitemplate_enroll_create(qv_algorithm_t* algorithm, qv_session_t* session,
                                                          qv_finger_t* finger, void* reserved, const qv_mte_guiI* gui,
                                                          qv_template_type_t template_type,
                                                          const qv_multitemplate_enrollment_config_t* config) {
    // At least one capture is needed, as add_capture writes entry 0 without a further check.
    if (!config || config->max_nbr_of_captures == 0) return nullptr;
    const uint16_t n = config->max_nbr_of_captures;
    auto* m = static_cast<Mte*>(fx_calloc(1, sizeof(Mte)));
    auto** captures = static_cast<qv_template_t**>(fx_calloc(n, sizeof(qv_template_t*)));
    // The cell count is computed in 32 bits, which is enough: 65535 * 65535 = 4294836225 still
    // fits.
    auto** matrix = static_cast<qv_match_t**>(fx_calloc(uint32_t{n} * n, sizeof(qv_match_t*)));
    // Nothing has been retained yet, so freeing the three blocks is enough here.
    if (!m || !captures || !matrix) {
        fx_free(m);
        fx_free(captures);
        fx_free(matrix);
        return nullptr;
    }
    // The entries are assigned by position and must keep the order of the fields in
    // qv_mte_operations_t.
    m->ops = {qv_mte_run,   qv_mte_get_nbr_of_captures, qv_mte_finalize_template, qv_mte_finalize_template_algorithm, qv_mte_delete,
              qv_mte_getgui};
    m->captures = captures;
    m->matrix = matrix;
    m->n = n;
    m->algorithm = qv_algorithm_retain(algorithm);
    m->session = qv_session_retain(session);
    m->finger = qv_finger_retain(finger);
    m->reserved = reserved;
    m->gui = gui;
    m->template_type = template_type;
    m->config = *config;
    // Preventing several fingers selects a different far level, which every ranking of this
    // enrolment then uses.
    m->far = config->prevent_enrollment_of_multiple_fingers ? QV_FAR_100000 : QV_FAR_10000;
    m->synthetic = qv_image_retain(config->synthetic_image);
    if (m->synthetic) {
        m->canvas = qv_mte_create_canvas(m->synthetic);
        if (!m->canvas) {
            // All references and arrays are in place by now, so the normal delete can undo them.
            qv_mte_delete(reinterpret_cast<qv_multitemplate_enroll_t*>(m));
            return nullptr;
        }
        if (gui && gui->display_synthetic_image) gui->display_synthetic_image(m->session, m->canvas);
    }
    // Registered last, once the object is complete; a failed creation leaves the session's context
    // alone.
    qv_session_set_context(m->session, m, QV_SESSION_CONTEXT_ENROLLMENT, nullptr);
    return reinterpret_cast<qv_multitemplate_enroll_t*>(m);
}

qv_multitemplate_enroll_t* qv_multitemplate_enroll_create_algorithm(qv_algorithm_t* algorithm, qv_finger_t* finger,
                                                                    const qv_mte_guiI* gui,
                                                                    qv_image_t* synthetic_image) {
    const qv_algorithm_config_t* a = qv_algorithm_get_config(algorithm);
    if (!a) return nullptr;
    // Starts from zero, so fields not set below are 0. The structure can live on the stack, as the
    // create function copies it and retains the synthetic picture.
    qv_multitemplate_enrollment_config_t c{};
    c.minimum_quality = 20;
    c.minimum_area = 121;
    c.minimum_area_per_template = 64;
    c.require_stable_image = 1;
    c.timeout = 30000;
    // If the algorithm allows 0 templates here, creation fails with null.
    c.max_nbr_of_captures = a->max_nbr_of_enrollment_templates;
    c.lock_template_from_further_updates = a->lock_template_from_further_updates;
    c.prevent_enrollment_of_multiple_fingers = a->prevent_enrollment_of_multiple_fingers;
    c.max_template_size = a->max_template_size;
    c.lock_templates_after_enroll = a->lock_templates_after_enroll;
    c.synthetic_image = synthetic_image;
    c.keep_duplicate_templates = a->keep_duplicate_templates;
    c.max_nbr_of_templates_with_extended_data = a->max_nbr_of_subtemplates_with_extended_data;
    c.extended_data_type = a->extended_data_type;
    return qv_multitemplate_enroll_create(algorithm, qv_algorithm_get_session(algorithm), finger, nullptr, gui,
                                          static_cast<qv_template_type_t>(qv_algorithm_get_template_type(algorithm)),
                                          &c);
}

qv_rc_t qv_multitemplate_enroll_run(qv_multitemplate_enroll_t* enroll, const qv_image_t* image, qv_template_t* tmpl,
                                    uint8_t* coverage) {
    // The enrolment must exist: the run, count and finalise calls go straight through its table
    // without a null check.
    return enroll->ops.run(enroll, image, tmpl, coverage);
}

uint16_t qv_multitemplate_enroll_get_nbr_of_captures(qv_multitemplate_enroll_t* enroll) {
    return enroll->ops.get_nbr_of_captures(enroll);
}

qv_rc_t qv_multitemplate_enroll_finalize_template(qv_multitemplate_enroll_t* enroll, uint8_t max_templates,
                                                  qv_template_t** out) {
    return enroll->ops.finalize_template(enroll, max_templates, out);
}

qv_rc_t qv_multitemplate_enroll_finalize_template_algorithm(qv_algorithm_t* algorithm,
                                                            qv_multitemplate_enroll_t* enroll, qv_template_t** out) {
    return enroll->ops.finalize_template_algorithm(algorithm, enroll, out);
}

void qv_multitemplate_enroll_delete(qv_multitemplate_enroll_t* enroll) {
    // Null is accepted here, so cleanup code may call this without having an enrolment.
    if (enroll && enroll->ops.remove) enroll->ops.remove(enroll);
}

const qv_mte_guiI* qv_multitemplate_getgui(qv_multitemplate_enroll_t* enroll) {
    return enroll && enroll->ops.getgui ? enroll->ops.getgui(enroll) : nullptr;
}

// Counterpart of island_array, also for a display callback that has taken the array over. Count
// must be the number of islands handed out with it, as the array does not carry its own length.
void qv_mte_delete_islands(qv_mte_island_t* islands, int count) {
    if (!islands) return;
    for (int i = 0; i < count; ++i) {
        for (uint32_t k = 0; k < islands[i].nbr_of_rectangles; ++k)
            qv_template_delete(islands[i].rectangles[k].subtemplate);
        // The rectangles go only after their template references have been released.
        fx_free(islands[i].rectangles);
    }
    fx_free(islands);
}

}  // extern "C"
