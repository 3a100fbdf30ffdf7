// Bifurcations of a thinned skeleton, skeleton clean-up on the way, and the
// filters of the minutiae list. Skeleton pixels are 0; the neighbour-count map
// holds 1 for an ending, 2 for a line pixel and 3 or more for a branching.
#include <cstring>

#include "bal_extract.h"
#include "qv_math.h"

namespace {

// Finds branchings in a thinned line image, turns them into minutiae and prunes the resulting
// list. bal_extract_bifurcations runs the passes in a fixed order: find_candidates fills the count
// map and the candidate list, remove_spurs and remove_bridges then edit skeleton and counts in
// place, and grade_minutiae appends what is left to the caller's list. Candidates are not deleted
// from the list by the later passes; a count that has fallen to 2 or less is what makes them skip
// one, so the map must follow the skeleton. The exported filters compact the minutiae array in
// place and return the new count. bal_remove_edge_endpoints also reads the count map that an
// extraction left behind.
constexpr uint8_t kSkeleton = 0;
constexpr uint32_t kMaxCandidates = 255;

// Leg directions: 1 N, 2 S, 3 W, 4 E, 5 NW, 6 NE, 7 SW, 8 SE.
constexpr int32_t kLegDr[9] = {0, -1, 1, 0, 0, -1, -1, 1, 1};
// Slot 0 stands for no direction, so a direction value can index the tables directly: 6 is one row
// up and one column right.
constexpr int32_t kLegDc[9] = {0, 0, 0, -1, 1, -1, 1, -1, 1};
// Neighbour order of the leg search.
constexpr uint8_t kLegOrder[8] = {5, 1, 6, 3, 4, 7, 2, 8};
// Continuation preferences per incoming direction.
constexpr uint8_t kNext[9][5] = {{0},
                                 {1, 5, 6, 0, 0},
                                 {2, 7, 8, 0, 0},
                                 {3, 5, 7, 0, 0},
                                 {4, 6, 8, 0, 0},
                                 {1, 3, 5, 6, 7},
                                 {1, 4, 5, 6, 8},
                                 {3, 2, 5, 7, 8},
                                 {4, 2, 6, 7, 8}};

// A view on two maps of equal size that it does not own. Writes through skel and counts reach the
// caller's buffers even when the Grid itself is const.
struct Grid {
    uint8_t* skel;
    uint8_t* counts;
    int32_t rows, cols;
    bool inside(int32_t r, int32_t c) const { return r >= 0 && c >= 0 && r < rows && c < cols; }
    // A position outside the image reads as background, which lets the callers probe all eight
    // neighbours of an edge pixel without tests of their own.
    bool skeleton(int32_t r, int32_t c) const { return inside(r, c) && skel[r * cols + c] == kSkeleton; }
    uint8_t count(int32_t r, int32_t c) const { return inside(r, c) ? counts[r * cols + c] : 0; }
    // Counts from the skeleton and not from the count map, so the result holds even where the map
    // was relabelled.
    uint8_t neighbours(int32_t r, int32_t c) const {
        uint8_t n = 0;
        for (int32_t dr = -1; dr <= 1; ++dr)
            for (int32_t dc = -1; dc <= 1; ++dc)
                if ((dr || dc) && skeleton(r + dr, c + dc)) ++n;
        return n;
    }
};

// Without the image height the walks below cannot tell where the map ends,
// so they are given a grid; the exported helpers work on the row length only
// and treat a position off the row as background.
void legs_of(const Grid& g, int32_t r, int32_t c, int32_t pos[8], uint8_t dir[8]) {
    // Legs are packed at the front in the order of kLegOrder, and free slots get position -1. A
    // test of legs[2] < 0 therefore asks whether there are fewer than three legs.
    int n = 0;
    for (uint8_t d : kLegOrder) {
        const int32_t nr = r + kLegDr[d], nc = c + kLegDc[d];
        if (g.skeleton(nr, nc)) {
            pos[n] = nr * g.cols + nc;
            dir[n] = d;
            ++n;
        }
    }
    for (; n < 8; ++n) {
        pos[n] = -1;
        dir[n] = 0;
    }
}

// Moves one pixel along a line, trying the directions kNext lists for the current heading. Heading
// 1 from (5, 5) tries (4, 5), (4, 4) and (4, 6). The opposite direction is missing from each row
// of the table, so a walk does not turn straight back. When nothing fits, dir and pos stay as they
// were.
bool next_leg(const Grid& g, uint8_t& dir, int32_t& pos) {
    const int32_t r = pos / g.cols, c = pos % g.cols;
    for (uint8_t d : kNext[dir]) {
        if (d == 0) break;
        const int32_t nr = r + kLegDr[d], nc = c + kLegDc[d];
        if (g.skeleton(nr, nc)) {
            dir = d;
            pos = nr * g.cols + nc;
            return true;
        }
    }
    return false;
}

// Turns a pixel into background and brings the counts of its skeleton neighbours up to date, so
// later passes can go on trusting the map.
void remove_pixel(const Grid& g, int32_t r, int32_t c) {
    if (!g.inside(r, c)) return;
    g.skel[r * g.cols + c] = 1;
    g.counts[r * g.cols + c] = 0;
    for (int32_t dr = -1; dr <= 1; ++dr)
        for (int32_t dc = -1; dc <= 1; ++dc) {
            const int32_t nr = r + dr, nc = c + dc;
            if ((!dr && !dc) || !g.skeleton(nr, nc)) continue;
            uint8_t& n = g.counts[nr * g.cols + nc];
            // A zero belongs to a pixel that has not been counted, such as one the scan has yet to
            // reach. Decrementing it would wrap to 255.
            if (n == 0) continue;
            // find_candidates writes 2 on some pixels that have three neighbours. Decrementing
            // such a label would turn a line pixel into a false ending, so a 2 is counted afresh.
            n = n == 2 ? g.neighbours(nr, nc) : uint8_t(n - 1);
        }
}

struct Candidates {
    int32_t pos[kMaxCandidates];
    uint32_t n = 0;
    void add(int32_t p) {
        // Once the array is full, further candidates are ignored. The scan runs from top to
        // bottom, so these lie lower in the image.
        if (n < kMaxCandidates) pos[n++] = p;
    }
    void withdraw() {
        if (n > 0) --n;
    }
};

void find_candidates(const Grid& g, Candidates& list) {
    // The caller may pass the same map for several skeletons, so old counts have to go. The
    // outermost rows and columns are not scanned and keep 0.
    std::memset(g.counts, 0, size_t(g.rows) * size_t(g.cols));
    for (int32_t r = 1; r + 1 < g.rows; ++r) {
        for (int32_t c = 1; c + 1 < g.cols; ++c) {
            if (!g.skeleton(r, c)) continue;
            const int32_t p = r * g.cols + c;
            const uint8_t n = g.neighbours(r, c);
            g.counts[p] = n;
            auto at = [&](int32_t dr, int32_t dc) -> uint8_t& { return g.counts[(r + dr) * g.cols + c + dc]; };
            if (n == 3) {
                // One branching can show as three touching pixels with three neighbours each. Just
                // one of them may stay a candidate; here it is the left pixel, already listed, so
                // this one and the upper left one become line pixels. The tests look at the row
                // above and the pixel to the left because the rest has not been counted yet.
                if (at(0, -1) == 3 && at(-1, -1) == 3) {
                    g.counts[p] = 2;
                    at(-1, -1) = 2;
                    continue;
                }
                if (at(-1, 0) == 3) {
                    // The same cluster with its corner above: the upper pixel keeps its count and
                    // stays listed.
                    if (at(-1, 1) == 3) {
                        g.counts[p] = 2;
                        at(-1, 1) = 2;
                        continue;
                    }
                    if (at(-1, -1) == 3) {
                        g.counts[p] = 2;
                        at(-1, -1) = 2;
                        continue;
                    }
                    if (at(0, -1) == 3) {
                        // Here the current pixel is the corner and replaces the other two. The
                        // last listed entry is taken back; the upper pixel may remain in the list,
                        // but its count of 2 makes the later passes skip it.
                        at(0, -1) = 2;
                        at(-1, 0) = 2;
                        list.withdraw();
                    }
                }
                list.add(p);
            } else if (n == 4) {
                // Four neighbours with three of them filling one side are a branching with a
                // filled corner. If the upper side is full and the pixel below is set, removing
                // the upper middle pixel leaves three separate legs. remove_pixel also lowers the
                // count of this pixel from 4 to 3. Other patterns of four are not listed.
                auto sk = [&](int32_t dr, int32_t dc) { return g.skeleton(r + dr, c + dc); };
                if (sk(-1, -1) && sk(-1, 0) && sk(-1, 1)) remove_pixel(g, r - 1, c);
                else if (sk(1, -1) && sk(1, 0) && sk(1, 1)) remove_pixel(g, r + 1, c);
                else if (sk(-1, -1) && sk(0, -1) && sk(1, -1)) remove_pixel(g, r, c - 1);
                else if (sk(-1, 1) && sk(0, 1) && sk(1, 1)) remove_pixel(g, r, c + 1);
                else continue;
                list.add(p);
            }
        }
    }
}

void remove_spurs(const Grid& g, const Candidates& list, uint8_t s) {
    // A spur is the leg's first pixel plus at most this many more: four pixels at scale 1 and two
    // at scale 2, well within the walk buffer.
    const uint32_t max_steps = 3u / s;
    for (uint32_t i = 0; i < list.n; ++i) {
        const int32_t p = list.pos[i];
        // Work on an earlier candidate may have lowered this count already.
        if (g.counts[p] <= 2) continue;
        int32_t legs[8];
        uint8_t dirs[8];
        legs_of(g, p / g.cols, p % g.cols, legs, dirs);
        for (int k = 0; k < 3 && legs[k] >= 0; ++k) {
            int32_t walk[8];
            uint32_t len = 0;
            int32_t pos = legs[k];
            uint8_t dir = dirs[k];
            walk[len++] = pos;
            uint32_t steps = 0;
            while (g.counts[pos] == 2 && steps < max_steps) {
                if (!next_leg(g, dir, pos)) break;
                ++steps;
                walk[len++] = pos;
            }
            // The short walk must arrive at an ending. A leg that runs on, or meets another
            // branching, is left alone.
            if (g.counts[pos] != 1) continue;
            // The branching has lost a leg and becomes a line pixel. The count is set directly
            // since the loop below clears the spur without updating its neighbours.
            g.counts[p] = 2;
            for (uint32_t j = 0; j < len; ++j) {
                g.skel[walk[j]] = 1;
                g.counts[walk[j]] = 0;
            }
            // One spur per branching is enough: with one of three legs gone, the rest is a plain
            // line.
            break;
        }
    }
}

// Follows each leg to the next ending or branching and deletes the path when its direction lies
// too far across the local ridge orientation. The direction is taken between the two end points,
// not along the path.
void remove_bridges(const Grid& g, const Candidates& list, const uint8_t* orientation) {
    for (uint32_t i = 0; i < list.n; ++i) {
        const int32_t p = list.pos[i];
        if (g.counts[p] != 3) continue;
        int32_t legs[8];
        uint8_t dirs[8];
        legs_of(g, p / g.cols, p % g.cols, legs, dirs);
        for (int k = 0; k < 3 && legs[k] >= 0; ++k) {
            int32_t walk[20];
            uint32_t len = 0;
            int32_t pos = legs[k];
            uint8_t dir = dirs[k];
            uint8_t n = g.counts[pos];
            // A leg on the image border has no count and cannot be followed.
            if (n == 0) continue;
            if (n == 2) {
                bool ended = false;
                // At most 19 pixels are stored in walk. The end point is left out of it, since a
                // branching there also belongs to other lines.
                for (uint32_t step = 0; step < 19; ++step) {
                    walk[len++] = pos;
                    if (!next_leg(g, dir, pos)) break;
                    n = g.counts[pos];
                    if (n == 0) break;
                    if (n == 1 || n >= 3) {
                        ended = true;
                        break;
                    }
                }
                // The walk hit its limit, a gap or the uncounted border, so nothing is known about
                // its far end and the leg stays.
                if (!ended) continue;
            }
            // The leg looped back to its own branching and has no direction to compare.
            if (pos == p) continue;
            const int32_t pr = p / g.cols, pc = p % g.cols, qr = pos / g.cols, qc = pos % g.cols;
            // Rows are not flipped here as they are in grade_minutiae, so the field is compared as
            // o plus or minus 64 and not as 64 - o.
            const uint8_t a = qv_atan2_(pr - qr, pc - qc);
            const uint8_t o = orientation[p];
            uint8_t o2 = uint8_t(o + 64);
            // A line has two opposite directions, 128 steps apart on a circle of 256, and the
            // closer one is used. With o at 10 and a at 200, 74 is 126 away, so o2 becomes 202,
            // which is 2 away, and the leg is kept. The limit of 40 steps is about 56 degrees.
            if (qv_angle_difference(o2, a) > 64) o2 = uint8_t(o - 64);
            if (qv_angle_difference(o2, a) <= 40) continue;
            // remove_pixel is needed here so the branchings at both ends get their counts lowered.
            for (uint32_t j = 0; j < len; ++j) remove_pixel(g, walk[j] / g.cols, walk[j] % g.cols);
            // An ending directly beside the branching gives an empty walk and is removed here. A
            // far end with two or more neighbours left stays.
            if (g.counts[pos] == 1) remove_pixel(g, qr, qc);
        }
    }
}

// Measures the three legs of each surviving branching, derives angle and quality and appends the
// result at *count. Two calls with the same list therefore add up, and the caller must set the
// count to 0 before the first.
void grade_minutiae(const Grid& g, const Candidates& list, const uint8_t* quality, uint32_t kind, uint8_t s,
                    qv_minutia_t* minutiae, uint8_t* count) {
    // Brings squared distances to full resolution: five pixels at scale 2 give 4 * 25 = 100, the
    // same as ten pixels at scale 1.
    const int32_t s2 = int32_t(s) * s;
    for (uint32_t i = 0; i < list.n; ++i) {
        const int32_t p = list.pos[i];
        if (g.counts[p] <= 2) continue;
        const int32_t pr = p / g.cols, pc = p % g.cols;
        const uint8_t q = quality[p];
        // The poorer the quality, the longer the legs must be. min_len2 is a squared length and
        // grade is its root, from 10 pixels for quality below 16 down to 2 for quality above 60.
        int32_t min_len2, grade;
        if (q < 16) {
            min_len2 = 100;
            grade = 10;
        } else if (q <= 40) {
            min_len2 = 81;
            grade = 9;
        } else if (q <= 60) {
            min_len2 = 9;
            grade = 3;
        } else {
            min_len2 = 4;
            grade = 2;
        }
        int32_t legs[8];
        uint8_t dirs[8];
        legs_of(g, pr, pc, legs, dirs);
        if (legs[2] < 0) continue;
        uint8_t angle[3];
        int32_t shortest = INT32_MAX;
        bool too_short = false;
        for (int k = 0; k < 3; ++k) {
            int32_t pos = legs[k];
            uint8_t dir = dirs[k];
            if (g.counts[pos] == 2) {
                // Follows the leg for at most 39 steps at scale 1 or 19 at scale 2, and stops
                // sooner once it is more than 30 full-resolution pixels away. A failed next_leg
                // leaves pos unchanged, but the counter still rises, so the loop ends.
                for (int32_t counter = s;;) {
                    next_leg(g, dir, pos);
                    counter += s;
                    if (counter > 39 || g.counts[pos] != 2) break;
                    const int32_t dr = pos / g.cols - pr, dc = pos % g.cols - pc;
                    if (counter > 20 && s2 * (dr * dr + dc * dc) > 900) break;
                }
            }
            const int32_t er = pos / g.cols, ec = pos % g.cols;
            const int32_t d2 = (er - pr) * (er - pr) + (ec - pc) * (ec - pc);
            // This is the straight distance to the end of the leg, so a long leg that curls back
            // can still be too short.
            if (s2 * d2 < min_len2) {
                too_short = true;
                break;
            }
            // Rows grow downwards, so the row difference is flipped to make angles grow
            // counter-clockwise.
            angle[k] = qv_atan2_(pr - er, ec - pc);
            if (d2 < shortest) shortest = d2;
        }
        if (too_short || *count >= QV_MINUTIAE_MAX) continue;
        const uint8_t d01 = qv_angle_difference(angle[0], angle[1]);
        const uint8_t d02 = qv_angle_difference(angle[0], angle[2]);
        const uint8_t d12 = qv_angle_difference(angle[1], angle[2]);
        uint8_t a;
        // The minutia points between the two legs that lie closest together: legs at 10, 30 and
        // 140 give 20.
        if (d02 < d01 || d12 < d01)
            a = d02 <= d12 ? qv_angle_average(angle[0], angle[2]) : qv_angle_average(angle[1], angle[2]);
        else a = qv_angle_average(angle[0], angle[1]);
        qv_minutia_t& m = minutiae[*count];
        m.row = int16_t(pr);
        m.col = int16_t(pc);
        m.angle = a;
        // A branching of the valley lines is the place where a ridge ends, so a caller passes a
        // kind other than 0 with the valley skeleton.
        m.type = kind == 0 ? QV_MINUTIA_TYPE_BIFURCATION : QV_MINUTIA_TYPE_RIDGE_ENDING;
        m.wavelength = 0;
        uint32_t mq = q;
        const uint32_t len2 = uint32_t(s2 * shortest);
        // Legs that barely pass the minimum cost quality. With grade 2, quality 80 and a squared
        // length of 25, the factor is 100 / (9 - 5) = 25 per cent, and the quality becomes 20. The
        // condition keeps the root from exceeding grade + 6, so the divisor is at least 1.
        if (len2 < uint32_t((grade + 6) * (grade + 6)))
            mq = mq * (100u / (uint32_t(grade) + 7u - qv_sqrt_(len2))) / 100u;
        m.quality = uint8_t(mq > 255 ? 255 : mq);
        // The slot is filled first and claimed only when the quality is good enough; otherwise the
        // next candidate overwrites it.
        if (m.quality > 9) ++*count;
    }
}

}  // namespace

