// The serialised high-resolution spectral template: round trips, the exact
// stream layout, the quantisation, and malformed or truncated input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "alloc_fail.h"
#include "hr_fixtures.h"

using namespace hr_fixture;

namespace {

const uint8_t kFullBits[6] = {8, 8, 8, 8, 8, 8};
const uint8_t kNoSubsampling[6] = {1, 1, 1, 1, 1, 1};

TEST(SpectralHrTemplate, CreateAndHeader) {
    TemplatePtr t(qv_spectral_hr_create_template(3, 5, 0xF9, 7));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->magic, 0x5BDB);
    EXPECT_EQ(t->version, 1);
    EXPECT_EQ(t->block_size, 0);
    EXPECT_EQ(t->rows, 3);
    EXPECT_EQ(t->cols, 5);
    EXPECT_EQ(t->col_offset, 0xF9);
    EXPECT_EQ(t->row_offset, 7);
    EXPECT_EQ(t->component_count, 6);
    for (int i = 0; i < 3 * 5 * 7; ++i) ASSERT_EQ(t->cells[i], 0);
    // The sizes are bytes in the template.
    EXPECT_EQ(qv_spectral_hr_create_template(256, 1, 0, 0), nullptr);
    EXPECT_EQ(qv_spectral_hr_create_template(1, 300, 0, 0), nullptr);
    qv_spectral_hr_destroy_template(nullptr);
}

// With full depth and no subsampling nothing is lost on valid cells, and the
// header survives byte for byte.
TEST(SpectralHrTemplate, LosslessRoundTrip) {
    struct Case {
        int rows, cols;
        double valid;
    } cases[] = {{1, 1, 1.0}, {1, 17, 0.5}, {9, 1, 0.8}, {17, 23, 0.7}, {40, 40, 0.9}, {6, 6, 0.0}, {0, 4, 1.0}};
    const auto p = params_with(kFullBits, kNoSubsampling);
    uint32_t seed = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.rows << "x" << k.cols);
        TemplatePtr t = random_template(k.rows, k.cols, seed++, k.valid);
        Bytes bytes;
        ASSERT_EQ(encode(t.get(), p, &bytes), 0u);
        uint32_t rc;
        TemplatePtr d = decode(bytes, &rc);
        ASSERT_EQ(rc, 0u);
        ASSERT_TRUE(d);
        EXPECT_EQ(std::memcmp(&d->magic, &t->magic, 2), 0);
        EXPECT_EQ(d->version, t->version);
        EXPECT_EQ(d->block_size, 4);
        EXPECT_EQ(d->rows, k.rows);
        EXPECT_EQ(d->cols, k.cols);
        EXPECT_EQ(d->row_offset, 3);
        EXPECT_EQ(d->col_offset, 0xFE);
        for (int r = 0; r < k.rows; ++r)
            for (int c = 0; c < k.cols; ++c) {
                const uint8_t* a = cell(t.get(), r, c);
                const uint8_t* b = cell(d.get(), r, c);
                ASSERT_EQ(b[6], a[6]) << r << "," << c;
                // Invalid cells alone in their block decode to 0 like the original.
                for (int i = 0; i < 6; ++i) ASSERT_EQ(b[i], a[i]) << r << "," << c << " component " << i;
            }
    }
}

// With the default depths and factors every decoded component lies within
// the quantisation step of its block's mean of valid cells.
TEST(SpectralHrTemplate, DefaultQuantisationBound) {
    const auto p = qv_spectral_hr_get_default_extract_params();
    for (uint32_t seed : {11u, 12u, 13u}) {
        TemplatePtr t = random_template(31, 26, seed, 0.75);
        Bytes bytes;
        ASSERT_EQ(encode(t.get(), p, &bytes), 0u);
        uint32_t rc;
        TemplatePtr d = decode(bytes, &rc);
        ASSERT_EQ(rc, 0u);
        const auto sections = read_sections(bytes);
        ASSERT_EQ(sections.size(), 6u);
        for (int comp = 0; comp < 6; ++comp) {
            const int k = p.subsampling[comp];
            const SectionHeader& s = sections[comp];
            EXPECT_EQ(s.factor, uint32_t(k));
            EXPECT_LE(s.depth, p.max_bits[comp]);
            const double step = double(s.hi - s.lo) / ((1u << s.depth) - 1);
            for (int br = 0; br * k < 31; ++br)
                for (int bc = 0; bc * k < 26; ++bc) {
                    int count = 0, sum = 0;
                    for (int r = br * k; r < std::min(31, br * k + k); ++r)
                        for (int c = bc * k; c < std::min(26, bc * k + k); ++c)
                            if (cell(t.get(), r, c)[6]) ++count, sum += cell(t.get(), r, c)[comp];
                    for (int r = br * k; r < std::min(31, br * k + k); ++r)
                        for (int c = bc * k; c < std::min(26, bc * k + k); ++c) {
                            const int got = cell(d.get(), r, c)[comp];
                            if (!count) {
                                ASSERT_EQ(got, 0);
                                continue;
                            }
                            const double mean = (sum + count / 2) / count;
                            ASSERT_LE(std::abs(got - mean), step / 2 + 1) << "component " << comp;
                        }
                }
        }
    }
}

