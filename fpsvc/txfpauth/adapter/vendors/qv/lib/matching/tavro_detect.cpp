// Keypoint detection: corners are local maxima of the smaller eigenvalue of
// the smoothed structure tensor, taken strongest first with a radius-2
// suppression around each, and each is given the dominant gradient direction
// of its 11 x 11 neighbourhood.
#include <cstring>

#include "bal_filters.h"
#include "qv_int.h"
#include "qv_math.h"
#include "qv_returncodes.h"
#include "qv_sort.h"
#include "tavro_internal.h"

namespace {

using tavro::Block;

// Centre weights of the orientation window; one quadrant, the rest by
// symmetry (row 5 and column 5 are the centre lines).
constexpr uint8_t gaussian2D[6][6] = {
    {26, 40, 55, 69, 79, 82},      {40, 60, 82, 103, 118, 124},   {55, 82, 113, 142, 162, 170},
    {69, 103, 142, 177, 203, 212}, {79, 118, 162, 203, 233, 243}, {82, 124, 170, 212, 243, 255},
};

constexpr int kWindow = 11;
constexpr int kHalfWindow = 5;
constexpr int kBins = 32;
constexpr int kMaskRadius = 4;
// A window with less than this share of finger pixels (of 255) is background.
constexpr int32_t kFingerShareMin = 220;
constexpr int32_t kBorder = 4;

uint8_t window_weight(int i, int j) {
    const int r = i <= kHalfWindow ? i : kWindow - 1 - i;
    const int c = j <= kHalfWindow ? j : kWindow - 1 - j;
    return gaussian2D[r][c];
}

// Carries its own copy of the response, because select_corners zeroes entries of the response map
// while it walks the list.
struct Candidate {
    uint16_t x;
    uint16_t y;
    int16_t response;
};
static_assert(sizeof(Candidate) == 6);

// Decreasing response under qv_sort.
int compare(const void* a, const void* b) {
    // The int16_t values are promoted to int, so the difference cannot overflow.
    return static_cast<const Candidate*>(b)->response - static_cast<const Candidate*>(a)->response;
}

// 255 where less than 220/255 of the 9 x 9 window (inside pixels only) is
// finger, else 0; counted on a summed-area table of finger pixels.
bool background_mask(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* mask) {
    const std::size_t w = std::size_t(cols) + 1;
    Block<uint32_t> sums((std::size_t(rows) + 1) * w);
    if (!sums) return false;
    for (std::size_t c = 0; c < w; ++c) sums[c] = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        uint32_t run = 0;
        sums[(r + 1) * w] = 0;
        for (uint32_t c = 0; c < cols; ++c) {
            run += image[std::size_t(r) * cols + c] != 255 ? 1u : 0u;
            sums[(r + 1) * w + c + 1] = sums[r * w + c + 1] + run;
        }
    }
    for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t r0 = r >= uint32_t(kMaskRadius) ? r - kMaskRadius : 0;
        // Bounds are half-open and clipped to the image: at the top-left corner of a large image
        // the window shrinks to 5 x 5, an area of 25.
        const uint32_t r1 = r + kMaskRadius + 1 < rows ? r + kMaskRadius + 1 : rows;
        for (uint32_t c = 0; c < cols; ++c) {
            const uint32_t c0 = c >= uint32_t(kMaskRadius) ? c - kMaskRadius : 0;
            const uint32_t c1 = c + kMaskRadius + 1 < cols ? c + kMaskRadius + 1 : cols;
            const uint32_t finger = sums[r1 * w + c1] - sums[r0 * w + c1] - sums[r1 * w + c0] + sums[r0 * w + c0];
            const uint32_t area = (r1 - r0) * (c1 - c0);
            // The pixel itself lies in its window, so area is at least 1. The division truncates:
            // in a full window 70 of 81 finger pixels give 220 and pass, while 69 give 217 and are
            // masked.
            const int32_t share = int32_t(255u * finger / area);
            mask[std::size_t(r) * cols + c] = share < kFingerShareMin ? 255 : 0;
        }
    }
    return true;
}

