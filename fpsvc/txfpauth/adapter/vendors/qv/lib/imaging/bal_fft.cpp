// Integer FFT kernels: complex transforms of 16, 32 and 64 points and the
// real 2-D block transforms built on them.
//
// The 1-D kernels are decimation in time: a first stage of 4-point DFTs over
// samples N/4 apart, then merging levels: for 16 points one radix-4
// combination done as two radix-2 butterflies, for 32 points a radix-4 level
// and a radix-2 one, for 64 points four radix-2 levels. Every level divides by its
// radix with an arithmetic shift, so values never grow and the whole kernel
// divides by N. The loops have compile-time bounds and are fully unrolled, so
// every twiddle factor becomes an immediate; there is no table at run time.
//
// The 2-D transforms run 4, 8 or 16 row pairs or columns at once through the
// same kernel on integer vectors as wide as the dispatched target's; lane by
// lane the operations are the scalar ones.
//
// Sums and products are 32-bit and wrap (they are done on unsigned values),
// so a caller passing more than the range the kernels are made for (about
// 2^19, where a twiddle product needs 30 bits) gets wrong but defined results.
#include "bal_fft.h"

#include "bal_fft_partial.h"
#include "bal_filter_dispatch.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// 1024 cos(pi k / 32), k = 0..16: every twiddle of 16, 32 and 64 points,
// rounded to the nearest integer.
constexpr int32_t kQuarterWaveQ10[17] = {1024, 1019, 1004, 980, 946, 903, 851, 792, 724,
                                         650,  569,  483,  392, 297, 200, 100, 0};

// cos(2 pi m / 64) in Q10 for any m.
constexpr int32_t cos64(int m) {
    m &= 63;
    if (m <= 16) return kQuarterWaveQ10[m];
    if (m <= 32) return -kQuarterWaveQ10[32 - m];
    if (m <= 48) return -kQuarterWaveQ10[m - 32];
    return kQuarterWaveQ10[64 - m];
}
constexpr int32_t sin64(int m) { return cos64(m - 16); }

// Wrapping 32-bit arithmetic; >> on the signed result is arithmetic.
constexpr int32_t add(int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) + uint32_t(b)); }
constexpr int32_t sub(int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) - uint32_t(b)); }
constexpr int32_t mul(int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) * uint32_t(b)); }
constexpr int32_t neg(int32_t a) { return static_cast<int32_t>(0u - uint32_t(a)); }

// L independent transforms side by side (4, 8 or 16 lanes, as wide as the
// dispatched target's vectors): the same integer operations lane by lane, so
// the results equal the scalar ones.
// The lane helpers are always inlined, so no vector crosses a call and the
// ABI notes about wide vectors do not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
template <int L>
struct Lanes {
    typedef int32_t V __attribute__((vector_size(4 * L)));
    typedef uint32_t U __attribute__((vector_size(4 * L)));
};
template <int L>
using Vec = typename Lanes<L>::V;
template <int L>
using UVec = typename Lanes<L>::U;
#define BAL_FFT_LANE_OPS(L)                                                                   \
    BAL_KERNEL Vec<L> add(Vec<L> a, Vec<L> b) { return (Vec<L>)((UVec<L>)a + (UVec<L>)b); }   \
    BAL_KERNEL Vec<L> sub(Vec<L> a, Vec<L> b) { return (Vec<L>)((UVec<L>)a - (UVec<L>)b); }   \
    BAL_KERNEL Vec<L> mul(Vec<L> a, int32_t b) { return (Vec<L>)((UVec<L>)a * uint32_t(b)); } \
    BAL_KERNEL Vec<L> neg(Vec<L> a) { return (Vec<L>)((UVec<L>)a * 0u - (UVec<L>)a); }
BAL_FFT_LANE_OPS(4)
BAL_FFT_LANE_OPS(8)
BAL_FFT_LANE_OPS(16)
#undef BAL_FFT_LANE_OPS

