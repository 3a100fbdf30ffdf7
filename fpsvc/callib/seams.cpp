// Seam rebuilding for tiled sensors: each seam pixel is interpolated across
// the seam along the direction whose two neighbours agree best, then the seam
// lines get a 3 x 3 median.
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "TarnexfpInsert.h"

namespace {

// Smallest |a - b|, then the smallest mean, of the candidate pairs.
unsigned char best_pair(const int (&pairs)[3][2]) {
    // The key holds the difference above bit 16 and the mean below it, so one comparison ranks
    // both and the low bits are the answer. For {100,110}, {60,64} and {80,84} the differences are
    // 10, 4 and 4 and the means 105, 62 and 82, so 62 wins.
    uint32_t best = UINT32_MAX;
    for (const auto& p : pairs) {
        const uint32_t key = (static_cast<uint32_t>(std::abs(p[0] - p[1])) << 16) + ((p[0] + p[1]) >> 1);
        if (key < best) best = key;
    }
    return static_cast<unsigned char>(best & 0xFFFF);
}

struct Layout {
    const unsigned char* rows;  // leading 0 entry, then the seams
    unsigned char nrows;        // counts the leading entry
    const unsigned char* cols;
    unsigned char ncols;
};

void rebuild(unsigned char* img, int w, int h, int sign, const Layout& l) {
    if (!img || w < 1 || h < 1) return;
    const int n = l.nrows > l.ncols ? l.nrows : l.ncols;
    // Rows and columns alternate, and each insertion reads pixels that earlier ones filled in.
    // Where row i meets column i the column writes last, so changing this order changes the
    // crossings.
    for (int i = 1; i < n; ++i) {
        if (i < l.nrows) TarnexfpInsertRow(img, l.rows[i], w, h);
        if (i < l.ncols) TarnexfpInsertCol(img, l.cols[i], w, h);
    }
    // Runs after all insertions because its 3 x 3 window can cover other seams. The casts only fit
    // the signature; the tables are read, not written.
    TarnexfpMedian(img, w, h, const_cast<unsigned char*>(l.rows), const_cast<unsigned char*>(l.cols), l.nrows, l.ncols);
    if (sign == 1) TarnexfpFirstLine(img, w, h);
}

// The 118 x 110 sensor delivers its rows and columns packed; open the seams
// by moving data down and right, bottom-up and right-to-left so every copy
// reads a line that has not moved yet.
constexpr int kRowGroupStart[4] = {14, 42, 69, 96};
// Starts count in opened positions. Each start reads the same packed line as the position before
// it: columns 43 and 44 both take packed column 42. One of the two is the seam, here 43, and
// rebuild overwrites that copy, so no data is lost. Change these together with k7307Cols.
constexpr int kColGroupStart[4] = {14, 44, 75, 104};

// Counts the group starts at or before pos, which works because the starts ascend: column 50 has
// passed 14 and 44, so its shift is 2.
int shift_of(int pos, const int (&starts)[4]) {
    int s = 0;
    for (int k = 0; k < 4; ++k)
        if (pos >= starts[k]) s = k + 1;
    return s;
}

void spread(unsigned char* img, int w, int h) {
    for (int y = h - 1; y >= 0; --y) {
        const int s = shift_of(y, kRowGroupStart);
        // The shift never grows as y falls, so the remaining rows stay in place too.
        if (s == 0) break;
        for (int x = 0; x < w; ++x) img[y * w + x] = img[(y - s) * w + x];
    }
    for (int y = 0; y < h; ++y)
        for (int x = w - 1; x >= 0; --x) {
            // Rows are already in place, so each line can now be opened on its own.
            const int s = shift_of(x, kColGroupStart);
            if (s == 0) break;
            img[y * w + x] = img[y * w + x - s];
        }
}

// Entry 0 of each table is a placeholder that the loops skip by starting at 1; the rest are seam
// positions in the opened image.
constexpr unsigned char k7307Rows[] = {0, 14, 41, 68, 95};
constexpr unsigned char k7307Cols[] = {0, 14, 43, 74, 103};
constexpr unsigned char k732381Rows[] = {0, 79};
constexpr unsigned char k732381Cols[] = {0, 80};
// Only the placeholder, so this layout has no seam rows.
constexpr unsigned char k732382Rows[] = {0};
constexpr unsigned char k732382Cols[] = {0, 53, 106};
constexpr unsigned char k732383Seams[] = {0, 53, 106};
constexpr unsigned char k732384Seams[] = {0, 32, 63, 96, 127};
constexpr unsigned char k732385Seams[] = {0, 24, 39, 56, 71, 88, 103, 120, 135};
// The first four seams of k732385Seams less 16, for example 24 - 16 = 8.
constexpr unsigned char k732385NaviSeams[] = {0, 8, 23, 40, 55};

template <std::size_t R, std::size_t C>
constexpr Layout layout(const unsigned char (&r)[R], const unsigned char (&c)[C]) {
    // The counts come from the array sizes, so a new seam needs no second edit, but they must fit
    // an unsigned char. The Layout keeps pointers, so the tables must outlive it.
    return {r, static_cast<unsigned char>(R), c, static_cast<unsigned char>(C)};
}

}  // namespace

