// Integer FFT kernels: complex transforms of 16, 32 and 64 points and the
// real 2-D block transforms built on them.
//
// The 1-D kernels are decimation in time: a first stage of 4-point DFTs over
// samples N/4 apart, then merging levels (radix 2, or for 32 points one
// radix-4 level before the last radix-2 one). Every level divides by its
// radix with an arithmetic shift, so values never grow and the whole kernel
// divides by N. The loops have compile-time bounds and are fully unrolled, so
// every twiddle factor becomes an immediate; there is no table at run time.
//
// Sums and products are 32-bit and wrap (they are done on unsigned values),
// so a caller passing more than the range the kernels are made for (about
// 2^19, where a twiddle product needs 30 bits) gets wrong but defined results.
#include "bal_fft.h"

#include <cstddef>
#include <cstdint>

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

struct Cpx {
    int32_t re;
    int32_t im;
};

// (a + jb)(c - js) with c, s the Q10 twiddle of angle 2 pi m / 64. A factor of
// 1 or -j reduces to the same integers, so no special cases are needed for
// the result; after unrolling the compiler drops the trivial products.
constexpr Cpx twiddle(Cpx x, int m) {
    const int32_t c = cos64(m), s = sin64(m);
    return {add(mul(x.re, c), mul(x.im, s)) >> 10, sub(mul(x.im, c), mul(x.re, s)) >> 10};
}

// -j (a + jb) = b - ja.
constexpr Cpx minus_j(Cpx x) { return {x.im, neg(x.re)}; }

// One 4-point DFT; every output shifted right by 2.
inline void dft4(Cpx a0, Cpx a1, Cpx a2, Cpx a3, Cpx& y0, Cpx& y1, Cpx& y2, Cpx& y3) {
    const Cpx s02{add(a0.re, a2.re), add(a0.im, a2.im)}, d02{sub(a0.re, a2.re), sub(a0.im, a2.im)};
    const Cpx s13{add(a1.re, a3.re), add(a1.im, a3.im)}, d13 = minus_j({sub(a1.re, a3.re), sub(a1.im, a3.im)});
    y0 = {add(s02.re, s13.re) >> 2, add(s02.im, s13.im) >> 2};
    y1 = {add(d02.re, d13.re) >> 2, add(d02.im, d13.im) >> 2};
    y2 = {sub(s02.re, s13.re) >> 2, sub(s02.im, s13.im) >> 2};
    y3 = {sub(d02.re, d13.re) >> 2, sub(d02.im, d13.im) >> 2};
}


// Sub-transforms live back to back in buf: with M of length L, sub-transform
// r (the samples whose index is r mod M) occupies buf[r * L .. r * L + L - 1].

// Merges the M sub-transforms of length L pairwise (r with r + M/2).
template <int N, int M>
inline void radix2_level(const Cpx* in, Cpx* out) {
    constexpr int L = N / M;
    constexpr int kStep = 64 / (2 * L);
#pragma GCC unroll 64
    for (int r = 0; r < M / 2; ++r) {
        const Cpx* e = in + r * L;
        const Cpx* o = in + (r + M / 2) * L;
        Cpx* t = out + r * 2 * L;
#pragma GCC unroll 64
        for (int k = 0; k < L; ++k) {
            const Cpx w = twiddle(o[k], k * kStep);
            t[k] = {add(e[k].re, w.re) >> 1, add(e[k].im, w.im) >> 1};
            t[k + L] = {sub(e[k].re, w.re) >> 1, sub(e[k].im, w.im) >> 1};
        }
    }
}

// Merges the M sub-transforms of length L four at a time (r, r + M/4,
// r + M/2, r + 3M/4).
template <int N, int M>
inline void radix4_level(const Cpx* in, Cpx* out) {
    constexpr int L = N / M;
    constexpr int kStep = 64 / (4 * L);
#pragma GCC unroll 64
    for (int r = 0; r < M / 4; ++r) {
        Cpx* t = out + r * 4 * L;
#pragma GCC unroll 64
        for (int k = 0; k < L; ++k) {
            const Cpx a0 = in[r * L + k];
            const Cpx a1 = twiddle(in[(r + M / 4) * L + k], k * kStep);
            const Cpx a2 = twiddle(in[(r + M / 2) * L + k], 2 * k * kStep);
            const Cpx a3 = twiddle(in[(r + 3 * M / 4) * L + k], 3 * k * kStep);
            Cpx y0, y1, y2, y3;
            dft4(a0, a1, a2, a3, y0, y1, y2, y3);
            t[k] = y0;
            t[k + L] = y1;
            t[k + 2 * L] = y2;
            t[k + 3 * L] = y3;
        }
    }
}

