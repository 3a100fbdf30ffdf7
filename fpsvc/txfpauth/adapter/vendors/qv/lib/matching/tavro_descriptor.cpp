// Keypoint descriptors: gradient directions relative to the keypoint's own
// angle, sampled on a 16 x 16 grid turned by that angle, gathered into 4 x 4
// cells of 8 direction bins and scaled so that everything above a fifth of
// the largest bin saturates. Turning the image turns the grid with it, so the
// descriptor does not change beyond sampling.
#include <cstring>

#include "qv_int.h"
#include "qv_math.h"
#include "qv_returncodes.h"
#include "tavro_internal.h"

namespace {

using tavro::Block;

// Sample weights of the descriptor grid; one quadrant, the rest by symmetry.
constexpr uint8_t gaussian2D[8][8] = {
    {10, 18, 30, 45, 62, 80, 94, 102},       {18, 32, 53, 80, 110, 141, 166, 180},
    {30, 53, 86, 130, 180, 230, 255, 255},   {45, 80, 130, 195, 255, 255, 255, 255},
    {62, 110, 180, 255, 255, 255, 255, 255}, {80, 141, 230, 255, 255, 255, 255, 255},
    {94, 166, 255, 255, 255, 255, 255, 255}, {102, 180, 255, 255, 255, 255, 255, 255},
};

constexpr int kGrid = 16;
constexpr int kCell = 4;
constexpr int kDirections = 8;
// bin * 1275 / largest: values saturate at 255 from a fifth of the largest.
constexpr uint32_t kScale = 1275;

uint8_t grid_weight(int i, int j) {
    const int r = i < kGrid / 2 ? i : kGrid - 1 - i;
    const int c = j < kGrid / 2 ? j : kGrid - 1 - j;
    return gaussian2D[r][c];
}

void describe(const uint8_t* angles, const uint8_t* magnitudes, int32_t rows, int32_t cols, const tavro_corner_t& k,
              uint8_t* descriptor) {
    const int32_t c = qv_cos_(k.angle), s = qv_sin_(k.angle);
    uint32_t bins[QV_TAVRO_DESCRIPTOR_SIZE] = {};
    for (int i = 0; i < kGrid; ++i) {
        for (int j = 0; j < kGrid; ++j) {
            // Grid offsets -8..7 turned by the angle, rounded to a pixel.
            const int32_t gx = 8 * (s - c) + 8192 + j * c - i * s;
            const int32_t gy = 8192 - 8 * (c + s) + j * s + i * c;
            const int32_t x = int32_t(k.x) + qv::num::asr(gx, 14);
            const int32_t y = int32_t(k.y) + qv::num::asr(gy, 14);
            if (x < 0 || y < 0 || x >= cols || y >= rows) continue;
            const std::size_t at = std::size_t(y) * std::size_t(cols) + std::size_t(x);
            const uint32_t w = uint32_t(magnitudes[at]) * grid_weight(i, j);
            if (w == 0) continue;
            const uint8_t r = uint8_t(angles[at] - k.angle);
            const int o = r >> 5;
            const uint32_t f = r & 31u;
            uint32_t* cell = bins + kDirections * (kCell * (i / kCell) + j / kCell);
            cell[o] += w;
            cell[(o + kDirections - 1) % kDirections] += (w * (31 - f)) >> 5;
            cell[(o + 1) % kDirections] += (w * f) >> 5;
        }
    }
    uint32_t largest = 0;
    for (uint32_t v : bins) largest = v > largest ? v : largest;
    for (int b = 0; b < QV_TAVRO_DESCRIPTOR_SIZE; ++b) {
        if (largest == 0) {
            descriptor[b] = 0;
            continue;
        }
        const uint32_t v = bins[b] * kScale / largest;
        descriptor[b] = uint8_t(v < 255 ? v : 255);
    }
}

}  // namespace

uint32_t tavro_calculate_descriptors_checked(const uint8_t* image, int32_t rows, int32_t cols,
                                             const tavro_corner_t* corners, uint32_t count, tavro_keypoint_t* out) {
    if (count == 0) return QVI_OK;
    if (!corners || !out || (!image && rows > 0 && cols > 0)) return QVI_NOT_SUPPORTED;
    const uint32_t r = rows > 0 ? uint32_t(rows) : 0, c = cols > 0 ? uint32_t(cols) : 0;
    const std::size_t n = std::size_t(r) * c;
    Block<uint8_t> angles(n), magnitudes(n);
    if (!angles || !magnitudes) return QVI_NO_MEMORY;
    if (n) {
        const uint32_t rc = tavro_calculate_angles_and_magnitude_sobel(image, r, c, angles.get(), magnitudes.get());
        if (rc != QVI_OK) return rc;
    }
    for (uint32_t k = 0; k < count; ++k) {
        tavro_keypoint_t& kp = out[k];
        std::memset(&kp, 0, sizeof kp);
        kp.x = corners[k].x;
        kp.y = corners[k].y;
        kp.angle = corners[k].angle;
        kp.strength = corners[k].strength;
        describe(angles.get(), magnitudes.get(), int32_t(r), int32_t(c), corners[k], kp.descriptor);
    }
    return QVI_OK;
}

void tavro_calculate_descriptors(const uint8_t* image, int32_t rows, int32_t cols, const tavro_corner_t* corners,
                                 uint32_t count, tavro_keypoint_t* out) {
    (void)tavro_calculate_descriptors_checked(image, rows, cols, corners, count, out);
}