// The layout of the stream: header bytes, valid bits, one section per
// component, 32 zero bits and padding; the length follows from the bits.
TEST(SpectralHrTemplate, StreamLayoutOfOneCell) {
    TemplatePtr t(qv_spectral_hr_create_template(1, 1, 0, 0));
    uint8_t* c = cell(t.get(), 0, 0);
    for (int i = 0; i < 6; ++i) c[i] = uint8_t(10 * i + 5);
    c[6] = 1;
    Bytes bytes;
    ASSERT_EQ(encode(t.get(), qv_spectral_hr_get_default_extract_params(), &bytes), 0u);
    ASSERT_EQ(bytes.size(), 32u);  // 9 + (145 + 32 + 7) / 8
    EXPECT_EQ(bytes[0], 0x5B);
    EXPECT_EQ(bytes[1], 0xDB);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[8], 6);
    size_t end = 0;
    const auto s = read_sections(bytes, &end);
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(end, 145u);
    const uint32_t factors[6] = {1, 1, 1, 2, 3, 3};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(s[i].depth, 1u);
        EXPECT_EQ(s[i].factor, factors[i]);
        EXPECT_EQ(s[i].lo, uint32_t(10 * i + 5));
        EXPECT_EQ(s[i].hi, uint32_t(10 * i + 5));
        EXPECT_EQ(s[i].codes, std::vector<uint32_t>{0});
    }
    for (size_t i = 9 + 145 / 8 + 1; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << i;
}

// Depth from the range of block means, capped by the parameter; codes and
// their decoded values.
TEST(SpectralHrTemplate, DepthAndCodesFromRange) {
    struct Case {
        std::vector<uint8_t> values;
        uint8_t max_bits;
        uint32_t depth;
    } cases[] = {{{7, 7, 7}, 8, 1},      {{7, 8}, 8, 1},           {{7, 9}, 8, 1},   {{7, 10}, 8, 2},
                 {{0, 4}, 8, 2},         {{0, 5}, 8, 3},           {{0, 255}, 8, 8}, {{0, 255}, 5, 5},
                 {{20, 220, 120}, 4, 4}, {{3, 200, 100, 50}, 0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "max bits " << int(k.max_bits) << " values " << k.values.size());
        const int n = int(k.values.size());
        TemplatePtr t(qv_spectral_hr_create_template(1, n, 0, 0));
        for (int i = 0; i < n; ++i) cell(t.get(), 0, i)[0] = k.values[i], cell(t.get(), 0, i)[6] = 1;
        const uint8_t bits[6] = {k.max_bits, 8, 8, 8, 8, 8};
        Bytes bytes;
        ASSERT_EQ(encode(t.get(), params_with(bits, kNoSubsampling), &bytes), 0u);
        const auto s = read_sections(bytes);
        ASSERT_EQ(s.size(), 6u);
        const uint32_t lo = *std::min_element(k.values.begin(), k.values.end());
        const uint32_t hi = *std::max_element(k.values.begin(), k.values.end());
        EXPECT_EQ(s[0].depth, k.depth);
        EXPECT_EQ(s[0].lo, lo);
        EXPECT_EQ(s[0].hi, hi);
        uint32_t rc;
        TemplatePtr d = decode(bytes, &rc);
        ASSERT_EQ(rc, 0u);
        const uint32_t m = (1u << k.depth) - 1;
        for (int i = 0; i < n; ++i) {
            const uint32_t range = hi - lo;
            const uint32_t q = range == 0 ? 0 : (range / 2 + m * (k.values[i] - lo)) / range;
            EXPECT_EQ(s[0].codes[i], q) << i;
            const uint32_t want = (range == 0 || m == 0) ? lo : std::min(hi, lo + (m / 2 + q * range) / m);
            EXPECT_EQ(cell(d.get(), 0, i)[0], want) << i;
        }
    }
}

