/*
 * Checks the counted user record and the shared anonymous user. Ordinary users start with one
 * reference and are freed at the last delete, while QV_USER_ANONYMOUS passes through retain and
 * delete untouched. Copies are independent records, and two users count as copies of each other
 * when their ids match.
 */
#include "alloc_steps.h"
#include "fxtest.h"
#include "qv_user.h"

namespace {

TEST(User, LifeCycle) {
    qv_user_t* u = qv_user_create_ext(7, 1980, 2);
    ASSERT_NE(nullptr, u);
    EXPECT_EQ(1u, u->num_refs);
    EXPECT_EQ(u, qv_user_retain(u));
    EXPECT_EQ(2u, u->num_refs);
    qv_user_delete(u);
    EXPECT_EQ(1u, u->num_refs);
    EXPECT_EQ(7u, qv_user_get_id(u));
    EXPECT_EQ(1980, qv_user_get_year_of_birth(u));
    EXPECT_EQ(2u, qv_user_get_gender(u));

    qv_user_t* c = qv_user_copy(u);
    ASSERT_NE(nullptr, c);
    EXPECT_NE(u, c);
    EXPECT_EQ(1u, c->num_refs);
    EXPECT_EQ(1980, qv_user_get_year_of_birth(c));
    EXPECT_EQ(2u, qv_user_get_gender(c));
    qv_user_delete(u);  // the copy does not depend on its source
    EXPECT_EQ(7u, qv_user_get_id(c));
    qv_user_delete(c);

    qv_user_t* plain = qv_user_create(9);
    ASSERT_NE(nullptr, plain);
    // The short form leaves year and gender at 0.
    EXPECT_EQ(0, qv_user_get_year_of_birth(plain));
    EXPECT_EQ(0u, qv_user_get_gender(plain));
    qv_user_delete(plain);
}

TEST(User, AnonymousIsNeverCountedOrFreed) {
    EXPECT_EQ(0u, qv_user_get_id(QV_USER_ANONYMOUS));
    EXPECT_EQ(QV_USER_ANONYMOUS, qv_user_retain(QV_USER_ANONYMOUS));
    qv_user_delete(QV_USER_ANONYMOUS);
    // Two deletes against one retain would free a counted user; here the count must stay 0.
    qv_user_delete(QV_USER_ANONYMOUS);
    EXPECT_EQ(0u, QV_USER_ANONYMOUS->num_refs);
    EXPECT_EQ(nullptr, qv_user_retain(nullptr));
    qv_user_delete(nullptr);

    qv_user_t* copy = qv_user_copy(QV_USER_ANONYMOUS);  // an ordinary counted user
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(0u, qv_user_get_id(copy));
    EXPECT_EQ(1u, copy->num_refs);
    // A destroy function is set on the copy, so it can be released normally although its source
    // never is.
    EXPECT_NE(nullptr, copy->destroy);
    EXPECT_EQ(1, qv_user_is_copy(copy, QV_USER_ANONYMOUS));
    qv_user_delete(copy);
}

TEST(User, CopiesAreJudgedByIdAlone) {
    // Same id as a but a different year and gender, and still judged a copy.
    qv_user_t* a = qv_user_create_ext(5, 1970, 1);
    qv_user_t* b = qv_user_create_ext(5, 2001, 2);
    qv_user_t* c = qv_user_create(6);
    EXPECT_EQ(1, qv_user_is_copy(a, b));
    EXPECT_EQ(0, qv_user_is_copy(a, c));
    // A null on either side gives 0, not a crash.
    EXPECT_EQ(0, qv_user_is_copy(a, nullptr));
    EXPECT_EQ(0, qv_user_is_copy(nullptr, a));
    for (auto* u : {a, b, c}) qv_user_delete(u);
}

TEST(User, AllocationFailure) {
    EXPECT_EQ(1, fxtest::fail_each_allocation([] { return qv_user_create(1); }, qv_user_delete));
    qv_user_t* u = qv_user_create(3);
    EXPECT_EQ(1, fxtest::fail_each_allocation([&] { return qv_user_copy(u); }, qv_user_delete));
    qv_user_delete(u);
}

}  // namespace