extern "C" void TarnexfpInsertRow(unsigned char* lpFingerImage, unsigned char Id, int width, int height) {
    const int r = Id, w = width;
    // The seam needs a line on both sides. One outside 1 to height - 2 is skipped without notice.
    if (!lpFingerImage || w < 1 || r < 1 || r > height - 2) return;
    unsigned char* p = lpFingerImage;
    const unsigned char* up = p + (r - 1) * w;
    const unsigned char* dn = p + (r + 1) * w;
    unsigned char* row = p + r * w;
    // At the two ends a diagonal would leave the image, so only the vertical pair is averaged.
    row[0] = static_cast<unsigned char>((up[0] + dn[0]) >> 1);
    row[w - 1] = static_cast<unsigned char>((up[w - 1] + dn[w - 1]) >> 1);
    for (int x = 1; x <= w - 2; ++x) {
        const int pairs[3][2] = {{dn[x - 1], up[x + 1]}, {dn[x + 1], up[x - 1]}, {dn[x], up[x]}};
        row[x] = best_pair(pairs);
    }
}

extern "C" void TarnexfpInsertCol(unsigned char* lpFingerImage, unsigned char Id, int width, int height) {
    const int c = Id, w = width, h = height;
    if (!lpFingerImage || h < 1 || c < 1 || c > w - 2) return;
    unsigned char* p = lpFingerImage;
    auto at = [&](int y, int x) -> unsigned char& { return p[y * w + x]; };
    // The top and bottom pixels lack one diagonal neighbour, so they take the plain horizontal
    // mean.
    at(0, c) = static_cast<unsigned char>((at(0, c - 1) + at(0, c + 1)) >> 1);
    at(h - 1, c) = static_cast<unsigned char>((at(h - 1, c - 1) + at(h - 1, c + 1)) >> 1);
    for (int y = 1; y <= h - 2; ++y) {
        const int pairs[3][2] = {
            {at(y, c - 1), at(y, c + 1)}, {at(y - 1, c + 1), at(y + 1, c - 1)}, {at(y + 1, c + 1), at(y - 1, c - 1)}};
        at(y, c) = best_pair(pairs);
    }
}

extern "C" void TarnexfpMedian(unsigned char* lpFingerImage, int width, int height, unsigned char* rowID,
                               unsigned char* colID, unsigned char Rnum, unsigned char Cnum) {
    const int w = width, h = height;
    if (!lpFingerImage || w < 1 || h < 1) return;
    unsigned char* p = lpFingerImage;
    auto median_at = [&](int y, int x) {
        // The median is written back in place, so the next window already sees this result. The
        // callers keep y and x one pixel off the border, since the window has no bounds check.
        int v[9], n = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) v[n++] = p[(y + dy) * w + x + dx];
        p[y * w + x] = static_cast<unsigned char>(quick_select_medianw(v, 9));
    };
    // A null list skips its half of the work, and border pixels of a seam keep their interpolated
    // value.
    for (int i = 1; rowID && i < Rnum; ++i) {
        const int r = rowID[i];
        if (r < 1 || r > h - 2) continue;
        for (int x = 1; x <= w - 2; ++x) median_at(r, x);
    }
    for (int i = 1; colID && i < Cnum; ++i) {
        const int c = colID[i];
        if (c < 1 || c > w - 2) continue;
        for (int y = 1; y <= h - 2; ++y) median_at(y, c);
    }
}

