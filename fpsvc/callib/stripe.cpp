// Vertical stripe removal: the column-mean profile's column-to-column part
// is found by iteration and subtracted from every row.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bal_remove_noise.h"
#include "fx_alloc.h"
#include "txlog.h"

namespace {

// Far above what real column profiles need; bounds a profile that never settles.
constexpr int kMaxPasses = 10000;
constexpr int64_t kSettled = 5;

}  // namespace

extern "C" void bal_image_diff(short* O, short* I, unsigned char rows, unsigned char cols) {
    (void)rows;
    const int n = cols;
    if (!O || !I || n == 0) return;
    if (n == 1) {  // no neighbour to difference against
        O[0] = 0;
        return;
    }
    for (int k = 1; k <= n - 2; ++k) O[k] = static_cast<short>(I[k - 1] - 2 * I[k] + I[k + 1]);
    O[0] = static_cast<short>(I[1] - I[0]);
    O[n - 1] = static_cast<short>(I[n - 2] - I[n - 1]);
}

// Refines O until its second difference T, less a tenth of O, roughly matches I. O holds the
// starting guess, B the previous pass and T is scratch.
extern "C" void bal_image_iter(short* O, short* B, short* T, short* I, unsigned char rows, unsigned char cols) {
    const int n = cols;
    if (!O || !B || !T || !I || n == 0) return;
    bal_image_diff(T, O, rows, cols);
    for (int pass = 1;; ++pass) {
        int64_t e = 0;
        for (int k = 0; k < n; ++k) {
            // T stays fixed during a pass, so column order does not matter. Truncation stops small
            // corrections: from O = 0 and T = 0, I = -8 gives -80 / 100 = 0, while I = -30 gives
            // step -3 and O becomes 3.
            const int32_t step = (10 * (int32_t{I[k]} - T[k]) + O[k]) / 100;
            O[k] = static_cast<short>(O[k] - step);
            const int64_t d = int64_t{O[k]} - B[k];
            e += d * d;
        }
        // Four columns moving by 1 give e = 4 and end the loop; five give 5 and it goes on.
        if (e < kSettled) return;
        if (pass >= kMaxPasses) {
            TXLOG(6, "bal_image_iter stopped after %d passes, e = %lld\n", pass, static_cast<long long>(e));
            return;
        }
        std::memcpy(B, O, sizeof(short) * n);
        bal_image_diff(T, O, rows, cols);
    }
}

extern "C" int bal_image_stride(unsigned char* O, unsigned char* I, unsigned char rows, unsigned char cols) {
    if (!O || !I || rows == 0 || cols == 0) return -1;
    const int R = rows, C = cols;
    short* M = static_cast<short*>(fx_calloc(C, sizeof(short)));
    short* D = static_cast<short*>(fx_calloc(C, sizeof(short)));
    short* X = static_cast<short*>(fx_calloc(C, sizeof(short)));
    short* P = static_cast<short*>(fx_calloc(C, sizeof(short)));
    int rc = 0;
    if (!M || !D || !X || !P) {
        // Without work arrays the caller still gets the unfiltered image, along with -1.
        std::memcpy(O, I, static_cast<size_t>(R) * C);
        rc = -1;
    } else {
        for (int c = 0; c < C; ++c) {
            // At most 255 rows of 255 add up to 65025, which fits 16 bits.
            uint16_t sum = 0;
            for (int r = 0; r < R; ++r) sum = static_cast<uint16_t>(sum + I[r * C + c]);
            M[c] = static_cast<short>(sum / R);
        }
        bal_image_diff(D, M, rows, cols);
        // The means now live on only as differences in D, so M becomes the scratch array T. X and
        // P start at zero from fx_calloc.
        std::memset(M, 0, sizeof(short) * C);
        bal_image_iter(X, P, M, D, rows, cols);
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c) {
                const int16_t v = static_cast<int16_t>(I[r * C + c] - X[c]);
                O[r * C + c] = static_cast<unsigned char>(std::clamp<int>(v, 0, 255));
            }
    }
    fx_free(M);
    fx_free(D);
    fx_free(X);
    fx_free(P);
    return rc;
}
