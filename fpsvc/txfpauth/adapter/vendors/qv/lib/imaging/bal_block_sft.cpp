// Direct (slow) Fourier search for the strongest period of a short 8-bit
// signal, such as a line of pixels across the ridges. It takes n (hi - lo + 1)
// sine and cosine evaluations of the library's Q14 sine.
//
// Angles, sums and powers are wide enough for any int32 length and
// frequency, so long or bright signals and high frequencies give the exact
// answer instead of a wrapped one.
#include <cstdint>

#include "bal_block_stats.h"
#include "qv_math.h"

namespace bal {
namespace {

// Angles are radians x 65,536.
constexpr int64_t kTurn = 411774;

// The library's Q14 sine is periodic in the turn, so a wide angle reduced
// to one turn (sign kept) gives the value the unreduced angle would.
int32_t sine_q14(int64_t angle) { return qv_sin_14(int32_t(angle % kTurn)); }
int32_t cosine_q14(int64_t angle) { return qv_cos_14(int32_t(angle % kTurn)); }

uint16_t strongest_period(const uint8_t* p, int32_t lo, int32_t hi, int32_t n) {
    if (lo > hi) return 0;
    __int128 best = 0;
    int64_t best_k = 0;
    bool found = false;
    for (int64_t k = lo; k <= hi; ++k) {
        __int128 power = 0;
        if (n > 0) {
            int64_t re = 0, im = 0;
            const int64_t step = -kTurn * k;
            for (int32_t i = 0; i < n; ++i) {
                const int64_t a = int64_t((__int128(i) * step) / n);
                re += int64_t(p[i]) * cosine_q14(a);
                im += int64_t(p[i]) * sine_q14(a);
            }
            const __int128 r8 = re >> 8, i8 = im >> 8;
            power = i8 * i8 + r8 * r8;
        }
        if (power > best) best = power, best_k = k, found = true;
    }
    if (!found || best_k == 0) return 0;
    return uint16_t((int64_t(n) << 8) / best_k);
}

}  // namespace
}  // namespace bal

extern "C" uint16_t bal_SFT_8(const uint8_t* signal, int32_t lo, int32_t hi, int32_t n) {
    return bal::strongest_period(signal, lo, hi, n);
}
