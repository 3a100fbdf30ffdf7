// The bubble measurement and its verdict, apart from the capture.
#pragma once

namespace factory {

enum class BubbleStatus { Measured, TooSmall, NoMemory };

// Smallest frame side: the 16 x 16 window must fit beside the 5 x 5 blocks.
inline constexpr int kBubbleMinSide = 17;

// The ratio of a w x h frame given as floats (-1.0 when its corner is flat,
// and for anything but Measured).
[[nodiscard]] BubbleStatus bubble_ratio(const float* img, int w, int h, float* ratio);

// 0 for a measured ratio below 26, -5 from 26 on (the ratio truncated toward
// zero, saturating), -1 for a ratio that measured nothing: -1.0 or NaN.
int bubble_verdict(float ratio);

}  // namespace factory