extern "C" void TarnexfpFirstLine(unsigned char* lpFingerImage, int width, int height) {
    if (!lpFingerImage || width < 2) return;
    // Column 0 takes the value of column 1, which is why width must be at least 2.
    for (int y = 0; y < height; ++y) lpFingerImage[y * width] = lpFingerImage[y * width + 1];
}

// Finds the median without a full sort and reorders arr on the way. For n = 9 it returns the fifth
// smallest; for an even n the lower middle, so the second smallest of 4. Empty input gives 0.
extern "C" int quick_select_medianw(int* arr, unsigned int n) {
    if (!arr || n == 0) return 0;
    unsigned int low = 0, high = n - 1;
    const unsigned int median = (n - 1) / 2;
    for (;;) {
        if (high <= low) return arr[median];
        if (high == low + 1) {
            if (arr[low] > arr[high]) std::swap(arr[low], arr[high]);
            return arr[median];
        }
        // These swaps leave the middle of the three values in arr[low] as pivot, the largest in
        // arr[high] and the smallest in arr[low + 1]. The last two stop the scans below, which
        // have no bounds check.
        const unsigned int middle = low + (high - low) / 2;
        if (arr[middle] > arr[high]) std::swap(arr[middle], arr[high]);
        if (arr[low] > arr[high]) std::swap(arr[low], arr[high]);
        if (arr[middle] > arr[low]) std::swap(arr[middle], arr[low]);
        std::swap(arr[middle], arr[low + 1]);
        unsigned int ll = low + 1, hh = high;
        for (;;) {
            do ++ll;
            while (arr[low] > arr[ll]);
            do --hh;
            while (arr[hh] > arr[low]);
            if (hh < ll) break;
            std::swap(arr[ll], arr[hh]);
        }
        // The pivot now sits at its final sorted place hh, and only the side holding the median is
        // searched on. If hh equals median, both updates apply, low passes high and the loop ends.
        std::swap(arr[low], arr[hh]);
        if (hh <= median) low = ll;
        if (hh >= median) high = hh - 1;
    }
}

extern "C" void TarnexfpInsert_7307(unsigned char* lpFingerImage, int width, int height, int sign) {
    // Checked here as well because spread runs before the check in rebuild.
    if (!lpFingerImage || width < 1 || height < 1) return;
    // Must come first: the seam tables refer to positions after the lines have been moved apart.
    spread(lpFingerImage, width, height);
    rebuild(lpFingerImage, width, height, sign, layout(k7307Rows, k7307Cols));
}

extern "C" void TarnexfpInsert_732381(unsigned char* lpFingerImage, int width, int height, int sign) {
    rebuild(lpFingerImage, width, height, sign, layout(k732381Rows, k732381Cols));
}

extern "C" void TarnexfpInsert_732382(unsigned char* lpFingerImage, int width, int height, int sign) {
    rebuild(lpFingerImage, width, height, sign, layout(k732382Rows, k732382Cols));
}

extern "C" void TarnexfpInsert_732383(unsigned char* lpFingerImage, int width, int height, int sign) {
    // One table serves both axes, so an edit to it moves the row and column seams together.
    rebuild(lpFingerImage, width, height, sign, layout(k732383Seams, k732383Seams));
}

extern "C" void TarnexfpInsert_732384(unsigned char* lpFingerImage, int width, int height, int sign) {
    rebuild(lpFingerImage, width, height, sign, layout(k732384Seams, k732384Seams));
}

extern "C" void TarnexfpInsert_732385(unsigned char* lpFingerImage, int width, int height, int sign) {
    rebuild(lpFingerImage, width, height, sign, layout(k732385Seams, k732385Seams));
}

extern "C" void TarnexfpInsert_732385_navi(unsigned char* lpFingerImage, int width, int height, int sign) {
    rebuild(lpFingerImage, width, height, sign, layout(k732385NaviSeams, k732385NaviSeams));
}