template <typename T>
struct Cpx {
    T re;
    T im;
};

// (a + jb)(c - js) with c, s the Q10 twiddle of angle 2 pi m / 64. A factor of
// 1 or -j reduces to the same integers, so no special cases are needed for
// the result; after unrolling the compiler drops the trivial products.
template <typename T>
BAL_KERNEL Cpx<T> twiddle(Cpx<T> x, int m) {
    const int32_t c = cos64(m), s = sin64(m);
    // At odd multiples of 45 degrees |c| = |s|: a c + b s is (a +- b) c in
    // wrapping arithmetic, one product per part with the same bits.
    if (c == s) return {mul(add(x.re, x.im), c) >> 10, mul(sub(x.im, x.re), c) >> 10};
    if (c == -s) return {mul(sub(x.re, x.im), c) >> 10, mul(add(x.im, x.re), c) >> 10};
    return {add(mul(x.re, c), mul(x.im, s)) >> 10, sub(mul(x.im, c), mul(x.re, s)) >> 10};
}

// -j (a + jb) = b - ja.
template <typename T>
BAL_KERNEL Cpx<T> minus_j(Cpx<T> x) {
    return {x.im, neg(x.re)};
}

// One 4-point DFT; every output shifted right by 2.
template <typename T>
BAL_KERNEL void dft4(Cpx<T> a0, Cpx<T> a1, Cpx<T> a2, Cpx<T> a3, Cpx<T>& y0, Cpx<T>& y1, Cpx<T>& y2, Cpx<T>& y3) {
    const Cpx<T> s02{add(a0.re, a2.re), add(a0.im, a2.im)}, d02{sub(a0.re, a2.re), sub(a0.im, a2.im)};
    const Cpx<T> s13{add(a1.re, a3.re), add(a1.im, a3.im)}, d13 = minus_j(Cpx<T>{sub(a1.re, a3.re), sub(a1.im, a3.im)});
    y0 = {add(s02.re, s13.re) >> 2, add(s02.im, s13.im) >> 2};
    y1 = {add(d02.re, d13.re) >> 2, add(d02.im, d13.im) >> 2};
    y2 = {sub(s02.re, s13.re) >> 2, sub(s02.im, s13.im) >> 2};
    y3 = {sub(d02.re, d13.re) >> 2, sub(d02.im, d13.im) >> 2};
}

// Sub-transforms live back to back in buf: with M of length L, sub-transform
// r (the samples whose index is r mod M) occupies buf[r * L .. r * L + L - 1].

// Merges the M sub-transforms of length L pairwise (r with r + M/2).
template <int N, int M, typename T>
BAL_KERNEL void radix2_level(const Cpx<T>* in, Cpx<T>* out) {
    constexpr int L = N / M;
    constexpr int kStep = 64 / (2 * L);
#pragma GCC unroll 64
    for (int r = 0; r < M / 2; ++r) {
        const Cpx<T>* e = in + r * L;
        const Cpx<T>* o = in + (r + M / 2) * L;
        Cpx<T>* t = out + r * 2 * L;
#pragma GCC unroll 64
        for (int k = 0; k < L; ++k) {
            const Cpx<T> w = twiddle(o[k], k * kStep);
            t[k] = {add(e[k].re, w.re) >> 1, add(e[k].im, w.im) >> 1};
            t[k + L] = {sub(e[k].re, w.re) >> 1, sub(e[k].im, w.im) >> 1};
        }
    }
}

