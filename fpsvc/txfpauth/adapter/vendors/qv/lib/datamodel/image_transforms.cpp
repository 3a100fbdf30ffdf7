// Image operations that make a new image from one or two others. The pixel
// work is the image library's; this layer sizes, labels and owns.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bal_image.h"
#include "bal_image_internal.h"
#include "bal_scaling.h"
#include "fx_alloc.h"
#include "qv_image.h"
#include "qv_image_internal.h"
#include "qv_image_transforms.h"

namespace {

// A new white image with the source's labels.
qv_image_t* white_like(const qv_image_t* src, uint16_t rows, uint16_t cols) {
    return qv_image_create(rows, cols, src->vertical_resolution, src->horizontal_resolution, nullptr,
                           src->impression_type);
}

// Fetches the pixels through qv_image_get_pixels and hands them to a new image. Callers write into
// the result, so it must not share the source's buffer.
qv_image_t* copy_of(qv_image_t* image) {
    const uint8_t* px = qv_image_get_pixels(image);
    if (px == nullptr) return nullptr;
    return qv_image_create(image->rows, image->cols, image->vertical_resolution, image->horizontal_resolution, px,
                           image->impression_type);
}

// Common worker of the three scaling functions. The pixel work depends on the sides alone; the
// resolutions are only labels on the result.
qv_image_t* scaled(qv_image_t* image, uint16_t rows, uint16_t cols, uint16_t vres, uint16_t hres) {
    const uint8_t* px = qv_image_get_pixels(image);
    if (px == nullptr) return nullptr;
    qv_image_t* out = qv_image_create(rows, cols, vres, hres, nullptr, image->impression_type);
    if (out == nullptr) return nullptr;
    bal_scale_bilinear(px, image->rows, image->cols, out->pixels, rows, cols);
    return out;
}

// Multiplies in 32 bits before dividing, so the product of two 16-bit values fits. The quotient is
// truncated, and a zero denominator gives 0.
uint16_t ratio(uint16_t value, uint16_t num, uint16_t den) { return den ? uint16_t(uint32_t{value} * num / den) : 0; }

// The window of a crop kept alive by a reference to its source.
void release_source(void* source) { qv_image_delete(static_cast<qv_image_t*>(source)); }

}  // namespace

