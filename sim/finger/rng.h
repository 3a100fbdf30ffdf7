// A seeded generator whose stream is fixed by its own code, never by a standard library's
// distributions (those differ between implementations).
#pragma once

#include <cstdint>

namespace fxfinger {

// Mixes one 64-bit word (the finaliser of a well-known 64-bit mixing generator).
constexpr uint64_t mix64(uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// One seed per (finger, impression, purpose), so that adding a draw to one stage leaves the
// others unchanged.
constexpr uint64_t derive_seed(uint64_t finger_id, uint64_t impression_id, uint64_t purpose) {
    return mix64(mix64(mix64(finger_id) ^ impression_id) ^ (purpose * 0x632be59bd9b4e019ull));
}

class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        state_ += 0x9e3779b97f4a7c15ull;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // [0, 1) with 53 random bits.
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    // [0, n); n > 0. The small modulo bias does not matter here.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    // Zero mean, unit variance, bell shaped (sum of four uniforms).
    double normal() {
        // One draw per statement: the operands of + may be evaluated in any order.
        double s = uniform();
        s += uniform();
        s += uniform();
        s += uniform();
        return (s - 2.0) * 1.7320508075688772;
    }

private:
    uint64_t state_;
};

// Smooth random field in [-1, 1] with features about `scale` pixels across: values on a lattice,
// hashed from the seed, blended with a smoothstep.
class SmoothNoise {
public:
    SmoothNoise(uint64_t seed, double scale) : seed_(seed), inv_scale_(1.0 / scale) {}
    double at(double x, double y) const;

private:
    double lattice(int64_t i, int64_t j) const;
    uint64_t seed_;
    double inv_scale_;
};

}  // namespace fxfinger
