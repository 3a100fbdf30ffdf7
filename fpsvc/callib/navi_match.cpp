// Block matching of a frame pair: templates cut from one image are searched
// in the centre area of the other; the best N51 positions become candidate
// displacements, each scored over the whole overlap of the two images.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FpNavi.h"
#include "fx_alloc.h"
#include "navi_internal.h"

using namespace callib::navi;

namespace {

// Mean difference 255 at position 0. A candidate with a mean of 254 or less is smaller and
// displaces it.
constexpr uint32_t kEmptyKey = 0xFF000000u;
// Differs from the finger value 1, so the pType == 1 tests skip gap pixels.
constexpr uint8_t kGapClass = 0xFF;
constexpr int32_t kNoOverlapDiff = 255;

// A rectangle in the plain image, plus the gap rows and columns that lie before it once the gaps
// are inserted.
struct Template {
    int32_t row, col, rows, cols, row_off, col_off;
};

// Fills all eight entries; s_tpltNum decides how many are searched. The first four lie just inside
// the centre area, the last four just outside it in the border.
void templates(Template t[8]) {
    const int32_t W = G.s_imageWidth, H = G.s_imageHeight, tw = P.s_templateWidth, th = P.s_templateHeight;
    const int32_t bw = P.s_boundWidth, bh = P.s_boundHeight, gw = P.s_gapWidth, gh = P.s_gapHeight;
    t[0] = {bh, (W - tw) / 2, th, tw, gh, gw};
    t[1] = {H - bh - th, (W - tw) / 2, th, tw, gh, gw};
    // Templates on the left and right stand upright, with width and height swapped. The area stays
    // the same, so one size serves for all means.
    t[2] = {(H - tw) / 2, W - bw - th, tw, th, gh, gw};
    t[3] = {(H - tw) / 2, bw, tw, th, gh, gw};
    // The top border lies before the gap and needs no offset; the bottom border in the next entry
    // lies behind two gaps.
    t[4] = {bh - th, (W - tw) / 2, th, tw, 0, gw};
    t[5] = {H - bh, (W - tw) / 2, th, tw, 2 * gh, gw};
    t[6] = {(H - tw) / 2, bw + P.s_centerWidth, tw, th, gh, 2 * gw};
    t[7] = {(H - tw) / 2, bw - th, tw, th, gh, 0};
}

// Scratch list that frees itself.
template <class T>
struct Scratch {
    // Null when the allocation failed, so users test it. The struct owns the memory and must not
    // be copied, or it would be freed twice.
    T* p;
    explicit Scratch(size_t n) : p(static_cast<T*>(fx_malloc(std::max<size_t>(n, 1) * sizeof(T)))) {}
    ~Scratch() { fx_free(p); }
};

// size must be the template's area and not zero.
bool template_valid(const NaviFrame_t& T, const Template& t, int64_t size) {
    // Settings loaded without the configuration check may place a template
    // off the image; such a template is not used.
    if (t.row < 0 || t.col < 0 || int64_t{t.row} + t.rows > T.height || int64_t{t.col} + t.cols > T.width) return false;
    int64_t finger = 0;
    for (int32_t y = 0; y < t.rows; ++y)
        for (int32_t x = 0; x < t.cols; ++x) finger += T.pType[int64_t{t.row + y} * T.width + t.col + x] == 1;
    // At least half must be finger, because the percentage is rounded down: 32 of 64 pixels give
    // 50 and pass, 31 give 48 and fail.
    return finger * 100 / size > 49;
}

// Fills keys with the N51 smallest candidate keys of the template search.
int find_candidates(const NaviFrame_t& T, const NaviFrame_t& S, const Template* t, uint32_t* keys) {
    // keys is a max-heap of n entries, filled in heap order and not sorted. Slots without a
    // candidate keep kEmptyKey.
    const int32_t n = P.s_candidateNum;
    const int64_t size = int64_t{P.s_templateWidth} * P.s_templateHeight;
    // Equal keys already form a valid heap, so no build step is needed.
    for (int32_t k = 0; k < n; ++k) keys[k] = kEmptyKey;
    for (int32_t k = 0; k < G.s_tpltNum; ++k) {
        const Template& tk = t[k];
        if (!template_valid(T, tk, size)) continue;
        // The limits keep the template wholly inside the centre area; one larger than the area is
        // tried nowhere.
        for (int32_t r = P.s_boundHeight; r <= P.s_boundHeight + P.s_centerHeight - tk.rows; ++r)
            for (int32_t c = P.s_boundWidth; c <= P.s_boundWidth + P.s_centerWidth - tk.cols; ++c) {
                int64_t sad = 0;
                for (int32_t y = 0; y < tk.rows; ++y) {
                    const uint8_t* s = S.pData + int64_t{r + y} * S.width + c;
                    const uint8_t* q = T.pData + int64_t{tk.row + y} * T.width + tk.col;
                    for (int32_t x = 0; x < tk.cols; ++x) sad += std::abs(s[x] - q[x]);
                }
                // The mean difference sits in the top byte, so comparing keys compares quality
                // first, then row, column and template. Difference 3 at row 20, column 40 with
                // template 1 is 0x03142801.
                const uint32_t key = static_cast<uint32_t>(sad / size) << 24 | static_cast<uint32_t>(r) << 16 |
                                     static_cast<uint32_t>(c) << 8 | static_cast<uint32_t>(k);
                // keys[0] is the worst candidate kept. A better one takes its place, and sifting
                // it down brings the new worst to the front.
                if (key < keys[0]) {
                    keys[0] = key;
                    if (MaxHeapify(keys, n, 0) == -1) return -1;
                }
            }
    }
    return 0;
}

// Mean grey difference of A against B displaced by (di, dj) over their
// common finger pixels; 255 when they overlap too little.
int32_t overlap_diff(const NaviFrame_t& A, const NaviFrame_t& B, int32_t di, int32_t dj) {
    // Pixel (y, x) of A meets (y + di, x + dj) of B. A displacement beyond the image leaves no
    // rows or columns to compare.
    const int32_t rows = A.height - std::abs(di), cols = A.width - std::abs(dj);
    int64_t count = 0, sum = 0;
    for (int32_t y = 0; y < rows; ++y) {
        // A negative displacement moves the start in A instead of B: with di = -3, row 3 of A
        // meets row 0 of B.
        const int64_t a = int64_t{y + std::max(-di, 0)} * A.width + std::max(-dj, 0);
        const int64_t b = int64_t{y + std::max(di, 0)} * B.width + std::max(dj, 0);
        for (int32_t x = 0; x < cols; ++x)
            if (A.pType[a + x] == 1 && B.pType[b + x] == 1) {
                ++count;
                sum += std::abs(A.pData[a + x] - B.pData[b + x]);
            }
    }
    return count > P.s_overlapAreaMinFp ? static_cast<int32_t>(sum / count) : kNoOverlapDiff;
}

}  // namespace

