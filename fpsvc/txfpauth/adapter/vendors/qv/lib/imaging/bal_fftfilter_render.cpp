// Picture of a half spectrum, zero frequency in the centre, for inspection.
#include "bal_fftfilter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" void bal_render_fft(uint8_t* out, const int32_t* re, const int32_t* im, uint32_t n) {
    if (!out || !re || !im || n < 2 || (n & 1)) return;
    const int64_t h = n / 2;
    const std::size_t width = h + 1;
    for (int64_t v = -h; v < h; ++v) {
        for (int64_t u = -h; u < h; ++u) {
            // Columns left of the centre come from the conjugate partner, of the same magnitude.
            const int64_t row = u >= 0 ? (v + n) % n : (n - v) % n;
            const std::size_t i = static_cast<std::size_t>(row) * width + static_cast<std::size_t>(std::llabs(u));
            const int64_t m = (std::llabs(int64_t{re[i]}) + std::llabs(int64_t{im[i]})) >> 8;
            out[static_cast<std::size_t>(v + h) * n + static_cast<std::size_t>(u + h)] =
                static_cast<uint8_t>(std::min<int64_t>(m, 255));
        }
    }
}
