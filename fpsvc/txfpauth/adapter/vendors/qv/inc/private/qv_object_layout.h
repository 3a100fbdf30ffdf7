// Field order of the reference-counted objects and list records: the count
// first, the destroy function last (64-bit targets).
#pragma once
#include <cstddef>

#include "lib_tree.h"
#include "qv_alignment.h"
#include "qv_finger.h"
#include "qv_image.h"
#include "qv_quality.h"
#include "qv_session.h"
#include "qv_template.h"
#include "qv_user.h"

// Both checks run at compile time, and a use supplies the closing semicolon. The second requires
// destroy to end exactly where the struct ends, so a member added after it, or tail padding behind
// it, stops the build.
#define QV_COUNT_FIRST_DESTROY_LAST(T)                                     \
    static_assert(offsetof(T, num_refs) == 0 && sizeof(T::num_refs) == 4); \
    static_assert(offsetof(T, destroy) + sizeof(void*) == sizeof(T))

QV_COUNT_FIRST_DESTROY_LAST(qv_user_t);
QV_COUNT_FIRST_DESTROY_LAST(qv_finger_t);
QV_COUNT_FIRST_DESTROY_LAST(qv_alignment_t);
QV_COUNT_FIRST_DESTROY_LAST(qv_quality_t);
QV_COUNT_FIRST_DESTROY_LAST(qv_template_t);
QV_COUNT_FIRST_DESTROY_LAST(qv_image_t);
QV_COUNT_FIRST_DESTROY_LAST(qv_session_t);
#undef QV_COUNT_FIRST_DESTROY_LAST

static_assert(sizeof(void*) == 8, "the offsets below are those of 64-bit targets");
// With the size at 24, the macro's check puts destroy at 24 - 8 = 16, which leaves gender the four
// bytes from 12 to 15.
static_assert(offsetof(qv_user_t, id) == 4 && offsetof(qv_user_t, year_of_birth) == 8 &&
              offsetof(qv_user_t, gender) == 12 && sizeof(qv_user_t) == 24);
static_assert(offsetof(qv_finger_t, position) == 4 && offsetof(qv_finger_t, user) == 8 &&
              offsetof(qv_finger_t, acquisition) == 16 && sizeof(qv_finger_t) == 32);
// dx and dy have two bytes each; destroy lies at 24 - 8 = 16, so rotation and its padding share
// bytes 8 to 15.
static_assert(offsetof(qv_alignment_t, dx) == 4 && offsetof(qv_alignment_t, dy) == 6 &&
              offsetof(qv_alignment_t, rotation) == 8 && sizeof(qv_alignment_t) == 24);
static_assert(offsetof(qv_quality_t, image_quality) == 4 && offsetof(qv_quality_t, fingerprint_area) == 6 &&
              offsetof(qv_quality_t, fingerprint_condition) == 8 && sizeof(qv_quality_t) == 24);
// The count ends at byte 4 but data starts at 8, because a pointer is aligned to 8 bytes here.
// destroy follows release_context at 64 - 8 = 56.
static_assert(offsetof(qv_template_t, data) == 8 && offsetof(qv_template_t, data_size) == 16 &&
              offsetof(qv_template_t, type) == 20 && offsetof(qv_template_t, image) == 24 &&
              offsetof(qv_template_t, is_reference) == 32 && offsetof(qv_template_t, not_const) == 36 &&
              offsetof(qv_template_t, release) == 40 && offsetof(qv_template_t, release_context) == 48 &&
              sizeof(qv_template_t) == 64);
// The enum's width needs its own check: a narrower type at offset 20 could still leave image at 24
// through padding, and the offsets above would not show the change.
static_assert(sizeof(qv_template_type_t) == 4);
// The four fields from rows to horizontal_resolution take two bytes each, 16 to 23. destroy lies
// at 96 - 8 = 88, right after release_context.
static_assert(offsetof(qv_image_t, pixels) == 8 && offsetof(qv_image_t, rows) == 16 &&
              offsetof(qv_image_t, cols) == 18 && offsetof(qv_image_t, vertical_resolution) == 20 &&
              offsetof(qv_image_t, horizontal_resolution) == 22 && offsetof(qv_image_t, impression_type) == 24 &&
              offsetof(qv_image_t, renderer) == 32 && offsetof(qv_image_t, renderer_context) == 40 &&
              offsetof(qv_image_t, quality) == 48 && offsetof(qv_image_t, is_reference) == 56 &&
              offsetof(qv_image_t, capacity) == 60 && offsetof(qv_image_t, not_const) == 64 &&
              offsetof(qv_image_t, mr_state) == 68 && offsetof(qv_image_t, release) == 72 &&
              offsetof(qv_image_t, release_context) == 80 && sizeof(qv_image_t) == 96);
static_assert(offsetof(qv_session_t, first) == 8 && offsetof(qv_session_t, last) == 16 &&
              offsetof(qv_session_t, count) == 24 && sizeof(qv_session_t) == 40);
// Only offsets are held for this list record, not its total size.
static_assert(offsetof(qv_session_context_t, data) == 8 && offsetof(qv_session_context_t, free_fn) == 16 &&
              offsetof(qv_session_context_t, next) == 24 && offsetof(qv_session_context_t, prev) == 32);
static_assert(offsetof(qv_session_property_t, name) == 16 && offsetof(qv_session_property_t, value) == 24);
// count and its padding fill the last eight bytes, 16 to 23.
static_assert(offsetof(lib_tree_stack_t, count) == 16 && sizeof(lib_tree_stack_t) == 24);
static_assert(offsetof(lib_tree_node_t, data) == 16 && offsetof(lib_tree_node_t, value) == 24 &&
              sizeof(lib_tree_node_t) == 32);
