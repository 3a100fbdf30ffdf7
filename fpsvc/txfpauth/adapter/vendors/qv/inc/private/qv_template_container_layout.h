// Record layouts that other code and stored data rely on (64-bit targets).
#pragma once
#include <cstddef>

#include "qv_template_container.h"

// Compile-time checks only: reordering, resizing or repacking a checked field stops the build
// instead of silently shifting the bytes that stored records are read by.
static_assert(sizeof(qv_minutia_t) == 8);
static_assert(offsetof(qv_minutia_t, angle) == 4 && offsetof(qv_minutia_t, wavelength) == 7);

static_assert(offsetof(qv_minutiastruct_t, minutiae) == 2);
// The 2040 bytes from offset 2 up to here hold 255 minutiae of 8 bytes.
static_assert(offsetof(qv_minutiastruct_t, count) == 2042);
static_assert(offsetof(qv_minutiastruct_t, rows) == 2044);
static_assert(offsetof(qv_minutiastruct_t, resolution) == 2048);
static_assert(offsetof(qv_minutiastruct_t, product_id) == 2052);
static_assert(offsetof(qv_minutiastruct_t, finger_quality) == 2058);
static_assert(sizeof(qv_minutiastruct_t) == 2060);

static_assert(sizeof(qv_ref_point_t) == 12 && offsetof(qv_ref_point_t, angle_valid) == 8);
static_assert(sizeof(qv_ref_points_t) == 56 && offsetof(qv_ref_points_t, count) == 52);

// Checked ahead of the records below, so a build with another pointer size reports this reason and
// not just mismatched offsets.
static_assert(sizeof(void*) == 8, "the container layout below is that of 64-bit targets");
static_assert(offsetof(bal_quality_field_t, values) == 8 && sizeof(bal_quality_field_t) == 24);
static_assert(offsetof(qv_block_field_t, col_offset) == 20 && offsetof(qv_block_field_t, fine) == 24);
static_assert(sizeof(qv_block_field_t) == 32);

static_assert(offsetof(qv_template_container_t, minutiae) == 4);
// The embedded records follow without gaps: 4 + 2060 = 2064, then 56 for each set of reference
// points gives 2120 and 2176, so growing one moves everything after it.
static_assert(offsetof(qv_template_container_t, cores) == 2064);
static_assert(offsetof(qv_template_container_t, deltas) == 2120);
static_assert(offsetof(qv_template_container_t, zonal_quality) == 2176);
static_assert(offsetof(qv_template_container_t, orientation) == 2200);
static_assert(offsetof(qv_template_container_t, frequency) == 2232);
// 2176 + 24 = 2200, and two block fields of 32 bytes end here.
static_assert(offsetof(qv_template_container_t, debug_on) == 2264);
static_assert(offsetof(qv_template_container_t, debug_pixels) == 2272);
static_assert(offsetof(qv_template_container_t, centre_row) == 2284);
static_assert(offsetof(qv_template_container_t, area) == 2296);
static_assert(offsetof(qv_template_container_t, ridge_curvature) == 2300);
static_assert(sizeof(qv_template_container_t) == 2304);
