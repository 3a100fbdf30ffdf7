// Split-radix decimation-in-frequency FFT on integers, shared by the 32-bit
// transforms and the 64-bit column passes of the 2-D wrappers. The 32-bit
// flavour wraps like the hardware does instead of overflowing into UB.
#pragma once
#include <cstdint>

#include "fft.h"

namespace callib::fft {

// Integer add, subtract, multiply and shift come in 32-bit and 64-bit overloads, so the transform
// template picks its arithmetic from T alone. It scales the input up, runs the butterfly stages,
// finishes with length-2 butterflies and then undoes the bit-reversed order, all in place.
inline int32_t add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t shl(int32_t a, int s) { return static_cast<int32_t>(static_cast<uint32_t>(a) << s); }
// Plain signed arithmetic: unlike the 32-bit set it does not wrap, so values must stay within 64
// bits.
inline int64_t add(int64_t a, int64_t b) { return a + b; }
inline int64_t sub(int64_t a, int64_t b) { return a - b; }
inline int64_t mul(int64_t a, int64_t b) { return a * b; }
inline int64_t shl(int64_t a, int s) { return a * (int64_t{1} << s); }

// log2 of a supported length, or -1.
inline int length_log2(int32_t n) {
    // Starts at 1, so length 1 gives -1 as well.
    for (int m = 1; m <= 7; ++m)
        if (n == (1 << m)) return m;
    return -1;
}

// Stages without the final scaling shift; the caller has checked n.
template <class T>
void transform(T* x, T* y, int32_t n, int m, bool inverse) {
    // Five extra fraction bits keep the rounding of each >> 7 small; they are still in the result
    // on return.
    for (int32_t i = 0; i < n; ++i) {
        x[i] = shl(x[i], 5);
        y[i] = shl(y[i], 5);
    }
    for (int k = 1; k <= m - 1; ++k) {
        const int32_t L = n >> (k - 1);
        const int32_t Q = L / 4;
        // Equals 128 / L, so j * e is the angle 2 pi j / L; 3 * j * e stays below 96, inside the
        // table.
        const int32_t e = (128 / n) << (k - 1);
        for (int32_t j = 0; j < Q; ++j) {
            const T C1 = w_32[2 * (j * e)], S1 = w_32[2 * (j * e) + 1];
            const T C3 = w_32[2 * (3 * j * e)], S3 = w_32[2 * (3 * j * e) + 1];
            int32_t is = j, id = 2 * L;
            // Split-radix blocks of length L are unevenly spaced, hence the growing start and
            // stride. For n = 16 and L = 4 the passes visit 0 and 8, then 12.
            while (is < n - 1) {
                for (int32_t i0 = is; i0 < n - 1; i0 += id) {
                    const int32_t i1 = i0 + Q, i2 = i1 + Q, i3 = i2 + Q;
                    const T r1 = sub(x[i0], x[i2]);
                    x[i0] = add(x[i0], x[i2]);
                    const T r2 = sub(x[i1], x[i3]);
                    x[i1] = add(x[i1], x[i3]);
                    const T s1 = sub(y[i0], y[i2]);
                    y[i0] = add(y[i0], y[i2]);
                    const T s2 = sub(y[i1], y[i3]);
                    y[i1] = add(y[i1], y[i3]);
                    const T a = add(r1, s2), b = sub(r2, s1), c = sub(r1, s2), d = add(r2, s1);
                    if (!inverse) {
                        x[i2] = add(mul(a, C1), mul(b, S1)) >> 7;
                        y[i2] = sub(mul(a, S1), mul(b, C1)) >> 7;
                        x[i3] = sub(mul(c, C3), mul(d, S3)) >> 7;
                        y[i3] = add(mul(d, C3), mul(c, S3)) >> 7;
                    } else {
                        // The inverse uses conjugate twiddles, which swaps the roles of a, b and
                        // c, d.
                        x[i2] = add(mul(d, S1), mul(c, C1)) >> 7;
                        y[i2] = sub(mul(d, C1), mul(c, S1)) >> 7;
                        x[i3] = sub(mul(a, C3), mul(b, S3)) >> 7;
                        y[i3] = sub(mul(sub(T{0}, b), C3), mul(a, S3)) >> 7;
                    }
                }
                is = 2 * id - L + j;
                id = 4 * id;
            }
        }
    }
    // Remaining length-2 blocks, spaced the same way: 0, 4, then 6 for n = 8.
    int32_t is = 0, id = 4;
    while (is < n - 1) {
        for (int32_t i0 = is; i0 < n; i0 += id) {
            const T r = x[i0];
            x[i0] = add(r, x[i0 + 1]);
            x[i0 + 1] = sub(r, x[i0 + 1]);
            const T s = y[i0];
            y[i0] = add(s, y[i0 + 1]);
            y[i0 + 1] = sub(s, y[i0 + 1]);
        }
        is = 2 * id - 2;
        id = 4 * id;
    }
    for (int32_t i = 0, j = 0; i < n - 1; ++i) {
        // Swaps each pair once; a second swap would undo it.
        if (j > i) {
            const T tx = x[i], ty = y[i];
            x[i] = x[j];
            y[i] = y[j];
            x[j] = tx;
            y[j] = ty;
        }
        // Adds one to j from the top bit down: for n = 8, j runs 0, 4, 2, 6. Stopping at n - 2
        // matters, since j = n - 1 would bring k to 0 and never leave the loop.
        int32_t k = n / 2;
        while (k <= j) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
}

}  // namespace callib::fft
