// Spectral block finger test: ridge energy against high-frequency noise in
// five 32 x 32 blocks of a frame, all in integer arithmetic.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "FingerDetect.h"
#include "fft.h"
#include "fx_alloc.h"
#include "int_math.h"
#include "quadrant_swap.h"
#include "txlog.h"

namespace {

constexpr int kBlock = 32;
constexpr int kBlocks = 5;
constexpr int kMapSide = 24;
constexpr int kStrongRatio = 15;  // a block this strong is surely ridges

// The 1-D transform's work array: real parts first, then imaginary parts.
int32_t r_i[256];

bool supported_length(int n) {
    // Lengths 2, 4, 8 up to 128 pass. A longer one would overrun r_i, which needs 2 * BufLen
    // entries, and the 128-element work array of myFFT2D.
    for (int m = 1; m <= 7; ++m)
        if (n == (1 << m)) return true;
    return false;
}

// Removes the complex mean of n values (truncating division as in C).
void remove_mean(complex_int* v, int n) {
    int64_t sr = 0, si = 0;
    for (int i = 0; i < n; ++i) {
        sr += v[i].real;
        si += v[i].img;
    }
    const int32_t mr = static_cast<int32_t>(sr / n), mi = static_cast<int32_t>(si / n);
    for (int i = 0; i < n; ++i) {
        // Unsigned subtraction wraps where a signed one could overflow. Because the mean is
        // truncated, a small remainder stays: a sum of 100 over 32 values gives mean 3 and leaves
        // a sum of 4.
        v[i].real = static_cast<int32_t>(static_cast<uint32_t>(v[i].real) - static_cast<uint32_t>(mr));
        v[i].img = static_cast<int32_t>(static_cast<uint32_t>(v[i].img) - static_cast<uint32_t>(mi));
    }
}

struct BlockOrigin {
    int x, y;
};

}  // namespace

extern "C" void fft_(complex_int* in_out_put, int BufLen) {
    if (!in_out_put) return;
    if (!supported_length(BufLen)) {
        TXLOG(7, "fft_ refuses BufLen %d\n", BufLen);
        return;
    }
    // r_i is shared by all calls, so two calls must not overlap in time.
    std::memset(r_i, 0, sizeof r_i);
    for (int i = 0; i < BufLen; ++i) {
        r_i[i] = in_out_put[i].real;
        r_i[BufLen + i] = in_out_put[i].img;
    }
    fftn(r_i, r_i + BufLen, BufLen);
    for (int i = 0; i < BufLen; ++i) {
        in_out_put[i].real = r_i[i];
        in_out_put[i].img = r_i[BufLen + i];
    }
}

// Transforms each row into scFFT, then each column of scFFT in place. The mean is removed before
// both passes, so the zero-frequency row and column keep little more than truncation remainders,
// and overall brightness does not swamp the ridge energy. Unsupported lengths leave scFFT
// untouched.
extern "C" void myFFT2D(int* fData, complex_int* scFFT, int BufLen) {
    if (!fData || !scFFT || !supported_length(BufLen)) return;
    const int n = BufLen;
    std::array<complex_int, 128> work;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) work[c] = {fData[r * n + c], 0};
        remove_mean(work.data(), n);
        fft_(work.data(), n);
        for (int c = 0; c < n; ++c) scFFT[r * n + c] = work[c];
    }
    for (int c = 0; c < n; ++c) {
        for (int r = 0; r < n; ++r) work[r] = scFFT[r * n + c];
        remove_mean(work.data(), n);
        fft_(work.data(), n);
        for (int r = 0; r < n; ++r) scFFT[r * n + c] = work[r];
    }
}

extern "C" void FFTShift(complex_int* scFFT, int BufLen) { callib::quadrant_swap(scFFT, BufLen); }

extern "C" void DeleteLowFrequency(complex_int* scFFT, int* pfBuf, int BufLen, int iResultLen) {
    const int h = iResultLen / 2;
    // The window and the two dropped centre lines must lie inside the spectrum.
    if (!scFFT || !pfBuf || h < 1 || BufLen - iResultLen - 2 < 0) return;
    const int o = (BufLen - iResultLen - 2) / 2;
    const int R = iResultLen;
    auto mag = [&](int row, int col) {
        const complex_int z = scFFT[row * BufLen + col];
        // Only full-scale components pass INT_MAX; keep them the largest value.
        return static_cast<int>(std::min<uint32_t>(callib::magnitude(z.real, z.img), INT32_MAX));
    };
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < h; ++i) {
            pfBuf[j * R + i] = mag(o + j, o + i);
            pfBuf[j * R + i + h] = mag(o + j, o + i + h + 2);
            pfBuf[(j + h) * R + i] = mag(o + j + h + 2, o + i);
            pfBuf[(j + h) * R + i + h] = mag(o + j + h + 2, o + i + h + 2);
        }
}