// Subsampled blocks: valid cells average, invalid cells in a block with a
// valid one take the block value, fully invalid blocks are empty (0).
TEST(SpectralHrTemplate, BlocksAndInvalidCells) {
    TemplatePtr t(qv_spectral_hr_create_template(4, 5, 0, 0));
    // Component 3 uses blocks of 2: block (0,0) has cells 10 and 13 valid.
    cell(t.get(), 0, 0)[3] = 10, cell(t.get(), 0, 0)[6] = 1;
    cell(t.get(), 1, 1)[3] = 13, cell(t.get(), 1, 1)[6] = 1;
    cell(t.get(), 0, 1)[3] = 200;  // invalid: ignored
    // Block (1,2) (rows 2-3, col 4 only) has one valid cell.
    cell(t.get(), 3, 4)[3] = 99, cell(t.get(), 3, 4)[6] = 1;
    const uint8_t bits[6] = {8, 8, 8, 8, 8, 8};
    const uint8_t factors[6] = {1, 1, 1, 2, 1, 1};
    Bytes bytes;
    ASSERT_EQ(encode(t.get(), params_with(bits, factors), &bytes), 0u);
    uint32_t rc;
    TemplatePtr d = decode(bytes, &rc);
    ASSERT_EQ(rc, 0u);
    const int mean00 = (10 + 13 + 1) / 2;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) {
            int want = 0;
            if (r < 2 && c < 2) want = mean00;
            if (r >= 2 && c == 4) want = 99;
            EXPECT_EQ(cell(d.get(), r, c)[3], want) << r << "," << c;
        }
    // An empty grid writes depth 1 over 0..255 and no codes.
    TemplatePtr empty(qv_spectral_hr_create_template(3, 3, 0, 0));
    ASSERT_EQ(encode(empty.get(), params_with(bits, factors), &bytes), 0u);
    for (const auto& s : read_sections(bytes)) {
        EXPECT_EQ(s.depth, 1u);
        EXPECT_EQ(s.lo, 0u);
        EXPECT_EQ(s.hi, 255u);
        EXPECT_TRUE(s.codes.empty());
    }
}

TEST(SpectralHrTemplate, EncoderRefusals) {
    TemplatePtr t = random_template(5, 5, 3);
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    uint16_t length = 7;
    struct Case {
        uint8_t factor;
    } bad[] = {{0}, {8}, {255}};
    for (const Case& k : bad) {
        uint8_t factors[6] = {1, 1, 1, 1, 1, 1};
        factors[4] = k.factor;
        const auto p = params_with(kFullBits, factors);
        EXPECT_EQ(spectral_hr_template_encode(t.get(), &data, &length, reinterpret_cast<const uint8_t*>(&p)), 14u);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(length, 0);
    }
    const auto p = qv_spectral_hr_get_default_extract_params();
    const auto* pb = reinterpret_cast<const uint8_t*>(&p);
    EXPECT_EQ(spectral_hr_template_encode(nullptr, &data, &length, pb), 14u);
    EXPECT_EQ(spectral_hr_template_encode(t.get(), nullptr, &length, pb), 14u);
    EXPECT_EQ(spectral_hr_template_encode(t.get(), &data, nullptr, pb), 14u);
    EXPECT_EQ(spectral_hr_template_encode(t.get(), &data, &length, nullptr), 14u);

    // A stream that would not fit the 16-bit length is refused, not wrapped.
    TemplatePtr big = random_template(255, 255, 4, 1.0);
    Bytes bytes;
    EXPECT_EQ(encode(big.get(), params_with(kFullBits, kNoSubsampling), &bytes), 14u);
    EXPECT_TRUE(bytes.empty());
    // The same grid fits once it is subsampled enough.
    const uint8_t few_bits[6] = {1, 1, 1, 1, 1, 1};
    const uint8_t coarse[6] = {7, 7, 7, 7, 7, 7};
    ASSERT_EQ(encode(big.get(), params_with(few_bits, coarse), &bytes), 0u);
    uint32_t rc;
    EXPECT_TRUE(decode(bytes, &rc));
    EXPECT_EQ(rc, 0u);
}

