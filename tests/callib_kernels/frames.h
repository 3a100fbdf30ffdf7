// Synthetic frames for the calibration kernels' tests.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace callib_test {

struct Frame {
    int w, h;
    std::vector<uint8_t> px;
    Frame(int width, int height, uint8_t fill = 128) : w(width), h(height), px(size_t(width) * height, fill) {}
    uint8_t& at(int x, int y) { return px[size_t(y) * w + x]; }
    uint8_t* data() { return px.data(); }
};

// Diagonal ridges of the given period (pixels) and amplitude in a rectangle.
inline void ridges(Frame& f, int x0, int y0, int rw, int rh, double period = 8, double amp = 100) {
    for (int y = y0; y < y0 + rh; ++y)
        for (int x = x0; x < x0 + rw; ++x)
            f.at(x, y) = uint8_t(std::lround(128 + amp * std::sin(2 * M_PI * (x + y) / period)));
}

inline void noise(Frame& f, int x0, int y0, int rw, int rh, unsigned seed, int amp = 60) {
    std::mt19937 rng(seed);
    for (int y = y0; y < y0 + rh; ++y)
        for (int x = x0; x < x0 + rw; ++x) f.at(x, y) = uint8_t(128 - amp + int(rng() % (2 * amp + 1)));
}

// Top-left corners of the five measurement blocks.
inline void block_origin(int k, int w, int h, int e, int* x, int* y) {
    const int xs[5] = {e, w - 32 - e, (w - 32) / 2, e, w - 32 - e};
    const int ys[5] = {e, e, (h - 32) / 2, h - 32 - e, h - 32 - e};
    *x = xs[k];
    *y = ys[k];
}

}  // namespace callib_test
