// Periodic-interference repair and the glass-cover chain: binomial blurs,
// detail reconstruction and a block contrast map.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bal_periodic_interferce.h"
#include "bal_remove_noise.h"
#include "fx_alloc.h"

namespace {

// Scratch buffers of one call, freed on every path.
template <int N>
struct Scratch {
    // The slots start out null, so ok() can tell a failed or never attempted allocation from a
    // good one.
    void* p[N] = {};
    ~Scratch() {
        for (void* q : p) fx_free(q);
    }
    bool ok() const {
        for (void* q : p)
            if (!q) return false;
        return true;
    }
};

void copy_frame(unsigned char* O, const unsigned char* I, int n) { std::memcpy(O, I, n); }

// The kernel weights total 16, so the shift normalises the sum: at most 16 * 255 = 4080, which
// gives 255, and no clamp is needed. The unnamed second argument only selects the overload.
uint8_t finish(int32_t sum, uint8_t) { return static_cast<uint8_t>(sum >> 4); }
// Dividing truncates towards zero, where a shift would round down: -20 gives -1, not -2. The sum
// is narrowed to 16 bits first, so it is sure to fit only while the inputs lie in -2048..2047; the
// detail from boost_detail lies in -255..255.
int16_t finish(int32_t sum, int16_t) { return static_cast<int16_t>(static_cast<int16_t>(sum) / 16); }

// 3 x 3 binomial blur with the border pixels repeated outside the image.
template <class T>
bool blur(T* O, const T* I, int rows, int cols) {
    const int pw = cols + 2, ph = rows + 2;
    // The blur reads only this padded copy once it is filled, so O may be the same buffer as I. A
    // failed allocation returns before O is touched.
    T* pad = static_cast<T*>(fx_malloc(sizeof(T) * pw * ph));
    if (!pad) return false;
    for (int r = 0; r < rows; ++r) std::memcpy(pad + (r + 1) * pw + 1, I + r * cols, sizeof(T) * cols);
    std::memcpy(pad + 1, I, sizeof(T) * cols);
    std::memcpy(pad + (ph - 1) * pw + 1, I + (rows - 1) * cols, sizeof(T) * cols);
    // The side columns come after the top and bottom rows, and the loop covers those rows too, so
    // each corner of the border gets the nearest image corner.
    for (int r = 0; r < ph; ++r) {
        pad[r * pw] = pad[r * pw + 1];
        pad[r * pw + pw - 1] = pad[r * pw + pw - 2];
    }
    for (int r = 0; r < rows; ++r) {
        // a, b and c start one row up and one column left of the output pixel in image terms, so
        // the centre of the window is b[x + 1].
        const T* a = pad + r * pw;
        const T* b = a + pw;
        const T* c = b + pw;
        for (int x = 0; x < cols; ++x) {
            const int32_t s =
                a[x] + 2 * a[x + 1] + a[x + 2] + 2 * (b[x] + 2 * b[x + 1] + b[x + 2]) + c[x] + 2 * c[x + 1] + c[x + 2];
            O[r * cols + x] = finish(s, T{});
        }
    }
    fx_free(pad);
    return true;
}

// O = clamp(S + gain * blur(I - S)), S = blur(I): the base with its smoothed detail boosted.
bool boost_detail(unsigned char* O, const unsigned char* I, int rows, int cols, int gain) {
    const int n = rows * cols;
    Scratch<3> s;
    s.p[0] = fx_malloc(n);
    s.p[1] = fx_malloc(sizeof(int16_t) * n);
    s.p[2] = fx_malloc(sizeof(int16_t) * n);
    // Failure here or in either blur leaves O unwritten, so callers can fall back to a plain copy.
    if (!s.ok()) return false;
    auto* S = static_cast<unsigned char*>(s.p[0]);
    auto* D = static_cast<int16_t*>(s.p[1]);
    auto* D2 = static_cast<int16_t*>(s.p[2]);
    if (!blur(S, I, rows, cols)) return false;
    for (int i = 0; i < n; ++i) D[i] = static_cast<int16_t>(I[i] - S[i]);
    if (!blur(D2, D, rows, cols)) return false;
    for (int i = 0; i < n; ++i) {
        // With S = 100, smoothed detail 10 and gain 2 the result is 120. Even gain 6 stays within
        // 16 bits (255 + 6 * 255 = 1785), so the narrowing loses nothing before the clamp.
        const int16_t v = static_cast<int16_t>(S[i] + gain * D2[i]);
        O[i] = static_cast<unsigned char>(std::clamp<int>(v, 0, 255));
    }
    return true;
}

void linear_offset(unsigned char* O, const unsigned char* I, int rows, int cols) {
    copy_frame(O, I, rows * cols);
    // A repair needs a row above and one below, so the first and last rows are never changed and
    // frames of fewer than three rows pass through.
    if (rows < 3) return;
    const int groups = (cols + 7) / 8;
    for (int r = 1; r <= rows - 2; ++r) {
        for (int g = 0; g < groups; ++g) {
            int32_t t = 0;
            const int c1 = std::min(cols, 8 * g + 8);
            for (int c = 8 * g; c < c1; ++c) t += I[r * cols + c];
            const int32_t a = t >> 3;  // a short last group is still divided by 8
            // Eight pixels of 30 sum to 240 and average 30, which is outside 50..200, so the whole
            // group is replaced. The test reads I, so earlier repairs don't affect it.
            if (a >= 50 && a <= 200) continue;
            for (int c = 8 * g; c < c1; ++c)
                O[r * cols + c] = static_cast<unsigned char>((O[(r - 1) * cols + c] + O[(r + 1) * cols + c]) >> 1);
        }
    }
}

// Only whole 16 x 16 blocks are written. Pixels to the right of or below them keep whatever O
// held, so the caller must prepare them.
void image_initial(unsigned char* O, const unsigned char* I, int rows, int cols) {
    for (int by = 0; by + 16 <= rows; by += 16)
        for (int bx = 0; bx + 16 <= cols; bx += 16) {
            int mn = 255, mx = 0, S = 0;
            for (int r = by; r < by + 16; ++r)
                for (int c = bx; c < bx + 16; ++c) {
                    const int p = I[r * cols + c];
                    mn = std::min(mn, p);
                    mx = std::max(mx, p);
                    S += p;
                }
            const int mean = S >> 8, half = mx >> 1;
            for (int r = by; r < by + 16; ++r)
                for (int c = bx; c < bx + 16; ++c) {
                    const int p = I[r * cols + c];
                    // In a flat block each pixel equals the mean, so d is 0 and neither division
                    // runs. A positive d implies mx > mean and a negative one mn < mean, so the
                    // divisors are never zero.
                    const int d = (p - mean) * half;
                    int v = 0;
                    // With minimum 50, mean 100 and maximum 200, half is 100. A pixel of 150 gives
                    // 5000 / 100 + 100 = 150, and one of 75 gives -2500 / -50 = 50.
                    if (d > 0) v = d / (mx - mean) + half;
                    else if (d < 0) v = d / (mn - mean);  // positive: half at the block minimum, 0 near the mean
                    // A zero result means the pixel is at the mean or its quotient was truncated
                    // away; it then keeps its input value.
                    const int o = v != 0 ? v : p;
                    O[r * cols + c] = static_cast<unsigned char>(std::min(o, 255));
                }
        }
}

bool valid(const void* O, const void* I, int rows, int cols) { return O && I && rows > 0 && cols > 0; }

}  // namespace