// Smaller eigenvalue of the smoothed structure tensor of the smoothed image,
// 0 on the two-pixel border.
uint32_t min_eigen_response(const uint8_t* smooth, uint32_t rows, uint32_t cols, int16_t* response) {
    const std::size_t n = std::size_t(rows) * cols;
    Block<int8_t> gx(n), gy(n);
    Block<int16_t> ixx(n), iyy(n), ixy(n);
    if (!gx || !gy || !ixx || !iyy || !ixy) return QVI_NO_MEMORY;
    bal_sobel_2(smooth, rows, cols, gx.get(), gy.get());
    for (std::size_t i = 0; i < n; ++i) {
        const int32_t x = gx[i], y = gy[i];
        ixx[i] = int16_t(x * x);
        iyy[i] = int16_t(y * y);
        ixy[i] = int16_t(x * y);
    }
    uint32_t rc = bal_blur_weighted_int16(ixx.get(), rows, cols, ixx.get());
    if (rc == QVI_OK) rc = bal_blur_weighted_int16(iyy.get(), rows, cols, iyy.get());
    if (rc == QVI_OK) rc = bal_blur_weighted_int16(ixy.get(), rows, cols, ixy.get());
    if (rc != QVI_OK) return rc;

    std::memset(response, 0, n * sizeof(int16_t));
    // Needed before the loops, as rows - 3 is unsigned and would wrap for tiny images; the
    // response is already cleared by then.
    if (rows < 5 || cols < 5) return QVI_OK;
    for (uint32_t r = 2; r <= rows - 3; ++r) {
        for (uint32_t c = 2; c <= cols - 3; ++c) {
            const std::size_t i = std::size_t(r) * cols + c;
            const int64_t a = ixx[i], b = iyy[i], d = ixy[i];
            // Half the trace minus the root of m^2 - det is the smaller eigenvalue. For a = 100, b
            // = 60, d = 0: m = 80, disc = 6400 - 6000 = 400, v = 80 - 20 = 60.
            const int64_t m = (a + b) / 2;
            const int64_t disc = m * m - (a * b - d * d);
            int64_t v = 0;
            // Halving an odd sum truncates and can push disc below 0: a = 3, b = 2, d = 0 gives m
            // = 2 and disc = -2. The response is then 0.
            if (disc >= 0) {
                v = m - int64_t(qv_sqrt_(uint32_t(disc)));
                if (v < 0) v = 0;
            }
            response[i] = int16_t(v);
        }
    }
    return QVI_OK;
}

// Reads the pixels above, below and beside, so callers must stay off the image edge. Equal
// neighbours rule each other out, so a plateau yields no peak. As min_eigen_response stores
// nothing negative, a peak is at least 1.
bool is_peak(const int16_t* response, uint32_t cols, uint32_t r, uint32_t c) {
    const std::size_t i = std::size_t(r) * cols + c;
    const int16_t v = response[i];
    return v >= 0 && v > response[i - 1] && v > response[i + 1] && v > response[i - cols] && v > response[i + cols];
}

// Strict maxima over the four direct neighbours, four pixels from the
// border, strongest first.
uint32_t find_candidates(const int16_t* response, uint32_t rows, uint32_t cols, Block<Candidate>& out,
                         uint32_t* found) {
    *found = 0;
    // Nine is the smallest side that leaves a pixel inside both borders, and the test also keeps
    // the unsigned rows - kBorder from wrapping.
    if (rows < 9 || cols < 9) return QVI_OK;
    uint32_t n = 0;
    // Counts first so the list can be allocated exactly; the second pass applies the same test to
    // an unchanged map and therefore fills exactly n entries.
    for (uint32_t r = kBorder; r < rows - kBorder; ++r)
        for (uint32_t c = kBorder; c < cols - kBorder; ++c) n += is_peak(response, cols, r, c) ? 1u : 0u;
    // One byte is requested for an empty list, so that a null pointer can only mean a failed
    // allocation.
    out.reset(static_cast<Candidate*>(fx_malloc(n ? n * sizeof(Candidate) : 1)));
    if (!out) return QVI_NO_MEMORY;
    uint32_t k = 0;
    for (uint32_t r = kBorder; r < rows - kBorder; ++r)
        for (uint32_t c = kBorder; c < cols - kBorder; ++c)
            if (is_peak(response, cols, r, c))
                out[k++] = Candidate{uint16_t(c), uint16_t(r), response[std::size_t(r) * cols + c]};
    qv_sort(out.get(), n, sizeof(Candidate), compare);
    *found = n;
    return QVI_OK;
}