extern "C" void bal_extract_bifurcations(uint8_t* skeleton, const uint8_t*, const uint8_t* orientation, uint32_t rows,
                                         uint32_t cols, uint32_t kind, const uint8_t* quality, qv_minutia_t* minutiae,
                                         uint8_t* count, uint8_t* counts, uint8_t scale) {
    // Dimensions up to 0x7FFF keep a pixel index within int32_t and a coordinate within int16_t.
    // Images under three rows or columns have no inner pixel to scan.
    if (!skeleton || !orientation || !quality || !minutiae || !count || !counts || rows < 3 || cols < 3 ||
        rows > 0x7FFF || cols > 0x7FFF)
        return;
    const uint8_t s = scale == 2 ? 2 : 1;
    const Grid g{skeleton, counts, int32_t(rows), int32_t(cols)};
    Candidates list;
    find_candidates(g, list);
    remove_spurs(g, list, s);
    // Bridges are looked for at scale 1 only.
    if (s == 1) remove_bridges(g, list, orientation);
    grade_minutiae(g, list, quality, kind, s, minutiae, count);
}

// The exported walkers know only the row length: a neighbour left of column
// 0, right of the last column or before the start counts as background.
namespace {
// There is no row count to test against, so callers must not ask about neighbours of a pixel in
// the last row.
bool skel_at(const uint8_t* skel, uint32_t cols, int64_t r, int64_t c) {
    return r >= 0 && c >= 0 && c < int64_t(cols) && skel[r * cols + c] == kSkeleton;
}
}  // namespace

