// Contour-peeling thinning of a binary image (0 object, 1 background) to a
// one-pixel skeleton. Each round traces the current outer contours once and
// peels only their pixels, so a round costs the contour length, not the image.
#include <cstring>

#include "bal_extract.h"
#include "fx_alloc.h"
#include "qv_returncodes.h"

namespace {

constexpr uint8_t kObject = 0;
constexpr uint8_t kBackground = 1;
constexpr uint8_t kContour = 2;

// Patterns (see get_pattern) whose centre may be peeled.
constexpr uint8_t kRemovable[] = {0x07, 0x0A, 0x0B, 0x0E, 0x0F, 0x12, 0x13, 0x16, 0x17, 0x1A, 0x1E, 0x1F, 0x29, 0x2A,
                                  0x2B, 0x2E, 0x2F, 0x3A, 0x3F, 0x48, 0x49, 0x4A, 0x4E, 0x50, 0x52, 0x53, 0x54, 0x58,
                                  0x59, 0x5A, 0x5C, 0x5D, 0x68, 0x69, 0x6B, 0x6F, 0x70, 0x72, 0x73, 0x74, 0x92, 0x93,
                                  0x94, 0x96, 0x97, 0x9A, 0x9F, 0xBA, 0xC8, 0xC9, 0xCA, 0xCE, 0xD0, 0xD4, 0xD6, 0xD7,
                                  0xE0, 0xE8, 0xE9, 0xEB, 0xF0, 0xF4, 0xF6, 0xF8, 0xF9, 0xFC};
// Patterns of peeled pixels that would break the skeleton; they are put back.
constexpr uint8_t kReaddable[] = {0x0C, 0x11, 0x18, 0x22, 0x30, 0x41, 0x42, 0x44, 0x82, 0x88};

struct Tables {
    uint8_t remove[256] = {};
    uint8_t readd[256] = {};
    constexpr Tables() {
        for (uint8_t p : kRemovable) remove[p] = 1;
        for (uint8_t p : kReaddable) readd[p] = 1;
    }
};
constexpr Tables kTables;

// Neighbour of each pattern bit, bit 0 (south-east) first.
constexpr int kBitDr[8] = {1, 1, 1, 0, 0, -1, -1, -1};
constexpr int kBitDc[8] = {1, 0, -1, 1, -1, 1, -1, 0};

// Number of 8-connected groups the object neighbours of a pattern form
// without the centre.
struct Groups {
    uint8_t count[256] = {};
    constexpr Groups() {
        for (int p = 0; p < 256; ++p) {
            int label[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
            int groups = 0;
            for (int a = 0; a < 8; ++a) {
                if (!(p >> a & 1) || label[a] >= 0) continue;
                label[a] = groups;
                for (bool grew = true; grew;) {
                    grew = false;
                    for (int x = 0; x < 8; ++x) {
                        if (!(p >> x & 1) || label[x] != groups) continue;
                        for (int y = 0; y < 8; ++y) {
                            if (!(p >> y & 1) || label[y] >= 0) continue;
                            const int dr = kBitDr[x] - kBitDr[y], dc = kBitDc[x] - kBitDc[y];
                            if (dr >= -1 && dr <= 1 && dc >= -1 && dc <= 1) {
                                label[y] = groups;
                                grew = true;
                            }
                        }
                    }
                }
                ++groups;
            }
            count[p] = uint8_t(groups);
            for (int b = 0; b < 8; ++b) bits[p] = uint8_t(bits[p] + (p >> b & 1));
        }
    }
    uint8_t bits[256] = {};  // object neighbours of a pattern
};
constexpr Groups kGroups;

// Neighbours clockwise from north; row and column steps.
constexpr int kDr[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kDc[8] = {0, 1, 1, 1, 0, -1, -1, -1};
// Tracing state bits (north 1, south 2, west 4, east 8) of each direction.
constexpr uint32_t kStateOf[8] = {1, 9, 8, 10, 2, 6, 4, 5};

int direction_of_state(uint32_t state) {
    for (int d = 0; d < 8; ++d)
        if (kStateOf[d] == state) return d;
    return 1;
}

struct Map {
    uint8_t** rows;
    int32_t nrows, ncols;
    // Outside the map counts as background.
    uint8_t at(int32_t r, int32_t c) const {
        if (r < 0 || c < 0 || r >= nrows || c >= ncols) return kBackground;
        return rows[r][c];
    }
};

// Pixels on the map's border, whose neighbours may lie outside.
[[gnu::noinline]] uint8_t border_pattern(const Map& m, int32_t r, int32_t c) {
    uint8_t p = 0;
    if (m.at(r - 1, c) != kBackground) p |= 0x80;
    if (m.at(r - 1, c - 1) != kBackground) p |= 0x40;
    if (m.at(r - 1, c + 1) != kBackground) p |= 0x20;
    if (m.at(r, c - 1) != kBackground) p |= 0x10;
    if (m.at(r, c + 1) != kBackground) p |= 0x08;
    if (m.at(r + 1, c - 1) != kBackground) p |= 0x04;
    if (m.at(r + 1, c) != kBackground) p |= 0x02;
    if (m.at(r + 1, c + 1) != kBackground) p |= 0x01;
    return p;
}

// The object neighbours of (r, c) as bits. Every peeling step asks for
// them, so the inside of the map, nearly every call, is inlined.
[[gnu::always_inline]] inline uint8_t get_pattern(const Map& m, int32_t r, int32_t c) {
    if (r > 0 && c > 0 && r + 1 < m.nrows && c + 1 < m.ncols) {
        const uint8_t* up = m.rows[r - 1] + c;
        const uint8_t* mid = m.rows[r] + c;
        const uint8_t* down = m.rows[r + 1] + c;
        return uint8_t((up[0] != kBackground) << 7 | (up[-1] != kBackground) << 6 | (up[1] != kBackground) << 5 |
                       (mid[-1] != kBackground) << 4 | (mid[1] != kBackground) << 3 | (down[-1] != kBackground) << 2 |
                       (down[0] != kBackground) << 1 | (down[1] != kBackground));
    }
    return border_pattern(m, r, c);
}

bool is_single_island(const Map& m, int32_t r, int32_t c) {
    return m.at(r, c) != kBackground && get_pattern(m, r, c) == 0;
}

uint8_t step_code(int d) { return uint8_t(((kDc[d] + 1) << 2) | (kDr[d] + 1)); }

struct Contour {
    Contour* next;
    Contour* prev;
    uint32_t offset;
    uint16_t length;
    uint8_t done;
    uint16_t start_row, start_col;
    uint32_t start_state;
};

// Traces the contour through (r, c) clockwise, appending one code per pixel.
void extract_contour(const Map& m, int32_t r, int32_t c, uint32_t state, uint32_t capacity, uint8_t* chain,
                     uint32_t& offset) {
    if (offset >= capacity) return;
    chain[offset++] = 5;
    m.rows[r][c] = kContour;
    int dir = direction_of_state(state);
    int32_t first_r = -1, first_c = -1;
    int first_dir = -1;
    bool first = true;
    while (offset < capacity) {
        const bool axis = (dir & 1) == 0;
        const int begin = (dir + (axis ? 7 : 6)) & 7;
        const int probes = axis ? 6 : 7;
        int found = -1;
        // Away from the edge every neighbour is in the map: no bounds tests.
        if (r > 0 && c > 0 && r + 1 < m.nrows && c + 1 < m.ncols) {
            for (int k = 0; k < probes; ++k) {
                const int d = (begin + k) & 7;
                if (m.rows[r + kDr[d]][c + kDc[d]] != kBackground) {
                    found = d;
                    break;
                }
            }
        } else {
            for (int k = 0; k < probes; ++k) {
                const int d = (begin + k) & 7;
                if (m.at(r + kDr[d], c + kDc[d]) != kBackground) {
                    found = d;
                    break;
                }
            }
        }
        if (found < 0) return;  // an isolated pixel: one code
        const int32_t nr = r + kDr[found], nc = c + kDc[found];
        if (first) {
            first_r = nr;
            first_c = nc;
            first_dir = found;
            first = false;
        } else if (nr == first_r && nc == first_c && found == first_dir) {
            --offset;  // the step back into the start is already listed as the start
            return;
        }
        chain[offset++] = step_code(found);
        r = nr;
        c = nc;
        m.rows[r][c] = kContour;
        dir = found;
    }
}

void free_contours(Contour* head) {
    while (head) {
        Contour* next = head->next;
        fx_free(head);
        head = next;
    }
}

void apply_code(uint8_t code, int32_t& r, int32_t& c) {
    r += int32_t(code & 3) - 1;
    c += int32_t(code >> 2) - 1;
}

// Peels one contour; returns the number of pixels that stayed peeled and
// leaves a new start in the record (or marks it done).
int32_t peel_contour(const Map& m, Contour& ct, const uint8_t* chain) {
    const uint8_t* codes = chain + ct.offset;
    const uint32_t n = ct.length;
    int32_t peeled = 0;
    int32_t r = ct.start_row, c = ct.start_col;
    int32_t hist_r[3] = {0, 0, 0}, hist_c[3] = {0, 0, 0};
    uint8_t hist_flag[3] = {0, 0, 0};
    auto decide = [&](int32_t pr, int32_t pc, uint8_t flag) {
        // The lookup was made two steps ago; a neighbour peeled since may
        // have left this pixel as the only link between the others.
        if (flag && kGroups.count[get_pattern(m, pr, pc)] > 1) flag = 0;
        if (flag) {
            // A pixel listed twice on a thin contour is peeled (and counted) once.
            if (m.rows[pr][pc] != kBackground) ++peeled;
            m.rows[pr][pc] = kBackground;
        } else if (m.rows[pr][pc] == kContour) {
            m.rows[pr][pc] = kObject;
        }
    };
    for (uint32_t i = 0; i < n; ++i) {
        apply_code(codes[i], r, c);
        const uint8_t flag = kTables.remove[get_pattern(m, r, c)];
        hist_r[i % 3] = r;
        hist_c[i % 3] = c;
        hist_flag[i % 3] = flag;
        if (i >= 2) {
            const uint32_t j = (i - 2) % 3;
            decide(hist_r[j], hist_c[j], hist_flag[j]);
        }
    }
    for (uint32_t i = n >= 2 ? n - 2 : 0; i < n; ++i) decide(hist_r[i % 3], hist_c[i % 3], hist_flag[i % 3]);

    r = ct.start_row;
    c = ct.start_col;
    for (uint32_t i = 0; i < n; ++i) {
        apply_code(codes[i], r, c);
        if (m.rows[r][c] == kBackground && kTables.readd[get_pattern(m, r, c)]) {
            m.rows[r][c] = kObject;
            --peeled;
        }
    }
    if (peeled <= 0) {
        ct.done = 1;
        return peeled;
    }
    // A new start next to the first peeled pixel that still touches the object.
    r = ct.start_row;
    c = ct.start_col;
    static const int32_t kProbeDr[4] = {0, 0, 1, -1};
    static const int32_t kProbeDc[4] = {1, -1, 0, 0};
    static const uint32_t kProbeState[4] = {9, 6, 10, 5};
    for (uint32_t i = 0; i < n; ++i) {
        apply_code(codes[i], r, c);
        if (m.rows[r][c] != kBackground) continue;
        for (int k = 0; k < 4; ++k) {
            const int32_t nr = r + kProbeDr[k], nc = c + kProbeDc[k];
            if (m.at(nr, nc) != kBackground && !is_single_island(m, nr, nc)) {
                ct.start_row = uint16_t(nr);
                ct.start_col = uint16_t(nc);
                ct.start_state = kProbeState[k];
                return peeled;
            }
        }
    }
    ct.done = 1;
    return peeled;
}

// Contour peeling leaves steep ridges two or three pixels wide in places,
// with stubs of one or two pixels on their flanks. What is left is peeled
// pixel by pixel (keeping every line end and every pixel whose removal would
// split its neighbours) and the stubs are cut, until nothing changes.
// The passes visit the object pixels in raster order: from a list when one
// could be had (the skeleton is a small part of the image), else by scanning.
struct Pixels {
    const Map& m;
    uint32_t* list = nullptr;
    uint32_t n = 0;
    explicit Pixels(const Map& map) : m(map) {
        uint32_t count = 0;
        for (int32_t r = 0; r < m.nrows; ++r)
            for (int32_t c = 0; c < m.ncols; ++c) count += m.rows[r][c] != kBackground;
        list = static_cast<uint32_t*>(fx_malloc(sizeof(uint32_t) * (count ? count : 1)));
        if (!list) return;
        for (int32_t r = 0; r < m.nrows; ++r)
            for (int32_t c = 0; c < m.ncols; ++c)
                if (m.rows[r][c] != kBackground) list[n++] = uint32_t(r) << 16 | uint32_t(c);  // both below 2^16
    }
    ~Pixels() { fx_free(list); }
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;
    template <class F>
    void each(F f) const {
        if (list) {
            for (uint32_t i = 0; i < n; ++i) {
                const int32_t r = int32_t(list[i] >> 16), c = int32_t(list[i] & 0xFFFFu);
                if (m.rows[r][c] != kBackground) f(r, c);
            }
            return;
        }
        for (int32_t r = 0; r < m.nrows; ++r)
            for (int32_t c = 0; c < m.ncols; ++c)
                if (m.rows[r][c] != kBackground) f(r, c);
    }
};

bool peel_remaining(const Map& m, const Pixels& px) {
    bool any = false;
    for (bool changed = true; changed;) {
        changed = false;
        px.each([&](int32_t r, int32_t c) {
            const uint8_t p = get_pattern(m, r, c);
            const bool edge = (p & 0x9A) != 0x9A;  // a background pixel N, W, E or S
            if (!edge || kGroups.bits[p] < 2 || kGroups.count[p] != 1) return;
            m.rows[r][c] = kBackground;
            changed = any = true;
        });
    }
    return any;
}

bool cut_stubs(const Map& m, const Pixels& px) {
    constexpr int kLongestStub = 2;
    bool any = false;
    px.each([&](int32_t r, int32_t c) {
        if (kGroups.bits[get_pattern(m, r, c)] != 1) return;
        int32_t path_r[kLongestStub], path_c[kLongestStub];
        int32_t pr = -1, pc = -1, cr = r, cc = c;
        for (int len = 0; len < kLongestStub; ++len) {
            path_r[len] = cr;
            path_c[len] = cc;
            // the one neighbour that is not where we came from
            const uint8_t p = get_pattern(m, cr, cc);
            int32_t nr = -1, nc = -1, others = 0;
            for (int b = 0; b < 8; ++b) {
                if (!(p >> b & 1)) continue;
                const int32_t tr = cr + kBitDr[b], tc = cc + kBitDc[b];
                if (tr == pr && tc == pc) continue;
                nr = tr;
                nc = tc;
                ++others;
            }
            if (others != 1) break;
            const int n = kGroups.bits[get_pattern(m, nr, nc)];
            if (n >= 3) {
                for (int k = 0; k <= len; ++k) m.rows[path_r[k]][path_c[k]] = kBackground;
                any = true;
                break;
            }
            if (n != 2) break;
            pr = cr;
            pc = cc;
            cr = nr;
            cc = nc;
        }
    });
    return any;
}

void finish_skeleton(const Map& m) {
    constexpr int kMaxPasses = 4;
    const Pixels px(m);
    peel_remaining(m, px);
    for (int pass = 0; pass < kMaxPasses && cut_stubs(m, px); ++pass) peel_remaining(m, px);
}

}  // namespace

extern "C" uint32_t bal_contour_thin_scale(uint8_t** rows_table, uint32_t rows, uint32_t cols, uint32_t) {
    if (!rows_table || rows == 0 || cols == 0 || rows > 0xFFFF || cols > 0xFFFF) return 0;
    const Map m{rows_table, int32_t(rows), int32_t(cols)};
    const uint32_t capacity = rows * cols;
    auto* chain = static_cast<uint8_t*>(fx_malloc(capacity));
    if (!chain) return QVI_NO_MEMORY;
    Contour* head = nullptr;
    uint32_t offset = 0;
    auto push = [&](int32_t r, int32_t c) -> bool {
        auto* ct = static_cast<Contour*>(fx_malloc(sizeof(Contour)));
        if (!ct) return false;
        *ct = Contour{head, nullptr, offset, 0, 0, uint16_t(r), uint16_t(c), 9};
        if (head) head->prev = ct;
        head = ct;
        extract_contour(m, r, c, 9, capacity, chain, offset);
        ct->length = uint16_t(offset - ct->offset > 0xFFFF ? 0xFFFF : offset - ct->offset);
        return true;
    };
    for (uint32_t r = 2; r + 1 < rows; r += 2) {
        for (uint32_t c = 1; c + 1 < cols; c += 2) {
            bool ok = true;
            if (rows_table[r][c] == kBackground && rows_table[r][c + 1] == kObject)
                ok = push(int32_t(r), int32_t(c + 1));
            else if (rows_table[r][c] == kObject && rows_table[r][c - 1] == kBackground)
                ok = push(int32_t(r), int32_t(c));
            if (!ok) {
                free_contours(head);
                fx_free(chain);
                return QVI_NO_MEMORY;
            }
        }
    }
    // Every round that counts a peeled pixel removes it for good, so the
    // object pixels bound the rounds.
    for (uint32_t round = 0; round < capacity; ++round) {
        int32_t peeled = 0;
        for (Contour* ct = head; ct; ct = ct->next)
            if (!ct->done) peeled += peel_contour(m, *ct, chain);
        if (peeled <= 0) break;
        offset = 0;
        for (Contour* ct = head; ct; ct = ct->next) {
            if (ct->done) continue;
            ct->offset = offset;
            extract_contour(m, ct->start_row, ct->start_col, ct->start_state, capacity, chain, offset);
            ct->length = uint16_t(offset - ct->offset > 0xFFFF ? 0xFFFF : offset - ct->offset);
        }
    }
    free_contours(head);
    fx_free(chain);
    finish_skeleton(m);
    return 0;
}

extern "C" uint32_t bal_contour_thin(uint8_t** rows_table, uint32_t rows, uint32_t cols) {
    return bal_contour_thin_scale(rows_table, rows, cols, 1);
}