// Walks the candidates strongest first; each one still standing uses a unit
// of the budget, and those on the finger become corners that clear the
// response within radius 2 around them.
int32_t select_corners(const Candidate* list, uint32_t n, int16_t* response, const uint8_t* mask, uint32_t rows,
                       uint32_t cols, tavro_corner_t* corners) {
    int32_t budget = n < uint32_t(QV_TAVRO_MAX_KEYPOINTS) ? int32_t(n) : QV_TAVRO_MAX_KEYPOINTS;
    int32_t found = 0;
    for (uint32_t k = 0; k < n && budget > 0; ++k) {
        const Candidate& cand = list[k];
        const std::size_t at = std::size_t(cand.y) * cols + cand.x;
        // Peaks start above 0, so a 0 here means a stronger corner nearby has cleared this one. It
        // is skipped without using budget.
        if (response[at] <= 0) continue;
        --budget;
        // Comes after the budget is charged, so masked peaks lower the final number: if 50 of 350
        // standing candidates are masked, 300 corners result.
        if (mask[at] != 0) continue;
        corners[found++] = tavro_corner_t{cand.x, cand.y, 0, uint8_t(cand.response >> 4)};
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                if (dx * dx + dy * dy > 4) continue;
                const int64_t y = int64_t(cand.y) + dy, x = int64_t(cand.x) + dx;
                if (y < 0 || x < 0 || y >= int64_t(rows) || x >= int64_t(cols)) continue;
                response[std::size_t(y) * cols + std::size_t(x)] = 0;
            }
    }
    return found;
}

// Dominant gradient direction around a corner: the peak of a 32-bin
// magnitude-weighted histogram, refined by a parabola through the peak and
// its two neighbours (in 64 bits, the bins reach millions).
uint8_t dominant_angle(const uint8_t* angles, const uint8_t* magnitudes, const uint8_t* mask, uint32_t rows,
                       uint32_t cols, uint16_t x, uint16_t y) {
    int64_t h[kBins] = {};
    for (int i = 0; i < kWindow; ++i) {
        const int64_t r = int64_t(y) + i - kHalfWindow;
        if (r < 0 || r >= int64_t(rows)) continue;
        for (int j = 0; j < kWindow; ++j) {
            const int64_t c = int64_t(x) + j - kHalfWindow;
            if (c < 0 || c >= int64_t(cols)) continue;
            const std::size_t at = std::size_t(r) * cols + std::size_t(c);
            if (mask[at] != 0) continue;
            h[angles[at] >> 3] += int64_t(magnitudes[at]) * window_weight(i, j);
        }
    }
    int b = 0;
    int64_t peak = 0;
    // Neighbours wrap round, so bins 31 and 0 are adjacent. With no votes nothing passes, b and
    // peak stay 0, and the result is angle 4, the middle of bin 0.
    for (int k = 0; k < kBins; ++k) {
        const int64_t v = h[k];
        if (v > h[(k + kBins - 1) % kBins] && v > h[(k + 1) % kBins] && v > peak) {
            peak = v;
            b = k;
        }
    }
    const int64_t h0 = h[(b + kBins - 1) % kBins], h2 = h[(b + 1) % kBins];
    const int64_t d = h0 - 2 * peak + h2;
    int64_t offset = 0;
    if (d != 0) {
        // q is the vertex shift in 1/256 angle units. For h0 = 10, peak = 20, h2 = 16: d = -14, q
        // = 6144 / 14 = 438, and rounding gives an offset of 2.
        const int64_t q = (-1024 * (h2 - h0)) / d;
        offset = q >= 0 ? (q + 128) / 256 : -((-q + 128) / 256);
    }
    // 8 * b + 4 is the middle of the bin. For bin 31 with an offset of 4 the sum is 256, which
    // wraps to 0.
    return qv::num::wrapu8(8 * b + 4 + offset);
}

// qv_sqrt_(gx^2 + gy^2) for every pair of 8-bit gradients, built once: the
// digit-by-digit root was most of the cost of a gradient map.
class GradientLengths {
public:
    GradientLengths() {
        // The largest entry is the root of 2 * 128 * 128, 181 after truncation, so a byte is
        // enough.
        for (uint32_t x = 0; x <= kMax; ++x)
            for (uint32_t y = 0; y <= kMax; ++y) length_[x * (kMax + 1) + y] = uint8_t(qv_sqrt_(x * x + y * y));
    }
    uint8_t of(int32_t x, int32_t y) const {
        return length_[qv::num::magnitude(x) * (kMax + 1) + qv::num::magnitude(y)];
    }

private:
    static constexpr uint32_t kMax = 128;  // |int8_t| at most
    uint8_t length_[(kMax + 1) * (kMax + 1)];
};

