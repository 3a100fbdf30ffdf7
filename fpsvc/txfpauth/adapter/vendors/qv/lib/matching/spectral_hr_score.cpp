// The 27 scores of one alignment of two high-resolution spectral templates:
// agreement of all six components over the pairs of valid cells, the
// entropies and medians of their difference histograms.
#include "qv_math.h"
#include "qv_spectral_grid.h"
#include "spectral_hr_internal.h"
#include "spectral_hr_match.h"

namespace qv::spectral_hr {

namespace {

// An orientation byte divided by 8 gives 0 to 31, so this count and the divisor in add_pair must
// change together.
constexpr uint32_t kOrientationBins = 32;
constexpr uint32_t kDifferenceBins = 22;
// Floor for the divisor of the means, so a small overlap can't score like a large one: 5 perfect
// pairs give 5/20 of the full mean.
constexpr uint64_t kMinWeightingPairs = 20;
constexpr uint32_t kScoreMultiplier = 59;
// Shifted right by 8 this is exactly 32767, so a larger product takes kScoreCap instead.
constexpr uint64_t kScoreProductLimit = 0x7FFFFF;
constexpr uint16_t kScoreCap = 32767;

// Raw totals over the accepted pairs. add_pair only accumulates and write_scores does the
// dividing, so every alignment needs a fresh object.
struct Sums {
    uint64_t n = 0;
    uint64_t p = 0, wo_wf = 0, do_df = 0, wo = 0, wf = 0, w2 = 0, w3 = 0, sqrt_w4 = 0, w5 = 0;
    uint64_t weighted[4] = {};  // P x B_k x A_k >> 8 for components 5, 2, 4, 3
    uint32_t ori_b[kOrientationBins] = {}, ori_a[kOrientationBins] = {};
    uint32_t df_hist[kDifferenceBins] = {}, do_hist[kDifferenceBins] = {}, p_hist[kDifferenceBins] = {};
};

uint32_t absdiff(uint8_t a, uint8_t b) { return a > b ? uint32_t(a - b) : uint32_t(b - a); }
// Falls linearly from range at d = 0 to 0 at d = range. The signed 64-bit comparison makes a
// negative range give 0 rather than wrap.
uint64_t agreement(int32_t range, uint32_t d) { return int64_t{range} > int64_t{d} ? uint64_t(range - int64_t{d}) : 0; }
uint32_t bin(uint64_t v) { return v < kDifferenceBins ? uint32_t(v) : kDifferenceBins - 1; }

void add_pair(const uint8_t* bc, const uint8_t* ac, int32_t rotation, const MatchParams& p, Sums* s) {
    // Orientations wrap modulo 256, so the cast folds the rotated angle back into a byte.
    const uint8_t oa = static_cast<uint8_t>(ac[0] + rotation);
    // Reading the byte difference as signed gives the shorter way round the circle: 250 against 10
    // is 240, read as -16, so a distance of 16 and at most 128.
    const int32_t signed_do = static_cast<int8_t>(static_cast<uint8_t>(bc[0] - oa));
    const uint32_t d_o = uint32_t(signed_do < 0 ? -signed_do : signed_do);
    const uint32_t df = absdiff(bc[1], ac[1]);
    const uint64_t wo = agreement(p.orientation_range, d_o), wf = agreement(p.frequency_range, df);
    const uint64_t pw = wo * wf;
    ++s->n;
    s->p += pw;
    s->wo_wf += wo + wf;
    s->do_df += uint64_t{d_o} * df;
    s->wo += wo;
    s->wf += wf;
    s->w2 += agreement(p.dominance_range, absdiff(bc[2], ac[2]));
    s->w3 += agreement(p.coherence_range, absdiff(bc[3], ac[3]));
    // Scaling by 4096 under the root keeps fraction bits, as the root comes out 64 times larger.
    s->sqrt_w4 += qv_sqrt_32(static_cast<uint32_t>(4096 * agreement(p.strength_range, absdiff(bc[4], ac[4]))));
    s->w5 += agreement(p.contrast_range, absdiff(bc[5], ac[5]));
    const int components[4] = {5, 2, 4, 3};
    for (int i = 0; i < 4; ++i) s->weighted[i] += (pw * bc[components[i]] * ac[components[i]]) >> 8;
    ++s->ori_b[bc[0] / 8];
    // Uses the rotated angle, so both orientation histograms are in b's frame.
    ++s->ori_a[oa / 8];
    ++s->df_hist[bin((df * 22) >> 8)];
    // The distance is at most 128, so only bins 0 to 11 fill here, while df can reach bin 21.
    ++s->do_hist[bin((d_o * 22) >> 8)];
    // Products of 441 and more share the last bin.
    ++s->p_hist[bin(pw / 21)];
}

uint16_t word(uint64_t v) { return static_cast<uint16_t>(v > 65535 ? 65535 : v); }

// The mean products stay far below 2^32 (at most 64 x 128 x 255).
uint64_t isqrt(uint64_t v) { return qv_sqrt_32(v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v)); }

void write_scores(const Sums& s, const MatchParams& p, uint16_t* out) {
    const uint64_t n = s.n, nw = n > kMinWeightingPairs ? n : kMinWeightingPairs;
    // Grows with the fourth root of n, so extra pairs help less and less: n = 100 gives roots of
    // 640 and then about 194.
    const uint64_t g = qv_sqrt_32(qv_sqrt_32(static_cast<uint32_t>(4096 * n)) * kScoreMultiplier);
    // Full agreement over at least 20 pairs gives 16384, the upper end of this term.
    const uint64_t sc = (32768 * s.p / (nw * uint64_t(p.frequency_range) * uint64_t(p.orientation_range))) / 2;
    out[0] = g * sc > kScoreProductLimit ? kScoreCap : static_cast<uint16_t>((g * sc) >> 8);
    out[1] = word(n);
    out[2] = word(s.p / nw);
    // The factor 256 keeps eight fraction bits in the mean.
    out[3] = word(256 * s.wo_wf / nw);
    out[4] = word(isqrt(64 * s.do_df / nw));
    const uint16_t e1 = spectral::calculate_entropy_score(s.ori_b, kOrientationBins, 1);
    const uint16_t e2 = spectral::calculate_entropy_score(s.ori_a, kOrientationBins, 1);
    const uint16_t e3 = spectral::calculate_entropy_score(s.ori_b, kOrientationBins, 4);
    const uint16_t e4 = spectral::calculate_entropy_score(s.ori_a, kOrientationBins, 4);
    out[5] = spectral::entropy_gap(e1, e2);
    out[6] = e1 < e2 ? e1 : e2;
    out[7] = spectral::entropy_gap(e3, e4);
    out[8] = e3 < e4 ? e3 : e4;
    out[9] = spectral::calculate_entropy_score(s.df_hist, kDifferenceBins, 1);
    out[10] = spectral::calculate_entropy_score(s.do_hist, kDifferenceBins, 1);
    out[11] = spectral::calculate_entropy_score(s.p_hist, kDifferenceBins, 1);
    out[12] = calculate_median_score(s.df_hist);
    out[13] = calculate_median_score(s.do_hist);
    out[14] = calculate_median_score(s.p_hist);
    out[15] = word(s.p / nw);
    out[16] = word(s.do_df / nw);
    out[17] = word(256 * s.wo / nw);
    out[18] = word(256 * s.wf / nw);
    out[19] = word(256 * s.w2 / nw);
    out[20] = word(256 * s.w3 / nw);
    // No factor of 256, since each root already carries its own scale.
    out[21] = word(s.sqrt_w4 / nw);
    out[22] = word(256 * s.w5 / nw);
    for (int i = 0; i < 4; ++i) out[23 + i] = word(s.weighted[i] / 8 / nw);
}

}  // namespace

