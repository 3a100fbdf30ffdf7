// Line removal and the band filters of the fine tune's measurement frames.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "channel.h"
#include "enhance.h"
#include "filter_kernels.h"
#include "fx_alloc.h"

namespace {

using callib::MeanRule;
namespace K = callib::kernels;

// Two 16-bit work images of one call, freed on every path.
struct WorkPair {
    // Either pointer may be null after construction, so callers check ok() before use. The struct
    // owns both images and must not be copied, or they would be freed twice.
    int16_t* a = nullptr;
    int16_t* b = nullptr;
    explicit WorkPair(int64_t n) {
        a = static_cast<int16_t*>(fx_malloc(static_cast<size_t>(n) * sizeof(int16_t)));
        b = static_cast<int16_t*>(fx_malloc(static_cast<size_t>(n) * sizeof(int16_t)));
    }
    ~WorkPair() {
        fx_free(a);
        fx_free(b);
    }
    bool ok() const { return a && b; }
};

void subtract(int16_t* a, const int16_t* b, int64_t n) {
    for (int64_t i = 0; i < n; ++i) a[i] = static_cast<int16_t>(a[i] - b[i]);
}

// The range includes end. Bad arguments leave *mn and *mx unchanged, which is why callers in this
// file set them beforehand.
void minmax(const int16_t* I, int start, int end, int16_t* mn, int16_t* mx) {
    if (!I || !mn || !mx || end < start) return;
    int16_t lo = I[start], hi = I[start];
    for (int i = start + 1; i <= end; ++i) {
        lo = std::min(lo, I[i]);
        hi = std::max(hi, I[i]);
    }
    *mn = lo;
    *mx = hi;
}

// The whole image as one min/max range; false when it has no pixel.
bool image_minmax(const int16_t* I, int64_t n, int16_t* mn, int16_t* mx) {
    // minmax takes int indices, so the last index n - 1 must fit one.
    if (n < 1 || n - 1 > INT32_MAX) return false;
    minmax(I, 0, static_cast<int>(n - 1), mn, mx);
    return true;
}

}  // namespace

extern "C" void tx_channel_lmmse(short* mse_img, unsigned char* I, int rows, int cols) {
    callib::channel(mse_img, I, rows, cols, K::lmmse, MeanRule::Byte, 3);
}

extern "C" void tx_channel_lmmse_bal(short* mse_img, unsigned char* I, int rows, int cols) {
    callib::channel(mse_img, I, rows, cols, K::lmmse_bal, MeanRule::Byte, 3);
}

extern "C" void tx_channel_sic(short* sic_img, short* mse_img, int rows, int cols) {
    callib::channel(sic_img, mse_img, rows, cols, K::sic, MeanRule::FloorNegative, 10);
}

extern "C" void tx_channel_sic_bal(short* sic_img, short* mse_img, int rows, int cols) {
    callib::channel(sic_img, mse_img, rows, cols, K::sic_bal, MeanRule::FloorNegative, 10);
}

extern "C" void tx_matrix_minmax(short* I, int start, int end, short* min_v, short* max_v) {
    minmax(I, start, end, min_v, max_v);
}

extern "C" void tx_matrix_minmax_bal(short* I, int start, int end, short* min_v, short* max_v) {
    minmax(I, start, end, min_v, max_v);
}

// The + 1 in the range keeps the divisor at 1 for a flat image, which then becomes all 0. It also
// keeps the maximum below 255: with min 0 and max 99, the value 99 maps to 99 * 255 / 100 = 252.
extern "C" void tx_normalize_minmax(unsigned char* O, short* I, short min_v, short max_v, int rows, int cols) {
    const int32_t range = int32_t{max_v} - min_v + 1;
    if (!O || !I || rows < 1 || cols < 1 || range == 0) return;
    const int64_t n = int64_t{rows} * cols;
    for (int64_t i = 0; i < n; ++i) O[i] = static_cast<unsigned char>((int32_t{I[i]} - min_v) * 255 / range);
}

