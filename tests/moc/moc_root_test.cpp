// The engine's own 16-bit root against the library's over every argument:
// the card engine keeps a copy for speed, and the two must not drift.
#include <gtest/gtest.h>

#include "qv_math.h"
#include "qv_moc.h"

namespace {

TEST(MocRootTest, AgreesWithTheLibraryRootEverywhere) {
    unsigned mismatches = 0;
    for (uint32_t x = 0; x <= 0xFFFF; ++x)
        if (lc_sqrt16_(static_cast<uint16_t>(x)) != qv_sqrt_16(static_cast<uint16_t>(x)) && mismatches++ < 5)
            ADD_FAILURE() << "x = " << x << ": " << lc_sqrt16_(static_cast<uint16_t>(x)) << " against "
                          << qv_sqrt_16(static_cast<uint16_t>(x));
    EXPECT_EQ(0u, mismatches);
}

}  // namespace
