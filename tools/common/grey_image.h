// Grey images for the tools that measure on crops of the real prints: the
// image, its centre crop at a sensor window, and a PNG reader where the build
// has libpng (FX_HAVE_PNG).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#ifdef FX_HAVE_PNG
#include <png.h>
#endif

namespace fxtool {

struct Grey {
    int rows = 0, cols = 0, dpi = 500;
    std::vector<uint8_t> px;
};

#ifdef FX_HAVE_PNG
// False when the file is missing or not a PNG the reader can decode.
inline bool read_png(const std::string& path, Grey& g) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    img.format = PNG_FORMAT_GRAY;
    g.px.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, g.px.data(), 0, nullptr)) return false;
    g.rows = int(img.height);
    g.cols = int(img.width);
    return true;
}
#endif

// The cols x rows of g whose centre lies dx, dy from g's, held inside g;
// empty where g is smaller.
inline Grey crop_at(const Grey& g, int cols, int rows, int dx, int dy) {
    Grey c;
    if (g.rows < rows || g.cols < cols) return c;
    c.rows = rows;
    c.cols = cols;
    c.dpi = g.dpi;
    c.px.resize(size_t(rows) * size_t(cols));
    const int r0 = std::clamp((g.rows - rows) / 2 + dy, 0, g.rows - rows);
    const int c0 = std::clamp((g.cols - cols) / 2 + dx, 0, g.cols - cols);
    for (int r = 0; r < rows; ++r)
        std::memcpy(&c.px[size_t(r) * size_t(cols)], &g.px[size_t(r0 + r) * size_t(g.cols) + size_t(c0)], size_t(cols));
    return c;
}

// The centre cols x rows of g; empty where g is smaller.
inline Grey centre_crop(const Grey& g, int cols, int rows) { return crop_at(g, cols, rows, 0, 0); }

}  // namespace fxtool
