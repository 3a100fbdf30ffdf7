/*
 * Follows a counted quality record through create, retain, delete and copy, then through null
 * arguments and a refused allocation.
 */
#include "alloc_steps.h"
#include "fxtest.h"
#include "qv_quality.h"

namespace {

TEST(Quality, LifeCycleAndCopy) {
    qv_quality_t* q = qv_quality_create(200, 65535, 7);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(200, qv_quality_get_image_quality(q));
    EXPECT_EQ(65535, qv_quality_get_area(q));
    EXPECT_EQ(7, qv_quality_get_condition(q));
    EXPECT_EQ(q, qv_quality_retain(q));
    EXPECT_EQ(2u, q->num_refs);
    // Drops the count from 2 back to 1, so q is still alive to be copied and must be deleted once
    // more below.
    qv_quality_delete(q);
    qv_quality_t* c = qv_quality_copy(q);
    ASSERT_NE(nullptr, c);
    EXPECT_NE(q, c);
    EXPECT_EQ(1u, c->num_refs);
    EXPECT_EQ(65535, qv_quality_get_area(c));
    qv_quality_delete(q);
    qv_quality_delete(c);
    EXPECT_EQ(nullptr, qv_quality_retain(nullptr));
    qv_quality_delete(nullptr);
    EXPECT_EQ(1, fxtest::fail_each_allocation([] { return qv_quality_create(1, 2, 3); }, qv_quality_delete));
}

}  // namespace