// The sides are unsigned char, here and in the other entry points, so a frame has at most 255 *
// 255 = 65025 pixels and the int sizes can't overflow.
extern "C" void bal_blur_uint8_(unsigned char* O, unsigned char* I, unsigned char rows, unsigned char cols) {
    if (!valid(O, I, rows, cols)) return;
    if (!blur(O, I, rows, cols)) copy_frame(O, I, rows * cols);
}

extern "C" void bal_blur_int16_(short* O, short* I, unsigned char rows, unsigned char cols) {
    if (!valid(O, I, rows, cols)) return;
    if (!blur(O, I, rows, cols)) std::memcpy(O, I, sizeof(short) * rows * cols);
}

extern "C" void bal_image_construction(unsigned char* O, unsigned char* I, unsigned char rows, unsigned char cols) {
    if (!valid(O, I, rows, cols)) return;
    if (!boost_detail(O, I, rows, cols, 2)) copy_frame(O, I, rows * cols);
}

extern "C" void bal_linear_offset(unsigned char* O, unsigned char* I, unsigned char rows, unsigned char cols) {
    if (!valid(O, I, rows, cols)) return;
    linear_offset(O, I, rows, cols);
}

extern "C" void bal_periodic_interferce(unsigned char* O, unsigned char* I, unsigned char rows, unsigned char cols) {
    if (!valid(O, I, rows, cols)) return;
    const int n = rows * cols;
    unsigned char* W = static_cast<unsigned char*>(fx_malloc(n));
    bool ok = W != nullptr;
    if (ok) {
        linear_offset(W, I, rows, cols);
        ok = boost_detail(O, W, rows, cols, 2);
        if (ok) {
            // The second boost takes the first one's output as its input, so the detail is boosted
            // twice.
            copy_frame(W, O, n);
            ok = boost_detail(O, W, rows, cols, 2);
        }
    }
    fx_free(W);
    // Any failure, even in the second boost, puts the unrepaired input in O, so the caller never
    // gets a half-finished result.
    if (!ok) copy_frame(O, I, n);
}

extern "C" void bal_image_initial(unsigned char* O, unsigned char* I, unsigned char rows, unsigned char cols) {
    if (!valid(O, I, rows, cols)) return;
    image_initial(O, I, rows, cols);
}

extern "C" void bal_image_glasscover(unsigned char* O, unsigned char* I, unsigned char rows, unsigned char cols) {
    if (!valid(O, I, rows, cols)) return;
    const int n = rows * cols;
    Scratch<3> s;
    s.p[0] = fx_malloc(n);
    s.p[1] = fx_malloc(n);
    s.p[2] = fx_calloc(n, 1);
    bool ok = s.ok();
    if (ok) {
        auto* A = static_cast<unsigned char*>(s.p[0]);
        auto* C = static_cast<unsigned char*>(s.p[1]);
        auto* B = static_cast<unsigned char*>(s.p[2]);
        // The stages run in a fixed order: strong boost (gain 6), blur, block contrast map, then a
        // final blur that softens the block edges. The && skips the blur when the boost fails and
        // A is unfilled.
        ok = boost_detail(A, I, rows, cols, 6) && blur(C, A, rows, cols);
        if (ok) {
            image_initial(B, C, rows, cols);  // pixels outside whole blocks stay 0
            ok = blur(O, B, rows, cols);
        }
    }
    if (!ok) copy_frame(O, I, n);
}
