// Why thinning does not stop after contour peeling. The peeling below is the
// two-table contour peeling on its own, written out step by step: seeds on
// even rows and odd columns, clockwise tracing, each pixel decided with the
// table flag read two steps before, re-adding, a new start per contour, rounds
// until nothing stays peeled. Its result on small bands keeps 2 x 2 blocks,
// whose pixels have three or more skeleton neighbours and would read as
// bifurcations; the library's thinning must leave none.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "bal_extract.h"
#include "bal_image.h"

namespace {

constexpr uint8_t kRemovable[] = {0x07, 0x0A, 0x0B, 0x0E, 0x0F, 0x12, 0x13, 0x16, 0x17, 0x1A, 0x1E, 0x1F, 0x29, 0x2A,
                                  0x2B, 0x2E, 0x2F, 0x3A, 0x3F, 0x48, 0x49, 0x4A, 0x4E, 0x50, 0x52, 0x53, 0x54, 0x58,
                                  0x59, 0x5A, 0x5C, 0x5D, 0x68, 0x69, 0x6B, 0x6F, 0x70, 0x72, 0x73, 0x74, 0x92, 0x93,
                                  0x94, 0x96, 0x97, 0x9A, 0x9F, 0xBA, 0xC8, 0xC9, 0xCA, 0xCE, 0xD0, 0xD4, 0xD6, 0xD7,
                                  0xE0, 0xE8, 0xE9, 0xEB, 0xF0, 0xF4, 0xF6, 0xF8, 0xF9, 0xFC};
constexpr uint8_t kReaddable[] = {0x0C, 0x11, 0x18, 0x22, 0x30, 0x41, 0x42, 0x44, 0x82, 0x88};

bool in(const uint8_t* table, size_t n, uint8_t p) {
    for (size_t i = 0; i < n; ++i)
        if (table[i] == p) return true;
    return false;
}

// 0 object, 1 background, 2 on a traced contour; outside is background.
struct Image {
    int rows, cols;
    std::vector<uint8_t> px;
    uint8_t at(int r, int c) const { return r < 0 || c < 0 || r >= rows || c >= cols ? 1 : px[size_t(r * cols + c)]; }
    void set(int r, int c, uint8_t v) { px[size_t(r * cols + c)] = v; }
    uint8_t pattern(int r, int c) const {
        const int dr[8] = {-1, -1, -1, 0, 0, 1, 1, 1}, dc[8] = {0, -1, 1, -1, 1, -1, 0, 1};  // bits 7 .. 0
        uint8_t p = 0;
        for (int b = 0; b < 8; ++b) p = uint8_t(p << 1 | (at(r + dr[b], c + dc[b]) != 1));
        return p;
    }
    int wide_blocks() const {
        int n = 0;
        for (int r = 0; r + 1 < rows; ++r)
            for (int c = 0; c + 1 < cols; ++c)
                n += at(r, c) != 1 && at(r + 1, c) != 1 && at(r, c + 1) != 1 && at(r + 1, c + 1) != 1;
        return n;
    }
};

// Directions clockwise from north, and the tracing state of each.
constexpr int kDr[8] = {-1, -1, 0, 1, 1, 1, 0, -1}, kDc[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kState[8] = {1, 9, 8, 10, 2, 6, 4, 5};

struct Contour {
    int r, c, state;
    bool done = false;
    std::vector<std::pair<int, int>> chain;
};

void trace(Image& m, Contour& ct) {
    ct.chain = {{ct.r, ct.c}};
    m.set(ct.r, ct.c, 2);
    int dir = 1;
    for (int d = 0; d < 8; ++d)
        if (kState[d] == ct.state) dir = d;
    int r = ct.r, c = ct.c, first_r = -1, first_c = -1, first_dir = -1;
    for (size_t steps = 0; steps < m.px.size(); ++steps) {
        const bool axis = dir % 2 == 0;
        const int begin = (dir + (axis ? 7 : 6)) % 8, probes = axis ? 6 : 7;
        int next = -1;
        for (int k = 0; k < probes && next < 0; ++k)
            if (m.at(r + kDr[(begin + k) % 8], c + kDc[(begin + k) % 8]) != 1) next = (begin + k) % 8;
        if (next < 0) return;
        const int nr = r + kDr[next], nc = c + kDc[next];
        if (first_dir < 0) {
            first_r = nr, first_c = nc, first_dir = next;
        } else if (nr == first_r && nc == first_c && next == first_dir) {
            ct.chain.pop_back();  // back at the start, which is listed first
            return;
        }
        ct.chain.push_back({nr, nc});
        m.set(nr, nc, 2);
        r = nr, c = nc, dir = next;
    }
}

int peel(Image& m, Contour& ct) {
    const size_t n = ct.chain.size();
    std::vector<bool> flag(n);
    int peeled = 0;
    auto decide = [&](size_t j) {
        const auto [r, c] = ct.chain[j];
        if (flag[j]) {
            m.set(r, c, 1);
            ++peeled;
        } else if (m.at(r, c) == 2) {
            m.set(r, c, 0);
        }
    };
    for (size_t i = 0; i < n; ++i) {
        flag[i] = in(kRemovable, sizeof kRemovable, m.pattern(ct.chain[i].first, ct.chain[i].second));
        if (i >= 2) decide(i - 2);
    }
    for (size_t i = n >= 2 ? n - 2 : 0; i < n; ++i) decide(i);
    for (const auto& [r, c] : ct.chain)
        if (m.at(r, c) == 1 && in(kReaddable, sizeof kReaddable, m.pattern(r, c))) {
            m.set(r, c, 0);
            --peeled;
        }
    if (peeled > 0) {
        const int pr[4] = {0, 0, 1, -1}, pc[4] = {1, -1, 0, 0}, ps[4] = {9, 6, 10, 5};
        for (const auto& [r, c] : ct.chain) {
            if (m.at(r, c) != 1) continue;
            for (int k = 0; k < 4; ++k)
                if (m.at(r + pr[k], c + pc[k]) != 1 && m.pattern(r + pr[k], c + pc[k]) != 0) {
                    ct.r = r + pr[k], ct.c = c + pc[k], ct.state = ps[k];
                    return peeled;
                }
        }
    }
    ct.done = true;
    return peeled;
}

void contour_peeling(Image& m) {
    std::vector<Contour> contours;  // oldest first
    for (int r = 2; r + 1 < m.rows; r += 2)
        for (int c = 1; c + 1 < m.cols; c += 2) {
            Contour ct{-1, -1, 9, false, {}};
            if (m.at(r, c) == 1 && m.at(r, c + 1) == 0) ct.r = r, ct.c = c + 1;
            else if (m.at(r, c) == 0 && m.at(r, c - 1) == 1) ct.r = r, ct.c = c;
            if (ct.r < 0) continue;
            trace(m, ct);
            contours.push_back(std::move(ct));
        }
    for (size_t round = 0; round < m.px.size(); ++round) {
        int peeled = 0;
        for (size_t i = contours.size(); i-- > 0;)
            if (!contours[i].done) peeled += peel(m, contours[i]);
        if (peeled <= 0) break;
        for (size_t i = contours.size(); i-- > 0;)
            if (!contours[i].done) trace(m, contours[i]);
    }
}

// A band two pixels wide at slope 3/4, and wider bands at other slopes.
Image band(int size, int rise, int run, int width, int offset) {
    Image m{size, size, std::vector<uint8_t>(size_t(size * size), 1)};
    for (int r = 1; r + 1 < size; ++r)
        for (int c = 1; c + 1 < size; ++c) {
            const int d = c * run - rise * r - offset * run;
            if (d >= 0 && d < width * run) m.set(r, c, 0);
        }
    return m;
}

TEST(ThinningFinish, ContourPeelingAloneLeavesTwoPixelWideLines) {
    struct Case {
        int size, rise, run, width, offset;
    } cases[] = {{8, 3, 4, 2, 0}, {16, 3, 4, 2, 0}, {12, 2, 3, 3, 1}, {16, -3, 4, 2, 12}};
    int peeling_wide = 0;
    for (const Case& k : cases) {
        Image peeled = band(k.size, k.rise, k.run, k.width, k.offset);
        Image thinned = peeled;
        contour_peeling(peeled);
        peeling_wide += peeled.wide_blocks() > 0;
        std::vector<uint8_t*> rows(size_t(thinned.rows));
        bal_images_1D_to_2D(thinned.px.data(), thinned.rows, thinned.cols, rows.data());
        ASSERT_EQ(0u, bal_contour_thin(rows.data(), uint32_t(thinned.rows), uint32_t(thinned.cols)));
        EXPECT_EQ(0, thinned.wide_blocks()) << k.size << " " << k.rise << "/" << k.run << " width " << k.width;
    }
    // The smallest case decides it on its own: rows 3 and 4, columns 3 and 4.
    Image smallest = band(8, 3, 4, 2, 0);
    contour_peeling(smallest);
    EXPECT_EQ(1, smallest.wide_blocks());
    for (auto [r, c] : {std::pair{3, 3}, std::pair{3, 4}, std::pair{4, 3}, std::pair{4, 4}})
        EXPECT_NE(1, smallest.at(r, c));
    EXPECT_GE(peeling_wide, 1);
}

}  // namespace
