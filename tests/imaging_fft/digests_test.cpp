// Pinned digests of fixed integer-only runs. The outputs were checked by the
// behavioural tests beside this one; a changed digest means a changed result
// somewhere (another target, compiler or optimisation level must not change
// it).
#include "digests.h"
#include "fxtest.h"
#include "pinned.h"

TEST(Pinned, TransformsFilterAndOrientationDigests) {
    FX_EXPECT_PINNED_DIGEST(0x33fe9e306edf9a02ull, digests::fft_digest());
    FX_EXPECT_PINNED_DIGEST(0xaf075cbd184538d0ull, digests::filter_digest());
    FX_EXPECT_PINNED_DIGEST(0xdde28f245e97bcb1ull, digests::orientation_digest());
}
