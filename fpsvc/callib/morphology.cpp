// Morphological contrast correction of the 118 x 110 frame: the frame plus
// its white top-hat minus its black top-hat, with an 11 x 11 square.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "FingerDetect.h"
#include "fx_alloc.h"

namespace {

constexpr int kW = 118, kH = 110;
constexpr int kRadius = 5;
constexpr int kPW = kW + 2 * kRadius, kPH = kH + 2 * kRadius;  // 128 x 120 work images

// Folds v into the (2n+1) x (2n+1) square around (h, w), so img collects a running maximum or
// minimum. Nothing is clipped: the caller keeps h and w at least n inside an image kW + 2n wide. A
// null image or negative n does nothing.
template <bool Raise>
void window(unsigned char* img, unsigned char v, int h, int w, int n) {
    if (!img || n < 0) return;
    const int stride = kW + 2 * n;
    for (int r = h - n; r <= h + n; ++r)
        for (int c = w - n; c <= w + n; ++c) {
            unsigned char& p = img[r * stride + c];
            p = Raise ? std::max(p, v) : std::min(p, v);
        }
}

}  // namespace

extern "C" void b_imgMaxWindows(unsigned char* src, unsigned char v, int h, int w, int n) {
    window<true>(src, v, h, w, n);
}

extern "C" void b_imgMinWindows(unsigned char* src, unsigned char v, int h, int w, int n) {
    window<false>(src, v, h, w, n);
}

namespace {

// Nonzero k opens, zero closes. Returns false with dst untouched when a work image cannot be
// allocated.
bool morph(unsigned char* dst, const unsigned char* src, int k) {
    unsigned char* A = static_cast<unsigned char*>(fx_malloc(kPW * kPH));
    unsigned char* B = static_cast<unsigned char*>(fx_malloc(kPW * kPH));
    if (A && B) {
        // 0 cannot win a maximum and 255 cannot win a minimum, so the first real pixel replaces
        // either start value.
        std::memset(A, 0, kPW * kPH);
        std::memset(B, 255, kPW * kPH);
        // Opening: erode into B, dilate B's interior into A. Closing: the reverse.
        unsigned char* first = k ? B : A;
        unsigned char* second = k ? A : B;
        auto apply_first = k ? b_imgMinWindows : b_imgMaxWindows;
        auto apply_second = k ? b_imgMaxWindows : b_imgMinWindows;
        // Pixels push their value outwards, and the border of 5 absorbs what falls off the frame,
        // so edge pixels need no special case.
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c) apply_first(first, src[r * kW + c], r + kRadius, c + kRadius, kRadius);
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c)
                apply_second(second, first[(r + kRadius) * kPW + c + kRadius], r + kRadius, c + kRadius, kRadius);
        // src was fully read in the first pass, so dst may be the same buffer.
        for (int r = 0; r < kH; ++r) std::memcpy(dst + r * kW, second + (r + kRadius) * kPW + kRadius, kW);
    }
    const bool ok = A && B;
    fx_free(A);
    fx_free(B);
    return ok;
}

}  // namespace

extern "C" void b_imgMorph(unsigned char* dst, unsigned char* src, int k) {
    if (dst && src) (void)morph(dst, src, k);
}

extern "C" void b_imageCorrect(unsigned char* src) {
    if (!src) return;
    unsigned char* opening = static_cast<unsigned char*>(fx_malloc(kW * kH));
    unsigned char* closing = static_cast<unsigned char*>(fx_malloc(kW * kH));
    // Both results must be taken from the unmodified frame before the loop overwrites it; a failed
    // step leaves src as it was.
    if (opening && closing && morph(opening, src, 1) && morph(closing, src, 0)) {
        for (int i = 0; i < kW * kH; ++i) {
            // src + (src - opening) - (closing - src), collected. With 100, 90 and 130 this is 300
            // - 220 = 80; with 200, 100 and 200 it is 300, hence the clamp.
            const int v = 3 * src[i] - opening[i] - closing[i];
            src[i] = static_cast<unsigned char>(std::clamp(v, 0, 255));
        }
    }
    fx_free(opening);
    fx_free(closing);
}