// Does the work of legs_of without a grid. Free slots repeat the start position, so a direction of
// 0 is what marks the end of the legs.
extern "C" void bal_find_bifurcation_legs(const uint8_t* skeleton, uint32_t cols, uint32_t position,
                                          uint32_t positions[8], uint8_t directions[8]) {
    int n = 0;
    const int64_t r = position / cols, c = position % cols;
    for (uint8_t d : kLegOrder) {
        if (skel_at(skeleton, cols, r + kLegDr[d], c + kLegDc[d])) {
            positions[n] = uint32_t((r + kLegDr[d]) * cols + c + kLegDc[d]);
            directions[n] = d;
            ++n;
        }
    }
    for (; n < 8; ++n) {
        positions[n] = position;
        directions[n] = 0;
    }
}

extern "C" void bal_find_next_leg_direction(const uint8_t* skeleton, uint32_t cols, uint8_t* direction,
                                            uint32_t* position) {
    // The direction indexes a table of nine rows, so other values are turned away with nothing
    // changed. An unchanged position is also the sign of a dead end.
    if (*direction < 1 || *direction > 8) return;
    const int64_t r = *position / cols, c = *position % cols;
    for (uint8_t d : kNext[*direction]) {
        if (d == 0) break;
        if (skel_at(skeleton, cols, r + kLegDr[d], c + kLegDc[d])) {
            *direction = d;
            *position = uint32_t((r + kLegDr[d]) * cols + c + kLegDc[d]);
            return;
        }
    }
}

