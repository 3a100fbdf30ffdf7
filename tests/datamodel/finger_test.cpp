/*
 * Tests fingers, counted objects that tie a position and an acquisition number to a user. A finger
 * holds a reference to its user from creation until its own last reference goes, so the tests
 * follow num_refs on both. A copy gets a user of its own, and comparison goes by value. The
 * anonymous finger is static and stays outside the counting.
 */
#include "alloc_steps.h"
#include "fxtest.h"
#include "qv_finger.h"

namespace {

TEST(Finger, HoldsItsUserForItsLifetime) {
    qv_user_t* u = qv_user_create(7);
    qv_finger_t* f = qv_finger_create(3, u);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(2u, u->num_refs);
    EXPECT_EQ(u, qv_finger_get_user(f));
    EXPECT_EQ(0u, qv_finger_get_acquisition(f));
    EXPECT_EQ(3u, qv_finger_get_position(f));
    EXPECT_EQ(7u, qv_finger_get_user_id(f));
    // The id has the user id in the upper 32 bits and the position in the lower.
    EXPECT_EQ((uint64_t{7} << 32) + 3, qv_finger_get_id(f));
    EXPECT_EQ(f, qv_finger_retain(f));
    qv_finger_delete(f);
    EXPECT_EQ(2u, u->num_refs);
    qv_finger_delete(f);
    EXPECT_EQ(1u, u->num_refs);
    qv_user_delete(u);

    // A null user stands for the anonymous one. The largest position fills the lower half of the
    // id without reaching the user part.
    qv_finger_t* g = qv_finger_create_acquisition(0xFFFFFFFFu, nullptr, 12);
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(QV_USER_ANONYMOUS, qv_finger_get_user(g));
    EXPECT_EQ(12u, qv_finger_get_acquisition(g));
    EXPECT_EQ(uint64_t{0xFFFFFFFFu}, qv_finger_get_id(g));
    qv_finger_delete(g);
}

TEST(Finger, AnonymousIsStaticAndShared) {
    // Retain and delete leave the count of the static object at 0, so unpaired calls on it are
    // harmless.
    EXPECT_EQ(QV_FINGER_ANONYMOUS, qv_finger_retain(QV_FINGER_ANONYMOUS));
    qv_finger_delete(QV_FINGER_ANONYMOUS);
    EXPECT_EQ(0u, QV_FINGER_ANONYMOUS->num_refs);
    EXPECT_EQ(0u, qv_finger_get_position(QV_FINGER_ANONYMOUS));
    EXPECT_EQ(QV_USER_ANONYMOUS, qv_finger_get_user(QV_FINGER_ANONYMOUS));
    EXPECT_EQ(uint64_t{qv_user_get_id(QV_USER_ANONYMOUS)} << 32, qv_finger_get_id(QV_FINGER_ANONYMOUS));
    EXPECT_EQ(nullptr, qv_finger_retain(nullptr));
    qv_finger_delete(nullptr);

    qv_finger_t* c = qv_finger_copy(QV_FINGER_ANONYMOUS);
    ASSERT_NE(nullptr, c);
    EXPECT_NE(QV_USER_ANONYMOUS, qv_finger_get_user(c));  // its own counted user with id 0
    EXPECT_EQ(1u, qv_finger_get_user(c)->num_refs);
    EXPECT_EQ(1, qv_finger_is_copy(c, QV_FINGER_ANONYMOUS));
    qv_finger_delete(c);
}

TEST(Finger, CopyHasItsOwnUserAndCompares) {
    qv_user_t* u = qv_user_create_ext(7, 1999, 1);
    qv_finger_t* f = qv_finger_create_acquisition(2, u, 5);
    qv_finger_t* c = qv_finger_copy(f);
    ASSERT_NE(nullptr, c);
    EXPECT_NE(qv_finger_get_user(f), qv_finger_get_user(c));
    EXPECT_EQ(1999, qv_user_get_year_of_birth(qv_finger_get_user(c)));
    EXPECT_EQ(2u, u->num_refs);  // the copy does not share the user
    EXPECT_EQ(1, qv_finger_is_copy(f, c));

    // Another object with the same id but created without the birth year still counts as a copy,
    // so users are matched by id and not by pointer.
    qv_user_t* same_id = qv_user_create(7);
    qv_user_t* other_id = qv_user_create(8);
    struct {
        uint32_t position, acquisition;
        qv_user_t* user;
        int copy;
    } rows[] = {
        {2, 5, same_id, 1}, {2, 5, other_id, 0}, {3, 5, same_id, 0}, {2, 6, same_id, 0}, {2, 5, nullptr, 0},
    };
    for (auto r : rows) {
        qv_finger_t* g = qv_finger_create_acquisition(r.position, r.user, r.acquisition);
        EXPECT_EQ(r.copy, qv_finger_is_copy(f, g)) << r.position << "/" << r.acquisition;
        EXPECT_EQ(r.copy, qv_finger_is_copy(g, f));
        qv_finger_delete(g);
    }
    // A null finger is a copy of nothing, and the comparison returns 0 for it.
    EXPECT_EQ(0, qv_finger_is_copy(f, nullptr));
    for (auto* x : {f, c}) qv_finger_delete(x);
    for (auto* x : {u, same_id, other_id}) qv_user_delete(x);
}

TEST(Finger, AllocationFailure) {
    qv_user_t* u = qv_user_create(4);
    // A failed finger gives its user reference back.
    EXPECT_EQ(1, fxtest::fail_each_allocation([&] { return qv_finger_create(1, u); }, qv_finger_delete));
    EXPECT_EQ(1u, u->num_refs);
    qv_finger_t* f = qv_finger_create(1, u);
    // Copy: the user copy, then the finger; a missing user copy fails the copy
    // instead of giving a finger of the anonymous user.
    EXPECT_EQ(2, fxtest::fail_each_allocation([&] { return qv_finger_copy(f); }, qv_finger_delete));
    // One reference from the test and one from f: neither the failed copies nor the successful one
    // changed the count of the original user.
    EXPECT_EQ(2u, u->num_refs);
    qv_finger_delete(f);
    qv_user_delete(u);
}

}  // namespace