// Merges the M sub-transforms of length L four at a time (r, r + M/4,
// r + M/2, r + 3M/4).
template <int N, int M, typename T>
BAL_KERNEL void radix4_level(const Cpx<T>* in, Cpx<T>* out) {
    constexpr int L = N / M;
    constexpr int kStep = 64 / (4 * L);
#pragma GCC unroll 64
    for (int r = 0; r < M / 4; ++r) {
        Cpx<T>* t = out + r * 4 * L;
#pragma GCC unroll 64
        for (int k = 0; k < L; ++k) {
            const Cpx<T> a0 = in[r * L + k];
            const Cpx<T> a1 = twiddle(in[(r + M / 4) * L + k], k * kStep);
            const Cpx<T> a2 = twiddle(in[(r + M / 2) * L + k], 2 * k * kStep);
            const Cpx<T> a3 = twiddle(in[(r + 3 * M / 4) * L + k], 3 * k * kStep);
            Cpx<T> y0, y1, y2, y3;
            dft4(a0, a1, a2, a3, y0, y1, y2, y3);
            t[k] = y0;
            t[k + L] = y1;
            t[k + 2 * L] = y2;
            t[k + 3 * L] = y3;
        }
    }
}

// The same combination as radix4_level, but carried out as two radix-2
// butterflies after the twiddles, each shifted right by 1.
template <int N, int M, typename T>
BAL_KERNEL void radix4_as_radix2_level(const Cpx<T>* in, Cpx<T>* out) {
    constexpr int L = N / M;
    constexpr int kStep = 64 / (4 * L);
#pragma GCC unroll 64
    for (int r = 0; r < M / 4; ++r) {
        Cpx<T>* t = out + r * 4 * L;
#pragma GCC unroll 64
        for (int k = 0; k < L; ++k) {
            const Cpx<T> a0 = in[r * L + k];
            const Cpx<T> a1 = twiddle(in[(r + M / 4) * L + k], k * kStep);
            const Cpx<T> a2 = twiddle(in[(r + M / 2) * L + k], 2 * k * kStep);
            const Cpx<T> a3 = twiddle(in[(r + 3 * M / 4) * L + k], 3 * k * kStep);
            const Cpx<T> s02{add(a0.re, a2.re) >> 1, add(a0.im, a2.im) >> 1};
            const Cpx<T> d02{sub(a0.re, a2.re) >> 1, sub(a0.im, a2.im) >> 1};
            const Cpx<T> s13{add(a1.re, a3.re) >> 1, add(a1.im, a3.im) >> 1};
            const Cpx<T> d13 = minus_j(Cpx<T>{sub(a1.re, a3.re) >> 1, sub(a1.im, a3.im) >> 1});
            t[k] = {add(s02.re, s13.re) >> 1, add(s02.im, s13.im) >> 1};
            t[k + L] = {add(d02.re, d13.re) >> 1, add(d02.im, d13.im) >> 1};
            t[k + 2 * L] = {sub(s02.re, s13.re) >> 1, sub(s02.im, s13.im) >> 1};
            t[k + 3 * L] = {sub(d02.re, d13.re) >> 1, sub(d02.im, d13.im) >> 1};
        }
    }
}

template <int N, typename T = int32_t>
BAL_KERNEL void fft_kernel(const T* in_re, const T* in_im, T* out_re, T* out_im) {
    static_assert(N == 16 || N == 32 || N == 64);
    constexpr int Q = N / 4;
    Cpx<T> a[N], b[N];
#pragma GCC unroll 64
    for (int r = 0; r < Q; ++r) {
        Cpx<T> y0, y1, y2, y3;
        dft4<T>({in_re[r], in_im[r]}, {in_re[r + Q], in_im[r + Q]}, {in_re[r + 2 * Q], in_im[r + 2 * Q]},
                {in_re[r + 3 * Q], in_im[r + 3 * Q]}, y0, y1, y2, y3);
        a[r * 4] = y0;
        a[r * 4 + 1] = y1;
        a[r * 4 + 2] = y2;
        a[r * 4 + 3] = y3;
    }
    const Cpx<T>* res;
    if constexpr (N == 16) {
        radix4_as_radix2_level<16, 4, T>(a, b);
        res = b;
    } else if constexpr (N == 32) {
        radix4_level<32, 8, T>(a, b);
        radix2_level<32, 2, T>(b, a);
        res = a;
    } else {
        radix2_level<64, 16, T>(a, b);
        radix2_level<64, 8, T>(b, a);
        radix2_level<64, 4, T>(a, b);
        radix2_level<64, 2, T>(b, a);
        res = a;
    }
#pragma GCC unroll 64
    for (int k = 0; k < N; ++k) {
        out_re[k] = res[k].re;
        out_im[k] = res[k].im;
    }
}