// Divides by the plain difference, so the maximum reaches exactly 255. A flat image has no range
// to divide by and leaves O untouched, unlike tx_normalize_minmax, which writes zeros.
extern "C" void tx_normalize_minmax_bal(unsigned char* O, short* I, short min_v, short max_v, int rows, int cols) {
    if (!O || !I || max_v == min_v || rows < 1 || cols < 1) return;
    const int32_t range = int32_t{max_v} - min_v;
    const int64_t n = int64_t{rows} * cols;
    for (int64_t i = 0; i < n; ++i) O[i] = static_cast<unsigned char>((int32_t{I[i]} - min_v) * 255 / range);
}

extern "C" void tx_image_preprocess_bal(unsigned char* Oimg, unsigned char* Iimg, int rows, int cols) {
    if (!Oimg || !Iimg || rows < 1 || cols < 1) return;
    const int64_t n = int64_t{rows} * cols;
    WorkPair w(n);
    // On allocation failure Oimg keeps its old content, and the caller gets no signal.
    if (!w.ok()) return;
    tx_channel_lmmse_bal(w.a, Iimg, rows, cols);
    // The second pass filters what the first one left in w.a, so w.b must be recomputed before
    // each subtraction.
    for (int pass = 0; pass < 2; ++pass) {
        tx_channel_sic_bal(w.b, w.a, rows, cols);
        subtract(w.a, w.b, n);
    }
    int16_t mn = 0, mx = 0;
    if (!image_minmax(w.a, n, &mn, &mx)) return;
    tx_normalize_minmax_bal(Oimg, w.a, mn, mx, rows, cols);
}

// Same chain as tx_image_preprocess_bal but with one subtraction pass and the other kernels. A
// flat result is written as zeros here.
extern "C" void tx_image_preprocess(unsigned char* Oimg, unsigned char* Iimg, int rows, int cols) {
    if (!Oimg || !Iimg || rows < 1 || cols < 1) return;
    const int64_t n = int64_t{rows} * cols;
    WorkPair w(n);
    if (!w.ok()) return;
    tx_channel_lmmse(w.a, Iimg, rows, cols);
    tx_channel_sic(w.b, w.a, rows, cols);
    subtract(w.a, w.b, n);
    int16_t mn = 0, mx = 0;
    if (!image_minmax(w.a, n, &mn, &mx)) return;
    tx_normalize_minmax(Oimg, w.a, mn, mx, rows, cols);
}

extern "C" void tx_image_curve(unsigned char* Oimg, unsigned char* Iimg, int rows, int cols) {
    if (!Oimg || !Iimg || rows < 1 || cols < 1) return;
    const int64_t n = int64_t{rows} * cols;
    int16_t* a = static_cast<int16_t*>(fx_malloc(static_cast<size_t>(n) * sizeof(int16_t)));
    if (!a) return;
    callib::channel(a, Iimg, rows, cols, K::curve, MeanRule::Byte, 3);
    int16_t mn = 0, mx = 0;
    // A flat filter result leaves Oimg unchanged, because tx_normalize_minmax_bal returns early on
    // equal limits.
    if (image_minmax(a, n, &mn, &mx)) tx_normalize_minmax_bal(Oimg, a, mn, mx, rows, cols);
    fx_free(a);
}