extern "C" void bal_remove_skeleton_pixel(uint8_t* skeleton, uint8_t* counts, uint32_t cols, uint32_t row,
                                          uint32_t col) {
    if (col >= cols) return;
    skeleton[row * cols + col] = 1;
    counts[row * cols + col] = 0;
    for (int64_t dr = -1; dr <= 1; ++dr)
        for (int64_t dc = -1; dc <= 1; ++dc) {
            const int64_t nr = int64_t(row) + dr, nc = int64_t(col) + dc;
            if ((!dr && !dc) || !skel_at(skeleton, cols, nr, nc)) continue;
            uint8_t& n = counts[nr * cols + nc];
            if (n == 0) continue;
            // The same rule as in remove_pixel: a 2 may be a label on a pixel with more
            // neighbours, so it is counted again.
            if (n == 2) {
                uint8_t k = 0;
                for (int64_t er = -1; er <= 1; ++er)
                    for (int64_t ec = -1; ec <= 1; ++ec)
                        if ((er || ec) && skel_at(skeleton, cols, nr + er, nc + ec)) ++k;
                n = k;
            } else {
                --n;
            }
        }
}

// Merges pairs that were found both as ridge ending and as bifurcation. The list must consist of a
// run of one type followed by the other, because entries after the first run are compared with
// that run alone.
extern "C" uint8_t bal_remove_duplicate_minutiae(qv_minutia_t* m, uint8_t count, uint8_t scale) {
    if (!m || count < 2) return count;
    const int32_t s2 = int32_t(scale) * scale;
    uint8_t first = 0;
    while (first < count && m[first].type == m[0].type) ++first;
    // With a single type in the list there are no pairs to merge.
    if (first == count) return count;
    uint8_t out = first;
    for (uint8_t i = first; i < count; ++i) {
        bool absorbed = false;
        for (uint8_t j = 0; j < first; ++j) {
            const int32_t dr = m[i].row - m[j].row, dc = m[i].col - m[j].col;
            // Two entries match when their angles differ by less than 14 of 256 steps, about 20
            // degrees, and they lie less than 8 full-resolution pixels apart. At scale 2 that is 4
            // pixels.
            if (qv_angle_difference(m[i].angle, m[j].angle) < 14 && (dr * dr + dc * dc) * s2 < 64) {
                // The entry of the first run moves to the midpoint, so rows 100 and 105 give 102,
                // and later entries are compared with the moved position. It keeps its own
                // quality.
                m[j].row = int16_t((m[i].row + m[j].row) / 2);
                m[j].col = int16_t((m[i].col + m[j].col) / 2);
                m[j].angle = qv_angle_average(m[j].angle, m[i].angle);
                m[j].type = QV_MINUTIA_TYPE_BIFURCATION;
                absorbed = true;
                break;
            }
        }
        // out never passes i, so entries can be moved down within the same array.
        if (!absorbed) m[out++] = m[i];
    }
    return out;
}