template <int N>
inline void fft_kernel(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im) {
    static_assert(N == 16 || N == 32 || N == 64);
    constexpr int Q = N / 4;
    Cpx a[N], b[N];
#pragma GCC unroll 64
    for (int r = 0; r < Q; ++r) {
        Cpx y0, y1, y2, y3;
        dft4({in_re[r], in_im[r]}, {in_re[r + Q], in_im[r + Q]}, {in_re[r + 2 * Q], in_im[r + 2 * Q]},
             {in_re[r + 3 * Q], in_im[r + 3 * Q]}, y0, y1, y2, y3);
        a[r * 4] = y0;
        a[r * 4 + 1] = y1;
        a[r * 4 + 2] = y2;
        a[r * 4 + 3] = y3;
    }
    const Cpx* res;
    if constexpr (N == 16) {
        radix2_level<16, 4>(a, b);
        radix2_level<16, 2>(b, a);
        res = a;
    } else if constexpr (N == 32) {
        radix4_level<32, 8>(a, b);
        radix2_level<32, 2>(b, a);
        res = a;
    } else {
        radix2_level<64, 16>(a, b);
        radix2_level<64, 8>(b, a);
        radix2_level<64, 4>(a, b);
        radix2_level<64, 2>(b, a);
        res = a;
    }
#pragma GCC unroll 64
    for (int k = 0; k < N; ++k) {
        out_re[k] = res[k].re;
        out_im[k] = res[k].im;
    }
}

// Truncating halving of a sum held in 64 bits.
inline int32_t half(int64_t v) { return static_cast<int32_t>(v / 2); }

template <int N>
void fft2d(const int32_t* block, int32_t* re, int32_t* im) {
    constexpr int H = N / 2 + 1;
    int32_t zr[N], zi[N];
    // Two real rows per complex transform, then split by conjugate symmetry.
    for (int i = 0; i < N / 2; ++i) {
        fft_kernel<N>(block + (2 * i) * N, block + (2 * i + 1) * N, zr, zi);
        int32_t* ar = re + (2 * i) * H;
        int32_t* ai = im + (2 * i) * H;
        int32_t* br = re + (2 * i + 1) * H;
        int32_t* bi = im + (2 * i + 1) * H;
        ar[0] = zr[0];
        ai[0] = 0;
        br[0] = zi[0];
        bi[0] = 0;
        for (int u = 1; u < N / 2; ++u) {
            ar[u] = half(int64_t{zr[u]} + zr[N - u]);
            ai[u] = half(int64_t{zi[u]} - zi[N - u]);
            br[u] = half(int64_t{zi[u]} + zi[N - u]);
            bi[u] = half(int64_t{zr[N - u]} - zr[u]);
        }
        ar[N / 2] = zr[N / 2];
        ai[N / 2] = 0;
        br[N / 2] = zi[N / 2];
        bi[N / 2] = 0;
    }
    int32_t cr[N], ci[N];
    for (int u = 0; u < H; ++u) {
        for (int v = 0; v < N; ++v) {
            cr[v] = re[v * H + u];
            ci[v] = im[v * H + u];
        }
        fft_kernel<N>(cr, ci, zr, zi);
        for (int v = 0; v < N; ++v) {
            re[v * H + u] = zr[v];
            im[v * H + u] = zi[v];
        }
    }
}

// A forward DFT of x[(N - n) mod N] is the unnormalised inverse DFT of x, so
// the inverse runs the forward kernel on index-reversed inputs.
template <int N>
void ifft2d(const int32_t* re, const int32_t* im, int32_t* out, int32_t* work) {
    constexpr int H = N / 2 + 1;
    int32_t xr[N], xi[N], zr[N], zi[N];
    for (int u = 0; u < H; ++u) {
        xr[0] = re[u];
        xi[0] = im[u];
        for (int k = 1; k < N; ++k) {
            xr[k] = re[(N - k) * H + u];
            xi[k] = im[(N - k) * H + u];
        }
        fft_kernel<N>(xr, xi, zr, zi);
        // Column u of im has been read in full, so work may be im.
        for (int r = 0; r < N; ++r) {
            out[r * N + u] = zr[r];
            work[r * H + u] = zi[r];
        }
    }
    for (int r = 0; r < N; r += 2) {
        const int32_t* a_re = out + r * N;
        const int32_t* b_re = out + (r + 1) * N;
        const int32_t* a_im = work + r * H;
        const int32_t* b_im = work + (r + 1) * H;
        // Z = A + jB over the full row, taken in reversed order: in[k] = Z[N - k].
        for (int u = 0; u <= N / 2; ++u) {
            const int k = (N - u) % N;
            xr[k] = static_cast<int32_t>(int64_t{a_re[u]} - b_im[u]);
            xi[k] = static_cast<int32_t>(int64_t{a_im[u]} + b_re[u]);
        }
        for (int u = 1; u < N / 2; ++u) {
            xr[u] = static_cast<int32_t>(int64_t{a_re[u]} + b_im[u]);
            xi[u] = static_cast<int32_t>(int64_t{b_re[u]} - a_im[u]);
        }
        fft_kernel<N>(xr, xi, zr, zi);
        for (int c = 0; c < N; ++c) {
            out[r * N + c] = zr[c];
            out[(r + 1) * N + c] = zi[c];
        }
    }
}

}  // namespace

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
