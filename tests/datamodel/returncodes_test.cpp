/*
 * Pins two helpers: the mapping from numeric codes to qv_rc_t, and a check that frees a group of
 * pointers when one within the count is null. The check returns 9, which the conversion table maps
 * to QV_RC_MEMORY_ALLOCATION_FAILED.
 */
#include "fxtest.h"
#include "qv_returncodes.h"

#include <cstdlib>

TEST(ReturnCodes, ConversionTable) {
    struct {
        uint32_t in;
        qv_rc_t out;
    } cases[] = {
        {0, QV_RC_OK},
        {1, QV_RC_WRONG_BUFFER_SIZE},
        {2, QV_RC_CANCELLED},
        {3, QV_RC_FATAL},
        {4, QV_RC_WRONG_DATA_FORMAT},
        {5, QV_RC_WRONG_DATA_FORMAT},
        {6, QV_RC_READER_NOT_AVAILABLE},
        {9, QV_RC_MEMORY_ALLOCATION_FAILED},
        {12, QV_RC_NOT_INITIALIZED},
        {13, QV_RC_NOT_SUPPORTED},
        {14, QV_RC_INVALID_PARAMETER},
        {15, QV_RC_READER_BUSY},
        {16, QV_RC_TIMED_OUT},
        {24, QV_RC_FATAL},
        {25, QV_RC_WRONG_BUFFER_SIZE},
        {26, QV_RC_WRONG_BUFFER_SIZE},
        {27, QV_RC_FATAL},
        {28, QV_RC_FATAL},
        {32, QV_RC_FATAL},
        {33, QV_RC_FATAL},
        {0xFFFFFFFFu, QV_RC_FATAL},
    };
    // Streaming c.in names the failing code, since the loop shares one line for the whole table.
    for (auto c : cases) EXPECT_EQ(c.out, qv_rc_convert_from_qvi(c.in)) << c.in;
}

// The sanitizer build turns a double free or a leak here into a failure.
TEST(MemoryCheck, FreesWholeGroupOnlyOnFailure) {
    void* a = std::malloc(4);
    // Slot two is null and within the count of 2, so a is freed by the call and must not be freed
    // here.
    EXPECT_EQ(9u, lib_memory_check(a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 2));

    void* b = std::malloc(4);
    EXPECT_EQ(0u, lib_memory_check(b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1));
    std::free(b);

    void* p[4] = {std::malloc(1), std::malloc(1), std::malloc(1), std::malloc(1)};
    // The null in slot four lies past the count of 3, so nothing is freed.
    EXPECT_EQ(0u, lib_memory_check(p[0], p[1], p[2], nullptr, p[3], nullptr, nullptr, 3));
    for (void* q : p) std::free(q);

    void* r[3] = {std::malloc(1), std::malloc(1), std::malloc(1)};
    // r[2] sits in slot five, past the count, yet it is freed too.
    EXPECT_EQ(9u, lib_memory_check(r[0], r[1], nullptr, nullptr, r[2], nullptr, nullptr, 3));

    EXPECT_EQ(0u, lib_memory_check(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0));

    // A count above 7 checks all seven slots.
    void* all[7];
    for (void*& q : all) q = std::malloc(1);
    EXPECT_EQ(0u, lib_memory_check(all[0], all[1], all[2], all[3], all[4], all[5], all[6], 200));
    std::free(all[6]);
    EXPECT_EQ(9u, lib_memory_check(all[0], all[1], all[2], all[3], all[4], all[5], nullptr, 8));
}