namespace {

// Looks for an ending in growing squares around (r, c), which must lie inside the map. Each side
// is searched from its middle outwards, so near points come first. On success r and c are moved to
// the ending; on failure they are unchanged.
bool find_ridge_end(const uint8_t* counts, int32_t rows, int32_t cols, int32_t& r, int32_t& c) {
    if (counts[r * cols + c] == 1) return true;
    auto hit = [&](int32_t pr, int32_t pc) {
        return pr >= 0 && pc >= 0 && pr < rows && pc < cols && counts[pr * cols + pc] == 1;
    };
    for (int32_t rad = 1; rad <= 51; ++rad) {
        for (int32_t j = 0; j <= rad; ++j) {
            for (int32_t sign = 1; sign >= -1; sign -= 2) {
                // An offset of 0 has no mirrored twin, so the second sign would test the same
                // points again.
                if (j == 0 && sign < 0) continue;
                const int32_t o = sign * j;
                const int32_t pts[4][2] = {{r - rad, c + o}, {r + rad, c + o}, {r + o, c + rad}, {r + o, c - rad}};
                for (const auto& pt : pts) {
                    if (hit(pt[0], pt[1])) {
                        r = pt[0];
                        c = pt[1];
                        return true;
                    }
                }
            }
        }
    }
    return false;
}

// Steps away from a point at right angles to the given direction and asks whether a skeleton line
// is met on both sides.
bool has_ridges_both_sides(const uint8_t* skel, int32_t rows, int32_t cols, int32_t pr, int32_t pc, uint8_t angle,
                           int32_t lambda, int32_t s) {
    bool found[2] = {false, false};
    const uint8_t sides[2] = {uint8_t(angle - 64), uint8_t(angle + 64)};
    for (int side = 0; side < 2; ++side) {
        // 205887 is pi with 16 fraction bits, so a quarter turn of 64 steps becomes 102943, which
        // is pi / 2 in that form.
        const int32_t rad = int32_t(sides[side]) * 205887 / 128;
        const int32_t cs = qv_cos_14(rad), sn = qv_sin_14(rad);
        // The search covers distances from 3 up to three wavelengths at full resolution. A
        // wavelength of 9 gives 3 to 27 at scale 1 and 1 to 13 at scale 2. A wavelength of 0
        // leaves the range empty at scale 1, so no ridge is found.
        for (int32_t k = 3 / s; k <= 3 * lambda / s && !found[side]; ++k) {
            const int32_t c = pc + ((k * cs) >> 14), r = pr - ((k * sn) >> 14);
            if (r < 0 || c < 0 || r >= rows || c >= cols) continue;
            // Samples next to the starting point would hit the ridge being tested.
            if ((r - pr) >= -1 && (r - pr) <= 1 && (c - pc) >= -1 && (c - pc) <= 1) continue;
            // A slanted row of samples can slip between the pixels of a thin line, so the left
            // neighbour is tested too. Column 0 has none and uses column 1.
            const int32_t left = c == 0 ? 1 : c - 1;
            if (skel[r * cols + c] == kSkeleton || (left < cols && skel[r * cols + left] == kSkeleton))
                found[side] = true;
        }
    }
    return found[0] && found[1];
}

}  // namespace

