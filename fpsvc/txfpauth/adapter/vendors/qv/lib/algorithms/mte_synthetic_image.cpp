// The synthetic finger picture an enrolment canvas may be built on: four
// nested rounded rings around a solid bar, with smoothed edges, computed at
// build time.
#include "qv_multitemplate_enroll.h"

#include <array>
#include <cstdint>

namespace {

constexpr int32_t kRows = 350, kCols = 250;
constexpr int32_t kSub = 16;                     // fixed point of the distances
constexpr int32_t kTop = 35, kBottom = 315;      // outer ring rows, end exclusive
constexpr int32_t kLeft = 15, kRight = 235;      // outer ring columns, end exclusive
constexpr int32_t kRadius = 60;                  // corner radius of the outer ring
constexpr int32_t kPitch = 25, kThickness = 15;  // ring spacing and width
constexpr int32_t kRings = 4;
constexpr int32_t kBarInset = 98;  // the bar inside the innermost ring

constexpr int64_t isqrt(int64_t v) {
    if (v <= 0) return 0;
    int64_t x = v, y = (x + 1) / 2;
    while (y < x) {
        x = y;
        y = (x + v / x) / 2;
    }
    return x;
}

// Distance (1/16 pixel) of a pixel centre inside the outer rounded
// rectangle's edge; negative outside.
constexpr int32_t inset(int32_t row, int32_t col) {
    const int32_t cx = (kLeft + kRight) * kSub / 2, cy = (kTop + kBottom) * kSub / 2;
    const int32_t hx = (kRight - kLeft) * kSub / 2, hy = (kBottom - kTop) * kSub / 2;
    const int32_t r = kRadius * kSub;
    const int32_t px = col * kSub + kSub / 2, py = row * kSub + kSub / 2;
    const int32_t qx = (px > cx ? px - cx : cx - px) - (hx - r);
    const int32_t qy = (py > cy ? py - cy : cy - py) - (hy - r);
    const int64_t ox = qx > 0 ? qx : 0, oy = qy > 0 ? qy : 0;
    const int32_t inner = qx > qy ? (qx < 0 ? qx : 0) : (qy < 0 ? qy : 0);
    const int32_t outside = static_cast<int32_t>(isqrt(ox * ox + oy * oy)) + inner - r;
    return -outside;
}

// 0 (ink) inside a ring or the bar, 255 elsewhere, a ramp over one pixel at
// every edge.
constexpr uint8_t shade(int32_t d) {
    auto ramp = [](int32_t into) -> int32_t {  // how far (1/16 px) into ink
        return into <= 0 ? 0 : into >= kSub ? kSub : into;
    };
    int32_t ink = 0;
    for (int32_t k = 0; k < kRings; ++k) {
        const int32_t a = k * kPitch * kSub, b = a + kThickness * kSub;
        const int32_t into = (d - a < b - d ? d - a : b - d) + kSub / 2;
        const int32_t v = ramp(into);
        ink = v > ink ? v : ink;
    }
    const int32_t bar = ramp(d - kBarInset * kSub + kSub / 2);
    ink = bar > ink ? bar : ink;
    return static_cast<uint8_t>(255 - ink * 255 / kSub);
}

constexpr std::array<uint8_t, kRows * kCols> make_picture() {
    std::array<uint8_t, kRows * kCols> px{};
    for (int32_t r = 0; r < kRows; ++r)
        for (int32_t c = 0; c < kCols; ++c) px[static_cast<std::size_t>(r * kCols + c)] = shade(inset(r, c));
    return px;
}

constexpr std::array<uint8_t, kRows* kCols> kPicture = make_picture();

}  // namespace

extern "C" {

const uint8_t* const qv_synthetic_image = kPicture.data();
const uint16_t qv_synthetic_image_rows = kRows;
const uint16_t qv_synthetic_image_cols = kCols;
const uint16_t qv_synthetic_image_resolution = 500;

}  // extern "C"