// The N51 smallest candidate keys of the template search of tmpl's edge
// templates in search's centre area; 0, or -1 for settings or images the
// search cannot use.
extern "C" int FindCandidate(const NaviFrame_t* tmpl, const NaviFrame_t* search, unsigned int* keys) {
    // The search image needs no mask, since the template's mask alone decides whether a template
    // is used. keys must have room for s_candidateNum entries.
    if (!tmpl || !search || !keys || !tmpl->pData || !tmpl->pType || !search->pData) return -1;
    if (int64_t{P.s_templateWidth} * P.s_templateHeight < 1 || P.s_candidateNum < 1) return -1;
    // The centre area must lie inside the search image, and 256 is the largest size whose
    // positions, 0 to 255, fit the 8-bit key fields.
    if (P.s_boundWidth < 0 || P.s_boundHeight < 0 || int64_t{P.s_boundWidth} + P.s_centerWidth > search->width ||
        int64_t{P.s_boundHeight} + P.s_centerHeight > search->height || search->width > 256 || search->height > 256)
        return -1;
    Template t[8];
    templates(t);
    return find_candidates(*tmpl, *search, t, keys);
}

// Scores each displacement over the whole overlap of a and b: the smallest
// mean grey difference (255: too little overlap) with its displacement, or
// -1 for images of different sizes.
extern "C" int FindMatch(const NaviFrame_t* a, const NaviFrame_t* b, const int* di, const int* dj, int n,
                         int* best_di, int* best_dj) {
    if (!a || !b || !di || !dj || !best_di || !best_dj || n < 1) return -1;
    if (!a->pData || !a->pType || !b->pData || !b->pType || a->width != b->width || a->height != b->height)
        return -1;
    // Above the worst score of 255, so the first displacement is accepted and the outputs are set
    // even when nothing overlaps enough.
    int32_t best = 256;
    for (int32_t e = 0; e < n; ++e) {
        const int32_t d = overlap_diff(*a, *b, di[e], dj[e]);
        // Of equal scores the earlier entry wins.
        if (d < best) {
            best = d;
            *best_di = di[e];
            *best_dj = dj[e];
        }
    }
    return best;
}

