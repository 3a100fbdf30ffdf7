// Search-free comparison of two spectral templates by their orientation and
// frequency histograms.
#include "qv_spectral_grid.h"
#include "qv_spectral_match.h"

#include <algorithm>

namespace qv::spectral {

namespace {

constexpr int32_t kFreqBase = 57;
constexpr int32_t kFreqBinWidthHalf = 21;  // bins of 10.5 frequency units

// Frequencies below the first bin (46 and lower) are not counted.
void hist_freq(const uint8_t* cells, uint32_t n, uint32_t hist[kHistBins]) {
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t v = cells[2 * i + 1];
        if (v == 0) continue;
        // Division truncates toward zero, so bin 0 is wider than its neighbours: 47 gives -20 / 21
        // = 0 and 67 gives 20 / 21 = 0, while 46 gives -22 / 21 = -1 and is dropped. High
        // frequencies gather in the last bin.
        const int32_t bin = 2 * (v - kFreqBase) / kFreqBinWidthHalf;
        if (bin < 0) continue;
        ++hist[std::min<int32_t>(bin, kHistBins - 1)];
    }
}

uint32_t read(const uint8_t* t, uint16_t length, uint8_t* cols, uint8_t* rows, const uint8_t** cells) {
    if (!t) return kBad;
    uint8_t block = 0, quality = 0;
    uint16_t dpi = 0;
    return verify_unpack_template(t, length, cols, rows, &block, &dpi, cells, nullptr, &quality, nullptr);
}

}  // namespace

}  // namespace qv::spectral

using namespace qv::spectral;

extern "C" uint32_t qv_spectral_quick_match(const uint8_t* a, uint16_t length_a, const uint8_t* b, uint16_t length_b,
                                            uint16_t scores[2]) {
    if (!scores) return kBad;
    // Zeroed before the templates are read, so a failed read or an empty first template leaves two
    // zero scores.
    scores[0] = 0;
    scores[1] = 0;
    uint8_t cols_a = 0, rows_a = 0, cols_b = 0, rows_b = 0;
    const uint8_t *cells_a = nullptr, *cells_b = nullptr;
    if (read(a, length_a, &cols_a, &rows_a, &cells_a) != kOk) return kBad;
    const uint32_t code_b = read(b, length_b, &cols_b, &rows_b, &cells_b);
    if (code_b != kOk) return code_b;
    // An empty second template needs no test here: its histograms stay zero, and so does each
    // minimum below.
    if (cols_a == 0 || rows_a == 0) return kOk;

    uint16_t ha[kHistBins], hb[kHistBins];
    (void)hist_ori(cells_a, cols_a, rows_a, ha);
    (void)hist_ori(cells_b, cols_b, rows_b, hb);
    uint32_t top = 0;
    // Each k turns the second histogram by one more bin and the best agreement is kept: with all
    // cells in bin 3 of a and bin 5 of b, k = 2 matches them all.
    for (uint32_t k = 0; k < kHistBins; ++k) {
        uint32_t agree = 0;
        for (uint32_t i = 0; i < kHistBins; ++i) agree += std::min(ha[i], hb[(i + k) % kHistBins]);
        top = std::max(top, agree);
    }
    uint32_t fa[kHistBins] = {}, fb[kHistBins] = {};
    hist_freq(cells_a, uint32_t{cols_a} * rows_a, fa);
    hist_freq(cells_b, uint32_t{cols_b} * rows_b, fb);
    uint32_t freq = 0;
    for (uint32_t i = 0; i < kHistBins; ++i) freq += std::min(fa[i], fb[i]);
    // A 16-bit length holds fewer than 32768 two-byte cells, so neither total is cut by the cast.
    scores[0] = static_cast<uint16_t>(top);
    scores[1] = static_cast<uint16_t>(freq);
    return kOk;
}
