// Measurements a reader of fingerprint images makes, written plainly and independently of the
// generator (double precision, the C library's functions).
#pragma once

#include <vector>

#include "finger/finger_types.h"

namespace fxfinger_test {

// Ridge direction (radians, [0, pi)) by the averaged squared gradient over a square window.
double gradient_direction(const fxfinger::GreyImage& img, int cx, int cy, int radius);

// Ridge period from the spectrum of a Hann-windowed square block of side n centred at (cx, cy).
double spectral_period(const fxfinger::GreyImage& img, int cx, int cy, int n);

// Smallest difference between two axial directions, radians in [0, pi/2].
double axial_difference(double a, double b);

// Poincare index (in turns) of the measured direction field on a circle around (cx, cy): +1 for
// concentric rings, +1/2 for a loop's core, -1/2 for a delta.
double poincare_index(const fxfinger::GreyImage& img, double cx, double cy, double radius);

// Pearson correlation of paired samples.
double correlation(const std::vector<double>& a, const std::vector<double>& b);

// Mean grey of the 3x3 neighbourhood, rounded sample position, clamped to the image.
double mean3(const fxfinger::GreyImage& img, double x, double y);

}  // namespace fxfinger_test
