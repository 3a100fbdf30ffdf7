#include "ridge_growth.h"

#include <algorithm>
#include <cmath>

#include "finger_params.h"
#include "fmath.h"
#include "rng.h"

namespace fxfinger {
namespace {

constexpr int kR = params::kGaborRadius_px;
constexpr int kSide = 2 * kR + 1;
constexpr int kRow = (kSide + 3) / 4 * 4;  // kernel rows padded with zeros to whole lanes
constexpr int kTaps = kSide * kRow;
constexpr int kTile = 16;  // at least kR, so a tile's reach is its eight neighbours
static_assert(kTile >= kR);

// Kernels for every quantised direction and the periods the map uses.
struct GaborBank {
    double period0 = 0;
    int periods = 0;
    std::vector<float> taps;

    const float* kernel(int angle_index, int period_index) const {
        return &taps[(static_cast<size_t>(period_index) * params::kAngleSteps + angle_index) * kTaps];
    }
};

void fill_kernel(float* out, double theta, double period) {
    double sigma = params::kGaborSigmaPerPeriod * period;
    double nx = -dsin(theta), ny = dcos(theta);
    double w = kTwoPi / period;
    double env[kSide * kSide], wave[kSide * kSide];
    for (int dy = -kR; dy <= kR; ++dy)
        for (int dx = -kR; dx <= kR; ++dx) {
            int i = (dy + kR) * kSide + dx + kR;
            env[i] = dexp(-0.5 * (dx * dx + dy * dy) / (sigma * sigma));
            wave[i] = dcos(w * (dx * nx + dy * ny));
        }
    // Unit response to the matched wave. The mean is left in: taking it out would move the
    // filter's peak, and so the grown period, towards higher frequencies; a flat field still
    // dies away, as its gain stays below one.
    double gain = 0;
    for (int i = 0; i < kSide * kSide; ++i) gain += env[i] * wave[i] * wave[i];
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kRow; ++c)
            out[r * kRow + c] = c < kSide ? static_cast<float>(env[r * kSide + c] * wave[r * kSide + c] / gain) : 0.0f;
}

GaborBank make_bank(double pmin, double pmax) {
    GaborBank b;
    b.period0 = pmin;
    b.periods = static_cast<int>((pmax - pmin) / params::kPeriodStep_px) + 2;
    b.taps.resize(static_cast<size_t>(b.periods) * params::kAngleSteps * kTaps);
    for (int p = 0; p < b.periods; ++p)
        for (int a = 0; a < params::kAngleSteps; ++a)
            fill_kernel(&b.taps[(static_cast<size_t>(p) * params::kAngleSteps + a) * kTaps],
                        a * kPi / params::kAngleSteps, pmin + p * params::kPeriodStep_px);
    return b;
}

// Four lanes of partial sums, added in a fixed order: the same bits whether or not the target
// runs the lanes in one instruction.
typedef float Lanes __attribute__((vector_size(16)));

float filter_at(const float* src, int stride, const float* k) {
    Lanes acc = {0, 0, 0, 0};
    for (int ky = 0; ky < kSide; ++ky, src += stride, k += kRow)
        for (int kx = 0; kx < kRow; kx += 4) {
            Lanes a, b;
            __builtin_memcpy(&a, src + kx, sizeof a);
            __builtin_memcpy(&b, k + kx, sizeof b);
            acc += a * b;
        }
    return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

// Uniform in [-1, 1), from 24 random bits, so the value is exact in a float.
float draw_symmetric(Rng& rng) {
    return static_cast<float>(static_cast<int32_t>(rng.next() >> 40) - (1 << 23)) * (1.0f / (1 << 23));
}

// The bank's kernel for each pixel's direction and period.
std::vector<const float*> kernel_map(const std::vector<float>& angle, const std::vector<float>& period,
                                     const GaborBank& bank) {
    std::vector<const float*> kernel_of(angle.size());
    for (size_t i = 0; i < angle.size(); ++i) {
        int a = static_cast<int>(round_nearest(angle[i] * (params::kAngleSteps / kPi)));
        a = (a % params::kAngleSteps + params::kAngleSteps) % params::kAngleSteps;
        int p = static_cast<int>(round_nearest((period[i] - bank.period0) / params::kPeriodStep_px));
        p = std::clamp(p, 0, bank.periods - 1);
        kernel_of[i] = bank.kernel(a, p);
    }
    return kernel_of;
}

// Padded buffers: the margin stays zero, so the filter needs no border checks.
struct Padded {
    int width, height;
    int pw;  // padded row length
    size_t size() const { return static_cast<size_t>(pw) * (height + 2 * kR); }
    size_t index(int x, int y) const { return static_cast<size_t>(y + kR) * pw + x + kR; }
};

Padded padded(int width, int height) { return {width, height, width + 2 * kR + (kRow - kSide)}; }

// One seed in each cell of a coarse grid, so that growth fronts cover the image in a
// bounded number of rounds.
void plant_seeds(std::vector<float>& cur, const Padded& pad, const std::vector<uint8_t>& region, Rng& rng) {
    const int width = pad.width, height = pad.height;
    const int cell = static_cast<int>(params::kSeedSpacing_px);
    for (int cy = 0; cy < height; cy += cell)
        for (int cx = 0; cx < width; cx += cell) {
            int sx = cx + static_cast<int>(rng.below(static_cast<uint32_t>(std::min(cell, width - cx))));
            int sy = cy + static_cast<int>(rng.below(static_cast<uint32_t>(std::min(cell, height - cy))));
            float v = (rng.next() & 1) ? 1.0f : -1.0f;
            for (int dy = -params::kSeedRadius_px; dy <= params::kSeedRadius_px; ++dy)
                for (int dx = -params::kSeedRadius_px; dx <= params::kSeedRadius_px; ++dx) {
                    int x = sx + dx, y = sy + dy;
                    if (x >= 0 && x < width && y >= 0 && y < height && region[static_cast<size_t>(y) * width + x])
                        cur[pad.index(x, y)] = v;
                }
        }
}

// Tiles with a non-zero pixel, and the tiles within one tile of them: only
// those can change in a round.
struct Tiles {
    int tw, th;
    std::vector<uint8_t> busy, reach;

    Tiles(int width, int height)
        : tw((width + kTile - 1) / kTile),
          th((height + kTile - 1) / kTile),
          busy(static_cast<size_t>(tw) * th),
          reach(busy.size()) {}

    void mark(const std::vector<float>& v, const Padded& pad) {
        std::fill(busy.begin(), busy.end(), 0);
        for (int y = 0; y < pad.height; ++y)
            for (int x = 0; x < pad.width; ++x)
                if (v[pad.index(x, y)] != 0.0f) busy[static_cast<size_t>(y / kTile) * tw + x / kTile] = 1;
        for (int ty = 0; ty < th; ++ty)
            for (int tx = 0; tx < tw; ++tx) {
                uint8_t r = 0;
                for (int j = std::max(0, ty - 1); j <= std::min(th - 1, ty + 1); ++j)
                    for (int i = std::max(0, tx - 1); i <= std::min(tw - 1, tx + 1); ++i)
                        r |= busy[static_cast<size_t>(j) * tw + i];
                reach[static_cast<size_t>(ty) * tw + tx] = r;
            }
    }
    bool reached(int x, int y) const { return reach[static_cast<size_t>(y / kTile) * tw + x / kTile] != 0; }
};

// Round it of the growth: each pixel of the region filtered with its kernel.
void grow_round(int it, const std::vector<float>& cur, std::vector<float>& next, const Padded& pad,
                const std::vector<const float*>& kernel_of, const std::vector<uint8_t>& region, const Tiles& tiles,
                Rng& rng) {
    const int width = pad.width, height = pad.height, pw = pad.pw;
    const float noise_amplitude = static_cast<float>(params::kGrowthNoise);
    const bool last = it == params::kGrowthIterations;
    const float gain = static_cast<float>(params::kGrowthGain);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float out = 0.0f;
            if (tiles.reached(x, y) && region[static_cast<size_t>(y) * width + x]) {
                float acc =
                    filter_at(&cur[static_cast<size_t>(y) * pw + x], pw, kernel_of[static_cast<size_t>(y) * width + x]);
                if (last) {
                    out = acc;  // scaled below
                } else {
                    // Noise lets ridges that the flow spreads too far apart split (a new
                    // ridge starts) instead of staying spread; the soft limit bounds the
                    // field without freezing it.
                    float z = acc * gain;
                    if (it < params::kGrowthIterations - params::kSettleIterations)
                        z += noise_amplitude * draw_symmetric(rng);
                    out = z / (1.0f + std::fabs(z));
                }
            }
            next[pad.index(x, y)] = out;
        }
    }
}

