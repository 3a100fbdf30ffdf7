// The whole-configuration check: every value that sizes a buffer, indexes a
// table or divides somewhere downstream is checked here, before anything of
// the new configuration is made current.
#include <cstdint>

#include "FingerDetectOld.h"
#include "config_internal.h"
#include "txlog.h"

namespace fpsvcrx {
namespace {

// Adjacent string literals join at compile time, so TXALG "B0" becomes the full key path and the
// log names the key exactly as the parameter file spells it.
#define TXALG "device/SysParam/TXAlg/"

// Logs the key, the value and the reason, then returns false so that a check can log and fail in
// one return statement. The value is 64 bits wide, so computed sizes and plain settings can both
// be passed.
bool refuse(const char* key, int64_t value, const char* why) {
    TXLOG(TX_LOG_ERROR, "config refused: %s = %lld: %s\n", key, static_cast<long long>(value), why);
    return false;
}

// A gain code is four 4-bit fields, each 0..7, with nothing above bit 15. 0x7777 passes, 0x0800
// fails on its third field and 0x10000 fails on the range. A negative array entry cast to unsigned
// lands above 0xFFFF, so it is refused too.
bool code_ok(uint32_t c) {
    return c <= 0xFFFFu && ((c >> 12) & 0xF) <= 7 && ((c >> 8) & 0xF) <= 7 && ((c >> 4) & 0xF) <= 7 && (c & 0xF) <= 7;
}

bool check_partial(const Settings& c, const CheckInput& in) {
    const int64_t w = c.gPartialReadWidth, h = c.gPartialReadHeight;
    if (w < 32) return refuse(TXALG "partial_read_w", w, "partial frame narrower than 32");
    if (h < 32) return refuse(TXALG "partial_read_h", h, "partial frame lower than 32");
    // The frame loop reads partial frames into the same buffer as full ones, so the product must
    // not exceed one frame. Both factors are held in 64 bits, which keeps the multiplication from
    // overflowing.
    if (w * h > int64_t{in.width} * in.height)
        return refuse(TXALG "partial_read_w", w, "partial frame exceeds the frame buffer");
    // Only whole 8x8 blocks count: 64 x 64 gives 8 * 8 = 64 and passes, 71 x 64 still gives 64,
    // and 72 x 64 gives 72 and is refused.
    if ((w / 8) * (h / 8) > 64) return refuse(TXALG "partial_read_w", w, "partial frame has more than 64 8x8 blocks");
    return true;
}

bool check_hw(const Settings& c) {
    if (c.g_HWblock_num < 0 || c.g_HWblock_num > 65536)
        return refuse(TXALG "HWblock_num", c.g_HWblock_num, "block count out of 0..65536");
    // Without hardware AGC a count of 0 is accepted, because the block statistics are then not
    // read. With it, finger detection averages over this count and tuning is handed the statistics
    // buffer.
    if (c.g_HWAGCFlag != 0 && c.g_HWblock_num < 8)
        return refuse(TXALG "HWblock_num", c.g_HWblock_num, "hardware AGC reads 8 statistics blocks");
    return true;
}

bool check_gain(const Settings& c) {
    const int32_t* a = c.Algparam.p;
    if (a[76] < 0 || a[76] > 29) return refuse(TXALG "A76", a[76], "gain_max out of 0..29");
    if (a[77] < 0 || a[77] > 29) return refuse(TXALG "A77", a[77], "gain_min out of 0..29");
    // These are 30 entries, as many as the values 0..29 accepted for A76 and A77 above.
    for (int i = 43; i <= 72; ++i)
        if (!code_ok(static_cast<uint32_t>(a[i]))) {
            // Logged here and not through refuse, because the key contains the loop index and the
            // code is easier to check field by field in hexadecimal.
            TXLOG(TX_LOG_ERROR, "config refused: " TXALG "A%d = 0x%x: gain code field above 7\n", i,
                  static_cast<uint32_t>(a[i]));
            return false;
        }
    return true;
}

bool check_base(const Settings& c, const CheckInput& in) {
    const int32_t* b = c.Baseparam.p;
    // The bound keeps b[0] * 255000 + 255 inside an int32_t: 8421 gives 2147355255, which fits,
    // while 8422 would pass INT32_MAX.
    if (b[0] < 1 || b[0] > (INT32_MAX - 255) / 255000) return refuse(TXALG "B0", b[0], "MEAN_COE out of 1..8421");
    if (b[3] > 254) return refuse(TXALG "B3", b[3], "COUNT_MAX above 254");
    if (b[4] < 1) return refuse(TXALG "B4", b[4], "COUNT_MIN below 1");
    if (b[8] < 0 || b[8] > 29) return refuse(TXALG "B8", b[8], "gain_default out of 0..29");
    // With B10 at 0 the frame size, capacity and mask entries below are not checked, so they may
    // hold anything.
    if (b[10] == 0) return true;
    if (b[6] != in.width) return refuse(TXALG "B6", b[6], "base_width is not the frame width");
    if (b[7] != in.height) return refuse(TXALG "B7", b[7], "base_height is not the frame height");
    if (int64_t{b[6]} * b[7] > b[1]) return refuse(TXALG "B1", b[1], "MEAN_SIZE below the frame size");
    // The block side must be at least 1 and no longer than either frame side, so that dividing the
    // frame by it is defined and gives at least one block each way.
    if (b[5] < 1 || b[5] > in.width || b[5] > in.height)
        return refuse(TXALG "B5", b[5], "masklength_gray holds no block of the frame");
    return true;
}

bool check_cover(const Settings& c, const CheckInput& in) {
    const int32_t* p = c.Coverparam.p;
    static const char* const keys[] = {TXALG "C0", TXALG "C1", TXALG "C2", TXALG "C3"};
    // This loop has to come first: the four values are divisors in the remainders below, and a
    // zero there would be undefined behaviour.
    for (int i = 0; i < 4; ++i)
        if (p[i] < 1) return refuse(keys[i], p[i], "coverage grid size below 1");
    // The size comparison is not redundant: 0 % p[0] is 0, so a frame width of 0 would pass the
    // remainder test alone. As an example, width 160 with grids of 16 gives 10 grids, and blocks
    // of 8 then split each grid in two.
    if (p[0] > in.width || in.width % p[0]) return refuse(keys[0], p[0], "grids do not tile the frame width");
    if (p[1] > in.height || in.height % p[1]) return refuse(keys[1], p[1], "grids do not tile the frame height");
    if (p[0] % p[2]) return refuse(keys[2], p[2], "blocks do not tile the grid width");
    if (p[1] % p[3]) return refuse(keys[3], p[3], "blocks do not tile the grid height");
    return true;
}

// A template's place in the navigation image, in pixels from the top left corner. The fields are
// signed so that a start before the edge shows up as a negative number.
struct Rect {
    int64_t row, col, rows, cols;
};

bool check_navigation(const Settings& c, const CheckInput& in) {
    const int32_t* n = c.Navparam.p;
    if (n[15] < 1) return refuse(TXALG "N15", n[15], "tuning pass limit below 1");
    if (n[16] < 0 || n[16] > 3) return refuse(TXALG "N16", n[16], "block rank out of 0..3");
    if (n[18] < 0 || n[18] > 255) return refuse(TXALG "N18", n[18], "DC out of 0..255");
    if (n[51] < 1) return refuse(TXALG "N51", n[51], "no candidates");
    const int64_t frame = int64_t{in.width} * in.height;
    const int64_t rw = c.gNavReadWidth, rh = c.gNavReadHeight;
    // Follows the same choice by mode as read_config, so the log names the key that set the width
    // being refused.
    const char* read_key = c.gNaviMode == 0   ? TXALG "nav_read_w"
                           : c.gNaviMode == 1 ? TXALG "hg_nav_read_w"
                                              : TXALG "ds_nav_read_w";
    // Both sides are tested for being positive before they are multiplied; two negative sides
    // would otherwise give a plausible product.
    if (rw < 1 || rh < 1 || rw * rh > frame)
        return refuse(read_key, rw, "navigation read does not fit the frame buffer");
    // Mode 1 takes its block geometry from N2..N5 and the other modes take it from N34..N37, in
    // the same order: block width, block height, columns, rows.
    const bool hg = c.gNaviMode == 1;
    const int64_t bw = hg ? n[2] : n[34], bh = hg ? n[3] : n[35];
    const int64_t cols = hg ? n[4] : n[36], rows = hg ? n[5] : n[37];
    const char* key = hg ? TXALG "N2" : TXALG "N34";
    if (bw < 1 || bh < 1 || cols < 1 || rows < 1) return refuse(key, bw, "navigation block geometry below 1");
    const int64_t W = cols * bw, H = rows * bh;
    if (W * H > navi_block_bytes(c)) return refuse(key, bw, "navigation image exceeds its block buffer");
    // The block image is reordered out of the frame buffer.
    if (W * H > frame) return refuse(key, bw, "navigation image exceeds the frame buffer");
    // The same mode test as in navi_block_bytes: in these modes N10 x N11 is also the size of the
    // block buffer, so it is bounded by the image from below and by the frame from above.
    const bool copies_n10 = c.gNaviMode != 0 && c.gNaviMode != 2;
    if (copies_n10 && int64_t{n[10]} * n[11] > frame)
        return refuse(TXALG "N10", n[10], "navigation copy-back exceeds the frame buffer");
    if (hg) return true;  // no block matching in this mode
    // The finger test measures five 32 x 32 blocks of the image.
    if (W < 32 || H < 32) return refuse(key, bw, "navigation image smaller than 32 x 32");
    // Block matching: templates and the search area inside the image; keys
    // carry rows and columns in 8 bits.
    if (W > 256 || H > 256) return refuse(key, bw, "navigation image above 256 pixels a side");
    const int64_t cw = n[38], ch = n[39], bdw = n[40], bdh = n[41], tw = n[49], th = n[50];
    if (tw < 1 || th < 1) return refuse(TXALG "N49", tw, "template size below 1");
    if (cw < 1 || ch < 1 || bdw < 0 || bdh < 0 || bdw + cw > W || bdh + ch > H)
        return refuse(TXALG "N38", cw, "search area outside the navigation image");
    // Templates 0..3 lie just inside the margins at the top, bottom, right and left, and 4..7 lie
    // just outside; the side ones swap width and height. With a 64 x 64 image, margins of 8, tw 16
    // and th 4, template 0 covers rows 8..11 and columns 24..39, and template 4 covers rows 4..7.
    Rect t[8] = {
        {bdh, (W - tw) / 2, th, tw},      {H - bdh - th, (W - tw) / 2, th, tw}, {(H - tw) / 2, W - bdw - th, tw, th},
        {(H - tw) / 2, bdw, tw, th},      {bdh - th, (W - tw) / 2, th, tw},     {H - bdh, (W - tw) / 2, th, tw},
        {(H - tw) / 2, bdw + cw, tw, th}, {(H - tw) / 2, bdw - th, tw, th},
    };
    // The outer four count only when N58 is 1, so only then must the margins be at least th deep.
    const int count = n[58] == 1 ? 8 : 4;
    // Both ends are needed. With H 32 and tw 40 the side templates start at row -4, but with tw 33
    // the start rounds to 0 and only the end, 33, gives it away.
    for (int k = 0; k < count; ++k)
        if (t[k].row < 0 || t[k].col < 0 || t[k].row + t[k].rows > H || t[k].col + t[k].cols > W) {
            TXLOG(TX_LOG_ERROR, "config refused: " TXALG "N49 = %d: template %d outside the navigation image\n", n[49],
                  k);
            return false;
        }
    return true;
}

}  // namespace

// Size of the navigation block buffer for a configuration. It can be called without a Navparam
// array, which counts as 0, and a product that is not positive also gives 0 bytes for the image
// part.
int64_t navi_block_bytes(const Settings& c) {
    if (c.gNaviMode != 0 && c.gNaviMode != 2) {
        const int64_t b = int64_t{c.Navparam.p ? c.Navparam.p[10] : 0} * (c.Navparam.p ? c.Navparam.p[11] : 0);
        return b > 0 ? b : 0;
    }
    const int64_t b = int64_t{c.gNavReadWidth} * c.gNavReadHeight;
    // A 64 x 64 read gives 4096 + 1024 = 5120 bytes.
    return (b > 0 ? b : 0) + 1024;
}

// Entry point of the checks. It changes nothing in c and stops at the first refusal, so one log
// line names the first key to correct.
bool check_config(const Settings& c, const CheckInput& in) {
    // Must come first, since the checks below use the arrays without testing them. This is also
    // where a file with missing counts ends up refused, because read_config reports Ok for it and
    // leaves the arrays out.
    if (!c.Algparam.p || !c.Navparam.p || !c.Baseparam.p || !c.Coverparam.p)
        return refuse(TXALG "A_num", c.Algparam.count, "no parameter arrays configured");
    int ah = 0, aw = 0, ppi = 0;
    // Called without an image, just for the result. The frame loop later makes the same cut on a
    // captured frame and does not look at the result, so a cut that cannot work has to be stopped
    // here.
    if (imagecut(nullptr, in.width, in.height, &ah, &aw, &ppi, c.gImageCutParam) != 0)
        return refuse(TXALG "imagecut_control", c.gImageCutParam, "cut leaves no algorithm frame");
    if (!check_partial(c, in) || !check_hw(c) || !check_gain(c) || !check_base(c, in) || !check_cover(c, in))
        return false;
    // Navigation settings are ignored when navigation is not in use, so bad ones do not block the
    // rest.
    return !in.navigation || check_navigation(c, in);
}

}  // namespace fpsvcrx