// The truncating half of a + b, lane by lane, without a wider type: q =
// floor((a + b) / 2) from the halves and the carry of the low bits, then one
// up where the true sum is negative and odd.
template <int L>
BAL_KERNEL Vec<L> half(Vec<L> a, Vec<L> b) {
    const Vec<L> q = add(add(a >> 1, b >> 1), a & b & 1);
    return add(q, (q < 0) & ((a ^ b) & 1));
}

// In-register transpose of the L x L matrix whose rows are v[0..L-1]: one
// stage per bit h of the row and column numbers, exchanging that bit
// between them (each stage pairs rows i and i + h).
template <int L, int H, std::size_t... C>
BAL_KERNEL Vec<L> exchange_lo(Vec<L> a, Vec<L> b, std::index_sequence<C...>) {
    return __builtin_shufflevector(a, b, ((C & H) ? int(L + C - H) : int(C))...);
}
template <int L, int H, std::size_t... C>
BAL_KERNEL Vec<L> exchange_hi(Vec<L> a, Vec<L> b, std::index_sequence<C...>) {
    return __builtin_shufflevector(a, b, ((C & H) ? int(L + C) : int(C + H))...);
}
template <int L, int H>
BAL_KERNEL void transpose_stage(Vec<L>* v) {
    if constexpr (H > 0) {
        for (int i = 0; i < L; ++i) {
            if (i & H) continue;
            const Vec<L> a = v[i], b = v[i + H];
            v[i] = exchange_lo<L, H>(a, b, std::make_index_sequence<L>{});
            v[i + H] = exchange_hi<L, H>(a, b, std::make_index_sequence<L>{});
        }
        transpose_stage<L, H / 2>(v);
    }
}
template <int L>
BAL_KERNEL void transpose(Vec<L>* v) {
    transpose_stage<L, L / 2>(v);
}

// The 2-D forward transform with L lanes: L row pairs at a time through the
// complex kernel, the conjugate split done lane by lane, then L columns at a
// time and the last one (H = N/2 + 1 columns) alone. With U < N/2 only the
// columns u = 0 .. U of the half spectrum are made (U a multiple of L, or
// below L, when the one tile of L columns holds them), each exactly as in the
// whole transform; the columns after them are left as they were, or beyond
// U inside that tile get their values too.
template <int N, int L, int U = N / 2>
struct Forward2d {
    static_assert(L <= N / 2 && (N / 2) % L == 0 && U <= N / 2);
    static_assert(U % L == 0 || U < L);
    static constexpr int H = N / 2 + 1;
    // L-column tiles, then one more column alone unless a tile holds it.
    static constexpr int kTiles = U < L ? 1 : U / L;
    static constexpr bool kLastAlone = U >= L;