// Sifts entry i down until no child is larger. Both subtrees below i must already be heaps, as
// they are after the root alone was replaced.
extern "C" int MaxHeapify(unsigned int* arr, int len, int i) {
    if (!arr || len < 1) return -1;
    while (true) {
        const int l = 2 * i + 1, r = 2 * i + 2;
        if (l >= len) return 0;
        // The larger child must move up, or it would end below its smaller sibling.
        const int child = (r < len && arr[r] > arr[l]) ? r : l;
        if (arr[child] <= arr[i]) return 0;
        std::swap(arr[child], arr[i]);
        i = child;
    }
}

// Spreads the image out by inserting blank lines between border and centre, so that distances
// across the gaps come out right in the matching.
extern "C" int GetFullImg(NaviFrame_t* img, NaviFrame_t* full_img) {
    if (!img || !full_img || !img->pData || !img->pType) return -1;
    const int32_t cw = P.s_centerWidth, ch = P.s_centerHeight, bw = P.s_boundWidth, bh = P.s_boundHeight;
    const int32_t gw = P.s_gapWidth, gh = P.s_gapHeight;
    // Borders and centre must add up to the image exactly, otherwise the line mapping below would
    // miss or overrun source lines.
    if (img->width != cw + 2 * bw || img->height != ch + 2 * bh) return -1;
    ImgClear(full_img);
    // With a centre of 80, borders of 10 and gaps of 4, a source width of 100 becomes 108.
    const int32_t fw = cw + 2 * (bw + gw), fh = ch + 2 * (bh + gh);
    const size_t n = static_cast<size_t>(fw) * static_cast<size_t>(fh);
    uint8_t *d = nullptr, *t = nullptr;
    if (!new_planes(n, &d, &t)) return -1;
    // Gap pixels keep this class and their grey value is not set, so readers must check the mask
    // first.
    std::memset(t, kGapClass, n);
    // Source row or column of each full-image line, -1 for a gap line.
    auto source = [](int32_t i, int32_t border, int32_t gap, int32_t centre) {
        if (i < border) return i;
        i -= border;
        if (i < gap) return -1;
        i -= gap;
        if (i < centre) return border + i;
        i -= centre;
        if (i < gap) return -1;
        i -= gap;
        return border + centre + i;
    };
    for (int32_t y = 0; y < fh; ++y) {
        const int32_t sy = source(y, bh, gh, ch);
        if (sy < 0) continue;
        for (int32_t x = 0; x < fw; ++x) {
            const int32_t sx = source(x, bw, gw, cw);
            if (sx < 0) continue;
            d[int64_t{y} * fw + x] = img->pData[int64_t{sy} * img->width + sx];
            t[int64_t{y} * fw + x] = img->pType[int64_t{sy} * img->width + sx];
        }
    }
    // The full image owns the new planes; the ImgClear above releases them on the next call.
    full_img->pData = d;
    full_img->pType = t;
    full_img->width = fw;
    full_img->height = fh;
    return 0;
}