// Drops ridge endings that have no ridge on one of their sides, as happens at the rim of the
// print. The count map must belong to the same skeleton, since the search for the ridge end runs
// on the map and the test for neighbours on the skeleton. Entries of other types pass through.
extern "C" uint8_t bal_remove_edge_endpoints(qv_minutia_t* m, uint8_t count, const uint8_t* skeleton,
                                             const uint8_t* counts, const uint8_t* wavelength, int32_t rows,
                                             int32_t cols, uint8_t scale) {
    if (!m || !skeleton || !counts || !wavelength || rows <= 0 || cols <= 0) return count;
    const int32_t s = scale == 2 ? 2 : 1;
    uint8_t out = 0;
    for (uint8_t i = 0; i < count; ++i) {
        bool keep = true;
        if (m[i].type == QV_MINUTIA_TYPE_RIDGE_ENDING) {
            const int32_t cs = qv_cos_(m[i].angle), sn = qv_sin_(m[i].angle);
            // The point is moved 5 full-resolution pixels along its angle as a start for the
            // search, then clamped, because near the border the shift can leave the image.
            int32_t c = m[i].col + ((cs * 5 / s) >> 14);
            int32_t r = m[i].row - ((sn * 5 / s) >> 14);
            c = c < 0 ? 0 : (c >= cols ? cols - 1 : c);
            r = r < 0 ? 0 : (r >= rows ? rows - 1 : r);
            // Without an ending in reach there is nothing to test, and the minutia is kept.
            if (find_ridge_end(counts, rows, cols, r, c)) {
                const int32_t lambda = wavelength[r * cols + c];
                keep = false;
                static const int32_t kBack[3] = {0, 10, 20};
                // Up to three places are tried, and one success is enough. The moves add up, so
                // they lie 0, 10 and 30 pixels behind the ridge end, half that at scale 2.
                for (int t = 0; t < 3 && !keep; ++t) {
                    c -= (kBack[t] * cs / s) >> 14;
                    r += (kBack[t] * sn / s) >> 14;
                    // Leaving the image ends the attempts with keep still false, so the minutia is
                    // dropped.
                    if (r < 0 || c < 0 || r >= rows || c >= cols) break;
                    keep = has_ridges_both_sides(skeleton, rows, cols, r, c, m[i].angle, lambda, s);
                }
            }
        }
        if (keep) m[out++] = m[i];
    }
    return out;
}

