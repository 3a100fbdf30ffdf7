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

// floor(16384 sin(i / 255 x pi / 2)): the library's Q14 quarter-wave sine, so
// results agree bit for bit with its other users of that sine.
constexpr int16_t kQuarterSine[256] = {
    0, 100, 201, 302, 403, 504, 605, 706, 807, 907, 1008, 1109,
    1209, 1310, 1411, 1511, 1612, 1712, 1812, 1913, 2013, 2113, 2213, 2313,
    2413, 2513, 2612, 2712, 2811, 2911, 3010, 3109, 3208, 3307, 3406, 3505,
    3603, 3701, 3800, 3898, 3996, 4094, 4191, 4289, 4386, 4483, 4580, 4677,
    4774, 4870, 4966, 5062, 5158, 5254, 5350, 5445, 5540, 5635, 5729, 5824,
    5918, 6012, 6106, 6199, 6293, 6386, 6479, 6571, 6663, 6756, 6847, 6939,
    7030, 7121, 7212, 7302, 7393, 7483, 7572, 7662, 7751, 7839, 7928, 8016,
    8104, 8192, 8279, 8366, 8452, 8539, 8625, 8710, 8796, 8881, 8965, 9049,
    9133, 9217, 9300, 9383, 9466, 9548, 9630, 9711, 9792, 9873, 9953, 10033,
    10113, 10192, 10271, 10349, 10427, 10505, 10582, 10659, 10736, 10812, 10887, 10963,
    11037, 11112, 11186, 11259, 11332, 11405, 11477, 11549, 11620, 11691, 11762, 11832,
    11901, 11971, 12039, 12107, 12175, 12242, 12309, 12376, 12442, 12507, 12572, 12636,
    12700, 12764, 12827, 12890, 12952, 13013, 13074, 13135, 13195, 13254, 13314, 13372,
    13430, 13488, 13545, 13601, 13657, 13713, 13768, 13822, 13876, 13929, 13982, 14035,
    14086, 14138, 14188, 14239, 14288, 14337, 14386, 14434, 14481, 14528, 14575, 14621,
    14666, 14711, 14755, 14798, 14841, 14884, 14926, 14967, 15008, 15048, 15088, 15127,
    15165, 15203, 15240, 15277, 15313, 15349, 15384, 15418, 15452, 15485, 15518, 15550,
    15582, 15613, 15643, 15673, 15702, 15730, 15758, 15785, 15812, 15838, 15864, 15889,
    15913, 15937, 15960, 15982, 16004, 16025, 16046, 16066, 16086, 16105, 16123, 16140,
    16157, 16174, 16190, 16205, 16219, 16233, 16247, 16259, 16271, 16283, 16294, 16304,
    16314, 16323, 16331, 16339, 16346, 16352, 16358, 16364, 16368, 16372, 16376, 16379,
    16381, 16382, 16383, 16384,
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
