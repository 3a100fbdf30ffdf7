// Fixed-point FFT for the frame pipeline's spectral measurements.
#include "fft.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "fft_core.h"

// cos and -sin of 2 pi k / 128 in Q7, pair k at 2k and 2k + 1.
extern "C" const s32 w_32[256] = {
    128,  0,    128,  -6,   127,  -13,  127,  -19,  126,  -25,  124,  -31,  122,  -37,  121,  -43,  118,  -49,  116,
    -55,  113,  -60,  110,  -66,  106,  -71,  103,  -76,  99,   -81,  95,   -86,  91,   -91,  86,   -95,  81,   -99,
    76,   -103, 71,   -106, 66,   -110, 60,   -113, 55,   -116, 49,   -118, 43,   -121, 37,   -122, 31,   -124, 25,
    -126, 19,   -127, 13,   -127, 6,    -128, 0,    -128, -6,   -128, -13,  -127, -19,  -127, -25,  -126, -31,  -124,
    -37,  -122, -43,  -121, -49,  -118, -55,  -116, -60,  -113, -66,  -110, -71,  -106, -76,  -103, -81,  -99,  -86,
    -95,  -91,  -91,  -95,  -86,  -99,  -81,  -103, -76,  -106, -71,  -110, -66,  -113, -60,  -116, -55,  -118, -49,
    -121, -43,  -122, -37,  -124, -31,  -126, -25,  -127, -19,  -127, -13,  -128, -6,   -128, 0,    -128, 6,    -127,
    13,   -127, 19,   -126, 25,   -124, 31,   -122, 37,   -121, 43,   -118, 49,   -116, 55,   -113, 60,   -110, 66,
    -106, 71,   -103, 76,   -99,  81,   -95,  86,   -91,  91,   -86,  95,   -81,  99,   -76,  103,  -71,  106,  -66,
    110,  -60,  113,  -55,  116,  -49,  118,  -43,  121,  -37,  122,  -31,  124,  -25,  126,  -19,  127,  -13,  127,
    -6,   128,  0,    128,  6,    128,  13,   127,  19,   127,  25,   126,  31,   124,  37,   122,  43,   121,  49,
    118,  55,   116,  60,   113,  66,   110,  71,   106,  76,   103,  81,   99,   86,   95,   91,   91,   95,   86,
    99,   81,   103,  76,   106,  71,   110,  66,   113,  60,   116,  55,   118,  49,   121,  43,   122,  37,   124,
    31,   126,  25,   127,  19,   127,  13,   128,  6,
};

namespace {

using callib::fft::length_log2;
using callib::fft::transform;

// Clamps a 64-bit work value into the 32-bit range, so an oversized sum ends at the nearest limit
// instead of wrapping to the opposite sign.
int32_t saturate(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// One 2-D pass over rows, then columns, through 64-bit work lines: column
// sums of a full 8-bit block leave the 32-bit range at the larger sizes.
void transform_2d(int32_t* re, int32_t* im, int32_t n, int m, bool inverse) {
    // The stack lines hold 128 values, so n must not exceed 128.
    int64_t wx[128], wy[128];
    // Both directions drop 5 bits per pass; the inverse drops m more, which divides by n. With m =
    // 6 the inverse shifts by 11 per pass, so its two passes divide by 64 x 64 on top of the 10
    // common bits.
    const int shift = inverse ? m + 5 : 5;
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t line = 0; line < n; ++line) {
            const int32_t base = pass == 0 ? line * n : line;
            const int32_t step = pass == 0 ? 1 : n;
            for (int32_t i = 0; i < n; ++i) {
                wx[i] = re[base + i * step];
                wy[i] = im[base + i * step];
            }
            transform(wx, wy, n, m, inverse);
            for (int32_t i = 0; i < n; ++i) {
                // Scaling before the clamp keeps a sum beyond 32 bits whose scaled value fits. The
                // shift rounds toward minus infinity, so -1 stays -1.
                re[base + i * step] = saturate(wx[i] >> shift);
                im[base + i * step] = saturate(wy[i] >> shift);
            }
        }
    }
}

}  // namespace

// Works in place and scales without the clamp of the 2-D path. A refused length or a null pointer
// returns with both arrays unchanged and no error signal.
extern "C" void fftn(s32* x, s32* y, s32 n) {
    const int m = length_log2(n);
    if (m < 0 || !x || !y) return;
    transform(x, y, n, m, false);
    for (s32 i = 0; i < n; ++i) {
        x[i] >>= 5;
        y[i] >>= 5;
    }
}

extern "C" void ifftn(s32* x, s32* y, s32 n) {
    const int m = length_log2(n);
    if (m < 0 || !x || !y) return;
    transform(x, y, n, m, true);
    for (s32 i = 0; i < n; ++i) {
        x[i] >>= m + 5;
        y[i] >>= m + 5;
    }
}

extern "C" void fftn2D(int32_t* sData, int32_t* yrr, int32_t* yii, int32_t n) {
    const int m = length_log2(n);
    if (m < 0 || !sData || !yrr || !yii) return;
    std::copy(sData, sData + n * n, yrr);
    // The input is real, so the imaginary plane must start at zero; yii may still hold an earlier
    // result.
    std::fill(yii, yii + n * n, 0);
    transform_2d(yrr, yii, n, m, false);
}

extern "C" void ifftn2D(int32_t* sData, int32_t* yrr, int32_t* yii, int32_t n) {
    const int m = length_log2(n);
    if (m < 0 || !sData || !yrr || !yii) return;
    // The inverse runs inside yrr and yii, so the spectrum is gone afterwards. The real part goes
    // to sData and the imaginary part stays in yii.
    transform_2d(yrr, yii, n, m, true);
    std::copy(yrr, yrr + n * n, sData);
}