    BAL_KERNEL static void run(const int32_t* block, int32_t* re, int32_t* im) {
        for (int i0 = 0; i0 < N / 2; i0 += L) {
            Vec<L> xr[N], xi[N], zr[N], zi[N];
            // Lane l of xr[n] is sample n of row 2 (i0 + l), of xi[n] that of
            // the row after it: L x L tiles of the rows, transposed.
            for (int n0 = 0; n0 < N; n0 += L) {
                Vec<L> tr[L], ti[L];
                for (int l = 0; l < L; ++l) {
                    const int32_t* a = block + (2 * (i0 + l)) * N + n0;
                    std::memcpy(&tr[l], a, sizeof(Vec<L>));
                    std::memcpy(&ti[l], a + N, sizeof(Vec<L>));
                }
                transpose<L>(tr);
                transpose<L>(ti);
                for (int j = 0; j < L; ++j) {
                    xr[n0 + j] = tr[j];
                    xi[n0 + j] = ti[j];
                }
            }
            fft_kernel<N, Vec<L>>(xr, xi, zr, zi);
            // Split: A (row 2i) and B (row 2i + 1), u = 0 .. N/2.
            Vec<L> ar[H], ai[H], br[H], bi[H];
            const Vec<L> zero = zr[0] * 0;
            ar[0] = zr[0], ai[0] = zero, br[0] = zi[0], bi[0] = zero;
            constexpr int kSplit = kTiles * L > U ? kTiles * L : U + 1;
            for (int u = 1; u < N / 2 && u < kSplit; ++u) {
                ar[u] = half<L>(zr[u], zr[N - u]);
                ai[u] = half<L>(zi[u], neg(zi[N - u]));
                br[u] = half<L>(zi[u], zi[N - u]);
                bi[u] = half<L>(zr[N - u], neg(zr[u]));
            }
            if constexpr (U == N / 2) ar[N / 2] = zr[N / 2], ai[N / 2] = zero, br[N / 2] = zi[N / 2], bi[N / 2] = zero;
            // Back to rows: tiles transposed, the last column lane by lane.
            const Vec<L>* parts[4] = {ar, ai, br, bi};
            for (int k = 0; k < 4; ++k) {
                int32_t* base = (k & 1 ? im : re) + (2 * i0 + (k >> 1)) * H;
                for (int u0 = 0; u0 < kTiles * L; u0 += L) {
                    Vec<L> t[L];
                    for (int j = 0; j < L; ++j) t[j] = parts[k][u0 + j];
                    transpose<L>(t);
                    for (int l = 0; l < L; ++l) std::memcpy(base + 2 * l * H + u0, &t[l], sizeof(Vec<L>));
                }
                if constexpr (kLastAlone)
                    for (int l = 0; l < L; ++l) base[2 * l * H + U] = parts[k][U][l];
            }
        }
        for (int u = 0; u < kTiles * L; u += L) {
            Vec<L> vr[N], vi[N], wr[N], wi[N];
            for (int v = 0; v < N; ++v) {
                std::memcpy(&vr[v], re + v * H + u, sizeof(Vec<L>));
                std::memcpy(&vi[v], im + v * H + u, sizeof(Vec<L>));
            }
            fft_kernel<N, Vec<L>>(vr, vi, wr, wi);
            for (int v = 0; v < N; ++v) {
                std::memcpy(re + v * H + u, &wr[v], sizeof(Vec<L>));
                std::memcpy(im + v * H + u, &wi[v], sizeof(Vec<L>));
            }
        }
        if constexpr (kLastAlone) {
            int32_t cr[N], ci[N], zr[N], zi[N];
            for (int v = 0; v < N; ++v) {
                cr[v] = re[v * H + U];
                ci[v] = im[v * H + U];
            }
            fft_kernel<N>(cr, ci, zr, zi);
            for (int v = 0; v < N; ++v) {
                re[v * H + U] = zr[v];
                im[v * H + U] = zi[v];
            }
        }
    }
};

// A forward DFT of x[(N - n) mod N] is the unnormalised inverse DFT of x, so
// the inverse runs the forward kernel on index-reversed inputs: L columns at
// a time and the last alone (each column is read in full before work is
// written, so work may be im), then L row pairs at a time.
template <int N, int L>
struct Inverse2d {
    static_assert(L <= N / 2 && (N / 2) % L == 0);
    static constexpr int H = N / 2 + 1;