const GradientLengths& gradient_lengths() {
    // Initialised on first use, once even when threads arrive together, and read-only afterwards.
    static const GradientLengths table;
    return table;
}

}  // namespace

uint32_t tavro_calculate_angles_and_magnitude_sobel(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* angles,
                                                    uint8_t* magnitudes) {
    const std::size_t n = std::size_t(rows) * cols;
    // Tested before the pointers, so an empty image succeeds even with null arguments.
    if (n == 0) return QVI_OK;
    if (!image || !angles || !magnitudes) return QVI_NOT_SUPPORTED;
    Block<int8_t> gx(n), gy(n);
    if (!gx || !gy) return QVI_NO_MEMORY;
    bal_sobel_2(image, rows, cols, gx.get(), gy.get());
    const GradientLengths& lengths = gradient_lengths();
    for (std::size_t i = 0; i < n; ++i) {
        const int32_t x = gx[i], y = gy[i];
        angles[i] = qv_atan2_(y, x);
        magnitudes[i] = lengths.of(x, y);
    }
    return QVI_OK;
}

// Blurs a copy of the image twice, scores it, lists and sorts the peaks, picks corners, then gives
// each its angle from gradients of the same blurred copy. out and count are written only on
// success; the caller then owns the array.
uint32_t tavro_detect_corners(const uint8_t* image, uint32_t rows, uint32_t cols, uint32_t segmented,
                              tavro_corner_t** out, int32_t* count) {
    if (!image || !out || !count) return QVI_NOT_SUPPORTED;
    const std::size_t n = std::size_t(rows) * cols;
    Block<int16_t> response(n);
    // Has full capacity whatever is found, so with no corners the caller still receives an
    // allocated, zeroed array; count alone says how many entries are valid.
    Block<tavro_corner_t> corners(QV_TAVRO_MAX_KEYPOINTS);
    Block<uint8_t> smooth(n);
    if (!response || !corners || !smooth) return QVI_NO_MEMORY;
    std::memset(corners.get(), 0, QV_TAVRO_MAX_KEYPOINTS * sizeof(tavro_corner_t));
    if (n) std::memcpy(smooth.get(), image, n);
    uint32_t rc = bal_blur_weighted_uint8(smooth.get(), rows, cols, smooth.get());
    if (rc == QVI_OK) rc = bal_blur_weighted_uint8(smooth.get(), rows, cols, smooth.get());
    if (rc != QVI_OK) return rc;

    Block<uint8_t> mask(n);
    if (!mask) return QVI_NO_MEMORY;
    if (n) std::memset(mask.get(), 0, n);
    // Uses the unblurred image, since background is recognised by the exact value 255, which
    // blurring can alter near edges. A segmented value other than 1 leaves the mask at 0, so every
    // pixel counts as finger.
    if (segmented == 1 && !background_mask(image, rows, cols, mask.get())) return QVI_NO_MEMORY;

    rc = min_eigen_response(smooth.get(), rows, cols, response.get());
    if (rc != QVI_OK) return rc;
    Block<Candidate> candidates;
    uint32_t found = 0;
    rc = find_candidates(response.get(), rows, cols, candidates, &found);
    if (rc != QVI_OK) return rc;
    const int32_t taken =
        select_corners(candidates.get(), found, response.get(), mask.get(), rows, cols, corners.get());

    Block<uint8_t> angles(n), magnitudes(n);
    if (!angles || !magnitudes) return QVI_NO_MEMORY;
    rc = tavro_calculate_angles_and_magnitude_sobel(smooth.get(), rows, cols, angles.get(), magnitudes.get());
    if (rc != QVI_OK) return rc;
    for (int32_t k = 0; k < taken; ++k)
        corners[k].angle =
            dominant_angle(angles.get(), magnitudes.get(), mask.get(), rows, cols, corners[k].x, corners[k].y);
    *out = corners.release();
    *count = taken;
    return QVI_OK;
}
