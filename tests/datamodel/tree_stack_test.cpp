/*
 * Tests a linked list that is pushed at the tail and popped from either end, so it serves as a
 * queue or a stack. Entries pair a caller's pointer with a number, and the list never owns what
 * the pointer refers to. Count, first and last must agree after any mix of calls.
 */
#include "fx_alloc.h"
#include "fxtest.h"
#include "lib_tree.h"

namespace {

struct Deque : ::testing::Test {
    // A zeroed structure is a valid empty list; no init call is needed.
    lib_tree_stack_t list{};
    int a = 0, b = 0, c = 0;
    void TearDown() override {
        // A null result marks the end, so tests must push non-null pointers or entries would be
        // left behind.
        while (lib_tree_pop_stack_head(&list, nullptr)) {}
    }
    void push_abc() {
        ASSERT_NE(nullptr, lib_tree_push_stack(&list, &a, 1));
        ASSERT_NE(nullptr, lib_tree_push_stack(&list, &b, 2));
        ASSERT_NE(nullptr, lib_tree_push_stack(&list, &c, 3));
    }
};

TEST_F(Deque, QueueAndStackOrder) {
    push_abc();
    uint64_t v = 0;
    EXPECT_EQ(&c, lib_tree_peek_stack_tail(&list, &v));
    EXPECT_EQ(3u, v);
    EXPECT_EQ(3u, list.count);
    int* head_order[] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(head_order[i], lib_tree_pop_stack_head(&list, &v));
        EXPECT_EQ(uint64_t(i + 1), v);
    }
    push_abc();
    int* tail_order[] = {&c, &b, &a};
    for (int* p : tail_order) EXPECT_EQ(p, lib_tree_pop_stack_tail(&list, nullptr));
    EXPECT_EQ(nullptr, list.first);
    EXPECT_EQ(nullptr, list.last);
}

TEST_F(Deque, EmptyPopsLeaveTheValueAlone) {
    uint64_t v = 77;
    EXPECT_EQ(nullptr, lib_tree_pop_stack_head(&list, &v));
    EXPECT_EQ(nullptr, lib_tree_pop_stack_tail(&list, &v));
    EXPECT_EQ(nullptr, lib_tree_peek_stack_tail(&list, &v));
    // A null return is the signal for an empty list; the value keeps its old 77.
    EXPECT_EQ(77u, v);
}

TEST_F(Deque, MixedPopsKeepCountAndLinks) {
    push_abc();
    EXPECT_EQ(&a, lib_tree_pop_stack_head(&list, nullptr));
    EXPECT_EQ(&c, lib_tree_pop_stack_tail(&list, nullptr));
    EXPECT_EQ(1u, list.count);
    // With one entry left, both ends must point at the same node.
    EXPECT_EQ(list.first, list.last);
    EXPECT_EQ(&b, lib_tree_pop_stack_tail(&list, nullptr));
    EXPECT_EQ(0u, list.count);
    push_abc();  // reusable after being emptied from either end
    EXPECT_EQ(3u, list.count);
    EXPECT_EQ(&a, lib_tree_pop_stack_head(&list, nullptr));
    EXPECT_EQ(&b, lib_tree_pop_stack_head(&list, nullptr));
}

TEST_F(Deque, FailedPushLeavesTheListUnchanged) {
    push_abc();
    fx_alloc_fail_at(1);
    // The node is allocated before any link changes, so c stays at the tail with its 3.
    EXPECT_EQ(nullptr, lib_tree_push_stack(&list, &a, 9));
    fx_alloc_fail_at(0);
    EXPECT_EQ(3u, list.count);
    uint64_t v = 0;
    EXPECT_EQ(&c, lib_tree_peek_stack_tail(&list, &v));
    EXPECT_EQ(3u, v);
}

}  // namespace
