// Debounced per-chip finger checks on top of the spectral block test.
#include <cstdint>
#include <limits>

#include "FingerDetect.h"
#include "fingercheck_settings.h"
#include "txlog.h"

namespace callib {
// While this is still -1, a block result of -1 or more passes the threshold tests.
int32_t gFingerDetectThreshold = -1;
int32_t fft_threshold = 9;
int32_t FINGERSTATECOUNT = 3;
int32_t gExpSize = 8;

// The values are stored unchecked and the running counters are kept, so a new state_count also
// applies to a run already under way.
void set_finger_check_settings(int32_t detect_threshold, int32_t fft_thr, int32_t state_count, int32_t exp_size) {
    gFingerDetectThreshold = detect_threshold;
    fft_threshold = fft_thr;
    FINGERSTATECOUNT = state_count;
    gExpSize = exp_size;
}
}  // namespace callib

namespace {

using callib::FINGERSTATECOUNT;
using callib::gFingerDetectThreshold;

// Both counters are shared by the checks for all chips and carry over from call to call until a
// check or CheckImage_Reset clears them.
int32_t fingerCount1 = 0;     // consecutive finger frames
int32_t fingerCount1_no = 0;  // consecutive partial-finger frames

// Stopping at the maximum keeps a very long run above the limit; overflowing a signed counter
// would be undefined.
void bump(int32_t& counter) {
    if (counter < std::numeric_limits<int32_t>::max()) ++counter;
}

// With FINGERSTATECOUNT at 3, successive finger frames return 0, 0, 1, and then 1 until the run is
// broken.
int count_up() {
    bump(fingerCount1);
    return fingerCount1 >= FINGERSTATECOUNT ? 1 : 0;
}

// FingerDetectBLK takes the height before the width, the reverse of this helper's order.
int blocks(unsigned char* img, int w, int h) {
    return FingerDetectBLK(img, h, w, callib::fft_threshold, callib::gExpSize);
}

}  // namespace

extern "C" void CheckImage_Reset(void) {
    fingerCount1 = 0;
    fingerCount1_no = 0;
}

// fingerstate describes this frame alone, while the return value is debounced and turns 1 only
// after enough finger frames in a row. The other checks keep the same split.
extern "C" int CheckImage7307(unsigned char* pImageSrc, int iWidth, int iHeight, int* fingerstate) {
    if (!pImageSrc || !fingerstate) return 0;
    const int c = blocks(pImageSrc, iWidth, iHeight);
    if (c < gFingerDetectThreshold) {
        *fingerstate = 0;
        fingerCount1 = 0;
        return 0;
    }
    *fingerstate = 1;
    if (iWidth == 118 && iHeight == 110) b_imageCorrect(pImageSrc);  // it knows no other size
    return count_up();
}

extern "C" int CheckImage7309(unsigned char* pImageSrc, int iWidth, int iHeight, int* fingerstate) {
    if (!pImageSrc || !fingerstate) return 0;
    const int c = blocks(pImageSrc, iWidth, iHeight);
    // This test must come before the threshold test: with the threshold at -1, a partial finger
    // would otherwise count as a full one. Partial frames have their own run, which returns -1
    // once it is long enough, and each kind of frame ends the other's run.
    if (c == -1) {
        *fingerstate = -1;
        fingerCount1 = 0;
        bump(fingerCount1_no);
        return fingerCount1_no >= FINGERSTATECOUNT ? -1 : 0;
    }
    if (c >= gFingerDetectThreshold) {
        *fingerstate = 1;
        fingerCount1_no = 0;
        return count_up();
    }
    *fingerstate = 0;
    fingerCount1 = 0;
    fingerCount1_no = 0;
    return 0;
}

// There is no partial-finger state here: a block result of -1 is simply compared with the
// threshold like any other.
extern "C" int CheckImage7316(unsigned char* pImageSrc, int iWidth, int iHeight, int* fingerstate) {
    if (!pImageSrc || !fingerstate) return 0;
    const int c = blocks(pImageSrc, iWidth, iHeight);
    if (c >= gFingerDetectThreshold) {
        *fingerstate = 1;
        return count_up();
    }
    *fingerstate = 0;
    fingerCount1 = 0;
    return 0;
}

extern "C" int CheckImage7318(unsigned char* pImageSrc, int iWidth, int iHeight, int* fingerstate) {
    if (!pImageSrc || !fingerstate) return 0;
    const int c = blocks(pImageSrc, iWidth, iHeight);
    TXLOG(4, "fingerState = %d\n", c);
    // A result of -1 is reported as such in fingerstate but still extends the finger run, so it
    // can lead to a return of 1, unlike in CheckImage7309.
    if (c == -1 || c >= gFingerDetectThreshold) {
        *fingerstate = c == -1 ? -1 : 1;
        fingerCount1_no = 0;
        return count_up();
    }
    *fingerstate = 0;
    fingerCount1 = 0;
    fingerCount1_no = 0;
    return 0;
}

extern "C" int CheckImage732385(unsigned char* pImageSrc, int iWidth, int iHeight, int* fingerstate) {
    if (!pImageSrc || !fingerstate) return 0;
    const int c = blocks(pImageSrc, iWidth, iHeight);
    // The limit is fixed, so four or more finger blocks are needed whatever gFingerDetectThreshold
    // says.
    if (c > 3) {
        *fingerstate = 1;
        return count_up();
    }
    *fingerstate = 0;
    fingerCount1 = 0;
    return 0;
}

namespace {

struct ChipCheck {
    int width, height;
    int (*check)(unsigned char*, int, int, int*);
};

// The frame size alone picks the check, and it must match exactly with width first: 104 x 100 is
// found, 100 x 104 is not. Keep each size unique, since the first match wins.
constexpr ChipCheck kChecks[] = {
    {118, 110, CheckImage7307}, {128, 109, CheckImage7309}, {123, 107, CheckImage7309},   {104, 100, CheckImage7309},
    {132, 114, CheckImage7309}, {88, 112, CheckImage7309},  {64, 100, CheckImage7309},    {80, 200, CheckImage7316},
    {80, 194, CheckImage7318},  {64, 176, CheckImage7318},  {160, 160, CheckImage732385},
};

}  // namespace

extern "C" int CheckImage(unsigned char* pImageSrc, int iWidth, int iHeight, int* fingerstate) {
    if (!pImageSrc || !fingerstate) return 0;
    for (const ChipCheck& chip : kChecks)
        if (chip.width == iWidth && chip.height == iHeight) return chip.check(pImageSrc, iWidth, iHeight, fingerstate);
    // An unknown size reports no finger but leaves the counters alone, so a run in progress is not
    // broken.
    TXLOG(7, "CheckImage: no finger check for %d x %d\n", iWidth, iHeight);
    *fingerstate = 0;
    return 0;
}