// Every proper prefix of a valid stream is malformed (the reader keeps 32
// bits ahead), as is a wrong magic, a short header or a zero factor.
TEST(SpectralHrTemplate, MalformedAndTruncatedInput) {
    TemplatePtr t = random_template(13, 11, 5);
    Bytes bytes;
    ASSERT_EQ(encode(t.get(), qv_spectral_hr_get_default_extract_params(), &bytes), 0u);
    for (size_t n = 0; n < bytes.size(); ++n) {
        Bytes prefix(bytes.begin(), bytes.begin() + long(n));
        uint32_t rc = 0;
        TemplatePtr d = decode(prefix, &rc);
        ASSERT_EQ(rc, 3u) << "prefix of " << n;
        ASSERT_FALSE(d);
    }
    uint32_t rc;
    Bytes longer = bytes;
    longer.push_back(0xAA);
    EXPECT_TRUE(decode(longer, &rc));
    EXPECT_EQ(rc, 0u);

    Bytes wrong = bytes;
    wrong[1] = 0xDC;
    EXPECT_FALSE(decode(wrong, &rc));
    EXPECT_EQ(rc, 3u);

    // The first section's factor sits 4 bits after the valid bits.
    Bytes zero_factor = bytes;
    const size_t at = 13 * 11 + 4;
    for (size_t b = at; b < at + 3; ++b) zero_factor[9 + b / 8] &= uint8_t(~(0x80u >> (b % 8)));
    EXPECT_FALSE(decode(zero_factor, &rc));
    EXPECT_EQ(rc, 3u);

    // Version and component count are not checked.
    Bytes other = bytes;
    other[2] = 9, other[8] = 2;
    TemplatePtr d = decode(other, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(d->version, 9);
    EXPECT_EQ(d->component_count, 2);

    qv_spectral_hr_template_t* out = reinterpret_cast<qv_spectral_hr_template_t*>(1);
    EXPECT_EQ(spectral_hr_template_decode(nullptr, 10, &out), 14u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(spectral_hr_template_decode(bytes.data(), 10, nullptr), 14u);
}

// The decoder read as plainly as the format states it: every value read on
// its own, each only when 32 more bits follow it, a block of one cell like
// any other. The code and, on success, the cells.
struct Plain {
    uint32_t rc = 3;
    std::vector<uint8_t> cells;
};

Plain plain_decode(const Bytes& b) {
    Plain out;
    if (b.size() < 9 || (b[0] << 8 | b[1]) != 0x5BDB) return out;
    const uint32_t rows = b[4], cols = b[5];
    const uint64_t total = (b.size() - 9) * 8;
    uint64_t pos = 0;
    bool ok = true;
    auto get = [&](uint32_t n) -> uint32_t {
        if (!ok || pos + n + 32 > total) return ok = false, 0;
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i, ++pos) v = v << 1 | ((b[9 + pos / 8] >> (7 - pos % 8)) & 1u);
        return v;
    };
    std::vector<uint8_t> cells(rows * cols * 7);
    for (uint32_t i = 0; i < rows * cols; ++i) cells[i * 7 + 6] = uint8_t(get(1));
    if (!ok) return out;
    for (uint32_t c = 0; c < 6; ++c) {
        const uint32_t depth = get(4), k = get(3), lo = get(8), hi = get(8);
        if (!ok || k == 0) return out;
        const uint32_t m = (1u << depth) - 1;
        for (uint32_t br = 0; br * k < rows; ++br)
            for (uint32_t bc = 0; bc * k < cols; ++bc) {
                bool any = false;
                for (uint32_t r = br * k; r < rows && r < (br + 1) * k; ++r)
                    for (uint32_t q = bc * k; q < cols && q < (bc + 1) * k; ++q) any = any || cells[(r * cols + q) * 7 + 6];
                uint32_t v = 0;
                if (any) {
                    const uint32_t q = get(depth);
                    if (!ok) return out;
                    v = (lo >= hi || m == 0) ? lo : std::min(hi, lo + (m / 2 + q * (hi - lo)) / m);
                }
                for (uint32_t r = br * k; r < rows && r < (br + 1) * k; ++r)
                    for (uint32_t q = bc * k; q < cols && q < (bc + 1) * k; ++q) cells[(r * cols + q) * 7 + c] = uint8_t(v);
            }
    }
    out.rc = 0;
    out.cells = std::move(cells);
    return out;
}

void expect_plain(const Bytes& b) {
    uint32_t rc = 0;
    TemplatePtr d = decode(b, &rc);
    const Plain want = plain_decode(b);
    ASSERT_EQ(rc, want.rc);
    ASSERT_EQ(bool(d), rc == 0);
    if (!d) return;
    ASSERT_EQ(std::vector<uint8_t>(d->cells, d->cells + want.cells.size()), want.cells);
}

// The decoder checks each section's bound once, for all its codes: it agrees
// with the plain reading on encoded templates of every shape, factor and
// depth, on each of their prefixes, with bits flipped anywhere (depths of 0
// and above 8, other factors), and on streams of random bits.
TEST(SpectralHrTemplate, DecoderAgreesWithPlainReading) {
    std::mt19937 rng(77);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int shapes[][2] = {{0, 0}, {0, 5}, {1, 1}, {1, 17}, {9, 1}, {7, 7}, {13, 11}, {40, 40}, {41, 38}, {255, 3}};
    uint32_t seed = 100;
    for (const auto& shape : shapes)
        for (int trial = 0; trial < 4; ++trial) {
            SCOPED_TRACE(testing::Message() << shape[0] << "x" << shape[1] << " trial " << trial);
            uint8_t bits[6], factors[6];
            for (int i = 0; i < 6; ++i) bits[i] = uint8_t(pick(0, 9)), factors[i] = uint8_t(pick(1, 7));
            const auto p = trial == 0 ? qv_spectral_hr_get_default_extract_params() : params_with(bits, factors);
            TemplatePtr t = random_template(shape[0], shape[1], seed++, trial == 3 ? 0.05 : 0.7, pick(0, 100), 255);
            Bytes bytes;
            ASSERT_EQ(encode(t.get(), p, &bytes), 0u);
            ASSERT_NO_FATAL_FAILURE(expect_plain(bytes));
            for (size_t n = 0; n < bytes.size(); n += 1 + bytes.size() / 64)
                ASSERT_NO_FATAL_FAILURE(expect_plain(Bytes(bytes.begin(), bytes.begin() + long(n)))) << n;
            for (int flip = 0; flip < 40 && bytes.size() > 9; ++flip) {
                Bytes bent = bytes;
                for (int f = pick(1, 3); f-- > 0;) bent[size_t(pick(9, int(bent.size()) - 1))] ^= uint8_t(1 << pick(0, 7));
                ASSERT_NO_FATAL_FAILURE(expect_plain(bent)) << "flip " << flip;
            }
        }
    for (int trial = 0; trial < 300; ++trial) {
        Bytes noise(size_t(9 + pick(0, 600)));
        for (auto& v : noise) v = uint8_t(pick(0, 255));
        noise[0] = 0x5B, noise[1] = 0xDB, noise[4] = uint8_t(pick(0, 12)), noise[5] = uint8_t(pick(0, 12));
        // A zero tail, as streams end, lets more of them decode.
        if (trial % 2) noise.resize(noise.size() + size_t(pick(0, 8)), 0);
        ASSERT_NO_FATAL_FAILURE(expect_plain(noise)) << "noise " << trial;
    }
}

TEST(SpectralHrTemplate, AllocationFailures) {
    TemplatePtr t = random_template(12, 9, 6);
    const auto p = qv_spectral_hr_get_default_extract_params();
    Bytes good;
    ASSERT_EQ(encode(t.get(), p, &good), 0u);
    fxtest::for_each_alloc_failure([&] {
        uint8_t* data = nullptr;
        uint16_t length = 1;
        const uint32_t rc = spectral_hr_template_encode(t.get(), &data, &length, reinterpret_cast<const uint8_t*>(&p));
        if (fxtest::alloc_failed()) {
            EXPECT_EQ(rc, 9u);
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(length, 0);
        } else {
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(Bytes(data, data + length), good);
        }
        std::free(data);
    });
    fxtest::for_each_alloc_failure([&] {
        qv_spectral_hr_template_t* out = nullptr;
        const uint32_t rc = spectral_hr_template_decode(good.data(), uint16_t(good.size()), &out);
        EXPECT_EQ(rc, fxtest::alloc_failed() ? 9u : 0u);
        EXPECT_EQ(out == nullptr, fxtest::alloc_failed());
        qv_spectral_hr_destroy_template(out);
    });
}

}  // namespace
