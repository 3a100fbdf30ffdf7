// The typed container: refused sizes, pixel addressing, one allocation.
#include <gtest/gtest.h>

#include <climits>

#include "bal_image.h"
#include "fx_alloc.h"

namespace {

TEST(ImageContainer, RefusesBadSizes) {
    struct Case {
        int32_t rows, cols, elem, stride;
    } const bad[] = {{-1, 3, 1, 3},
                     {2, -1, 1, 0},
                     {2, 3, -1, 3},
                     {2, 3, 2, 5},
                     {2, 3, 1, -1},
                     // rows x stride beyond any address space; a 32-bit product would wrap to a small size
                     {INT32_MAX, 4, 1, INT32_MAX},
                     {65536, 65537, 1, 65537}};
    // A stride of 5 is refused because three 2-byte pixels need 6. In the last case 65536 * 65537
    // is 4295032832, of which 32 bits would keep just 65536.
    for (const Case& c : bad) EXPECT_EQ(bal_image_create_ex(c.rows, c.cols, c.elem, c.stride), nullptr) << c.rows;
    EXPECT_EQ(bal_image_create(2, INT32_MAX, 2), nullptr);  // stride does not fit 32 bits
}

TEST(ImageContainer, AddressesPixelsThroughStride) {
    bal_image_t* im = bal_image_create_ex(2, 3, 2, 8);
    ASSERT_NE(im, nullptr);
    // The pixels start right behind the header in the same block, so a single delete releases
    // both.
    EXPECT_EQ(im->pixels, reinterpret_cast<uint8_t*>(im + 1));
    // Row 1 at stride 8 plus column 2 at 2 bytes gives 8 + 4 = 12.
    EXPECT_EQ(static_cast<uint8_t*>(bal_image_ptr(im, 1, 2)) - im->pixels, 12);
    EXPECT_EQ(bal_image_offset(im, 1, 2), 12);
    bal_image_clear(im);
    // Clearing covers 2 * 8 bytes, including the two padding bytes after the 6 used in each row.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(im->pixels[i], 0);
    bal_image_delete(im);

    bal_image_t* plain = bal_image_create(4, 5, 1);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->stride, 5);
    bal_image_delete(plain);
    // A 0 x 0 image is valid and still has a header to delete.
    bal_image_t* empty = bal_image_create(0, 0, 1);
    ASSERT_NE(empty, nullptr);
    bal_image_delete(empty);
    bal_image_delete(nullptr);

    fx_alloc_fail_at(1);
    EXPECT_EQ(bal_image_create(4, 4, 1), nullptr);
    fx_alloc_fail_at(0);
}

TEST(ImageContainer, RowTable) {
    uint8_t buf[30];
    uint8_t* rows[3];
    // The return value points just past the last row, 3 * 10 bytes on.
    EXPECT_EQ(bal_images_1D_to_2D(buf, 3, 10, rows), buf + 30);
    EXPECT_EQ(rows[0], buf);
    EXPECT_EQ(rows[2], buf + 20);
}

}  // namespace