// Fills ten ints: pResult[0..4] with the block ratios and pResult[5..9] with the block means. The
// means add to what is already there, so the caller must pass those entries zeroed.
extern "C" void FingerBLKTest(unsigned char* img, int width, int height, int* pResult, int ExpSize) {
    if (!img || !pResult) return;
    const int W = width, H = height, E = ExpSize;
    // Blocks placed by the inset must lie in the frame, or they would read outside it.
    if (W < kBlock || H < kBlock || E < 0 || E > W - kBlock || E > H - kBlock) {
        TXLOG(7, "FingerBLKTest blocks do not fit: width=%d height=%d ExpSize=%d\n", W, H, E);
        for (int k = 0; k < kBlocks; ++k) pResult[k] = -1;
        return;
    }
    // Four inset corners with the centre at index 2, an order FingerDetectBLK relies on. A 96 x 96
    // frame with E = 8 gives (8,8), (56,8), (32,32), (8,56) and (56,56).
    const BlockOrigin origin[kBlocks] = {{E, E},
                                         {W - kBlock - E, E},
                                         {(W - kBlock) / 2, (H - kBlock) / 2},
                                         {E, H - kBlock - E},
                                         {W - kBlock - E, H - kBlock - E}};
    std::array<int, kBlock * kBlock> block;
    std::array<complex_int, kBlock * kBlock> spectrum;
    for (int k = 0; k < kBlocks; ++k) {
        int64_t sum = 0;
        for (int r = 0; r < kBlock; ++r)
            for (int c = 0; c < kBlock; ++c) {
                const int v = img[(origin[k].y + r) * W + origin[k].x + c];
                block[r * kBlock + c] = v;
                sum += v;
            }
        pResult[5 + k] = static_cast<int>((pResult[5 + k] + sum) / 1024);

        spectrum.fill({0, 0});
        myFFT2D(block.data(), spectrum.data(), kBlock);
        FFTShift(spectrum.data(), kBlock);
        // The pixels are no longer needed once the spectrum exists, so their 1024 ints are reused
        // for the 576-entry map.
        int* map = block.data();
        DeleteLowFrequency(spectrum.data(), map, kBlock, kMapSide);

        int64_t noise = 0;
        // The map's top-left corner lies farthest from the centre, so its 25 magnitudes stand for
        // high-frequency noise.
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c) noise += map[r * kMapSide + c];
        const int64_t N = noise / 25;
        int M = map[0];
        for (int r = 7; r <= 16; ++r)
            for (int c = 7; c <= 16; ++c)
                if (map[r * kMapSide + c] > M) M = map[r * kMapSide + c];
        // A noise sum below 25 truncates N to 0 and gives -1 instead of a division by zero. A sum
        // of 250 with a peak of 168 gives 168 / 10 = 16, just above kStrongRatio.
        pResult[k] = N != 0 ? static_cast<int>(M / N) : -1;
    }
}

// Returns how many blocks exceed ifftMin, or -1 when the allocation fails or the strong blocks
// form a rejected pattern. Height comes before width here, the reverse of FingerBLKTest.
extern "C" int FingerDetectBLK(unsigned char* img, int iImgHeight, int iImgWidth, int ifftMin, int ExpSize) {
    int* r = static_cast<int*>(fx_calloc(10, sizeof(int)));
    if (!r) return -1;
    FingerBLKTest(img, iImgWidth, iImgHeight, r, ExpSize);
    int cnt = 0, strong = 0;
    bool marked[kBlocks];
    for (int k = 0; k < kBlocks; ++k) {
        if (r[k] > ifftMin) ++cnt;
        marked[k] = r[k] > kStrongRatio;
        if (marked[k]) ++strong;
    }
    fx_free(r);
    if (cnt != 2 && cnt != 3) return cnt;
    // Just two cases reach the corner check: two strong corners, or two strong corners plus a
    // strong centre.
    if (cnt == 2) {
        if (strong != 2) return 2;
        if (marked[2]) return -1;
    } else if (strong != 3 || !marked[2]) {
        return 3;
    }
    const bool f0 = marked[0], f1 = marked[1], f3 = marked[3], f4 = marked[4];
    // Rejects two corners that share a side, such as 0 and 1 or 3 and 4. The diagonals 0-4 and 1-3
    // keep their count.
    if ((f0 && (f1 || f3)) || (!f0 && f4 && (f1 || f3))) return -1;
    return cnt;
}
