// Direct (slow) Fourier search for the strongest period of a short 8-bit
// signal, such as a line of pixels across the ridges. It takes n (hi - lo + 1)
// sine and cosine evaluations and keeps no table of its own beyond the
// quarter-wave sine.
//
// Angles, sums and powers are wide enough for any int32 length and
// frequency, so long or bright signals and high frequencies give the exact
// answer instead of a wrapped one.
#include <cstdint>

#include "bal_block_stats.h"

namespace bal {
namespace {

// Angles are radians x 65,536.
constexpr int64_t kTurn = 411774, kHalfTurn = 205887, kQuarterTurn = 102943;

// sin(i / 255 x pi / 2) in Q14.
constexpr int16_t kQuarterSine[256] = {
    0, 101, 202, 303, 404, 505, 605, 706, 807, 908, 1009, 1109,
    1210, 1311, 1411, 1512, 1612, 1713, 1813, 1913, 2013, 2114, 2214, 2314,
    2413, 2513, 2613, 2712, 2812, 2911, 3011, 3110, 3209, 3308, 3406, 3505,
    3604, 3702, 3800, 3898, 3996, 4094, 4192, 4289, 4387, 4484, 4581, 4677,
    4774, 4871, 4967, 5063, 5159, 5255, 5350, 5445, 5540, 5635, 5730, 5824,
    5919, 6013, 6106, 6200, 6293, 6386, 6479, 6572, 6664, 6756, 6848, 6939,
    7031, 7122, 7212, 7303, 7393, 7483, 7573, 7662, 7751, 7840, 7928, 8017,
    8104, 8192, 8279, 8366, 8453, 8539, 8625, 8711, 8796, 8881, 8966, 9050,
    9134, 9218, 9301, 9384, 9466, 9548, 9630, 9712, 9793, 9874, 9954, 10034,
    10113, 10193, 10272, 10350, 10428, 10506, 10583, 10660, 10736, 10812, 10888, 10963,
    11038, 11112, 11186, 11260, 11333, 11405, 11478, 11550, 11621, 11692, 11762, 11832,
    11902, 11971, 12040, 12108, 12176, 12243, 12310, 12376, 12442, 12508, 12572, 12637,
    12701, 12764, 12827, 12890, 12952, 13014, 13075, 13135, 13195, 13255, 13314, 13373,
    13431, 13488, 13545, 13602, 13658, 13713, 13768, 13823, 13877, 13930, 13983, 14035,
    14087, 14138, 14189, 14239, 14289, 14338, 14386, 14435, 14482, 14529, 14575, 14621,
    14666, 14711, 14755, 14799, 14842, 14884, 14926, 14968, 15008, 15048, 15088, 15127,
    15166, 15204, 15241, 15278, 15314, 15349, 15384, 15419, 15453, 15486, 15519, 15551,
    15582, 15613, 15643, 15673, 15702, 15731, 15759, 15786, 15813, 15839, 15864, 15889,
    15913, 15937, 15960, 15983, 16005, 16026, 16047, 16067, 16086, 16105, 16123, 16141,
    16158, 16174, 16190, 16205, 16220, 16234, 16247, 16260, 16272, 16283, 16294, 16304,
    16314, 16323, 16331, 16339, 16346, 16353, 16359, 16364, 16369, 16373, 16376, 16379,
    16381, 16383, 16384, 16384,
};

int32_t sine_q14(int64_t angle) {
    int64_t a = angle % kTurn;
    if (a < 0) a += kTurn;
    int32_t sign = 1;
    if (a >= kHalfTurn) sign = -1, a -= kHalfTurn;
    if (a > kQuarterTurn) a = kHalfTurn - a;
    int64_t idx = (a * 255 + 128) / kQuarterTurn;
    if (idx > 255) idx = 255;
    return sign * kQuarterSine[idx];
}

int32_t cosine_q14(int64_t angle) { return sine_q14(kQuarterTurn - angle); }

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