    BAL_KERNEL static void run(const int32_t* re, const int32_t* im, int32_t* out, int32_t* work) {
        for (int u0 = 0; u0 + L <= N / 2; u0 += L) {
            Vec<L> vr[N], vi[N], wr[N], wi[N];
            for (int k = 0; k < N; ++k) {
                const int v = (N - k) % N;
                std::memcpy(&vr[k], re + v * H + u0, sizeof(Vec<L>));
                std::memcpy(&vi[k], im + v * H + u0, sizeof(Vec<L>));
            }
            fft_kernel<N, Vec<L>>(vr, vi, wr, wi);
            for (int r = 0; r < N; ++r) {
                std::memcpy(out + r * N + u0, &wr[r], sizeof(Vec<L>));
                std::memcpy(work + r * H + u0, &wi[r], sizeof(Vec<L>));
            }
        }
        {
            constexpr int u = N / 2;
            int32_t xr[N], xi[N], zr[N], zi[N];
            xr[0] = re[u];
            xi[0] = im[u];
            for (int k = 1; k < N; ++k) {
                xr[k] = re[(N - k) * H + u];
                xi[k] = im[(N - k) * H + u];
            }
            fft_kernel<N>(xr, xi, zr, zi);
            for (int r = 0; r < N; ++r) {
                out[r * N + u] = zr[r];
                work[r * H + u] = zi[r];
            }
        }
        // Rows r, r + 1 for L values of r = 2 (r0 + l): Z = A + jB over the
        // full row, taken in reversed order (in[k] = Z[N - k]). The sums wrap
        // to 32 bits as the scalar form's narrowing does.
        for (int p0 = 0; p0 < N / 2; p0 += L) {
            Vec<L> xr[N], xi[N], zr[N], zi[N];
            // Each row's input is laid out in order first, then L x L tiles
            // of the L rows are transposed into lanes.
            int32_t tr[L][N], ti[L][N];
            for (int l = 0; l < L; ++l) {
                const int r = 2 * (p0 + l);
                const int32_t* a_re = out + r * N;
                const int32_t* b_re = out + (r + 1) * N;
                const int32_t* a_im = work + r * H;
                const int32_t* b_im = work + (r + 1) * H;
                for (int u = 0; u <= N / 2; ++u) {
                    const int k = (N - u) % N;
                    tr[l][k] = static_cast<int32_t>(uint32_t(a_re[u]) - uint32_t(b_im[u]));
                    ti[l][k] = static_cast<int32_t>(uint32_t(a_im[u]) + uint32_t(b_re[u]));
                }
                for (int u = 1; u < N / 2; ++u) {
                    tr[l][u] = static_cast<int32_t>(uint32_t(a_re[u]) + uint32_t(b_im[u]));
                    ti[l][u] = static_cast<int32_t>(uint32_t(b_re[u]) - uint32_t(a_im[u]));
                }
            }
            for (int n0 = 0; n0 < N; n0 += L) {
                Vec<L> vr[L], vi[L];
                for (int l = 0; l < L; ++l) {
                    std::memcpy(&vr[l], &tr[l][n0], sizeof(Vec<L>));
                    std::memcpy(&vi[l], &ti[l][n0], sizeof(Vec<L>));
                }
                transpose<L>(vr);
                transpose<L>(vi);
                for (int j = 0; j < L; ++j) {
                    xr[n0 + j] = vr[j];
                    xi[n0 + j] = vi[j];
                }
            }
            fft_kernel<N, Vec<L>>(xr, xi, zr, zi);
            for (int c0 = 0; c0 < N; c0 += L) {
                Vec<L> vr[L], vi[L];
                for (int j = 0; j < L; ++j) {
                    vr[j] = zr[c0 + j];
                    vi[j] = zi[c0 + j];
                }
                transpose<L>(vr);
                transpose<L>(vi);
                for (int l = 0; l < L; ++l) {
                    const int r = 2 * (p0 + l);
                    std::memcpy(out + r * N + c0, &vr[l], sizeof(Vec<L>));
                    std::memcpy(out + (r + 1) * N + c0, &vi[l], sizeof(Vec<L>));
                }
            }
        }
    }
};