extern "C" {

qv_image_t* qv_image_create_mask(uint16_t rows, uint16_t cols, uint16_t vertical_resolution,
                                 uint16_t horizontal_resolution, const uint8_t* pixels,
                                 qv_impression_type_t impression_type, const uint8_t* mask) {
    // A null mask means a plain image, where null pixels are passed on; with a mask, pixels are
    // required.
    if (mask == nullptr)
        return qv_image_create(rows, cols, vertical_resolution, horizontal_resolution, pixels, impression_type);
    if (pixels == nullptr) return nullptr;
    qv_image_t* out = qv_image_create(rows, cols, vertical_resolution, horizontal_resolution, nullptr, impression_type);
    if (out == nullptr) return nullptr;
    if (bal::mask_image(pixels, rows, cols, mask, out->pixels) != 0) {
        qv_image_delete(out);
        return nullptr;
    }
    return out;
}

// Derives the mask from the image's own pixels and the given value, then applies it to those same
// pixels. The mask is temporary and freed whether or not the new image could be made.
qv_image_t* qv_image_mask(qv_image_t* image, uint8_t value) {
    const uint8_t* px = qv_image_get_pixels(image);
    if (px == nullptr) return nullptr;
    auto* mask = static_cast<uint8_t*>(fx_malloc(uint32_t{image->rows} * image->cols));
    if (mask == nullptr) return nullptr;
    bal_get_mask(px, image->rows, image->cols, value, mask);
    qv_image_t* out = qv_image_create_mask(image->rows, image->cols, image->vertical_resolution,
                                           image->horizontal_resolution, px, image->impression_type, mask);
    fx_free(mask);
    return out;
}

// Moves each source pixel to its target place. Null pixels are no error: the result is then a
// blank image that already has the turned sides.
qv_image_t* qv_image_create_flip(uint16_t rows, uint16_t cols, uint16_t vertical_resolution,
                                 uint16_t horizontal_resolution, const uint8_t* pixels,
                                 qv_impression_type_t impression_type, uint32_t mode) {
    const bool turn = mode == QV_IMAGE_FLIP_QUARTER_CW || mode == QV_IMAGE_FLIP_QUARTER_CCW;
    // A quarter turn swaps the sides, so the target row stride is the source's row count.
    const uint16_t orows = turn ? cols : rows, ocols = turn ? rows : cols;
    qv_image_t* out =
        qv_image_create(orows, ocols, vertical_resolution, horizontal_resolution, nullptr, impression_type);
    if (out == nullptr || pixels == nullptr) return out;
    const uint32_t R = rows, C = cols;
    for (uint32_t r = 0; r < R; ++r)
        for (uint32_t c = 0; c < C; ++c) {
            // An unknown mode keeps these coordinates and yields a straight copy.
            uint32_t tr = r, tc = c;
            switch (mode) {
                case QV_IMAGE_FLIP_LEFT_RIGHT: tc = C - 1 - c; break;
                case QV_IMAGE_FLIP_TOP_BOTTOM: tr = R - 1 - r; break;
                case QV_IMAGE_FLIP_HALF_TURN: tr = R - 1 - r, tc = C - 1 - c; break;
                // For a 2 x 3 source, (0,0) lands at (0,1), (1,0) at (0,0) and (1,2) at (2,0) of
                // the 3 x 2 result.
                case QV_IMAGE_FLIP_QUARTER_CW: tr = c, tc = R - 1 - r; break;
                case QV_IMAGE_FLIP_QUARTER_CCW: tr = C - 1 - c, tc = r; break;
                default: break;
            }
            out->pixels[tr * ocols + tc] = pixels[r * C + c];
        }
    return out;
}

qv_image_t* qv_image_flip(qv_image_t* image, uint32_t mode) {
    const uint8_t* px = qv_image_get_pixels(image);
    if (px == nullptr) return nullptr;
    return qv_image_create_flip(image->rows, image->cols, image->vertical_resolution, image->horizontal_resolution, px,
                                image->impression_type, mode);
}

// Keeps the physical size: the sides follow the resolution, so 192 rows at 508 dpi become 188 at
// 500.
qv_image_t* qv_image_scale_res(qv_image_t* image, uint16_t vertical_resolution, uint16_t horizontal_resolution) {
    return scaled(image, ratio(image->rows, vertical_resolution, image->vertical_resolution),
                  ratio(image->cols, horizontal_resolution, image->horizontal_resolution), vertical_resolution,
                  horizontal_resolution);
}

// The reverse of qv_image_scale_res: the resolution follows the sides, so 100 rows at 500 dpi
// scaled to 50 rows are labelled 250.
qv_image_t* qv_image_scale_size(qv_image_t* image, uint16_t rows, uint16_t cols) {
    return scaled(image, rows, cols, ratio(image->vertical_resolution, rows, image->rows),
                  ratio(image->horizontal_resolution, cols, image->cols));
}

// Sides and labels are both the caller's; nothing checks that they agree.
qv_image_t* qv_image_scale_size_res(qv_image_t* image, uint16_t rows, uint16_t cols, uint16_t vertical_resolution,
                                    uint16_t horizontal_resolution) {
    return scaled(image, rows, cols, vertical_resolution, horizontal_resolution);
}

// Returns a window on the source's own buffer when it can, and otherwise a new image with the
// overlap copied in. The crop may reach past the source on any side.
qv_image_t* qv_image_crop(qv_image_t* image, uint16_t rows, uint16_t cols, int32_t row0, int32_t col0) {
    const int64_t R = image->rows, C = image->cols;
    // A window has no stride of its own, so its rows must follow each other in memory. That holds
    // only for full-width bands, and the band must lie wholly inside the source.
    if (!qv_image_get_mr_const(image) && image->pixels != nullptr && cols == C && col0 == 0 && row0 >= 0 &&
        int64_t{row0} + rows <= R) {
        // The window points into the source's pixels, so it holds a reference that release_source
        // drops. Taken before the window exists, it must be given back by hand if creation fails.
        qv_image_retain(image);
        qv_image_t* window =
            qv_image_create_mre(rows, cols, image->vertical_resolution, image->horizontal_resolution,
                                image->pixels + int64_t{row0} * C, image->impression_type, 0, 1, release_source, image);
        if (window == nullptr) qv_image_delete(image);
        return window;
    }
    // Whatever the source does not cover stays white.
    qv_image_t* out = white_like(image, rows, cols);
    if (out == nullptr) return nullptr;
    // The overlap in source coordinates, in 64 bits so that offset plus side cannot overflow.
    // Cropping 50 rows from row -10 of a 100-row image gives r0 = 0 and r1 = 40.
    const int64_t r0 = std::max<int64_t>(row0, 0), r1 = std::min<int64_t>(int64_t{row0} + rows, R);
    const int64_t c0 = std::max<int64_t>(col0, 0), c1 = std::min<int64_t>(int64_t{col0} + cols, C);
    // A crop wholly outside the source is a valid white image, not a failure.
    if (r0 >= r1 || c0 >= c1) return out;
    // Skips the white margin in the target: with row0 = -10 writing starts 10 rows down.
    uint8_t* dst = out->pixels + (r0 - row0) * cols + (c0 - col0);
    // An image without pixels has its renderer draw just the overlap, straight into the target
    // with the crop's stride.
    if (image->pixels != nullptr) {
        for (int64_t r = r0; r < r1; ++r)
            std::memcpy(dst + (r - r0) * cols, image->pixels + r * C + c0, std::size_t(c1 - c0));
    } else if (image->renderer != nullptr && image->renderer->render != nullptr) {
        (void)image->renderer->render(image->renderer_context, int32_t(r0), int32_t(c0), uint16_t(r1 - r0),
                                      uint16_t(c1 - c0), cols, dst);
    }
    return out;
}

qv_image_t* qv_image_crop_centered(qv_image_t* image, uint16_t rows, uint16_t cols) {
    // Signed arithmetic lets the crop exceed the image: 120 rows from 100 start at -10, leaving 10
    // white rows above and below.
    return qv_image_crop(image, rows, cols, (int32_t{image->rows} - rows) / 2, (int32_t{image->cols} - cols) / 2);
}

// Works on a copy of the base, which sets the size of the result; parts of the overlay beyond it
// are cut off. dy counts rows and dx columns, and either may be negative.
qv_image_t* qv_image_blend(qv_image_t* base, qv_image_t* overlay, int32_t dx, int32_t dy) {
    const uint8_t* ov = qv_image_get_pixels(overlay);
    if (ov == nullptr) return nullptr;
    qv_image_t* out = copy_of(base);
    if (out == nullptr) return nullptr;
    const int64_t br = base->rows, bc = base->cols;
    for (int64_t r = std::max<int64_t>(dy, 0); r < std::min<int64_t>(int64_t{dy} + overlay->rows, br); ++r)
        for (int64_t c = std::max<int64_t>(dx, 0); c < std::min<int64_t>(int64_t{dx} + overlay->cols, bc); ++c) {
            const uint8_t p = ov[(r - dy) * overlay->cols + (c - dx)];
            uint8_t& b = out->pixels[r * bc + c];
            // White in the overlay is transparent and leaves the base pixel alone.
            if (p == 255) continue;
            // A white base pixel takes the overlay's value; two dark ones are averaged. Halving
            // first keeps the sum in 8 bits: 200 and 101 give 100 + 50 = 150. The largest mean is
            // 127 + 127 = 254, so a blend never turns into background.
            b = b == 255 ? p : uint8_t((p >> 1) + (b >> 1));
        }
    return out;
}

// Like qv_image_blend, draws on a copy and leaves both inputs alone, but the image library does
// the combining.
qv_image_t* qv_image_draw(qv_image_t* base, qv_image_t* overlay, int32_t x, int32_t y) {
    const uint8_t* ov = qv_image_get_pixels(overlay);
    if (ov == nullptr) return nullptr;
    qv_image_t* out = copy_of(base);
    if (out == nullptr) return nullptr;
    bal_image_draw_image(out->pixels, out->rows, out->cols, ov, overlay->rows, overlay->cols, x, y, 255);
    return out;
}

qv_image_t* qv_image_rotate(qv_image_t* image, uint8_t angle, uint32_t* col_offset, uint32_t* row_offset) {
    const uint8_t* px = qv_image_get_pixels(image);
    if (px == nullptr) return nullptr;
    uint8_t* turned = nullptr;
    int32_t rows = 0, cols = 0, roff = 0, coff = 0;
    // The call returns no status; a buffer still null afterwards is the sign of failure. The
    // turned box may have other sides than the source.
    bal_image_rotate(px, image->rows, image->cols, angle, &turned, &rows, &cols, &roff, &coff);
    if (turned == nullptr) return nullptr;
    // A turned box beyond 16-bit sides cannot be an image.
    if (rows > UINT16_MAX || cols > UINT16_MAX) {
        fx_free(turned);
        return nullptr;
    }
    // From here on the buffer belongs to image_adopt, which is relied on to dispose of it on
    // failure too; it is not freed here again.
    qv_image_t* out = qv::image_adopt(uint16_t(rows), uint16_t(cols), image->vertical_resolution,
                                      image->horizontal_resolution, image->impression_type, turned);
    if (out == nullptr) return nullptr;
    // Either offset pointer may be null, and both targets are written on success only.
    if (col_offset) *col_offset = uint32_t(coff);
    if (row_offset) *row_offset = uint32_t(roff);
    return out;
}

// Inverts a copy, so white background becomes 0 and the source stays as it is.
qv_image_t* qv_image_invert(qv_image_t* image) {
    qv_image_t* out = copy_of(image);
    if (out == nullptr) return nullptr;
    const uint32_t n = uint32_t{out->rows} * out->cols;
    for (uint32_t i = 0; i < n; ++i) out->pixels[i] = uint8_t(255 - out->pixels[i]);
    return out;
}

}  // extern "C"