// Compares a minutia's angle with the orientation field at its own place and a short way ahead,
// and drops it when neither agrees. The tolerance widens where the field bends.
extern "C" uint8_t bal_orientation_difference(qv_minutia_t* m, uint8_t count, const uint8_t* orientation, uint32_t rows,
                                              uint32_t cols, uint8_t scale) {
    if (!m || !orientation || rows == 0 || cols == 0) return count;
    const int32_t dist = 15 / (scale == 2 ? 2 : 1);
    uint8_t out = 0;
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t a = m[i].angle;
        const int32_t r0 = m[i].row < 0 ? 0 : (m[i].row >= int32_t(rows) ? int32_t(rows) - 1 : m[i].row);
        const int32_t c0 = m[i].col < 0 ? 0 : (m[i].col >= int32_t(cols) ? int32_t(cols) - 1 : m[i].col);
        const uint8_t o = orientation[uint32_t(r0) * cols + uint32_t(c0)];
        // 64 - o turns a field value into a minutia angle, and 192 - o is the same line in the
        // opposite direction. The one nearer to the minutia is used.
        uint8_t d1 = uint8_t(64 - o);
        if (qv_angle_difference(d1, a) > 64) d1 = uint8_t(192 - o);
        int32_t c = c0 + qv_cos_(d1) * dist / 16384, r = r0 - qv_sin_(d1) * dist / 16384;
        c = c < 0 ? 0 : (c >= int32_t(cols) ? int32_t(cols) - 1 : c);
        r = r < 0 ? 0 : (r >= int32_t(rows) ? int32_t(rows) - 1 : r);
        const uint8_t o2 = orientation[uint32_t(r) * cols + uint32_t(c)];
        uint8_t d2 = uint8_t(192 - o2);
        if (qv_angle_difference(d2, a) > 64) d2 = uint8_t(64 - o2);
        const uint8_t m1 = qv_angle_difference(d1, a), m2 = qv_angle_difference(d2, a);
        const int32_t mm = m1 < m2 ? m1 : m2;
        int32_t cd = qv_angle_difference(d1, d2);
        // Opposite directions describe the same line, so a difference of 120 counts as 8.
        if (cd > 64) cd = 128 - cd;
        // In a straight field the limit is 12 steps. A bend of 16 between the two places raises it
        // to 18.
        if (mm > ((3 * cd) >> 3) + 12) continue;
        m[out++] = m[i];
    }
    return out;
}

// Drops minutiae that stand on a zero of the map. The row is compared with 0 and not with the
// height, so rows must lie inside the map.
extern "C" uint8_t bal_remove_low_variance_minutiae(qv_minutia_t* m, uint8_t count, const uint8_t* map, uint32_t,
                                                    uint32_t cols) {
    if (!m || !map) return count;
    uint8_t out = 0;
    for (uint8_t i = 0; i < count; ++i) {
        if (m[i].row < 0 || m[i].col < 0 || uint32_t(m[i].col) >= cols) continue;
        if (map[uint32_t(m[i].row) * cols + uint32_t(m[i].col)] == 0) continue;
        m[out++] = m[i];
    }
    return out;
}