// Lanes per target: the baseline's 128-bit vectors, 256 bits with AVX2, 512
// with AVX-512, never more than the N/2 row pairs.
template <int N>
void fft2d(const int32_t* block, int32_t* re, int32_t* im) {
#if BAL_X86_DISPATCH
    switch (bal::simd::active()) {
        case bal::simd::Target::kAvx512:
            return bal::simd::run_avx512<Forward2d<N, (N / 2 < 16 ? N / 2 : 16)>>(block, re, im);
        case bal::simd::Target::kAvx2: return bal::simd::run_avx2<Forward2d<N, 8>>(block, re, im);
        default: break;
    }
#endif
    bal::simd::run_baseline<Forward2d<N, 4>>(block, re, im);
}

// Columns 0 .. U only.
template <int N, int U>
void fft2d_low(const int32_t* block, int32_t* re, int32_t* im) {
#if BAL_X86_DISPATCH
    switch (bal::simd::active()) {
        case bal::simd::Target::kAvx512:
            return bal::simd::run_avx512<Forward2d<N, (N / 2 < 16 ? N / 2 : 16), U>>(block, re, im);
        case bal::simd::Target::kAvx2: return bal::simd::run_avx2<Forward2d<N, 8, U>>(block, re, im);
        default: break;
    }
#endif
    bal::simd::run_baseline<Forward2d<N, 4, U>>(block, re, im);
}

template <int N>
void ifft2d(const int32_t* re, const int32_t* im, int32_t* out, int32_t* work) {
#if BAL_X86_DISPATCH
    switch (bal::simd::active()) {
        case bal::simd::Target::kAvx512:
            return bal::simd::run_avx512<Inverse2d<N, (N / 2 < 16 ? N / 2 : 16)>>(re, im, out, work);
        case bal::simd::Target::kAvx2: return bal::simd::run_avx2<Inverse2d<N, 8>>(re, im, out, work);
        default: break;
    }
#endif
    bal::simd::run_baseline<Inverse2d<N, 4>>(re, im, out, work);
}

}  // namespace

void bal::fft2d32_low_columns(const int32_t* block, int32_t* re, int32_t* im) { fft2d_low<32, 8>(block, re, im); }

extern "C" {

void qv_fftn16(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im) {
    if (in_re && in_im && out_re && out_im) fft_kernel<16>(in_re, in_im, out_re, out_im);
}
void qv_fftn32(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im) {
    if (in_re && in_im && out_re && out_im) fft_kernel<32>(in_re, in_im, out_re, out_im);
}
void qv_fftn64(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im) {
    if (in_re && in_im && out_re && out_im) fft_kernel<64>(in_re, in_im, out_re, out_im);
}

void qv_fftn2d16(const int32_t* block, int32_t* re, int32_t* im) {
    if (block && re && im) fft2d<16>(block, re, im);
}
void qv_fftn2d32(const int32_t* block, int32_t* re, int32_t* im) {
    if (block && re && im) fft2d<32>(block, re, im);
}
void qv_fftn2d64(const int32_t* block, int32_t* re, int32_t* im) {
    if (block && re && im) fft2d<64>(block, re, im);
}

void qv_fftni2d16(const int32_t* re, const int32_t* im, int32_t* out, int32_t* work) {
    if (re && im && out && work) ifft2d<16>(re, im, out, work);
}
void qv_fftni2d32(const int32_t* re, const int32_t* im, int32_t* out, int32_t* work) {
    if (re && im && out && work) ifft2d<32>(re, im, out, work);
}
void qv_fftni2d64(const int32_t* re, const int32_t* im, int32_t* out, int32_t* work) {
    if (re && im && out && work) ifft2d<64>(re, im, out, work);
}

}  // extern "C"