// Works in place, column by column: each pixel becomes its difference from the local column mean,
// centred on 127. A flat column turns to 127 throughout, and a pixel of 200 over a mean of 150
// becomes 177.
extern "C" void tx_remove_line_new(unsigned char* img, unsigned char rows, unsigned char cols) {
    if (!img || rows == 0 || cols == 0) return;
    const int R = rows, C = cols;
    // Running column sums of the entry image: window rows r - 31 .. r + 32.
    int32_t prefix[256];
    int32_t means[256];
    for (int c = 0; c < C; ++c) {
        prefix[0] = 0;
        // prefix has one entry more than there are rows. With at most 255 rows the last index is
        // 255, so 256 entries suffice. The sums are complete before the column is overwritten.
        for (int r = 0; r < R; ++r) prefix[r + 1] = prefix[r] + img[r * C + c];
        for (int r = 0; r < R; ++r) {
            // The window shrinks at the borders and the divisor follows it. With 100 rows, row 50
            // averages rows 19..82 (64 rows), row 0 averages 0..32 (33 rows) and row 99 averages
            // 68..99 (32 rows).
            const int lo = std::max(r - 31, 0);
            const int hi = r + 32 < R ? r + 32 : R - 1;
            means[r] = (prefix[hi + 1] - prefix[lo]) / (hi - lo + 1);
        }
        for (int r = 0; r < R; ++r)
            img[r * C + c] = static_cast<unsigned char>(std::clamp(img[r * C + c] - means[r] + 127, 0, 255));
    }
}

extern "C" void tx_local_normalize(unsigned char* O, unsigned char* I, int rows, int cols, int w) {
    if (!O || !I || rows < 1 || cols < 1) return;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            int64_t m = 0;
            if (w > 0) {
                // The window runs from -w to w - 1, so it is 2w wide. For w = 6 a full window
                // holds 12 x 12 = 144 pixels, and only then is s / 144 their true mean.
                const int64_t r0 = std::max<int64_t>(0, int64_t{r} - w),
                              r1 = std::min<int64_t>(rows - 1, int64_t{r} + w - 1);
                const int64_t c0 = std::max<int64_t>(0, int64_t{c} - w),
                              c1 = std::min<int64_t>(cols - 1, int64_t{c} + w - 1);
                int64_t s = 0;
                for (int64_t y = r0; y <= r1; ++y)
                    for (int64_t x = c0; x <= c1; ++x) s += I[y * cols + x];
                m = s / 144;  // fixed divisor, whatever the window holds
            }
            // A pixel at or above m saturates at 255, and each level below it costs 10: 10 below
            // gives 155, 26 below gives -5 and clamps to 0. With w <= 0, m stays 0 and the whole
            // output is 255.
            const int64_t v = 10 * (I[int64_t{r} * cols + c] - m) + 255;
            O[int64_t{r} * cols + c] = static_cast<unsigned char>(std::clamp<int64_t>(v, 0, 255));
        }
}

// Mean of the samples taken every d pixels within r of each pixel, leaving out those outside the
// image. A negative r writes zeros. dst must not overlap src, whose pixels are read again for
// later outputs.
extern "C" void tx_image_mean(unsigned char* dst, unsigned char* src, int w, int h, int r, int d) {
    if (!dst || !src || w < 1 || h < 1) return;
    if (r >= 0 && d < 1) return;  // the window would never advance
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char out = 0;
            if (r >= 0) {
                int64_t s = 0, n = 0;
                for (int64_t yy = int64_t{y} - r; yy <= int64_t{y} + r; yy += d) {
                    if (yy < 0) {  // jump to the first row inside
                        // Keeps the sampling phase while skipping the outside rows. For yy = -5
                        // and d = 2, skip is 3 and yy becomes -1; the loop's own step then lands
                        // on 1, just as stepping through -3 and -1 would.
                        const int64_t skip = (-yy + d - 1) / d;
                        yy += (skip - 1) * d;
                        continue;
                    }
                    if (yy >= h) break;
                    for (int64_t xx = int64_t{x} - r; xx <= int64_t{x} + r; xx += d) {
                        if (xx < 0) {
                            const int64_t skip = (-xx + d - 1) / d;
                            xx += (skip - 1) * d;
                            continue;
                        }
                        if (xx >= w) break;
                        s += src[yy * w + xx];
                        ++n;
                    }
                }
                // A coarse step can miss the image entirely: with w = 1, r = 1 and d = 2 the
                // columns tried are -1 and 1, so n is 0 and the output is 0.
                out = n ? static_cast<unsigned char>(s / n) : 0;
            }
            dst[int64_t{y} * w + x] = out;
        }
}