// Median in sixteenths of a bin, interpolated inside the bin where the running count reaches half.
// Counts 2 and 6 give total 8, bin 1, 16 + 16 * (4 - 2) / 6 = 21. The histogram must have
// kDifferenceBins entries.
uint16_t calculate_median_score(const uint32_t* hist) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < kDifferenceBins; ++i) total += hist[i];
    if (total == 0) return 0;
    const uint64_t half_up = (total + 1) >> 1;
    uint64_t run = 0;
    for (uint32_t k = 0; k < kDifferenceBins; ++k) {
        const uint64_t before = run;
        run += hist[k];
        // The count has just crossed half_up, so hist[k] is non-zero and before is at most total
        // >> 1.
        if (run >= half_up) return static_cast<uint16_t>(16 * k + 16 * ((total >> 1) - before) / hist[k]);
    }
    return 0;
}

// Leaves scores untouched when too few pairs are found, so the caller must set them beforehand.
void score_alignment(const qv_spectral_hr_template_t* a, const qv_spectral_hr_template_t* b, int32_t rotation,
                     int32_t x, int32_t y, const MatchParams& p, uint16_t* scores) {
    const int32_t side = a->rows > a->cols ? a->rows : a->cols;
    AlignMatrix m;
    m.init(b->rows, b->cols, side, side, rotation, x, y);
    // Centres b's grid in the square of a's longer side, then takes off the whole-cell part of the
    // translation.
    const int32_t col_shift = (side - b->cols) / 2 - whole_cells(x);
    const int32_t row_shift = (side - b->rows) / 2 - whole_cells(y);
    Sums s;
    for (int32_t i = 0; i < b->rows; ++i)
        for (int32_t j = 0; j < b->cols; ++j) {
            const uint8_t* bc = cell(b, uint32_t(i), uint32_t(j));
            if (!bc[kValidFlag] || !bc[1] || bc[2] < p.min_dominance) continue;
            const int32_t q = i + row_shift, col = j + col_shift;
            const int64_t sr = m.source_row(q, col), sc = m.source_col(q, col);
            // Rotation and shift can land outside a, and negatives must go before the unsigned
            // casts below.
            if (sr < 0 || sc < 0 || sr >= a->rows || sc >= a->cols) continue;
            const uint8_t* ac = cell(a, uint32_t(sr), uint32_t(sc));
            if (!ac[kValidFlag] || !ac[1] || ac[2] < p.min_dominance) continue;
            add_pair(bc, ac, rotation, p, &s);
        }
    // The separate zero test stops an empty overlap even when min_pairs is zero or negative.
    if (s.n == 0 || int64_t(s.n) < p.min_pairs) return;
    write_scores(s, p, scores);
}

}  // namespace qv::spectral_hr
