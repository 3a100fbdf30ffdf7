// Repair of frames from the 64-column sensors: saturated areas that touch the
// border become flat grey, the even/odd column pattern of the four 16-column
// bands is flattened, busy areas are smoothed and the bands brought to one
// level. Pixels are 8.8 fixed point inside; sums and products that can pass
// 32 bits on high-contrast frames are formed in 64 bits.
#include "FingerDetectOld.h"
#include "fx_alloc.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kCols = 64;
constexpr int kMinRows = 64;
constexpr std::int32_t kSatMask = 63999;  // above: saturated, for the border mask
constexpr std::int32_t kValidLo = 1280;   // grey 5
constexpr std::int32_t kValidHi = 64000;  // grey 250
constexpr std::int32_t kMasked = 65280;   // grey 255
constexpr int kHalfBandStart[8] = {0, 1, 16, 17, 32, 33, 48, 49};

bool valid(std::int64_t v) { return v >= kValidLo && v <= kValidHi; }
bool strong(std::int64_t v) { return v > kValidHi; }

void sort_desc(std::int64_t* v, int n) {
    std::sort(v, v + n, [](std::int64_t a, std::int64_t b) { return a > b; });
}

// The same order for the fixed lists of at most eight values (std::sort on
// them trips a false array-bounds warning at -O3).
void sort_small_desc(std::int64_t* v, int n) {
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && v[j - 1] < v[j]; --j) std::swap(v[j - 1], v[j]);
}

struct Work {
    std::int64_t* P = nullptr;
    std::int64_t* M = nullptr;
    std::int64_t* Q = nullptr;
    std::int64_t* list = nullptr;
    ~Work() {
        fx_free(P);
        fx_free(M);
        fx_free(Q);
        fx_free(list);
    }
};

// Border seeds, one of the eight sweeps: at(l, i) is the i-th pixel of line
// l counted from the edge. An unsaturated pixel one in from the edge ends
// the sweep, one further in only its line.
template <class At>
void sweep(std::int64_t* P, std::int64_t* M, int lines, int len, At at) {
    for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < len; ++i) {
            const std::size_t idx = at(l, i);
            if (P[idx] > kSatMask) {
                M[idx] = 255;
                continue;
            }
            if (i == 0) continue;
            if (i == 1) return;
            break;
        }
    }
}

// The frame being repaired: P the working pixels (8.8), M the border mask
// and later the edge energies, Q the pattern-flattened pixels, list one
// column's samples.
struct Frame {
    int h;
    std::size_t N;
    std::int64_t* P;
    std::int64_t* M;
    std::int64_t* Q;
    std::int64_t* list;
};

constexpr std::size_t at(int r, int c) { return static_cast<std::size_t>(r) * kCols + static_cast<std::size_t>(c); }

// Saturated areas that touch the border: seeded by the eight sweeps, grown
// through saturated neighbours, one-pixel gaps and the first and last rows closed.
void mask_saturated_border(const Frame& f) {
    const int h = f.h;
    std::int64_t* P = f.P;
    std::int64_t* M = f.M;
    // Rows from the top and from the bottom, each scanned from either side;
    // then columns from the left and the right, scanned from top or bottom.
    sweep(P, M, h, kCols, [&](int l, int i) { return at(l, i); });
    sweep(P, M, h, kCols, [&](int l, int i) { return at(l, kCols - 1 - i); });
    sweep(P, M, h, kCols, [&](int l, int i) { return at(h - 1 - l, i); });
    sweep(P, M, h, kCols, [&](int l, int i) { return at(h - 1 - l, kCols - 1 - i); });
    sweep(P, M, kCols, h, [&](int l, int i) { return at(i, l); });
    sweep(P, M, kCols, h, [&](int l, int i) { return at(h - 1 - i, l); });
    sweep(P, M, kCols, h, [&](int l, int i) { return at(i, kCols - 1 - l); });
    sweep(P, M, kCols, h, [&](int l, int i) { return at(h - 1 - i, kCols - 1 - l); });

    auto grow = [&](int r, int c) {
        const std::size_t i = at(r, c);
        if (P[i] > kSatMask && M[i] == 0 && (M[i - 1] || M[i + 1] || M[i + kCols] || M[i - kCols])) {
            M[i] = 255;
            return true;
        }
        return false;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (int r = 1; r <= h - 2; ++r)
            for (int c = 1; c <= kCols - 2; ++c) changed |= grow(r, c);
        for (int r = h - 2; r >= 1; --r)
            for (int c = kCols - 2; c >= 1; --c) changed |= grow(r, c);
    }
    for (int r = 1; r <= h - 2; ++r)
        for (int c = 1; c <= kCols - 2; ++c) {
            const std::size_t i = at(r, c);
            if (M[i] == 0 && M[i - 1] && M[i + 1]) M[i] = 255;
        }
    for (int c = 0; c < kCols; ++c) {
        if (M[at(1, c)]) M[at(0, c)] = 255;
        if (M[at(h - 2, c)]) M[at(h - 1, c)] = 255;
    }
}