// Writes the vote entry at calc_cnt without a range check, and relies on the coverage of both
// frames, so the caller settles both first.
extern "C" int CalcImgJoint(void) {
    const NaviFrame_t &prev = s_imagePrev, &curr = s_imageCurr;
    if (!prev.pData || !prev.pType || !curr.pData || !curr.pType) return -1;
    // The template comes from the less covered frame, the later one on a tie.
    const bool later_is_template = curr.cvr <= prev.cvr;
    const NaviFrame_t& T = later_is_template ? curr : prev;
    const NaviFrame_t& S = later_is_template ? prev : curr;
    // The area is a divisor in the search, and at least one candidate slot is needed.
    if (int64_t{P.s_templateWidth} * P.s_templateHeight < 1 || P.s_candidateNum < 1) return -1;
    // Keys carry rows and columns in 8 bits.
    if (prev.width != curr.width || prev.height != curr.height || S.width > 256 || S.height > 256 ||
        P.s_boundWidth < 0 || P.s_boundHeight < 0 || int64_t{P.s_boundWidth} + P.s_centerWidth > S.width ||
        int64_t{P.s_boundHeight} + P.s_centerHeight > S.height)
        return -1;
    const int32_t n = P.s_candidateNum;
    Scratch<uint32_t> keys(static_cast<size_t>(n));
    Scratch<int32_t> dis(static_cast<size_t>(n)), djs(static_cast<size_t>(n));
    if (!keys.p || !dis.p || !djs.p) return -1;
    Template t[8];
    templates(t);
    if (FindCandidate(&T, &S, keys.p) == -1) return -1;
    for (int32_t e = 0; e < n; ++e) {
        const uint32_t key = keys.p[e];
        const int32_t k = key & 0xFF, r = (key >> 16) & 0xFF, c = (key >> 8) & 0xFF;
        // The index test keeps the lookup within the templates in use.
        const Template& tk = t[k < G.s_tpltNum ? k : 0];
        // Displacement from template image to search image, with gaps counted. A gap of 4, a hit
        // at row 20 and a template at row 16 with offset 4 give 24 - 20 = 4 rows down.
        dis.p[e] = (P.s_gapHeight + r) - (tk.row + tk.row_off);
        djs.p[e] = (P.s_gapWidth + c) - (tk.col + tk.col_off);
    }

    // A must stay the template image and B the search image, because the displacements point from
    // one to the other.
    const NaviFrame_t *A = &T, *B = &S;
    if (P.s_multiBloclkFlag == 1) {
        // The full images follow the same template and search roles as the plain ones.
        NaviFrame_t& fullT = later_is_template ? s_fullImageCurr : s_fullImagePrev;
        NaviFrame_t& fullS = later_is_template ? s_fullImagePrev : s_fullImageCurr;
        if (GetFullImg(&s_imagePrev, &s_fullImagePrev) == -1 || GetFullImg(&s_imageCurr, &s_fullImageCurr) == -1)
            return -1;
        A = &fullT;
        B = &fullS;
    }
    int32_t bi = 0, bj = 0;
    const int32_t best = FindMatch(A, B, dis.p, djs.p, n, &bi, &bj);
    if (best < 0) return -1;
    // Turns the displacement into finger movement from the earlier to the later frame, with right
    // and up positive. If the later frame is the template and its content lay 4 rows lower before,
    // bi is 4 and the finger moved up by 4. With the roles swapped, both signs flip.
    const int32_t dx = later_is_template ? -bj : bj, dy = later_is_template ? bi : -bi;
    int32_t sx = dx, sy = dy;
    if (P.s_dimensionlessFlag == 1 && P.s_sensorWidth > 0 && P.s_sensorHeight > 0) {
        // Percent of the sensor size: 6 pixels of 120 are stored as 5. The key below is still
        // chosen from the unscaled pixels.
        sx = dx * 100 / P.s_sensorWidth;
        sy = dy * 100 / P.s_sensorHeight;
    }
    NaviVoteInfo_t& v = s_voteInfo;
    const int32_t i = v.calc_cnt;
    v.dx_fp[i] = sx;
    v.dy_fp[i] = sy;
    v.diff[i] = best;
    int32_t key = VKEY_NONE;
    // A poor match gives no vote, though its displacement and score are stored. Otherwise one axis
    // must reach the threshold, and equal axes count as vertical.
    if (best > P.s_diffThresholdStr) key = VKEY_NONE;
    else if (std::max(std::abs(dx), std::abs(dy)) < P.s_singleMoveThreshold) key = VKEY_NO_MOVE;
    else if (std::abs(dx) <= std::abs(dy)) key = dy > 0 ? VKEY_UP : VKEY_DOWN;
    else key = dx > 0 ? VKEY_RIGHT : VKEY_LEFT;
    v.vkey_fp[i] = key;
    return 0;
}
