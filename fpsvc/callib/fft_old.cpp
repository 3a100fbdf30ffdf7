// Single-precision FFT kit of the bubble test. Complex products use explicit
// fused multiply-adds so every processor rounds them alike.
#include "FingerDetectOld.h"
#include "fx_alloc.h"

#include <cmath>
#include <utility>

namespace {

// One product is rounded before the fused add and the other enters it exactly, so swapping a and b
// can change the last bit of the imaginary part.
compx mul(compx a, compx b) {
    return {std::fmaf(a.real, b.real, -(a.imag * b.imag)), std::fmaf(a.real, b.imag, a.imag * b.real)};
}

// Takes out the constant term before FFT, which leaves bin 0 near zero. n must be above 0.
void remove_mean(compx* v, int n) {
    float re = 0.0f, im = 0.0f;
    for (int i = 0; i < n; ++i) {
        re += v[i].real;
        im += v[i].imag;
    }
    re /= static_cast<float>(n);
    im /= static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
        v[i].real -= re;
        v[i].imag -= im;
    }
}

}  // namespace

// In-place radix-2 forward transform without scaling. n must be a power of two, which is not
// checked.
extern "C" void FFT(compx* x, int n) {
    if (!x || n < 2) return;
    // j follows i with its bits reversed: for n = 8, i = 1, 2, 3 give j = 4, 2, 6. Swapping only
    // when j > i keeps a pair from being swapped back.
    for (int i = 1, j = 0; i <= n - 2; ++i) {
        int k = n / 2;
        while (j >= k) {
            j -= k;
            k /= 2;
        }
        j += k;
        if (j > i) std::swap(x[i], x[j]);
    }
    for (int span = 1; span < n; span *= 2) {
        const double theta = 3.1415926535 / span;
        const compx step = {static_cast<float>(std::cos(theta)), -static_cast<float>(std::sin(theta))};
        compx w = {1.0f, 0.0f};
        for (int q = 0; q < span; ++q) {
            for (int i = q; i < n; i += 2 * span) {
                const compx u = mul(x[i + span], w);
                // The lower half is written first because it still needs the old x[i].
                x[i + span] = {x[i].real - u.real, x[i].imag - u.imag};
                x[i] = {x[i].real + u.real, x[i].imag + u.imag};
            }
            // The factor is built up by repeated single-precision products, so its rounding
            // depends on this order of q.
            w = mul(w, step);
        }
    }
}

extern "C" void myFFT2DOld(float* fData, compx* scFFT, int BufLen) {
    if (!fData || !scFFT || BufLen < 2) return;
    const std::size_t n = static_cast<std::size_t>(BufLen);
    auto* col = static_cast<compx*>(fx_malloc(n * sizeof(compx)));
    // A failed allocation returns before scFFT is written, with no signal to the caller.
    if (!col) return;
    for (std::size_t r = 0; r < n; ++r) {
        compx* row = scFFT + r * n;
        for (std::size_t c = 0; c < n; ++c) row[c] = {fData[r * n + c], 0.0f};
        remove_mean(row, BufLen);
        FFT(row, BufLen);
    }
    for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t r = 0; r < n; ++r) col[r] = scFFT[r * n + c];
        remove_mean(col, BufLen);
        FFT(col, BufLen);
        for (std::size_t r = 0; r < n; ++r) scFFT[r * n + c] = col[r];
    }
    fx_free(col);
}

// Copies four blocks and skips the two middle rows and columns. With BufLen 64 and iResultLen 32,
// o is 15, so rows 15 to 30 and 33 to 48 are kept. The size check keeps o from going negative.
extern "C" void DeleteLowFrequencyOld(compx* scFFT, float* pfBuf, int BufLen, int iResultLen) {
    const int half = iResultLen / 2;
    if (!scFFT || !pfBuf || half < 1 || iResultLen + 2 > BufLen) return;
    const int o = (BufLen - iResultLen - 2) / 2;
    auto mag = [&](int r, int c) {
        const compx v = scFFT[static_cast<std::size_t>(r) * BufLen + c];
        return std::sqrt(std::fmaf(v.real, v.real, v.imag * v.imag));
    };
    for (int i = 0; i < half; ++i)
        for (int j = 0; j < half; ++j) {
            float* out = pfBuf + static_cast<std::size_t>(i) * iResultLen;
            float* out2 = pfBuf + static_cast<std::size_t>(i + half) * iResultLen;
            out[j] = mag(o + i, o + j);
            out[j + half] = mag(o + i, o + j + half + 2);
            out2[j] = mag(o + i + half + 2, o + j);
            out2[j + half] = mag(o + i + half + 2, o + j + half + 2);
        }
}
