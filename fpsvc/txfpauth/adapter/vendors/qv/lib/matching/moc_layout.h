// Byte layout of the match-on-card work buffer and store. Every multi-byte
// value is read and written with memcpy, so neither buffer needs alignment,
// and nothing in them is a pointer.
#pragma once
#include <cstdint>
#include <cstring>

#include "qv_moc.h"

namespace qv::moc {

inline uint16_t get16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline int16_t geti16(const uint8_t* p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void puti16(uint8_t* p, int16_t v) { std::memcpy(p, &v, 2); }

constexpr unsigned kRec = 4;      // minutia record {x, y, direction, proprietary}
constexpr unsigned kWebRec = 33;  // stored web record
constexpr unsigned kMaxMin = QV_MOC_MAX_MINUTIAE;
constexpr unsigned kMaxNb = QV_MOC_MAX_NEIGHBOURS;
constexpr unsigned kMaxCorr = 614;
constexpr unsigned kPruneScratch = 768;
constexpr uint8_t kNoProprietary = 0xF0;

// Store.
constexpr unsigned kStCount = 0;
constexpr unsigned kStRec = 1;
constexpr unsigned kStProp = 257;
constexpr unsigned kStHeader = 258;
constexpr unsigned kStWeb = 258;
static_assert(kStWeb + kMaxMin * kWebRec == QV_MOC_STORE_SIZE);

// Neighbour rule shared by enrolment and the probe webs.
constexpr int32_t kNbMinSq = 31;
constexpr int32_t kNbMaxSq = 12209;

// Verification work buffer.
constexpr unsigned kWProbeN = 0;
constexpr unsigned kWProbeProp = 1;
constexpr unsigned kWStoreProp = 2;
constexpr unsigned kWProbeRec = 4;                       // 64 x 4
constexpr unsigned kWWeb = kWProbeRec + kMaxMin * kRec;  // 24 x 4 {dist, rel, diff, index}
constexpr unsigned kWWebN = kWWeb + kMaxNb * 4;
constexpr unsigned kWBins = kWWebN + 1;       // 32 bin starts
constexpr unsigned kWBest = kWBins + 32 + 3;  // 64 x {u16 start, size, partner}
constexpr unsigned kWClust = kWBest + kMaxMin * 4;
// During clustering.
constexpr unsigned kWAssign = kWClust;              // 24 x {slot, err}
constexpr unsigned kWCand = kWAssign + kMaxNb * 2;  // 24 x {probe q, enrolled k}
constexpr unsigned kWPred = kWCand + kMaxNb * 2;    // 64 predicted partners
constexpr unsigned kWRotEst = kWPred + kMaxMin;
constexpr unsigned kWRotTol = kWRotEst + 1;
constexpr unsigned kWRotInit = kWRotTol + 1;
constexpr unsigned kWRotCount = kWRotInit + 1;
constexpr unsigned kWSx = kWRotCount + 1;  // i16
constexpr unsigned kWSy = kWSx + 2;        // i16
constexpr unsigned kWClustEnd = kWSy + 2;
// After clustering, over the clustering tables.
constexpr unsigned kWPairP = kWClust;
constexpr unsigned kWPairE = kWPairP + kMaxMin;
constexpr unsigned kWPairM = kWPairE + kMaxMin;
constexpr unsigned kWAgree = kWPairM + 1;  // u16
constexpr unsigned kWErr = kWAgree + 2;    // u16
constexpr unsigned kWGeo = kWErr + 2;      // wP hP inP outP wE hE inE outE
static_assert(kWGeo + 8 <= kWClustEnd);
constexpr unsigned kWCorrFill = kWClustEnd;  // u16
constexpr unsigned kWCorr = kWCorrFill + 2;  // 614 x {probe, enrolled}
constexpr unsigned kWEnd = kWCorr + kMaxCorr * 2;
static_assert(kWEnd <= QV_MOC_VERIFY_WORK_MIN);
static_assert(kWBest + kPruneScratch <= kWEnd);
static_assert(kMaxMin * kRec + kMaxMin <= kMaxCorr * 2);  // geometric scratch in the correspondence store

// Enrolment: the store header, the pruning scratch after it.
constexpr unsigned kEScratch = kStHeader;
static_assert(kEScratch + kPruneScratch == QV_MOC_ENROLL_WORK_MIN);

// Pruning scratch.
constexpr unsigned kPKeys = 0;
constexpr unsigned kPValues = 128;
constexpr unsigned kPRecords = 256;

inline unsigned popcount64(const uint8_t* set) {
    unsigned c = 0;
    for (unsigned i = 0; i < 8; ++i)
        for (uint8_t b = set[i]; b; b = static_cast<uint8_t>(b & (b - 1))) ++c;
    return c;
}

// Floor of the square root of a 16-bit value: eight branch-free digit steps,
// since the root runs for every neighbour pair of every web.
inline uint32_t floor_root16(uint32_t y) {
    uint32_t r = 0;
    for (uint32_t bit = 128; bit != 0; bit >>= 1) {
        const uint32_t t = r | bit;
        r = t * t <= y ? t : r;
    }
    return r;
}

// The engine's 16-bit root: rounded to nearest below 16384 (the floor of
// twice the root, halved with rounding), the floor from 16384 up.
inline uint16_t sqrt16(uint16_t x) {
    if (x < 16384) return static_cast<uint16_t>((floor_root16(uint32_t{x} << 2) + 1) >> 1);
    return static_cast<uint16_t>(floor_root16(x));
}

// Circular distance of two angles, 0..128 (lc_angle_difference inline).
inline uint8_t angle_distance(uint8_t a, uint8_t b) {
    const auto d = static_cast<uint8_t>(a - b);
    return d > 128 ? static_cast<uint8_t>(256 - d) : d;
}

inline uint16_t sat16(uint32_t v) { return v > 0xFFFFu ? uint16_t{0xFFFF} : static_cast<uint16_t>(v); }

// Rescales (sx, sy) so that the larger magnitude is at most 255, rounding.
inline void rescale255(int32_t& sx, int32_t& sy) {
    const int32_t ax = sx < 0 ? -sx : sx;
    const int32_t ay = sy < 0 ? -sy : sy;
    const int32_t m = ax > ay ? ax : ay;
    if (m <= 255) return;
    sx = static_cast<int32_t>((int64_t{sx} * 255 + m / 2) / m);
    sy = static_cast<int32_t>((int64_t{sy} * 255 + m / 2) / m);
}

// Squared distance of two records, saturated where a 16-bit root needs it.
inline int32_t sqdist(const uint8_t* a, const uint8_t* b) {
    const int32_t dx = int32_t{a[0]} - b[0];
    const int32_t dy = int32_t{a[1]} - b[1];
    return dx * dx + dy * dy;
}
inline uint16_t sqrt16_sat(int32_t v) { return sqrt16(v > 0xFFFF ? uint16_t{0xFFFF} : static_cast<uint16_t>(v)); }

// Consistency error e from the rotation, angle and distance errors: the
// product saturates, since a wrapped one would read as a small error and
// score a badly mismatched pair high.
inline uint16_t consistency_error(uint32_t r, uint32_t a, uint32_t d) {
    const uint64_t big = uint64_t{r} * (a + 1) * (d + 1);
    const uint32_t e = sqrt16(big > 0xFFFF ? uint16_t{0xFFFF} : static_cast<uint16_t>(big));
    return static_cast<uint16_t>(e < 3 ? 3 : (e > 64 ? 64 : e));
}

// Shell sort with gaps n/2, n/4, .., 1 of fixed-size entries by one key byte.
inline void shell_sort(uint8_t* base, unsigned n, unsigned size, unsigned key) {
    uint8_t tmp[8];
    for (unsigned gap = n / 2; gap > 0; gap /= 2) {
        for (unsigned i = gap; i < n; ++i) {
            std::memcpy(tmp, base + i * size, size);
            unsigned j = i;
            while (j >= gap && base[(j - gap) * size + key] > tmp[key]) {
                std::memcpy(base + j * size, base + (j - gap) * size, size);
                j -= gap;
            }
            std::memcpy(base + j * size, tmp, size);
        }
    }
}

// Up to 24 neighbours of record i among n: every k in index order with
// 31 <= squared distance <= 12,209; once 24 are held the first farthest one
// gives way unless it is nearer than the newcomer. Returns the count.
inline unsigned select_neighbours(const uint8_t* recs, unsigned n, unsigned i, uint8_t* index, uint8_t* dist) {
    unsigned c = 0;
    unsigned g = 0;  // the first farthest held neighbour, once 24 are held
    for (unsigned k = 0; k < n; ++k) {
        const int32_t s = sqdist(recs + i * kRec, recs + k * kRec);
        if (s < kNbMinSq || s > kNbMaxSq) continue;
        const uint8_t d = static_cast<uint8_t>(sqrt16(static_cast<uint16_t>(s)));
        unsigned slot = c;
        if (c == kMaxNb) {
            if (dist[g] < d) continue;
            slot = g;
        } else {
            ++c;
        }
        index[slot] = static_cast<uint8_t>(k);
        dist[slot] = d;
        if (c == kMaxNb) {
            g = 0;
            for (unsigned t = 1; t < c; ++t)
                if (dist[t] > dist[g]) g = t;
        }
    }
    return c;
}

// Direction from neighbour k to minutia i, relative to i's direction.
inline uint8_t relative_direction(const uint8_t* ri, const uint8_t* rk) {
    const auto dx = static_cast<int16_t>(int32_t{ri[0]} - rk[0]);
    const auto dy = static_cast<int16_t>(int32_t{ri[1]} - rk[1]);
    return static_cast<uint8_t>(ri[2] - lc_atan2f_(dx, dy));
}

}  // namespace qv::moc