// The even/odd column pattern of the four bands: each column's level against
// the frame's, each half band's and each column pair's offset removed.
void flatten_column_pattern(const Frame& f) {
    const int h = f.h;
    const std::size_t N = f.N;
    const std::int64_t* P = f.P;
    const std::int64_t* M = f.M;
    std::int64_t* Q = f.Q;
    std::int64_t* list = f.list;
    // Column levels: a trimmed mean of the samples next to valid pixels.
    std::int64_t L[kCols], n[kCols];
    for (int c = 0; c < kCols; ++c) {
        int cnt = 0;
        for (int r = 1; r <= h - 2; ++r) {
            const std::size_t i = at(r, c);
            if (valid(P[i]) || (c > 0 && valid(P[i - 1])) || (c < kCols - 1 && valid(P[i + 1]))) list[cnt++] = P[i];
        }
        n[c] = cnt;
        if (cnt < h / 8) {
            L[c] = -1;
            continue;
        }
        sort_desc(list, cnt);
        const int drop = cnt / 4;
        std::int64_t sum = 0;
        for (int i = drop; i < cnt; ++i) sum += list[i];
        L[c] = sum / (cnt - drop);
    }
    std::int64_t weighted = 0, counts = 0;
    for (int c = 0; c < kCols; ++c)
        if (L[c] >= 0) {
            weighted += L[c] * n[c];
            counts += n[c];
        }
    if (counts == 0) {
        std::memcpy(Q, P, N * sizeof(std::int64_t));
    } else {
        const std::int64_t G = weighted / counts;
        for (auto& l : L)
            if (l == -1) l = G;
        std::int64_t A[8], Bk[8];
        for (int k = 0; k < 8; ++k) {
            const int s = kHalfBandStart[k];
            std::int64_t cnts[8], lv[8];
            for (int j = 0; j < 8; ++j) cnts[j] = n[s + 2 * j];
            sort_small_desc(cnts, 8);
            const std::int64_t t = cnts[1] / 2;
            int m = 0;
            for (int j = 0; j < 8; ++j)
                if (n[s + 2 * j] >= t) lv[m++] = L[s + 2 * j];
            sort_small_desc(lv, m);
            const int drop = (m + 1) / 4;
            std::int64_t sum = 0;
            for (int j = drop; j < m - drop; ++j) sum += lv[j];
            A[k] = sum / (m - 2 * drop);
        }
        for (int k = 0; k < 8; ++k) {
            std::int64_t d[8];
            for (int j = 0; j < 8; ++j) d[j] = L[kHalfBandStart[j] + 2 * k] - L[kHalfBandStart[j] + 4];
            sort_small_desc(d, 8);
            Bk[k] = (d[2] + d[3] + d[4] + d[5] + 2) / 4;
        }
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < kCols; ++c) {
                const std::size_t i = at(r, c);
                const int b = c / 16, p = c % 2, k = (c % 16) / 2;
                const std::int64_t v = P[i];
                if (M[i]) {
                    Q[i] = kMasked;
                } else if (strong(v) && (c == 0 || strong(P[i - 1])) && (c == kCols - 1 || strong(P[i + 1])) &&
                           (r == 0 || strong(P[i - kCols])) && (r == h - 1 || strong(P[i + kCols]))) {
                    Q[i] = v;
                } else if (valid(v)) {
                    Q[i] = v + G - A[2 * b + p] - Bk[k];
                } else {
                    Q[i] = v + G - (A[2 * b] + A[2 * b + 1]) / 2;
                }
            }
    }
}