// The last pass only smooths; scale it so that ridges just flatten at their crests, as a
// sine of amplitude kFinalAmplitude clipped to [-1, 1] would.
std::vector<float> scaled_field(const std::vector<float>& cur, const Padded& pad, const std::vector<uint8_t>& region) {
    const int width = pad.width, height = pad.height;
    double sum_abs = 0;
    size_t count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (region[static_cast<size_t>(y) * width + x]) {
                sum_abs += std::fabs(cur[pad.index(x, y)]);
                ++count;
            }
    const double mean_abs = count ? sum_abs / static_cast<double>(count) : 0.0;
    const float scale = mean_abs > 0 ? static_cast<float>(params::kFinalAmplitude * (2.0 / kPi) / mean_abs) : 0.0f;
    std::vector<float> field(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            field[static_cast<size_t>(y) * width + x] = std::clamp(cur[pad.index(x, y)] * scale, -1.0f, 1.0f);
    return field;
}

}  // namespace

std::vector<float> grow_ridges(int width, int height, const std::vector<float>& angle, const std::vector<float>& period,
                               const std::vector<uint8_t>& region, uint64_t seed) {
    if (width <= 0 || height <= 0) return {};
    const size_t n = static_cast<size_t>(width) * height;
    if (angle.size() != n || period.size() != n || region.size() != n) return {};
    float pmin = *std::min_element(period.begin(), period.end());
    float pmax = *std::max_element(period.begin(), period.end());
    GaborBank bank = make_bank(pmin, pmax);
    const std::vector<const float*> kernel_of = kernel_map(angle, period, bank);

    const Padded pad = padded(width, height);
    std::vector<float> cur(pad.size(), 0.0f), next(pad.size(), 0.0f);
    Rng rng(seed);
    plant_seeds(cur, pad, region, rng);
    Tiles tiles(width, height);
    for (int it = 0; it <= params::kGrowthIterations; ++it) {
        tiles.mark(cur, pad);
        grow_round(it, cur, next, pad, kernel_of, region, tiles, rng);
        cur.swap(next);
    }
    return scaled_field(cur, pad, region);
}

}  // namespace fxfinger
