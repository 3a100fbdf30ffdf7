// Image primitives the orientation field is built on: Sobel gradients, the
// 3 x 3 box mean and the cyclic bilinear expansion of a block grid. Kept
// internal to the orientation code; each follows the filter library's
// definition of the function of the same name without the bal_ prefix.
#pragma once
#include <cstdint>

namespace bal_orient {

// gx = right column minus left column, gy = lower row minus upper row, both
// 1-2-1 weighted and divided by 8 toward zero; the one-pixel border is 0.
void sobel_2(const uint8_t* in, uint32_t rows, uint32_t cols, int8_t* gx, int8_t* gy);

// Mean of the taps of each 3 x 3 neighbourhood that lie inside the image
// (floor for uint8, toward zero for int16); out may be in. 0 or 9.
uint32_t blur_uint8(const uint8_t* in, uint32_t rows, uint32_t cols, uint8_t* out);
uint32_t blur_int16(const int16_t* in, uint32_t rows, uint32_t cols, int16_t* out);

// Bilinear expansion (factor f) of a grid of angles modulo 256, each step
// taken the short way round; block (i, j) stands for pixel (f/2 + i f,
// f/2 + j f) and the edges repeat. A grid of one block row or column is
// expanded along the other axis only.
void scale_up_bilinear_cyclic(const uint8_t* grid, uint32_t block_rows, uint32_t block_cols, uint32_t f,
                              uint8_t* out, uint32_t out_rows, uint32_t out_cols);

}  // namespace bal_orient