// Busy areas smoothed along the rows, as far as their edge energy says.
void smooth_busy_areas(const Frame& f) {
    const int h = f.h;
    const std::size_t N = f.N;
    std::int64_t* P = f.P;
    std::int64_t* M = f.M;
    const std::int64_t* Q = f.Q;
    // Horizontal second differences; the mask is no longer needed.
    std::int64_t esum = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < kCols; ++c) {
            const std::size_t i = at(r, c);
            std::int64_t d;
            if (c == 0) d = 2 * Q[i + 1] - 2 * Q[i];
            else if (c == kCols - 1) d = 2 * Q[i - 1] - 2 * Q[i];
            else d = Q[i - 1] - 2 * Q[i] + Q[i + 1];
            M[i] = d < 0 ? -d : d;
            esum += M[i];
        }
    const std::int64_t e = esum / static_cast<std::int64_t>(N), hi = 2 * e, lo = e / 2;
    if (hi <= lo) {
        std::memcpy(P, Q, N * sizeof(std::int64_t));
    } else {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < kCols; ++c) {
                const std::size_t i = at(r, c);
                const int cb = c % 16;
                std::int64_t t;
                if (cb == 0) t = (2 * Q[i] + 2 * Q[i + 1] + 2) / 4;
                else if (cb == 15) t = (2 * Q[i] + 2 * Q[i - 1] + 2) / 4;
                else t = (Q[i - 1] + 2 * Q[i] + Q[i + 1] + 2) / 4;
                std::int64_t en[3];
                int cnt = 0;
                en[cnt++] = M[i];
                if (r > 0) en[cnt++] = M[i - kCols];
                if (r < h - 1) en[cnt++] = M[i + kCols];
                sort_small_desc(en, cnt);
                std::int64_t sum = 0;
                for (int j = cnt / 2; j < cnt; ++j) sum += en[j];
                const std::int64_t E = sum / (cnt - cnt / 2);
                if (E >= hi) P[i] = t;
                else if (E <= lo) P[i] = Q[i];
                else P[i] = (Q[i] * (hi - E) + t * (E - lo)) / (hi - lo);
            }
    }
}

// The four bands brought to one level across their three boundaries.
void equalise_bands(const Frame& f) {
    const int h = f.h;
    std::int64_t* P = f.P;
    // Band equalisation across the three band boundaries.
    std::int64_t D[3];
    for (int j = 0; j < 3; ++j) {
        const int lc = 16 * (j + 1) - 1, rc = 16 * (j + 1);
        std::int64_t sum = 0, cnt = 0;
        for (int r = 0; r < h; ++r) {
            const std::int64_t a = P[at(r, lc)], b = P[at(r, rc)];
            if (valid(a) || valid(b)) {
                sum += a - b;
                ++cnt;
            }
        }
        D[j] = cnt ? sum / cnt : 0;
    }
    const std::int64_t k = D[1] / 2;
    const std::int64_t offset[4] = {-k - D[0], -k, k, k + D[2]};
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < kCols; ++c) {
            std::int64_t& v = P[at(r, c)];
            if (v <= kValidHi) v += offset[c / 16];
        }
}

int repair(unsigned char* img, int w, int h) {
    if (w != kCols || h < kMinRows) return -2;
    if (!img) return -1;
    const std::size_t N = static_cast<std::size_t>(kCols) * static_cast<std::size_t>(h);
    Work wk;
    wk.P = static_cast<std::int64_t*>(fx_malloc(N * sizeof(std::int64_t)));
    wk.M = static_cast<std::int64_t*>(fx_calloc(N, sizeof(std::int64_t)));
    wk.Q = static_cast<std::int64_t*>(fx_malloc(N * sizeof(std::int64_t)));
    wk.list = static_cast<std::int64_t*>(fx_malloc((static_cast<std::size_t>(h) + 1) * sizeof(std::int64_t)));
    if (!wk.P || !wk.M || !wk.Q || !wk.list) return -1;
    const Frame f{h, N, wk.P, wk.M, wk.Q, wk.list};
    std::int64_t* P = wk.P;

    for (std::size_t i = 0; i < N; ++i) P[i] = static_cast<std::int64_t>(img[i]) * 256;
    mask_saturated_border(f);
    flatten_column_pattern(f);
    smooth_busy_areas(f);
    equalise_bands(f);
    for (std::size_t i = 0; i < N; ++i) {
        const std::int64_t g = (P[i] + 128) / 256;
        img[i] = static_cast<unsigned char>(std::clamp<std::int64_t>(g, 0, 255));
    }
    std::memcpy(img, img + kCols, kCols);
    return 0;
}

}  // namespace

extern "C" int MMIimageprocess(unsigned char* img_i, int w, int h) { return repair(img_i, w, h); }

extern "C" int Amend64(unsigned char* img_i, int w, int h) { return repair(img_i, w, h); }
