// Charger-noise band filter: an 11 x 11 kernel over the frame with its
// border repeated, stretched to the full grey range.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "enhance.h"
#include "filter_kernels.h"
#include "fx_alloc.h"

// Filters the frame in place: the padded copy is complete before any result is written back, so
// filtered pixels never feed the kernel. If either buffer can't be allocated, the frame stays as
// it was.
extern "C" void tx_charge_enhance(unsigned char* I, int rows, int cols) {
    if (!I || rows < 1 || cols < 1) return;
    constexpr int h = 5;
    const int64_t pw = int64_t{cols} + 2 * h, ph = int64_t{rows} + 2 * h;
    const int64_t n = int64_t{rows} * cols;
    int32_t* work = static_cast<int32_t*>(fx_malloc(static_cast<size_t>(pw * ph) * sizeof(int32_t)));
    int32_t* F = static_cast<int32_t*>(fx_malloc(static_cast<size_t>(n) * sizeof(int32_t)));
    if (work && F) {
        for (int64_t y = 0; y < ph; ++y) {
            // Clamping repeats the edge: with 100 rows, padded rows 0..5 read row 0 and 104..109
            // read row 99.
            const int64_t sy = std::clamp<int64_t>(y - h, 0, rows - 1);
            for (int64_t x = 0; x < pw; ++x) work[y * pw + x] = I[sy * cols + std::clamp<int64_t>(x - h, 0, cols - 1)];
        }
        int32_t mn = std::numeric_limits<int32_t>::max(), mx = std::numeric_limits<int32_t>::min();
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < cols; ++c) {
                int32_t s = 0;
                for (int i = 0; i < 11; ++i) {
                    // The border is as wide as the kernel's reach, so a window starting at padded
                    // (r, c) is centred on frame pixel (r, c).
                    const int32_t* row = work + (r + i) * pw + c;
                    for (int j = 0; j < 11; ++j) s += callib::kernels::charge[i][j] * row[j];
                }
                s >>= 2;
                F[r * cols + c] = s;
                mn = std::min(mn, s);
                mx = std::max(mx, s);
            }
        for (int64_t i = 0; i < n; ++i)
            I[i] = mx == mn ? 0 : static_cast<unsigned char>((int64_t{F[i]} - mn) * 255 / (int64_t{mx} - mn));
    }
    fx_free(work);
    fx_free(F);
}
